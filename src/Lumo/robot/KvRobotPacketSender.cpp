/*
 * Encodes commands into robot packets and writes them to a device connection. Every command goes
 * through startCommand, which fails on a missing or closed connection and otherwise starts a fresh
 * packet whose id is the command. Each command then appends its own argument and calls sendPacket,
 * which finalizes the frame and writes it whole. One member packet is reused for each command, so
 * every send overwrites the previous one.
 */
#include "Lumo/KvRobotPacketSender.h"

#include <cstdint>
#include <cstring>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

namespace {

// The byte ahead of an argument tells its kind: a positive integer, a negative integer, or text
// (also used before raw data).
const uint8_t kPositiveInteger = 0x3B;
const uint8_t kNegativeInteger = 0x1B;
const uint8_t kText = 0x2B;
const int kMaxTextLength = 199;
const int kMaxDataLength = 200;
// How long a connection that takes a frame in parts may take for the rest;
// a command cut short is worse than one reported unsent.
const long kRestOfFrameWaitMs = 200;

}  // namespace

KvRobotPacketSender::KvRobotPacketSender(unsigned char sync1, unsigned char sync2)
    : myDeviceConn(nullptr), myPacket(sync1, sync2) {}

KvRobotPacketSender::KvRobotPacketSender(KvDeviceConnection* deviceConnection, unsigned char sync1,
                                         unsigned char sync2)
    : myDeviceConn(deviceConnection), myPacket(sync1, sync2) {}

KvRobotPacketSender::~KvRobotPacketSender() = default;

bool KvRobotPacketSender::startCommand(unsigned char command) {
  if (myDeviceConn == nullptr || myDeviceConn->getStatus() != KvDeviceConnection::OPEN)
    return false;
  myPacket.empty();
  myPacket.setID(command);
  return true;
}

bool KvRobotPacketSender::com(unsigned char command) {
  return startCommand(command) && sendPacket();
}

bool KvRobotPacketSender::comInt(unsigned char command, short argument) {
  if (!startCommand(command)) return false;
  const int value = argument;  // -32768 negates to 32768, which fits the u16
  if (value >= 0) {
    myPacket.uByteToBuf(kPositiveInteger);
    // The sign travels in the type byte and the magnitude in two bytes: -5 is sent as
    // kNegativeInteger followed by 5.
    myPacket.uByte2ToBuf(static_cast<uint16_t>(value));
  } else {
    myPacket.uByteToBuf(kNegativeInteger);
    myPacket.uByte2ToBuf(static_cast<uint16_t>(-value));
  }
  return sendPacket();
}

bool KvRobotPacketSender::com2Bytes(unsigned char command, char high, char low) {
  const uint16_t bits =
      static_cast<uint16_t>((static_cast<uint8_t>(high) << 8) | static_cast<uint8_t>(low));
  // The bytes are packed high first and read as a short, so a high byte with its top bit set gives
  // a negative argument. High 0xFF and low 0xFE make -2, which goes out as kNegativeInteger and 2.
  return comInt(command, static_cast<short>(bits));
}

bool KvRobotPacketSender::comStr(unsigned char command, const char* text) {
  // A null text is sent as an empty string with length byte 0.
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  // Text over 199 bytes is refused before the packet is touched.
  if (length > static_cast<size_t>(kMaxTextLength) || !startCommand(command)) return false;
  myPacket.uByteToBuf(kText);
  myPacket.uByteToBuf(static_cast<uint8_t>(length));
  myPacket.strToBuf(text);
  return sendPacket();
}

bool KvRobotPacketSender::comStrN(unsigned char command, const char* text, int size) {
  // The length byte carries size as given, whatever the text holds.
  if (size < 0 || size > kMaxTextLength || !startCommand(command)) return false;
  myPacket.uByteToBuf(kText);
  myPacket.uByteToBuf(static_cast<uint8_t>(size));
  myPacket.strNToBuf(text, size);
  return sendPacket();
}

bool KvRobotPacketSender::comDataN(unsigned char command, const char* data, int size) {
  // Data gets the text type byte but no length byte of its own. A null pointer is accepted only
  // with size 0, which sends the type byte alone.
  if (size < 0 || size > kMaxDataLength || (data == nullptr && size > 0)) return false;
  if (!startCommand(command)) return false;
  myPacket.uByteToBuf(kText);
  if (size > 0) myPacket.dataToBuf(data, size);
  return sendPacket();
}

bool KvRobotPacketSender::sendPacket() {
  myPacket.finalizePacket();
  return writeWhole(myPacket.getBuf(), myPacket.getLength());
}

bool KvRobotPacketSender::writeWhole(const char* data, int size) {
  KvTime deadline;
  deadline.addMSec(kRestOfFrameWaitMs);
  int written = 0;
  while (written < size) {
    const int n = myDeviceConn->write(data + written, static_cast<unsigned int>(size - written));
    if (n < 0) break;
    written += n;
    // Writing stops once every byte is out or 200 ms have passed. A write that takes nothing
    // sleeps 1 ms before the next try, and a negative result stops at once.
    if (written == size || deadline.mSecTo() < 0) break;
    if (n == 0) KvUtil::sleep(1);
  }
  if (written == size) return true;
  KvLog::log(KvLog::Terse,
             "KvRobotPacketSender::sendPacket: Command %d not sent, the connection took %d of its "
             "%d bytes",
             myPacket.getID(), written, size);
  return false;
}
