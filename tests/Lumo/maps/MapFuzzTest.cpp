#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "TempDir.h"

namespace {

using kvtest::mapText;
using kvtest::ReadResult;
using kvtest::readMap;

std::string fileDigest(const std::string& path) {
  unsigned char digest[16] = {0};
  EXPECT_TRUE(KvMD5Calculator::calculateChecksum(path.c_str(), digest, sizeof(digest)));
  return kvtest::digestHex(digest);
}

// The bytes of a literal that may hold NULs.
template <size_t N>
std::string bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// What must hold for any file that is read: the read digest is that of the
// file's bytes (a refused header line stops the reading, and the digest,
// early); the map's checksum in memory is that of its text, and that text
// reads back. Returns whether the file was read.
bool checkReadAndReadBack(const kvtest::TempDir& dir, const std::string& text) {
  const std::string path = dir.write("case.map", text);
  KvMapSimple map;
  const ReadResult read = readMap(&map, path);
  if (!read.isRead) return false;
  EXPECT_EQ(fileDigest(path), read.digest);
  const std::string written = mapText(&map);
  unsigned char inMemory[16];
  EXPECT_TRUE(map.calculateChecksum(inMemory, sizeof(inMemory)));
  EXPECT_EQ(kvtest::md5Hex(written), kvtest::digestHex(inMemory));
  KvMapSimple again;
  EXPECT_TRUE(readMap(&again, dir.write("again.map", written)).isRead);
  return true;
}

// The same through a real file write, whose digest is also the written file's.
void checkWriteBack(const kvtest::TempDir& dir, const std::string& text) {
  ASSERT_TRUE(checkReadAndReadBack(dir, text));
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.file("case.map")).isRead);
  unsigned char written[16];
  ASSERT_TRUE(map.writeFile(dir.file("out.map").c_str(), false, written, sizeof(written), -1));
  EXPECT_EQ(fileDigest(dir.file("out.map")), kvtest::digestHex(written));
  EXPECT_EQ(mapText(&map), kvtest::readFile(dir.file("out.map")));
}

// One random edit of a map file: bytes changed, inserted or removed, lines
// repeated, the file cut short, long runs and numbers out of range.
void mutate(std::string* text, std::mt19937* random) {
  auto pick = [&](size_t bound) { return bound == 0 ? 0 : (*random)() % bound; };
  const size_t at = pick(text->size() + 1);
  switch (pick(8)) {
    case 0:
      if (!text->empty()) (*text)[pick(text->size())] = static_cast<char>(pick(256));
      break;
    case 1:
      for (size_t n = 1 + pick(8); n > 0; --n)
        text->insert(text->begin() + at, static_cast<char>(pick(256)));
      break;
    case 2:
      text->erase(at, 1 + pick(20));
      break;
    case 3: {
      const size_t start = text->rfind('\n', at == 0 ? 0 : at - 1);
      const size_t from = start == std::string::npos ? 0 : start + 1;
      const size_t end = text->find('\n', from);
      const std::string line = text->substr(from, end == std::string::npos ? end : end - from + 1);
      text->insert(pick(text->size() + 1), line);
      break;
    }
    case 4:
      text->resize(at);
      break;
    case 5:
      text->insert(at, std::string(9990 + pick(30), "9a -\t"[pick(5)]));
      break;
    case 6:
      text->insert(at, pick(2) == 0 ? "99999999999" : "-2147483649");
      break;
    default:
      text->insert(at, pick(2) == 0 ? "\r\n" : std::string(1, '\0'));
      break;
  }
}

// 100 mutations of each golden map, 300 in all, each golden with its own seed.
class MapFuzzMutations : public testing::TestWithParam<int> {};

TEST_P(MapFuzzMutations, MutatedMapFilesAreReadOrRefusedSafely) {
  const char* const goldens[] = {kvtest::kGoldenMap, kvtest::kGoldenMultiScanMap,
                                 kvtest::kGoldenExtendedMap};
  const unsigned seed = 20240611 + GetParam();
  const int cases = 100;
  std::mt19937 random(seed);
  kvtest::TempDir dir;
  kvtest::LogCapture quiet(KvLog::Terse);
  int readCount = 0;
  for (int i = 0; i < cases; ++i) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i));
    std::string text = goldens[GetParam()];
    for (int edits = 1 + random() % 4; edits > 0; --edits) mutate(&text, &random);
    if (checkReadAndReadBack(dir, text)) ++readCount;
    if (HasFailure()) return;
  }
  // The mutations leave many files readable and make many unreadable.
  EXPECT_GT(readCount, cases / 10) << "seed " << seed;
  EXPECT_LT(readCount, cases) << "seed " << seed;
}

INSTANTIATE_TEST_SUITE_P(EachGoldenMap, MapFuzzMutations, testing::Values(0, 1, 2));

TEST(MapFuzz, MalformedFilesAreHandledAsTheFormatSays) {
  const std::string longWord(12000, 'w');
  const struct {
    const char* name;
    std::string text;
    bool isRead;
    int points;
    int lines;
  } cases[] = {
      {"binary garbage",
       bytes("\x7f"
             "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x01\x02"),
       false, 0, 0},
      {"empty file", "", false, 0, 0},
      {"truncated point block", "2D-Map\nDATA\n1 2\n3", true, 1, 0},
      {"truncated segment block", "2D-Map\nLINES\n1 2 3 4\n5 6 7", true, 0, 1},
      {"tag cut in the header", "2D-Map\nDAT", false, 0, 0},
      {"counts that disagree", "2D-Map\nNumPoints: 10\nNumLines: 1\nDATA\n1 2\n3 4\n", true, 2, 0},
      {"negative count", "2D-Map\nNumPoints: -5\nDATA\n1 2\n", true, 1, 0},
      {"huge count", "2D-Map\nNumPoints: 2147483647\nNumLines: 2147483647\nDATA\n1 2\n", true, 1,
       0},
      {"numbers out of range", "2D-Map\nLINES\n0 0 0 99999999999\nDATA\n2147483648 1\n-1 -1\n",
       true, 1, 0},
      {"bad number in the header", "2D-Map\nResolution: 1e3\nDATA\n", false, 0, 0},
      {"very long header line", "2D-Map\nFoo: " + longWord + "\nDATA\n1 1\n", true, 1, 0},
      {"very long data line",
       "2D-Map\nDATA\n" + longWord + "\n" + std::string(12000, '7') + "\n2 2\n", true, 1, 0},
      {"NUL bytes in data", bytes("2D-Map\nDATA\n\0 1\n1 \0\n3 3\n"), true, 1, 0},
  };
  kvtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture capture;
    KvMapSimple map;
    const ReadResult read = readMap(&map, dir.write("bad.map", c.text));
    EXPECT_EQ(c.isRead, read.isRead) << read.error;
    if (!c.isRead) {
      EXPECT_FALSE(capture.lines().empty());
      continue;
    }
    EXPECT_EQ(static_cast<size_t>(c.points), map.getPoints("")->size());
    EXPECT_EQ(static_cast<size_t>(c.lines), map.getLines("")->size());
    checkWriteBack(dir, c.text);
  }
}

}  // namespace
