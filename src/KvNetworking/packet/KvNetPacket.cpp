/*
 * Frames the server's packets: two sync bytes, a two-byte length and a two-byte command make the
 * six-byte header, then the data follows. finalizePacket appends a two-byte checksum, high byte
 * first. Writers fill the data and then finalize. Readers set the received length, verify the
 * checksum and call resetRead to pick up the command and read from after the header. Doubles
 * travel as text.
 */
#include "KvNetworking/KvNetPacket.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

KvNetPacket::KvNetPacket(uint16_t bufferSize)
    : KvBasePacket(bufferSize, HEADER_LENGTH, nullptr, FOOTER_LENGTH),
      myReceivedUdp(0),
      myAddedFooter(false),
      myCommand(0) {
  writeHeader();
}

KvNetPacket::KvNetPacket(const KvNetPacket& other)
    : KvBasePacket(other),
      myReceivedUdp(other.myReceivedUdp),
      myAddedFooter(other.myAddedFooter),
      myLogLabel(other.myLogLabel),
      myCommand(other.myCommand) {}

KvNetPacket& KvNetPacket::operator=(const KvNetPacket& other) {
  if (this == &other) return *this;
  KvBasePacket::operator=(other);
  myReceivedUdp = other.myReceivedUdp;
  myAddedFooter = other.myAddedFooter;
  myLogLabel = other.myLogLabel;
  myCommand = other.myCommand;
  return *this;
}

KvNetPacket::~KvNetPacket() = default;

// The old header bytes stay in the buffer until the next writeHeader. Clearing myAddedFooter makes
// the next finalize count the checksum into the length again.
void KvNetPacket::empty() {
  myCommand = 0;
  myLength = myHeaderLength;
  myAddedFooter = false;
  markValid();
}

void KvNetPacket::writeHeader() {
  const uint16_t written = myLength;
  myLength = 0;
  uByteToBuf(0x0F);
  uByteToBuf(0x0C);
  // Before a finish, the length counts the checksum still to come, so a six-byte header with 4
  // data bytes writes 12. After a finish, written already includes the checksum.
  uByte2ToBuf(myAddedFooter ? written : static_cast<uint16_t>(written + 2));
  uByte2ToBuf(myCommand);
  // A finished packet rewrites its checksum in place.
  myLength = myAddedFooter ? static_cast<uint16_t>(written - 2) : written;
}

void KvNetPacket::finalizePacket() {
  // The header goes first so the checksum covers the final length and command.
  writeHeader();
  const uint16_t sum = static_cast<uint16_t>(calcCheckSum());
  uByteToBuf(static_cast<uint8_t>(sum >> 8));
  uByteToBuf(static_cast<uint8_t>(sum & 0xFF));
  myAddedFooter = true;
}

uint16_t KvNetPacket::checksumOf(const unsigned char* frame, int len) {
  uint16_t sum = 0;
  int i = 3;
  // The first three bytes are never covered; with an odd data part neither is
  // the last byte before the checksum. Both ends compute it this way.
  int n = len - 2;
  // For a len of 8, this adds the words at bytes 3-4 and 5-6, then XORs in byte 7.
  while (n > 3) {
    sum = static_cast<uint16_t>(sum + ((frame[i] << 8) | frame[i + 1]));
    i += 2;
    n -= 2;
  }
  if (n > 0) sum = static_cast<uint16_t>(sum ^ frame[i]);
  return sum;
}

int16_t KvNetPacket::calcCheckSum() {
  return static_cast<int16_t>(checksumOf(reinterpret_cast<const unsigned char*>(myBuf), myLength));
}

bool KvNetPacket::verifyCheckSum() {
  if (myLength < 2 || myLength - 2 < myHeaderLength) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(myBuf);
  const uint16_t sent = static_cast<uint16_t>((bytes[myLength - 2] << 8) | bytes[myLength - 1]);
  return sent == checksumOf(bytes, myLength - 2);
}

void KvNetPacket::resetRead() {
  // The command sits at bytes 4 and 5, which is how a received packet gets its command; reading
  // then starts after the header.
  myReadLength = 4;
  markValid();
  myCommand = bufToUByte2();
  myReadLength = myHeaderLength;
  markValid();
}

void KvNetPacket::duplicatePacket(KvNetPacket* other) {
  if (other == this) return;
  const int needed = other->getLength() + other->getFooterLength();
  if (myMaxLength < needed) setMaxLength(static_cast<uint16_t>(needed));
  myLength = other->getLength();
  myReadLength = other->getReadLength();
  myHeaderLength = other->getHeaderLength();
  myFooterLength = other->getFooterLength();
  myCommand = other->myCommand;
  myAddedFooter = other->myAddedFooter;
  myLogLabel = other->myLogLabel;
  if (myLength > 0) std::memcpy(myBuf, other->getBuf(), myLength);
}

void KvNetPacket::doubleToBuf(double val) {
  char text[128];
  // Infinities go as text that bufToDouble maps back. Anything else keeps six significant digits
  // through %g, so 3.14159265 arrives as 3.14159.
  if (val < -DBL_MAX)
    std::strcpy(text, "-INF");
  else if (val > DBL_MAX)
    std::strcpy(text, "INF");
  else
    std::snprintf(text, sizeof text, "%g", val);
  strToBuf(text);
}

double KvNetPacket::bufToDouble() {
  char text[256];
  bufToStr(text, sizeof text);
  if (std::strcmp(text, "-INF") == 0) return -HUGE_VAL;
  if (std::strcmp(text, "INF") == 0) return HUGE_VAL;
  if (text[0] == '\0') return 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Only a wholly parsed number counts: "12abc" reads as 0, as does an empty string.
  return *end == '\0' ? value : 0;
}
