/*
 * Tests the MD5 calculator and the map identity that is built on it. Text reaches the calculator
 * through its functor or through append, and it can pass each text on to a second functor. Once
 * read, the digest stays fixed until reset, and static helpers turn digest bytes into hex display
 * text or checksum a whole file. KvMapId holds a source name, file name, checksum, size and
 * timestamp, and the cases check its comparisons, deep copies, one-line log, packet round trip and
 * byte layout, and its creation from a file on disk. Reference hex strings come from the
 * lower-level md5 functions or from literals, never from the calculator under test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "ScopedTimeZone.h"
#include "TempDir.h"

namespace {

// Writes the first length bytes as lowercase hex, two characters per byte, so the default 16 bytes
// give 32 characters. The three-character buffer holds both digits plus the terminator that
// snprintf adds.
std::string toHex(const unsigned char* digest, size_t length = 16) {
  std::string hex;
  char byte[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// The MD5 of the bytes, straight from the digest service.
std::string md5Of(const std::string& bytes) {
  // Builds the reference digest through md5Init, md5Append and md5Finish rather than through
  // KvMD5Calculator, so a fault in the calculator cannot also change the expected value; the size
  // is narrowed to int for md5Append.
  md5_state_s state;
  md5Init(&state);
  md5Append(&state, bytes.data(), static_cast<int>(bytes.size()));
  unsigned char digest[16];
  md5Finish(&state, digest);
  return toHex(digest);
}

// Collects the texts a calculator passes on.
class Collector {
 public:
  // The initializer binds myFunctor to this instance's collect, so every invoke appends to
  // myTexts, and the Collector must outlive any calculator that holds &myFunctor.
  Collector() : myFunctor(this, &Collector::collect) {}
  // Each text is copied into a std::string at once, so the record does not depend on the caller's
  // buffer staying alive.
  void collect(const char* text) { myTexts.push_back(text); }
  KvFunctor1C<Collector, const char*> myFunctor;
  std::vector<std::string> myTexts;
};

// Two different 16-byte checksum fixtures. The cases below expect kDigestA to print as
// 900150983cd24fb0d6963f7d28e17f72, and the "other digest" comparison depends only on the two
// being unequal.
const unsigned char kDigestA[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                    0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
const unsigned char kDigestB[16] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                    0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};

// ---- KvMD5Calculator ----

TEST(MD5Calculator, DigestsRfc1321VectorsAppendedInPieces) {
  // Each case splits its input into pieces that are fed one at a time, and the expected hex
  // belongs to their concatenation, so the digest must not depend on where the text is split. The
  // empty piece in the "message digest" case shows that a zero-length append changes nothing, and
  // the case with no pieces gives the digest of no input.
  const struct {
    std::vector<const char*> pieces;
    const char* hex;
  } cases[] = {
      {{}, "d41d8cd98f00b204e9800998ecf8427e"},
      {{"a"}, "0cc175b9c0f1b6a831c399e269772661"},
      {{"a", "bc"}, "900150983cd24fb0d6963f7d28e17f72"},
      {{"message ", "", "digest"}, "f96b697d7cb7938d525a2f31aaf161d0"},
      {{"abcdefghijklm", "nopqrstuvwxyz"}, "c3fcd3d76192e4007dfb496cca67e13b"},
      {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", "0123456789"},
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {{"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890"},
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    KvMD5Calculator calculator;
    // Feeding through getFunctor()->invoke exercises the functor path, which other code uses when
    // the calculator is handed out as a callback, rather than append.
    for (const char* piece : c.pieces) calculator.getFunctor()->invoke(piece);
    EXPECT_EQ(toHex(calculator.getDigest()), c.hex);
  }
}

TEST(MD5Calculator, PassesEveryTextOnToTheSecondFunctorInOrder) {
  Collector collector;
  // The constructor argument becomes the second functor, so each appended text goes both into the
  // digest and to the collector, in call order.
  KvMD5Calculator calculator(&collector.myFunctor);
  EXPECT_EQ(calculator.getSecondFunctor(), &collector.myFunctor);
  calculator.append("a");
  calculator.append("bc");
  EXPECT_EQ(collector.myTexts, (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(toHex(calculator.getDigest()), "900150983cd24fb0d6963f7d28e17f72");

  // A null second functor stops the forwarding: after "d" is appended the collector still holds
  // only the two earlier texts.
  calculator.setSecondFunctor(nullptr);
  calculator.append("d");
  EXPECT_EQ(collector.myTexts.size(), 2u);
}

TEST(MD5Calculator, DigestStaysUntilReset) {
  KvMD5Calculator calculator;
  calculator.append("abc");
  // Reading the digest finishes it. The append that follows is not folded in, so the second read
  // must match first.
  const std::string first = toHex(calculator.getDigest());
  calculator.append("more text after the digest was finished");
  EXPECT_EQ(toHex(calculator.getDigest()), first);

  // Reset clears both the text and the finished state. With no input, the digest then equals the
  // one for the empty case above, and a second reset followed by "abc" reproduces first.
  calculator.reset();
  EXPECT_EQ(toHex(calculator.getDigest()), "d41d8cd98f00b204e9800998ecf8427e");
  calculator.reset();
  calculator.append("abc");
  EXPECT_EQ(toHex(calculator.getDigest()), first);
}

TEST(MD5Calculator, IgnoresNullTextWithALogLine) {
  Collector collector;
  KvMD5Calculator calculator(&collector.myFunctor);
  kvtest::LogCapture log;
  // A null text is dropped before it reaches either the digest or the second functor; the log line
  // is the only trace that it was seen.
  calculator.append(nullptr);
  EXPECT_TRUE(log.hasLine("KvMD5Calculator::append cannot append null string"));
  EXPECT_TRUE(collector.myTexts.empty());
  EXPECT_EQ(toHex(calculator.getDigest()), "d41d8cd98f00b204e9800998ecf8427e");
}

// toDisplay writes only whole hex pairs and always keeps one character for the terminator. A
// displayLen of 33 holds all 32 digits; 32 leaves 31 usable characters, so 15 pairs (30 digits)
// fit; 3 fits one pair, "90"; 2 or 1 leave room for no pair and give "". A digestLength of 2
// prints 4 digits, and 0 prints nothing.
TEST(MD5Calculator, DisplaysAsManyDigitsAsFit) {
  const struct {
    size_t digestLength;
    size_t displayLen;
    const char* text;
  } cases[] = {
      {16, 33, "900150983cd24fb0d6963f7d28e17f72"},
      {16, 40, "900150983cd24fb0d6963f7d28e17f72"},
      {16, 32, "900150983cd24fb0d6963f7d28e17f"},
      {16, 3, "90"},
      {16, 2, ""},
      {16, 1, ""},
      {2, 33, "9001"},
      {0, 33, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.digestLength << " bytes into " << c.displayLen);
    // The four extra 'X' bytes past displayLen act as a guard that shows whether anything was
    // written beyond the stated length.
    std::vector<char> buffer(c.displayLen + 4, 'X');
    KvMD5Calculator::toDisplay(kDigestA, c.digestLength, buffer.data(), c.displayLen);
    EXPECT_STREQ(buffer.data(), c.text);
    // Never past displayLen.
    EXPECT_EQ(std::string(buffer.data() + c.displayLen, 4), "XXXX");
  }
}

TEST(MD5Calculator, DisplayOfNullPointersWritesNothing) {
  char buffer[8] = "keep";
  // With a null digest the buffer keeps "keep", so the function returns before it touches the
  // output. The call with a null buffer and a nonzero length only has to return without writing.
  KvMD5Calculator::toDisplay(nullptr, 16, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "keep");
  KvMD5Calculator::toDisplay(kDigestA, 16, nullptr, 33);
}

// The checksum must cover the raw file bytes unchanged: CRLF endings are not turned into LF, no
// newline is added at the end, an empty file gives the empty digest, and a 25000-character line is
// digested whole.
TEST(MD5Calculator, ChecksumOfAFileIsTheDigestOfItsBytes) {
  kvtest::TempDir dir;
  const std::string longLine(25000, 'x');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"lines", "2D-Map\nResolution: 0\nDATA\n"},
      {"crlf", "2D-Map\r\nDATA\r\n12 -12\r\n"},
      {"no final line end", "2D-Map\nDATA\n1 2"},
      {"long line", "2D-Map\n" + longLine + "\nDATA\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write(c.name, c.text);
    unsigned char digest[16];
    ASSERT_TRUE(KvMD5Calculator::calculateChecksum(path.c_str(), digest, sizeof(digest)));
    EXPECT_EQ(toHex(digest), md5Of(c.text));
  }
}

TEST(MD5Calculator, ChecksumFillsBuffersOfAnyLength) {
  kvtest::TempDir dir;
  const std::string path = dir.write("abc", "abc");
  unsigned char shortBuffer[4];
  // A 4-byte buffer receives only the first 4 digest bytes, "90015098".
  ASSERT_TRUE(KvMD5Calculator::calculateChecksum(path.c_str(), shortBuffer, sizeof(shortBuffer)));
  EXPECT_EQ(toHex(shortBuffer, 4), "90015098");

  unsigned char longBuffer[20];
  // The 0xAA fill proves that the 4 bytes past the 16-byte digest are written as zeros rather than
  // left as they were.
  memset(longBuffer, 0xAA, sizeof(longBuffer));
  ASSERT_TRUE(KvMD5Calculator::calculateChecksum(path.c_str(), longBuffer, sizeof(longBuffer)));
  EXPECT_EQ(toHex(longBuffer, 20), "900150983cd24fb0d6963f7d28e17f7200000000");

  // A null buffer with length 0 still counts as success: the file is digested and nothing is
  // stored.
  EXPECT_TRUE(KvMD5Calculator::calculateChecksum(path.c_str(), nullptr, 0));
}

TEST(MD5Calculator, ChecksumLogsItsTime) {
  kvtest::TempDir dir;
  const std::string path = dir.write("timed", "abc\n");
  kvtest::LogCapture log;
  ASSERT_TRUE(KvMD5Calculator::calculateChecksum(path.c_str(), nullptr, 0));
  // The timing line names the path inside the parentheses, so the check builds the same text from
  // path.
  EXPECT_TRUE(log.contains("KvMD5Calculator::calculateChecksum(" + path + ") took "));
}

TEST(MD5Calculator, ChecksumRefusesMissingOrUnnamedFiles) {
  kvtest::TempDir dir;
  const std::string missing = dir.file("missing");
  // A null name, an empty name, a file that does not exist and a directory must all fail.
  const char* names[] = {nullptr, "", missing.c_str(), dir.path().c_str()};
  for (const char* name : names) {
    SCOPED_TRACE(name != nullptr ? name : "(null)");
    unsigned char digest[16];
    // The 0x5A fill shows that a failed checksum leaves the caller's buffer exactly as it was.
    memset(digest, 0x5A, sizeof(digest));
    EXPECT_FALSE(KvMD5Calculator::calculateChecksum(name, digest, sizeof(digest)));
    for (unsigned char byte : digest) EXPECT_EQ(byte, 0x5A);
  }
}

// ---- KvMapId ----

KvMapId sampleId() { return KvMapId("robot", "maps/office.map", kDigestA, 16, 1234, 1000); }

// A default id and an id built from null names and a null checksum are both null: names read as ""
// and there is no checksum. The 16 passed with a null pointer becomes length 0, while size 7 and
// time 8 do not stop the id counting as null. A non-empty source or a non-empty file name alone
// makes the id not null.
TEST(MapId, DefaultAndNullInputsGiveEmptyValues) {
  const KvMapId empty;
  const KvMapId fromNulls(nullptr, nullptr, nullptr, 16, 7, 8);
  for (const KvMapId* id : {&empty, &fromNulls}) {
    EXPECT_TRUE(id->isNull());
    EXPECT_STREQ(id->getSourceName(), "");
    EXPECT_STREQ(id->getFileName(), "");
    EXPECT_EQ(id->getChecksum(), nullptr);
    EXPECT_EQ(id->getChecksumLength(), 0u);
    EXPECT_EQ(id->getDisplayChecksum(), nullptr);
  }
  EXPECT_EQ(empty.getSize(), 0);
  EXPECT_EQ(empty.getTimestamp(), 0);
  EXPECT_FALSE(KvMapId("", "a.map", nullptr, 0, 0, 0).isNull());
  EXPECT_FALSE(KvMapId("src", "", nullptr, 0, 0, 0).isNull());
}

// Equality compares source and file names ignoring case, along with size, checksum bytes and
// length, and timestamp. A timestamp of -1 still compares equal to 1000. isSameFileContent ignores
// only the source name, and isSameSourceAndFile looks at the two names alone.
TEST(MapId, ComparesFieldsWithNamesCaseIgnored) {
  const KvMapId base = sampleId();
  const struct {
    const char* what;
    KvMapId other;
    bool equal;
    bool sameContent;
    bool sameSourceAndFile;
  } cases[] = {
      {"identical", sampleId(), true, true, true},
      {"file name case", KvMapId("ROBOT", "Maps/Office.MAP", kDigestA, 16, 1234, 1000), true, true,
       true},
      {"unknown time", KvMapId("robot", "maps/office.map", kDigestA, 16, 1234, -1), true, true,
       true},
      {"other time", KvMapId("robot", "maps/office.map", kDigestA, 16, 1234, 1001), false, false,
       true},
      {"other source", KvMapId("laptop", "maps/office.map", kDigestA, 16, 1234, 1000), false, true,
       false},
      {"other file", KvMapId("robot", "maps/lab.map", kDigestA, 16, 1234, 1000), false, false,
       false},
      {"other size", KvMapId("robot", "maps/office.map", kDigestA, 16, 1235, 1000), false, false,
       true},
      {"other digest", KvMapId("robot", "maps/office.map", kDigestB, 16, 1234, 1000), false, false,
       true},
      {"shorter digest", KvMapId("robot", "maps/office.map", kDigestA, 8, 1234, 1000), false, false,
       true},
      {"no digest", KvMapId("robot", "maps/office.map", nullptr, 0, 1234, 1000), false, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.equal);
    // Both argument orders are checked, so a -1 timestamp has to match whichever side it is on.
    EXPECT_EQ(c.other == base, c.equal);
    EXPECT_EQ(base != c.other, !c.equal);
    EXPECT_EQ(KvMapId::isSameFileContent(base, c.other), c.sameContent);
    EXPECT_EQ(KvMapId::isSameSourceAndFile(base, c.other), c.sameSourceAndFile);
  }
  const KvMapId noDigest("robot", "maps/office.map", nullptr, 0, 1234, 1000);
  // Two missing checksums compare equal, so an id without a checksum still equals itself.
  EXPECT_TRUE(noDigest == noDigest);
}

TEST(MapId, CopiesAreDeepAndIndependent) {
  KvMapId original = sampleId();
  EXPECT_STREQ(original.getDisplayChecksum(), "900150983cd24fb0d6963f7d28e17f72");
  // The copy constructor and the assignment below must each duplicate the checksum and its display
  // text. After the original's checksum and file name change, each copy keeps its own pointer and
  // the old values.
  KvMapId copy(original);
  KvMapId assigned;
  assigned = original;
  original.setChecksum(kDigestB, 16);
  original.setFileName("other.map");
  for (const KvMapId* id : {&copy, &assigned}) {
    EXPECT_NE(id->getChecksum(), original.getChecksum());
    EXPECT_EQ(toHex(id->getChecksum()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_STREQ(id->getDisplayChecksum(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_STREQ(id->getFileName(), "maps/office.map");
    EXPECT_EQ(*id, sampleId());
  }
  KvMapId& self = assigned;
  // Self-assignment through a reference must leave the id equal to sampleId().
  assigned = self;
  EXPECT_EQ(assigned, sampleId());
}

TEST(MapId, DisplayTextFollowsTheChecksum) {
  KvMapId id;
  // The display text is rebuilt on every setChecksum, so it always matches the current bytes.
  id.setChecksum(kDigestA, 16);
  EXPECT_STREQ(id.getDisplayChecksum(), "900150983cd24fb0d6963f7d28e17f72");
  id.setChecksum(kDigestB, 16);
  EXPECT_EQ(toHex(id.getChecksum()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_STREQ(id.getDisplayChecksum(), "d41d8cd98f00b204e9800998ecf8427e");
  // The source here is the id's own checksum buffer. The first 4 bytes must survive the reset and
  // give the 8 digits "d41d8cd9".
  id.setChecksum(id.getChecksum(), 4);
  EXPECT_STREQ(id.getDisplayChecksum(), "d41d8cd9");
  // A length of 0 drops the checksum even though the pointer is not null, and the display text
  // goes with it.
  id.setChecksum(kDigestA, 0);
  EXPECT_EQ(id.getChecksum(), nullptr);
  EXPECT_EQ(id.getDisplayChecksum(), nullptr);

  KvMapId cleared = sampleId();
  // clear returns every field to the default-constructed value.
  cleared.clear();
  EXPECT_EQ(cleared, KvMapId());
}

TEST(MapId, LogsOneLine) {
  // The UTC zone makes the timestamp 0 case print as the epoch on any machine.
  kvtest::ScopedTimeZone utc("UTC");
  const struct {
    const char* what;
    KvMapId id;
    const char* prefix;
    const char* line;
  } cases[] = {
      {"no prefix", KvMapId("", "a.map", nullptr, 0, 12, -1), nullptr,
       "map a.map  checksum = \"\" size = 12  time = NULL"},
      {"prefix and source", KvMapId("robot", "a.map", kDigestA, 16, 7, -1), "KvMapSimple::updateMapFileInfo",
       "KvMapSimple::updateMapFileInfo map a.map source robot checksum = "
       "\"900150983cd24fb0d6963f7d28e17f72\" size = 7  time = NULL"},
      {"empty prefix", KvMapId("", "a.map", nullptr, 0, 0, 0), "",
       " map a.map  checksum = \"\" size = 0  time = Thu Jan  1 00:00:00 1970"},
      {"control characters", KvMapId("", "a\nb.map", nullptr, 0, 0, -1), nullptr,
       "map a\\nb.map  checksum = \"\" size = 0  time = NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::LogCapture log;
    c.id.log(c.prefix);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

// In the backslash case only the file name has its backslashes turned into forward slashes; the
// source name arrives unchanged.
TEST(MapId, TravelsInAPacket) {
  const struct {
    const char* what;
    KvMapId sent;
    KvMapId expected;
  } cases[] = {
      {"full", sampleId(), sampleId()},
      {"backslashes", KvMapId("C:\\src", "maps\\a\\b.map", kDigestB, 16, 5, -1),
       KvMapId("C:\\src", "maps/a/b.map", kDigestB, 16, 5, -1)},
      {"no checksum", KvMapId("", "a.map", nullptr, 0, 0, 0), KvMapId("", "a.map", nullptr, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KvBasePacket packet(1000, 4);
    ASSERT_TRUE(c.sent.toPacket(&packet));
    packet.resetRead();
    KvMapId received;
    ASSERT_TRUE(KvMapId::fromPacket(&packet, &received));
    EXPECT_EQ(received, c.expected);
    // Equality ignores case, so the names are compared exactly as well. The timestamp is checked
    // directly because a -1 would satisfy == against any time.
    EXPECT_STREQ(received.getSourceName(), c.expected.getSourceName());
    EXPECT_STREQ(received.getFileName(), c.expected.getFileName());
    EXPECT_EQ(received.getTimestamp(), c.expected.getTimestamp());
    // The read position must end exactly at the packet length, so fromPacket reads every field
    // that toPacket wrote and nothing more.
    EXPECT_EQ(packet.getReadLength(), packet.getLength());
  }
}

TEST(MapId, PacketLayoutIsFixed) {
  const unsigned char checksum[2] = {0xAB, 0xCD};
  KvBasePacket packet(100, 0);
  ASSERT_TRUE(KvMapId("s", "f", checksum, 2, 0x01020304, -1).toPacket(&packet));
  // The byte layout is: each name as a NUL-terminated string; the checksum length as 4 bytes with
  // the low byte first (2 becomes 2,0,0,0); the checksum bytes; the size, low byte first
  // (0x01020304 becomes 4,3,2,1); and the timestamp, where -1 is four 0xFF bytes.
  const unsigned char expected[] = {'s', 0, 'f', 0, 2, 0, 0, 0, 0xAB, 0xCD,
                                    4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(packet.getLength(), sizeof(expected));
  EXPECT_EQ(memcmp(packet.getBuf(), expected, sizeof(expected)), 0);
}

TEST(MapId, RefusesATruncatedPacket) {
  KvBasePacket full(1000, 0);
  ASSERT_TRUE(sampleId().toPacket(&full));
  // Every length shorter than the full record must fail, and the target must still hold its "kept"
  // value, so the target changes only after the whole record has been read.
  for (uint16_t length = 0; length < full.getLength(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut to " << length);
    KvBasePacket cut(full);
    ASSERT_TRUE(cut.setLength(length));
    cut.resetRead();
    KvMapId received("kept", "kept.map", nullptr, 0, 1, 2);
    kvtest::LogCapture log;
    EXPECT_FALSE(KvMapId::fromPacket(&cut, &received));
    EXPECT_EQ(received, KvMapId("kept", "kept.map", nullptr, 0, 1, 2));
  }
}

// The hand-built record claims a 0x7FFFFFFF-byte checksum, but only 8 bytes follow. The claim must
// be refused with a log entry that names fromPacket, and the target must stay as it was.
TEST(MapId, RefusesAChecksumLongerThanThePacket) {
  KvBasePacket packet(100, 0);
  packet.strToBuf("src");
  packet.strToBuf("a.map");
  packet.uByte4ToBuf(0x7FFFFFFF);
  packet.uByte4ToBuf(10);
  packet.byte4ToBuf(20);
  KvMapId received = sampleId();
  kvtest::LogCapture log;
  EXPECT_FALSE(KvMapId::fromPacket(&packet, &received));
  EXPECT_TRUE(log.contains("KvMapId::fromPacket"));
  EXPECT_EQ(received, sampleId());
}

TEST(MapId, PacketRejectsNullPointersAndOverflow) {
  KvBasePacket packet(1000, 0);
  KvMapId id;
  // A null packet for writing, or a null packet or null target for reading, makes the call return
  // false.
  EXPECT_FALSE(id.toPacket(nullptr));
  EXPECT_FALSE(KvMapId::fromPacket(nullptr, &id));
  EXPECT_FALSE(KvMapId::fromPacket(&packet, nullptr));

  KvBasePacket tiny(10, 0);
  // A 10-byte packet cannot hold sampleId(), so toPacket reports the overflow rather than writing
  // part of the record.
  EXPECT_FALSE(sampleId().toPacket(&tiny));
}

TEST(MapId, CreatesTheIdentityOfAFile) {
  kvtest::TempDir dir;
  const std::string text = "2D-Map\nDATA\n";
  const std::string path = dir.write("office.map", text);
  struct stat fileStat;
  ASSERT_EQ(stat(path.c_str(), &fileStat), 0);

  // create keeps the source name already in the target but replaces the file name, checksum, size
  // and time.
  KvMapId id("robot", "old.map", nullptr, 0, 0, 0);
  ASSERT_TRUE(KvMapId::create(path.c_str(), &id));
  EXPECT_STREQ(id.getSourceName(), "robot");
  // The file name is stored as passed, not reduced to the base name, and the time comes from the
  // file's stat modification time.
  EXPECT_EQ(id.getFileName(), path);
  EXPECT_EQ(id.getChecksumLength(), 16u);
  EXPECT_EQ(toHex(id.getChecksum()), md5Of(text));
  EXPECT_EQ(id.getSize(), static_cast<long>(text.size()));
  EXPECT_EQ(id.getTimestamp(), fileStat.st_mtime);
}

TEST(MapId, CreateReportsMissingFilesAndNames) {
  kvtest::TempDir dir;
  const std::string missing = dir.file("missing.map");
  KvMapId id = sampleId();
  {
    kvtest::LogCapture log;
    // A missing file fails with a log line, and the target is nulled rather than left holding
    // sampleId().
    EXPECT_FALSE(KvMapId::create(missing.c_str(), &id));
    EXPECT_TRUE(log.hasLine("Map file " + missing + " not not found"));
  }
  EXPECT_TRUE(id.isNull());

  id = sampleId();
  {
    kvtest::LogCapture log;
    // A directory gets past the existence check but fails in the checksum step, which gives a
    // different log line; the target is still nulled.
    EXPECT_FALSE(KvMapId::create(dir.path().c_str(), &id));
    EXPECT_TRUE(log.hasLine("Error calculating checksum for map file " + dir.path()));
  }
  EXPECT_TRUE(id.isNull());

  id = sampleId();
  // An empty name is not an error: create returns true and leaves a default id.
  EXPECT_TRUE(KvMapId::create("", &id));
  EXPECT_EQ(id, KvMapId());

  kvtest::LogCapture log;
  // A null target is refused with a log line.
  EXPECT_FALSE(KvMapId::create("a.map", nullptr));
  EXPECT_TRUE(log.hasLine("Cannot create null map ID"));
}

}  // namespace
