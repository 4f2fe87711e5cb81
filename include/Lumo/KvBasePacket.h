#pragma once

#include <cstdint>

// The byte buffer under every binary message: a header region, the data and a
// footer region in one contiguous buffer. Writers append little-endian values
// at the write length; readers take them from the read position and never
// consume the footer. A write past the buffer or a read past the data is
// refused and clears the validity flag, so a run of reads or writes is tested
// once with isValid. The base class fills neither header nor footer: derived
// packets do that in finalizePacket.
//
// All positions are byte indexes from the start of the buffer. No lock: a
// packet belongs to one thread at a time. Nothing throws; the buffer is
// allocated only by construction, assignment, setMaxLength and
// duplicatePacket.
class KvBasePacket {
 public:
  // With no external buffer and a size above 0 the packet owns a buffer of
  // that size; otherwise it uses buf (or none) without owning it.
  KvBasePacket(uint16_t bufferSize = 0, uint16_t headerLength = 0, char* buf = nullptr,
               uint16_t footerLength = 0);
  KvBasePacket(const KvBasePacket& other);
  KvBasePacket& operator=(const KvBasePacket& other);

  virtual ~KvBasePacket();
  // Write length back to the header length; valid again.
  virtual void empty();
  // Derived packets write their header and footer here, just before sending.
  virtual void finalizePacket() {}
  // Byte dumps at Terse.
  virtual void log();
  virtual void logHex();
  virtual bool isValid() const { return myIsValid; }
  virtual void markValid() { myIsValid = true; }

  virtual void byteToBuf(int8_t val);
  virtual void byte2ToBuf(int16_t val);
  virtual void byte4ToBuf(int32_t val);
  virtual void uByteToBuf(uint8_t val);
  virtual void uByte2ToBuf(uint16_t val);
  virtual void uByte4ToBuf(uint32_t val);
  // The text and its NUL; NULL is written as the empty text.
  virtual void strToBuf(const char* str);
  // Exactly length bytes of str, which must hold that many; no terminator.
  // NULL gives length NUL bytes.
  virtual void strNToBuf(const char* str, int length);
  // Exactly length bytes: the text, NUL-padded when shorter, cut when longer.
  virtual void strToBufPadded(const char* str, int length);
  virtual void dataToBuf(const char* data, int length);
  virtual void dataToBuf(const unsigned char* data, int length);

  // Each reader returns 0 and leaves the read position when too few bytes
  // remain before the footer.
  virtual int8_t bufToByte();
  virtual int16_t bufToByte2();
  virtual int32_t bufToByte4();
  virtual uint8_t bufToUByte();
  virtual uint16_t bufToUByte2();
  virtual uint32_t bufToUByte4();
  // Reads a NUL-terminated text into buf of size len (at most len - 1
  // characters, always terminated); a longer text is logged and skipped.
  virtual void bufToStr(char* buf, int len);
  virtual void bufToData(char* data, int length);
  virtual void bufToData(unsigned char* data, int length);

  // Read position back to the header length; valid again.
  virtual void resetRead();

  virtual uint16_t getLength() const { return myLength; }
  virtual uint16_t getDataLength() const {
    return static_cast<uint16_t>(myLength - myHeaderLength - myFooterLength);
  }
  virtual uint16_t getReadLength() const { return myReadLength; }
  virtual uint16_t getDataReadLength() const {
    return static_cast<uint16_t>(myReadLength - myHeaderLength);
  }
  virtual uint16_t getHeaderLength() const { return myHeaderLength; }
  virtual uint16_t getFooterLength() const { return myFooterLength; }
  virtual uint16_t getMaxLength() const { return myMaxLength; }
  virtual const char* getBuf() const { return myBuf; }
  // Uses buf, not owned, as a buffer of size bytes; lengths stay.
  virtual void setBuf(char* buf, uint16_t bufferSize);
  // Grows to an owned buffer of n bytes when n exceeds the buffer size; the
  // bytes held before are not kept.
  virtual void setMaxLength(uint16_t n);
  // False when the buffer is owned and n exceeds its size; an external
  // buffer is not checked.
  virtual bool setLength(uint16_t n);
  // Unchecked.
  virtual void setReadLength(uint16_t n);
  // False when the buffer is owned and n exceeds its size.
  virtual bool setHeaderLength(uint16_t n);
  // Takes the other packet's bytes, write length and read position; header,
  // footer and validity stay this packet's own.
  virtual void duplicatePacket(const KvBasePacket* other);

 protected:
  // Whether n more bytes fit; marks the packet invalid when they do not.
  // A negative n is logged and refused without touching validity.
  bool hasWriteCapacity(int n);
  // Whether n more bytes can be read before the footer; marks the packet
  // invalid when they cannot. n of 0 or less is refused as it is.
  bool hasReadCapacity(int n);

  uint16_t myHeaderLength;
  uint16_t myFooterLength;
  uint16_t myMaxLength;
  uint16_t myReadLength;
  bool myOwnsBuffer;
  char* myBuf;
  uint16_t myLength;
  bool myIsValid;

 private:
  void appendBytes(const void* bytes, int n);
  void appendLittleEndian(uint32_t value, int width);
  // 0 when refused.
  uint32_t takeLittleEndian(int width);
  bool takeBytes(void* dest, int n);
  // Index just past the last readable byte: the write length less the footer.
  int readEnd() const { return myLength - myFooterLength; }
  void skipRestOfString();
  void copyFrom(const KvBasePacket& other);
  void freeBuffer();
};
