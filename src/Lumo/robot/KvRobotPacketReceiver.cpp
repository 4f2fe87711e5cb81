/*
 * Reads robot packets from a device connection and hands each back ready to read. A log-file
 * connection yields one stored frame per read. Any other connection is scanned byte by byte for
 * the two sync bytes; the count byte then says how many more bytes to collect, and the checksum
 * decides whether the frame is kept. With allocatePackets, each call returns a new packet that
 * this code does not delete once returned. Otherwise the one member packet is reused, so its
 * contents last only until the next call.
 */
#include "Lumo/KvRobotPacketReceiver.h"

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogFileConnection.h"

namespace {

// A count byte announces at most 255 more bytes.
const int kMaxFrameBody = 255;
// Longest silence inside a frame before it is dropped.
const long kFrameSilenceMs = 100;

}  // namespace

KvRobotPacketReceiver::KvRobotPacketReceiver(bool allocatePackets, unsigned char sync1,
                                             unsigned char sync2)
    : KvRobotPacketReceiver(nullptr, allocatePackets, sync1, sync2) {}

KvRobotPacketReceiver::KvRobotPacketReceiver(KvDeviceConnection* deviceConnection,
                                             bool allocatePackets, unsigned char sync1,
                                             unsigned char sync2)
    : myDeviceConn(deviceConnection),
      myAllocatePackets(allocatePackets),
      myPacket(sync1, sync2),
      mySync1(sync1),
      mySync2(sync2) {}

KvRobotPacketReceiver::~KvRobotPacketReceiver() = default;

KvRobotPacket* KvRobotPacketReceiver::receivePacket(unsigned int msWait) {
  if (myDeviceConn == nullptr || myDeviceConn->getStatus() != KvDeviceConnection::OPEN)
    return nullptr;
  KvRobotPacket* packet = myAllocatePackets ? new KvRobotPacket(mySync1, mySync2) : &myPacket;
  const bool received = dynamic_cast<KvLogFileConnection*>(myDeviceConn) != nullptr
                            ? receiveFromLogFile(packet)
                            : receiveFromStream(packet, msWait);
  if (received) {
    packet->resetRead();
    return packet;
  }
  if (myAllocatePackets) delete packet;
  return nullptr;
}

bool KvRobotPacketReceiver::receiveFromLogFile(KvRobotPacket* packet) {
  packet->empty();
  packet->setLength(0);
  packet->setTimeReceived(myDeviceConn->getTimeRead(0));
  char line[kMaxFrameBody];
  // A log-file read takes whatever one read returns, up to 255 bytes, with no wait and no sync or
  // checksum check.
  const int n = myDeviceConn->read(line, sizeof(line), 0);
  if (n <= 0) return false;
  packet->dataToBuf(line, n);
  return true;
}

bool KvRobotPacketReceiver::receiveFromStream(KvRobotPacket* packet, unsigned int msWait) {
  enum Stage { SYNC1, SYNC2, COUNT };
  KvTime deadline;
  deadline.addMSec(msWait);
  Stage stage = SYNC1;
  do {
    // The time left is recomputed for each byte; once the deadline has passed, reads are made with
    // zero wait.
    const long left = deadline.mSecTo();
    unsigned char byte;
    const int n = myDeviceConn->read(reinterpret_cast<char*>(&byte), 1,
                                     left > 0 ? static_cast<unsigned int>(left) : 0);
    // A read error, or no byte within the wait, ends the attempt with no packet.
    if (n <= 0) return false;
    if (stage == SYNC1) {
      if (byte != mySync1) continue;
      packet->empty();
      packet->setLength(0);
      packet->uByteToBuf(byte);
      packet->setTimeReceived(myDeviceConn->getTimeRead(0));
      stage = SYNC2;
    } else if (stage == SYNC2) {
      // A wrong second byte is consumed, not tried again as a first one.
      stage = SYNC1;
      if (byte == mySync2) {
        packet->uByteToBuf(byte);
        stage = COUNT;
      }
    } else {
      packet->uByteToBuf(byte);
      unsigned char body[kMaxFrameBody];
      // The body (id, payload and checksum, count bytes in all) is read without regard to the
      // deadline. readFrameBody gives up only after 100 ms with no byte.
      if (!readFrameBody(body, byte)) return false;
      packet->dataToBuf(body, byte);
      // A bad checksum drops the frame, and the search for the first sync byte resumes while time
      // is left.
      if (packet->verifyChecksum()) return true;
      KvLog::log(KvLog::Normal, "KvRobotPacketReceiver::receivePacket: bad packet, bad checksum");
      stage = SYNC1;
    }
    // After the deadline only a frame whose count has not come yet goes on.
  } while (stage != SYNC1 || deadline.mSecTo() >= 0);
  return false;
}

bool KvRobotPacketReceiver::readFrameBody(unsigned char* buf, int count) {
  KvTime lastByte;
  int got = 0;
  while (got < count) {
    const int n = myDeviceConn->read(reinterpret_cast<char*>(buf + got),
                                     static_cast<unsigned int>(count - got), 1);
    if (n < 0) return false;
    if (n > 0) {
      got += n;
      lastByte.setToNow();
    } else if (lastByte.mSecSince() > kFrameSilenceMs) {
      return false;
    }
  }
  return true;
}
