/*
 * Tests KvBasePacket, a byte buffer whose first header-length bytes come before the data and whose
 * last footer-length bytes are kept out of reads. Writers append little-endian at the current
 * length. Readers advance a read position from the header end up to length minus footer. A refused
 * read or write moves nothing and marks the packet invalid; resetRead and empty make it valid
 * again. Further tests cover the length setters, external buffers set through the constructor or
 * setBuf, duplication, copying and log dumps, and readable builds packets ready to read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Exposes the capacity checks that derived packets use.
class ProbePacket : public KvBasePacket {
 public:
  using KvBasePacket::hasReadCapacity;
  using KvBasePacket::hasWriteCapacity;
  using KvBasePacket::KvBasePacket;
};

Bytes bytesOf(const KvBasePacket& packet, int from) {
  // Bytes from offset from up to getLength, read as unsigned so that high bytes compare as 0x80 to
  // 0xFF.
  const unsigned char* buf = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return Bytes(buf + from, buf + packet.getLength());
}

// A packet of header 4 and footer 2 whose data is data, ready to read; the
// footer bytes are 0xEE so that a reader that takes them shows it.
KvBasePacket readable(const Bytes& data) {
  // 64 bytes at most, a header of 4 and a footer of 2.
  KvBasePacket packet(64, 4, nullptr, 2);
  // Skipped for empty data, since data() may then be null and dataToBuf logs and refuses a null
  // source.
  if (!data.empty()) packet.dataToBuf(data.data(), static_cast<int>(data.size()));
  packet.uByteToBuf(0xEE);
  packet.uByteToBuf(0xEE);
  // Moves the read position back to the end of the header, where the data begins.
  packet.resetRead();
  return packet;
}

TEST(BasePacket, WritersAppendLittleEndianAfterTheHeader) {
  struct Case {
    const char* name;
    std::function<void(KvBasePacket&)> write;
    Bytes expected;
  };
  // Worked numbers: -2 in two bytes is 0xFE 0xFF, and INT32_MIN is 00 00 00 80. strToBuf adds a
  // terminating NUL, and writes a lone NUL for null. strNToBuf copies exactly n bytes, NULs
  // included. strToBufPadded fills with zeros up to the size, or cuts the text to the size with no
  // NUL.
  const Case cases[] = {
      {"byteToBuf -1", [](KvBasePacket& p) { p.byteToBuf(-1); }, {0xFF}},
      {"byte2ToBuf -2", [](KvBasePacket& p) { p.byte2ToBuf(-2); }, {0xFE, 0xFF}},
      {"byte4ToBuf -2", [](KvBasePacket& p) { p.byte4ToBuf(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"byte4ToBuf min",
       [](KvBasePacket& p) { p.byte4ToBuf(INT32_MIN); },
       {0x00, 0x00, 0x00, 0x80}},
      {"uByteToBuf", [](KvBasePacket& p) { p.uByteToBuf(0xAB); }, {0xAB}},
      {"uByte2ToBuf", [](KvBasePacket& p) { p.uByte2ToBuf(0x1234); }, {0x34, 0x12}},
      {"uByte4ToBuf", [](KvBasePacket& p) { p.uByte4ToBuf(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
      {"strToBuf", [](KvBasePacket& p) { p.strToBuf("hi"); }, {'h', 'i', 0x00}},
      {"strToBuf NULL", [](KvBasePacket& p) { p.strToBuf(nullptr); }, {0x00}},
      {"strNToBuf keeps NULs",
       [](KvBasePacket& p) { p.strNToBuf("ab\0d", 4); },
       {'a', 'b', 0x00, 'd'}},
      {"strNToBuf NULL", [](KvBasePacket& p) { p.strNToBuf(nullptr, 2); }, {0x00, 0x00}},
      {"strToBufPadded short",
       [](KvBasePacket& p) { p.strToBufPadded("abc", 5); },
       {'a', 'b', 'c', 0, 0}},
      {"strToBufPadded long",
       [](KvBasePacket& p) { p.strToBufPadded("abcdef", 4); },
       {'a', 'b', 'c', 'd'}},
      {"strToBufPadded NULL", [](KvBasePacket& p) { p.strToBufPadded(nullptr, 3); }, {0, 0, 0}},
      {"dataToBuf signed", [](KvBasePacket& p) { p.dataToBuf("\x01\x80", 2); }, {0x01, 0x80}},
      {"dataToBuf unsigned",
       [](KvBasePacket& p) {
         const unsigned char data[] = {0x00, 0xFF, 0x7F};
         p.dataToBuf(data, 3);
       },
       {0x00, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A header of 3, so written bytes start at offset 3 and the length grows from 3.
    KvBasePacket packet(16, 3, nullptr, 2);
    c.write(packet);
    EXPECT_TRUE(packet.isValid());
    EXPECT_EQ(packet.getLength(), 3 + c.expected.size());
    EXPECT_EQ(bytesOf(packet, 3), c.expected);
  }
}

TEST(BasePacket, ReadersAssembleLittleEndianAndSignExtend) {
  struct Case {
    const char* name;
    Bytes data;
    std::function<int64_t(KvBasePacket&)> read;
    int64_t expected;
  };
  // Signed readers sign-extend: 0xFF reads -1, and 0xFE 0xFF reads -2. Unsigned readers give 255
  // and 65534.
  const Case cases[] = {
      {"bufToByte", {0xFF}, [](KvBasePacket& p) { return p.bufToByte(); }, -1},
      {"bufToUByte", {0xFF}, [](KvBasePacket& p) { return p.bufToUByte(); }, 255},
      {"bufToByte2", {0xFE, 0xFF}, [](KvBasePacket& p) { return p.bufToByte2(); }, -2},
      {"bufToUByte2", {0xFE, 0xFF}, [](KvBasePacket& p) { return p.bufToUByte2(); }, 65534},
      {"bufToByte4", {0xFE, 0xFF, 0xFF, 0xFF}, [](KvBasePacket& p) { return p.bufToByte4(); }, -2},
      {"bufToByte4 min",
       {0x00, 0x00, 0x00, 0x80},
       [](KvBasePacket& p) { return p.bufToByte4(); },
       INT32_MIN},
      {"bufToUByte4",
       {0x04, 0x03, 0x02, 0x01},
       [](KvBasePacket& p) { return p.bufToUByte4(); },
       0x01020304},
      {"bufToUByte4 max",
       {0xFF, 0xFF, 0xFF, 0xFF},
       [](KvBasePacket& p) { return p.bufToUByte4(); },
       0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvBasePacket packet = readable(c.data);
    EXPECT_EQ(c.read(packet), c.expected);
    EXPECT_TRUE(packet.isValid());
    // Each read advances the data read length by exactly its own size.
    EXPECT_EQ(packet.getDataReadLength(), c.data.size());
  }
}

TEST(BasePacket, ValuesWrittenReadBackInOrder) {
  KvBasePacket packet(64, 4, nullptr, 0);
  packet.byteToBuf(-100);
  packet.uByte2ToBuf(40000);
  packet.byte4ToBuf(-123456789);
  packet.strToBuf("text");
  packet.uByte4ToBuf(4000000000u);
  packet.resetRead();

  char text[8];
  EXPECT_EQ(packet.bufToByte(), -100);
  EXPECT_EQ(packet.bufToUByte2(), 40000);
  EXPECT_EQ(packet.bufToByte4(), -123456789);
  packet.bufToStr(text, sizeof text);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(packet.bufToUByte4(), 4000000000u);
  EXPECT_TRUE(packet.isValid());
  // With no footer, reading every value brings the read position to the full length.
  EXPECT_EQ(packet.getReadLength(), packet.getLength());
}

TEST(BasePacket, RunOfReadsPastTheDataIsTestedOnceAndNeverTakesTheFooter) {
  KvBasePacket packet = readable({0x01, 0x02, 0x03});
  // Little-endian: bytes 01 02 read as 0x0201.
  EXPECT_EQ(packet.bufToUByte2(), 0x0201);
  // One byte is left before the footer: a 2-byte read is refused in place.
  EXPECT_EQ(packet.bufToUByte2(), 0);
  EXPECT_EQ(packet.getDataReadLength(), 2);
  // The refused read returns 0, leaves the read position at 2 and marks the packet invalid.
  EXPECT_FALSE(packet.isValid());
  // The remaining byte still reads, and the packet stays invalid.
  EXPECT_EQ(packet.bufToUByte(), 0x03);
  // The next byte would be footer, so it is refused like any read past the data.
  EXPECT_EQ(packet.bufToUByte(), 0);
  EXPECT_EQ(packet.bufToByte4(), 0);
  EXPECT_FALSE(packet.isValid());

  packet.resetRead();
  EXPECT_TRUE(packet.isValid());
  // resetRead also puts the read position back at the header length.
  EXPECT_EQ(packet.getReadLength(), packet.getHeaderLength());
  EXPECT_EQ(packet.bufToByte(), 0x01);
}

TEST(BasePacket, WriteCapacityAcceptsAnExactFillAndRefusesOneMore) {
  ProbePacket packet(8, 2, nullptr, 0);
  EXPECT_TRUE(packet.hasWriteCapacity(0));
  // Header 2, plus 4 and 2 data bytes, fills all 8 bytes exactly.
  packet.uByte4ToBuf(1);
  packet.uByte2ToBuf(2);
  EXPECT_TRUE(packet.isValid());
  EXPECT_EQ(packet.getLength(), 8);

  // A ninth byte is refused: the length stays 8 and the packet turns invalid.
  packet.uByteToBuf(3);
  EXPECT_FALSE(packet.isValid());
  EXPECT_EQ(packet.getLength(), 8);

  // empty cuts the length back to the header and clears the invalid mark.
  packet.empty();
  EXPECT_TRUE(packet.isValid());
  EXPECT_EQ(packet.getLength(), 2);
}

TEST(BasePacket, OversizedWriteChangesNothingButValidity) {
  struct Case {
    const char* name;
    std::function<void(KvBasePacket&)> write;
  };
  const Case cases[] = {
      {"strNToBuf", [](KvBasePacket& p) { p.strNToBuf("abcdef", 6); }},
      {"dataToBuf", [](KvBasePacket& p) { p.dataToBuf("abcdef", 6); }},
      {"strToBufPadded", [](KvBasePacket& p) { p.strToBufPadded("ab", 6); }},
      {"strToBuf", [](KvBasePacket& p) { p.strToBuf("abcde"); }},
      {"uByte4ToBuf", [](KvBasePacket& p) { p.uByte4ToBuf(7); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvBasePacket packet(7, 2, nullptr, 0);  // 3 bytes of room after the first value
    packet.uByte2ToBuf(0x0A0B);
    c.write(packet);
    EXPECT_FALSE(packet.isValid());
    // Each oversized write is all or nothing: only the first value's two bytes remain. strToBuf of
    // "abcde" needs 6 bytes with its NUL, 3 more than the room left.
    EXPECT_EQ(bytesOf(packet, 2), (Bytes{0x0B, 0x0A}));
  }
}

TEST(BasePacket, NegativeWriteCountIsLoggedAndLeavesValidity) {
  kvtest::LogCapture log;
  ProbePacket packet(8, 0, nullptr, 0);
  // A negative count is refused and logged but, unlike an overflow, does not mark the packet
  // invalid.
  EXPECT_FALSE(packet.hasWriteCapacity(-1));
  packet.dataToBuf("ab", -2);
  EXPECT_TRUE(packet.isValid());
  EXPECT_EQ(packet.getLength(), 0);
  EXPECT_TRUE(log.contains("KvBasePacket::hasWriteCapacity(-1) cannot write negative amount"));
  EXPECT_TRUE(log.contains("KvBasePacket::hasWriteCapacity(-2) cannot write negative amount"));
}

TEST(BasePacket, ReadCapacityRefusesNothingToReadWithoutInvalidating) {
  ProbePacket packet(8, 0, nullptr, 0);
  // Counts of zero or less are refused without invalidating. A one-byte read with no data
  // invalidates.
  EXPECT_FALSE(packet.hasReadCapacity(0));
  EXPECT_FALSE(packet.hasReadCapacity(-3));
  EXPECT_TRUE(packet.isValid());
  EXPECT_FALSE(packet.hasReadCapacity(1));
  EXPECT_FALSE(packet.isValid());
}

TEST(BasePacket, PacketOfSizeZeroHasNoRoom) {
  KvBasePacket packet(0, 0, nullptr, 0);
  // A packet of size 0 has no buffer at all, so every write is refused.
  EXPECT_EQ(packet.getBuf(), nullptr);
  packet.uByteToBuf(1);
  EXPECT_FALSE(packet.isValid());
  EXPECT_EQ(packet.getLength(), 0);
}

TEST(BasePacket, NullSourcesAndDestinationsAreLoggedAndLeftAlone) {
  kvtest::LogCapture log;
  KvBasePacket packet = readable({0x01, 0x02});
  // The casts pick the char* overloads, since a bare nullptr could match more than one.
  packet.dataToBuf(static_cast<const char*>(nullptr), 3);
  packet.bufToData(static_cast<char*>(nullptr), 1);
  packet.bufToStr(nullptr, 9);
  EXPECT_TRUE(packet.isValid());
  // The null calls moved neither the read position nor the data length.
  EXPECT_EQ(packet.getDataReadLength(), 0);
  EXPECT_EQ(packet.getDataLength(), 2);
  EXPECT_TRUE(log.contains("KvBasePacket::dataToBuf(NULL, 3) cannot add from null address"));
  EXPECT_TRUE(log.contains("KvBasePacket::bufToData(NULL, 1) cannot write to null address"));
  EXPECT_TRUE(log.contains("KvBasePacket::bufToStr(NULL, 9) cannot write to null address"));
}

TEST(BasePacket, BufToDataCopiesOnlyWhenAllBytesRemain) {
  KvBasePacket packet = readable({0x01, 0x02, 0x03});
  unsigned char out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Asking for 4 bytes with 3 left copies nothing, leaves out untouched and keeps the read
  // position at 0.
  packet.bufToData(out, 4);
  EXPECT_FALSE(packet.isValid());
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(packet.getDataReadLength(), 0);

  packet.resetRead();
  packet.bufToData(out, 3);
  EXPECT_TRUE(packet.isValid());
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x01, 0x02, 0x03, 0xAA}));
}

TEST(BasePacket, BufToStrReadsTerminatedTextsAndSkipsTooLongOnes) {
  struct Case {
    const char* name;
    Bytes data;
    int size;
    const char* expected;
    int readAfter;  // data read length afterwards
    bool valid;
    bool logsTooSmall;
  };
  // bufToStr copies at most size - 1 characters and always terminates out. readAfter counts the
  // NUL it consumes. A string too long for out is logged and skipped up to its NUL. Without a NUL
  // the read stops at the footer and the packet is invalid; the footer's 0xEE bytes are never
  // read.
  const Case cases[] = {
      {"fits", {'a', 'b', 0, 'x'}, 8, "ab", 3, true, false},
      {"exactly len - 1", {'a', 'b', 'c', 0}, 4, "abc", 4, true, false},
      {"too long, skipped to its NUL", {'h', 'e', 'l', 'l', 'o', 0, 'x'}, 4, "hel", 6, true, true},
      {"too long, no NUL", {'h', 'e', 'l', 'l', 'o'}, 3, "he", 5, false, true},
      {"ends without NUL", {'a', 'b', 'c'}, 8, "abc", 3, false, false},
      {"no data", {}, 8, "", 0, false, false},
      {"size one", {'a', 0}, 1, "", 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    KvBasePacket packet = readable(c.data);
    char out[16];
    std::memset(out, 'Z', sizeof out);
    packet.bufToStr(out, c.size);
    EXPECT_STREQ(out, c.expected);
    // Even size 1 gets its terminator in out[0].
    EXPECT_EQ(out[c.size - 1], '\0');
    EXPECT_EQ(packet.getDataReadLength(), c.readAfter);
    EXPECT_EQ(packet.isValid(), c.valid);
    EXPECT_EQ(log.contains("output buf is not large enough for packet string"), c.logsTooSmall);
  }
}

TEST(BasePacket, TooLongStringIsLoggedEscaped) {
  kvtest::LogCapture log;
  KvBasePacket packet = readable({'a', '\n', 'b', 'c', 0});
  char out[4];
  packet.bufToStr(out, sizeof out);
  // The three copied characters are logged with the newline written as backslash-n.
  EXPECT_TRUE(log.contains(
      "KvBasePacket::bufToStr(buf, 4) output buf is not large enough for packet string a\\nb"));
  // No captured line may hold a raw newline character.
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

TEST(BasePacket, HeaderAndFooterLengthsFrameTheData) {
  // Length and read position both start at the header length of 4.
  KvBasePacket packet(265, 4, nullptr, 2);
  EXPECT_EQ(packet.getHeaderLength(), 4);
  EXPECT_EQ(packet.getFooterLength(), 2);
  EXPECT_EQ(packet.getMaxLength(), 265);
  EXPECT_EQ(packet.getLength(), 4);
  EXPECT_EQ(packet.getReadLength(), 4);

  packet.uByte4ToBuf(0x11223344);
  packet.uByte2ToBuf(0xBEEF);  // stands for a checksum
  // Data length is length - header - footer: 10 - 4 - 2 = 4.
  EXPECT_EQ(packet.getDataLength(), 4);
  EXPECT_EQ(packet.bufToUByte4(), 0x11223344u);
  EXPECT_EQ(packet.getDataReadLength(), 4);
  // The next byte lies in the footer, so the read is refused and gives 0.
  EXPECT_EQ(packet.bufToUByte(), 0);
  EXPECT_FALSE(packet.isValid());

  // Length stays 10, so data length becomes 10 - 6 - 2 = 2.
  EXPECT_TRUE(packet.setHeaderLength(6));
  EXPECT_EQ(packet.getLength(), 10);
  EXPECT_EQ(packet.getDataLength(), 2);
  // A header longer than the 265-byte maximum is refused, and the header stays 6.
  EXPECT_FALSE(packet.setHeaderLength(266));
  EXPECT_EQ(packet.getHeaderLength(), 6);
}

TEST(BasePacket, SetLengthIsCheckedOnlyOnAnOwnedBuffer) {
  KvBasePacket owned(10, 0, nullptr, 0);
  // An owned buffer accepts lengths up to its maximum of 10 only.
  EXPECT_TRUE(owned.setLength(10));
  EXPECT_FALSE(owned.setLength(11));
  EXPECT_EQ(owned.getLength(), 10);

  char external[4] = {};
  KvBasePacket outside(4, 0, external, 0);
  EXPECT_EQ(outside.getBuf(), external);
  // On an external buffer neither setLength nor setHeaderLength is checked against the size passed
  // in.
  EXPECT_TRUE(outside.setLength(40));
  EXPECT_EQ(outside.getLength(), 40);
  EXPECT_TRUE(outside.setHeaderLength(30));
}

TEST(BasePacket, SetBufUsesTheGivenBufferAndKeepsTheLengths) {
  KvBasePacket packet(16, 2, nullptr, 0);
  packet.uByteToBuf(1);
  char external[8] = {};
  // The maximum becomes the given size while the length stays 3, so the next byte goes to
  // external[3].
  packet.setBuf(external, sizeof external);
  EXPECT_EQ(packet.getBuf(), external);
  EXPECT_EQ(packet.getMaxLength(), 8);
  EXPECT_EQ(packet.getLength(), 3);
  packet.uByteToBuf(0x42);
  EXPECT_EQ(external[3], 0x42);
}

TEST(BasePacket, SetMaxLengthGrowsAndDiscardsTheHeldBytes) {
  KvBasePacket packet(4, 0, nullptr, 0);
  packet.uByte4ToBuf(0xFFFFFFFF);
  const char* before = packet.getBuf();
  // A smaller maximum is ignored: buffer and maximum stay as they were.
  packet.setMaxLength(2);
  EXPECT_EQ(packet.getBuf(), before);
  EXPECT_EQ(packet.getMaxLength(), 4);

  // Growing keeps the length at 4 but the held bytes read back as zero.
  packet.setMaxLength(32);
  EXPECT_EQ(packet.getMaxLength(), 32);
  EXPECT_EQ(packet.getLength(), 4);
  EXPECT_EQ(bytesOf(packet, 0), (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(packet.setLength(32));
}

TEST(BasePacket, DuplicatePacketGrowsAndCopiesBytesAndReadPosition) {
  KvBasePacket source(64, 2, nullptr, 0);
  source.strToBuf("a longer packet");
  source.bufToUByte2();
  source.bufToUByte();  // past the end: source invalid

  KvBasePacket copy(4, 1, nullptr, 3);
  // The copy grows to fit the source and takes its bytes, length and read position. It keeps its
  // own header of 1 and footer of 3, and reports valid.
  copy.duplicatePacket(&source);
  EXPECT_GE(copy.getMaxLength(), source.getLength());
  EXPECT_EQ(copy.getLength(), source.getLength());
  EXPECT_EQ(copy.getReadLength(), source.getReadLength());
  EXPECT_EQ(bytesOf(copy, 0), bytesOf(source, 0));
  EXPECT_EQ(copy.getHeaderLength(), 1);
  EXPECT_EQ(copy.getFooterLength(), 3);
  EXPECT_TRUE(copy.isValid());
}

TEST(BasePacket, CopiesOwnTheirBytes) {
  KvBasePacket source(8, 1, nullptr, 1);
  source.uByte2ToBuf(0x0102);
  source.bufToUByte();

  KvBasePacket copied(source);
  KvBasePacket assigned(2, 0, nullptr, 0);
  assigned = source;
  // Both copy construction and assignment give a separate buffer with the source's maximum, read
  // position, header and footer.
  for (KvBasePacket* copy : {&copied, &assigned}) {
    EXPECT_NE(copy->getBuf(), source.getBuf());
    EXPECT_EQ(bytesOf(*copy, 0), bytesOf(source, 0));
    EXPECT_EQ(copy->getMaxLength(), 8);
    EXPECT_EQ(copy->getReadLength(), source.getReadLength());
    EXPECT_EQ(copy->getHeaderLength(), 1);
    EXPECT_EQ(copy->getFooterLength(), 1);
  }
  source.empty();
  // Rewriting the source leaves the copy's bytes unchanged.
  source.uByte2ToBuf(0xFFFF);
  EXPECT_EQ(bytesOf(copied, 1), (Bytes{0x02, 0x01}));

  // Self-assignment keeps the bytes intact.
  assigned = *&assigned;
  EXPECT_EQ(bytesOf(assigned, 1), (Bytes{0x02, 0x01}));
}

TEST(BasePacket, CopyOfAnExternalBufferHoldsItsWholeWriteLength) {
  char external[4] = {1, 2, 3, 4};
  KvBasePacket outside(2, 0, external, 0);
  outside.setLength(4);
  // The copy keeps the maximum of 2 yet holds all 4 bytes up to the length.
  KvBasePacket copy(outside);
  EXPECT_EQ(copy.getMaxLength(), 2);
  EXPECT_EQ(copy.getLength(), 4);
  EXPECT_EQ(bytesOf(copy, 0), (Bytes{1, 2, 3, 4}));
}

TEST(BasePacket, DumpsLogEveryByte) {
  kvtest::LogCapture log;
  KvBasePacket packet(8, 0, nullptr, 0);
  packet.uByteToBuf(0xFF);
  packet.uByteToBuf(0x07);
  packet.log();
  packet.logHex();
  // log() prints each byte in decimal, right-aligned, then in hex. logHex() prints hex only. Each
  // dump ends with a "\n" line.
  const std::vector<std::string> expected = {
      "Packet: (length = 2)", "  [000]   255\t0xff", "  [001]     7\t0x7", "\n",
      "Packet: (length = 2)", "  [0] 0xff ",         "  [1] 0x7 ",         "\n",
  };
  EXPECT_EQ(log.lines(), expected);
}

}  // namespace
