/*
 * Builds VC-C4 command packets in a base packet buffer: uByte2ToBuf appends a 16-bit value as
 * unpadded uppercase hex text (0x1A gives "1A"), and finalizePacket closes the packet with byte
 * 0xEF.
 */
#include "Lumo/KvVCC4Packet.h"

#include <cstdio>

#include "Lumo/KvLog.h"

KvVCC4Packet::KvVCC4Packet(uint16_t bufferSize) : KvBasePacket(bufferSize, 0, nullptr, 0) {}

void KvVCC4Packet::finalizePacket() {
  uByteToBuf(0xEF);
}

void KvVCC4Packet::uByte2ToBuf(uint16_t value) {
  if (getMaxLength() - getLength() < 4) {
    KvLog::log(KvLog::Terse, "KvVCC4Packet::uByte2ToBuf: Trying to add beyond length of buffer.");
    return;
  }
  char digits[8];
  const int n = snprintf(digits, sizeof(digits), "%X", value);
  strNToBuf(digits, n);
}
