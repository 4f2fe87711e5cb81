/*
 * Builds and parses packets in one byte buffer that both start after myHeaderLength bytes. Writes
 * append little-endian integers, strings and raw bytes at myLength. Reads consume from
 * myReadLength up to readEnd(). A write or read that would overrun clears myIsValid instead of
 * touching the buffer, so a run of calls can be checked once at the end; empty and resetRead move
 * a cursor back and call markValid. The buffer is either allocated here, zeroed and freed by
 * freeBuffer, or supplied by the caller and never freed.
 */
#include "Lumo/KvBasePacket.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"

namespace {

// Zeroed, so bytes past the write length never hold stale memory; NULL for 0.
char* allocate(size_t n) {
  return n > 0 ? new char[n]() : nullptr;
}

}  // namespace

// A null buf with a nonzero size makes the packet own a zeroed buffer of bufferSize; a caller's
// buf is used as is. Both cursors start at headerLength.
KvBasePacket::KvBasePacket(uint16_t bufferSize, uint16_t headerLength, char* buf,
                           uint16_t footerLength)
    : myHeaderLength(headerLength),
      myFooterLength(footerLength),
      myMaxLength(bufferSize),
      myReadLength(headerLength),
      myOwnsBuffer(buf == nullptr && bufferSize > 0),
      myBuf(myOwnsBuffer ? allocate(bufferSize) : buf),
      myLength(headerLength),
      myIsValid(true) {}

// Fields start empty so that copyFrom starts from a packet that owns nothing.
KvBasePacket::KvBasePacket(const KvBasePacket& other)
    : myHeaderLength(0),
      myFooterLength(0),
      myMaxLength(0),
      myReadLength(0),
      myOwnsBuffer(false),
      myBuf(nullptr),
      myLength(0),
      myIsValid(true) {
  copyFrom(other);
}

KvBasePacket& KvBasePacket::operator=(const KvBasePacket& other) {
  if (this != &other) {
    freeBuffer();
    copyFrom(other);
  }
  return *this;
}

KvBasePacket::~KvBasePacket() {
  freeBuffer();
}

// The copy owns a fresh buffer whenever the size is nonzero; a packet with max and length both 0
// copies to a null, unowned buffer.
void KvBasePacket::copyFrom(const KvBasePacket& other) {
  myHeaderLength = other.myHeaderLength;
  myFooterLength = other.myFooterLength;
  myMaxLength = other.myMaxLength;
  myReadLength = other.myReadLength;
  myLength = other.myLength;
  myIsValid = other.myIsValid;
  // An external buffer may be shorter than the write length it was given.
  myBuf = allocate(std::max(myMaxLength, myLength));
  myOwnsBuffer = myBuf != nullptr;
  if (myBuf != nullptr && other.myBuf != nullptr) std::memcpy(myBuf, other.myBuf, myLength);
}

// An external buffer is only forgotten, never deleted.
void KvBasePacket::freeBuffer() {
  if (myOwnsBuffer) delete[] myBuf;
  myBuf = nullptr;
  myOwnsBuffer = false;
}

void KvBasePacket::empty() {
  myLength = myHeaderLength;
  markValid();
}

void KvBasePacket::log() {
  KvLog::log(KvLog::Terse, "Packet: (length = %i)", myLength);
  for (int i = 0; i < myLength; ++i) {
    const unsigned char byte = static_cast<unsigned char>(myBuf[i]);
    KvLog::log(KvLog::Terse, "  [%03i] % 5d\t0x%x", i, byte, byte);
  }
  KvLog::log(KvLog::Terse, "\n");
}

void KvBasePacket::logHex() {
  KvLog::log(KvLog::Terse, "Packet: (length = %i)", myLength);
  for (int i = 0; i < myLength; ++i)
    KvLog::log(KvLog::Terse, "  [%i] 0x%x ", i, static_cast<unsigned char>(myBuf[i]));
  KvLog::log(KvLog::Terse, "\n");
}

// The room left, myMaxLength - myLength, is computed in int and cannot wrap: with max 100 and
// length 96, n = 4 passes, while n = 5 fails and invalidates. A negative n logs but leaves
// validity alone.
bool KvBasePacket::hasWriteCapacity(int n) {
  if (n < 0) {
    KvLog::log(KvLog::Normal, "KvBasePacket::hasWriteCapacity(%d) cannot write negative amount", n);
    return false;
  }
  if (n <= myMaxLength - myLength) return true;
  myIsValid = false;
  return false;
}

// Zero or negative n returns false without invalidating.
bool KvBasePacket::hasReadCapacity(int n) {
  if (n <= 0) return false;
  if (n <= readEnd() - myReadLength) return true;
  myIsValid = false;
  return false;
}

void KvBasePacket::appendBytes(const void* bytes, int n) {
  if (!hasWriteCapacity(n)) return;
  if (n > 0) std::memcpy(myBuf + myLength, bytes, static_cast<size_t>(n));
  // The cast cannot truncate, because hasWriteCapacity kept myLength + n within myMaxLength.
  myLength = static_cast<uint16_t>(myLength + n);
}

void KvBasePacket::appendLittleEndian(uint32_t value, int width) {
  unsigned char bytes[4];
  // Low byte first: 0x12345678 at width 4 becomes 78 56 34 12. Callers pass widths 1, 2 or 4 only.
  for (int i = 0; i < width; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  appendBytes(bytes, width);
}

void KvBasePacket::byteToBuf(int8_t val) {
  appendLittleEndian(static_cast<uint8_t>(val), 1);
}
void KvBasePacket::byte2ToBuf(int16_t val) {
  appendLittleEndian(static_cast<uint16_t>(val), 2);
}
void KvBasePacket::byte4ToBuf(int32_t val) {
  appendLittleEndian(static_cast<uint32_t>(val), 4);
}
void KvBasePacket::uByteToBuf(uint8_t val) {
  appendLittleEndian(val, 1);
}
void KvBasePacket::uByte2ToBuf(uint16_t val) {
  appendLittleEndian(val, 2);
}
void KvBasePacket::uByte4ToBuf(uint32_t val) {
  appendLittleEndian(val, 4);
}

void KvBasePacket::strToBuf(const char* str) {
  if (str == nullptr) str = "";
  const size_t withNul = std::strlen(str) + 1;
  // The terminating NUL is written too, so "ab" takes 3 bytes.
  appendBytes(str, static_cast<int>(std::min<size_t>(withNul, INT_MAX)));
}

void KvBasePacket::strNToBuf(const char* str, int length) {
  if (str == nullptr) {
    strToBufPadded(nullptr, length);
    return;
  }
  appendBytes(str, length);
}

// When room allows, exactly length bytes are used. Text that fills the field is cut with no
// terminator; shorter text is zero-padded, so "ab" in 5 gives a b 0 0 0.
void KvBasePacket::strToBufPadded(const char* str, int length) {
  if (!hasWriteCapacity(length)) return;
  const size_t textLength = str == nullptr ? 0 : strnlen(str, static_cast<size_t>(length));
  std::memset(myBuf + myLength, 0, static_cast<size_t>(length));
  if (textLength > 0) std::memcpy(myBuf + myLength, str, textLength);
  myLength = static_cast<uint16_t>(myLength + length);
}

void KvBasePacket::dataToBuf(const char* data, int length) {
  if (data == nullptr) {
    KvLog::log(KvLog::Normal, "KvBasePacket::dataToBuf(NULL, %d) cannot add from null address",
               length);
    return;
  }
  appendBytes(data, length);
}

void KvBasePacket::dataToBuf(const unsigned char* data, int length) {
  dataToBuf(reinterpret_cast<const char*>(data), length);
}

bool KvBasePacket::takeBytes(void* dest, int n) {
  if (!hasReadCapacity(n)) return false;
  std::memcpy(dest, myBuf + myReadLength, static_cast<size_t>(n));
  myReadLength = static_cast<uint16_t>(myReadLength + n);
  return true;
}

// A failed read returns 0 with the read cursor unmoved. The bytes are rebuilt last to first, which
// inverts appendLittleEndian.
uint32_t KvBasePacket::takeLittleEndian(int width) {
  unsigned char bytes[4];
  if (!takeBytes(bytes, width)) return 0;
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

int8_t KvBasePacket::bufToByte() {
  return static_cast<int8_t>(takeLittleEndian(1));
}
int16_t KvBasePacket::bufToByte2() {
  return static_cast<int16_t>(takeLittleEndian(2));
}
int32_t KvBasePacket::bufToByte4() {
  return static_cast<int32_t>(takeLittleEndian(4));
}
uint8_t KvBasePacket::bufToUByte() {
  return static_cast<uint8_t>(takeLittleEndian(1));
}
uint16_t KvBasePacket::bufToUByte2() {
  return static_cast<uint16_t>(takeLittleEndian(2));
}
uint32_t KvBasePacket::bufToUByte4() {
  return takeLittleEndian(4);
}

// Copies at most len-1 characters and always terminates buf. A terminator found in time is
// consumed. A full buf logs and skips past the rest of the string, and a packet that ends first
// invalidates. For example, packet text "hello" with len 4 gives "hel", logs, and leaves the
// cursor after the NUL.
void KvBasePacket::bufToStr(char* buf, int len) {
  if (buf == nullptr) {
    KvLog::log(KvLog::Normal, "KvBasePacket::bufToStr(NULL, %d) cannot write to null address", len);
    return;
  }
  if (len < 1) {
    KvLog::log(KvLog::Normal, "KvBasePacket::bufToStr(buf, %d) has no room for a terminator", len);
    return;
  }
  buf[0] = '\0';
  buf[len - 1] = '\0';
  // At the end of the data this invalidates and leaves buf empty.
  if (!hasReadCapacity(1)) return;
  int copied = 0;
  while (copied < len - 1 && myReadLength < readEnd() && myBuf[myReadLength] != '\0')
    buf[copied++] = myBuf[myReadLength++];
  buf[copied] = '\0';
  if (myReadLength < readEnd() && myBuf[myReadLength] == '\0') {
    ++myReadLength;
  } else if (copied == len - 1) {
    KvLog::log(
        KvLog::Normal,
        "KvBasePacket::bufToStr(buf, %d) output buf is not large enough for packet string %s", len,
        KvLogText::escape(buf).c_str());
    skipRestOfString();
  } else {
    myIsValid = false;
  }
}

// Reaching readEnd() without a NUL invalidates the packet.
void KvBasePacket::skipRestOfString() {
  while (myReadLength < readEnd() && myBuf[myReadLength] != '\0') ++myReadLength;
  if (myReadLength < readEnd())
    ++myReadLength;
  else
    myIsValid = false;
}

void KvBasePacket::bufToData(char* data, int length) {
  if (data == nullptr) {
    KvLog::log(KvLog::Normal, "KvBasePacket::bufToData(NULL, %d) cannot write to null address",
               length);
    return;
  }
  takeBytes(data, length);
}

void KvBasePacket::bufToData(unsigned char* data, int length) {
  bufToData(reinterpret_cast<char*>(data), length);
}

void KvBasePacket::resetRead() {
  myReadLength = myHeaderLength;
  markValid();
}

// An owned buffer is freed first, while myLength and myReadLength stay as they were.
void KvBasePacket::setBuf(char* buf, uint16_t bufferSize) {
  freeBuffer();
  myBuf = buf;
  myMaxLength = bufferSize;
}

// Only grows: an equal or smaller n keeps the buffer and its bytes, and growing discards the old
// contents for a zeroed buffer.
void KvBasePacket::setMaxLength(uint16_t n) {
  if (n <= myMaxLength) return;
  freeBuffer();
  myBuf = allocate(n);
  myOwnsBuffer = true;
  myMaxLength = n;
}

// Only an owned buffer is bounds-checked; an external buffer accepts any n.
bool KvBasePacket::setLength(uint16_t n) {
  if (myOwnsBuffer && n > myMaxLength) return false;
  myLength = n;
  return true;
}

void KvBasePacket::setReadLength(uint16_t n) {
  myReadLength = n;
}

bool KvBasePacket::setHeaderLength(uint16_t n) {
  if (myOwnsBuffer && n > myMaxLength) return false;
  myHeaderLength = n;
  return true;
}

// Copies only the bytes and both cursors; the header length, footer length and validity stay as
// they are. setMaxLength reallocates only when length exceeds the current maximum.
void KvBasePacket::duplicatePacket(const KvBasePacket* other) {
  if (other == this) return;
  const uint16_t length = other->getLength();
  const uint16_t readLength = other->getReadLength();
  setMaxLength(length);
  if (length > 0 && other->getBuf() != nullptr) std::memcpy(myBuf, other->getBuf(), length);
  myLength = length;
  myReadLength = readLength;
}
