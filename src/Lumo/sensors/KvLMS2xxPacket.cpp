/*
 * Builds and checks one telegram in a byte buffer from KvBasePacket. The caller writes data after
 * the room held for the header, finalizePacket fills that header in place and appends a checksum,
 * and verifyCRC checks received bytes against their last two bytes.
 */
#include "Lumo/KvLMS2xxPacket.h"

#include <cstring>

KvLMS2xxPacket::KvLMS2xxPacket(unsigned char sendingAddress)
    : KvBasePacket(MAX_LENGTH, HEADER_LENGTH), mySendingAddress(sendingAddress) {}

KvLMS2xxPacket::~KvLMS2xxPacket() = default;

// Shifts the running value left by one, folding in 0x8005 whenever bit 15 was set, then XORs in
// the previous and current byte as one 16-bit word. Example: {0x02, 0x80} gives 0x0002 after the
// first byte, then 0x0004 ^ 0x0280 = 0x0284.
unsigned short KvLMS2xxPacket::crcOf(const unsigned char* data, int size) {
  unsigned int crc = 0;
  unsigned char previous = 0;
  for (int i = 0; i < size; ++i) {
    if (crc & 0x8000)
      crc = ((crc & 0x7FFF) << 1) ^ 0x8005;
    else
      crc = (crc << 1) & 0xFFFF;
    crc ^= (static_cast<unsigned int>(previous) << 8) | data[i];
    previous = data[i];
  }
  return static_cast<unsigned short>(crc);
}

void KvLMS2xxPacket::finalizePacket() {
  const uint16_t length = myLength;
  const uint16_t dataLength = static_cast<uint16_t>(length - myHeaderLength);
  // Rewinding the length makes the writes below overwrite the header bytes. Restoring it before
  // calcCRC makes the checksum cover header and data but not itself.
  myLength = 0;
  uByteToBuf(START_BYTE);
  uByteToBuf(mySendingAddress);
  uByte2ToBuf(dataLength);
  myLength = length;
  uByte2ToBuf(calcCRC());
}

void KvLMS2xxPacket::resetRead() {
  myReadLength = static_cast<uint16_t>(myHeaderLength + 1);
}

void KvLMS2xxPacket::duplicatePacket(KvLMS2xxPacket* other) {
  myLength = other->myLength;
  myReadLength = other->myReadLength;
  myTimeReceived = other->myTimeReceived;
  mySendingAddress = other->mySendingAddress;
  memcpy(myBuf, other->myBuf, other->myLength);
}

unsigned char KvLMS2xxPacket::getID() const {
  return myLength > 4 ? static_cast<unsigned char>(myBuf[4]) : 0;
}

unsigned char KvLMS2xxPacket::getReceivedAddress() const {
  return myLength > 1 ? static_cast<unsigned char>(myBuf[1]) : 0;
}

unsigned short KvLMS2xxPacket::calcCRC() const {
  return crcOf(reinterpret_cast<const unsigned char*>(myBuf), myLength);
}

bool KvLMS2xxPacket::verifyCRC() const {
  // Fewer than two bytes past the header leave no checksum to read.
  if (myLength - 2 < myHeaderLength) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(myBuf);
  const unsigned short stored =
      static_cast<unsigned short>(bytes[myLength - 2] | (bytes[myLength - 1] << 8));
  return crcOf(bytes, myLength - 2) == stored;
}
