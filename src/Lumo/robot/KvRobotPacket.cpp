/*
 * Builds and checks the robot's framed packets: two sync bytes, a count byte, an id, the payload
 * and a two-byte checksum. Callers fill the payload after the header, then finalizePacket writes
 * the header in front and appends the checksum. A received frame is checked by verifyChecksum,
 * which recomputes the same sum over the id and payload and compares it with the two bytes at the
 * end.
 */
#include "Lumo/KvRobotPacket.h"

#include "Lumo/KvLog.h"

namespace {

const uint16_t kBufferSize = 265;
const uint16_t kHeaderLength = 4;  // sync, sync, count, id
const uint16_t kFooterLength = 2;  // checksum
const int kCountIndex = 2;
const int kIdIndex = 3;

const char* byteLabel(int index, int length) {
  if (index == 0) return "[header0]";
  if (index == 1) return "[header1]";
  if (index == kCountIndex) return "[packet data length]";
  if (index == kIdIndex) return "[packet id]";
  if (index == length - 2) return "[first checksum byte]";
  if (index == length - 1) return "[second checksum byte]";
  return "";
}

}  // namespace

KvRobotPacket::KvRobotPacket(uint8_t sync1, uint8_t sync2)
    : KvBasePacket(kBufferSize, kHeaderLength, nullptr, kFooterLength),
      mySync1(sync1),
      mySync2(sync2) {}

uint8_t KvRobotPacket::getID() const {
  // A buffer too short to hold the id byte reads as id 0.
  if (myLength <= kIdIndex) return 0;
  return static_cast<uint8_t>(myBuf[kIdIndex]);
}

void KvRobotPacket::setID(uint8_t id) {
  myBuf[kIdIndex] = static_cast<char>(id);
}

uint16_t KvRobotPacket::computeChecksum() const {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(myBuf);
  // A count byte below 2 wraps to 254 or 255; the buffer still holds that many.
  int n = static_cast<uint8_t>(bytes[kCountIndex] - 2);
  int i = kIdIndex;
  uint16_t sum = 0;
  // Sums big-endian byte pairs from the id on. For a count byte of 5 (id, two payload bytes, two
  // checksum bytes), n is 3: the pair (id, first payload byte) is added, then the last payload
  // byte is XORed in.
  for (; n > 1; n -= 2, i += 2) sum = static_cast<uint16_t>(sum + (bytes[i] << 8) + bytes[i + 1]);
  if (n == 1) sum ^= bytes[i];
  return sum;
}

bool KvRobotPacket::verifyChecksum() const {
  if (myLength < myHeaderLength + 2) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(myBuf);
  // The sent checksum is read high byte first, the order finalizePacket writes it in.
  const uint16_t sent = static_cast<uint16_t>((bytes[myLength - 2] << 8) | bytes[myLength - 1]);
  return sent == computeChecksum();
}

void KvRobotPacket::finalizePacket() {
  const uint16_t payloadEnd = myLength;
  myLength = 0;
  uByteToBuf(mySync1);
  uByteToBuf(mySync2);
  // The count covers the payload plus the id and the two checksum bytes: a 2-byte payload leaves
  // myLength at 6, giving 6 - 4 + 3 = 5.
  uByteToBuf(static_cast<uint8_t>(payloadEnd - myHeaderLength + 3));
  // myLength is restored after the header writes so the checksum bytes land right after the
  // payload.
  myLength = payloadEnd;
  const uint16_t checksum = computeChecksum();
  byteToBuf(static_cast<int8_t>(checksum >> 8));
  byteToBuf(static_cast<int8_t>(checksum & 0xFF));
}

void KvRobotPacket::log() {
  KvLog::log(KvLog::Terse, "Robot Packet: (length = %i)", myLength);
  for (int i = 0; i < myLength; ++i) {
    const unsigned char byte = static_cast<unsigned char>(myBuf[i]);
    KvLog::log(KvLog::Terse, "  [%03i] % 5d\t0x%x\t%s", i, byte, byte, byteLabel(i, myLength));
  }
  KvLog::log(KvLog::Terse, "\n");
}
