// Loading large maps: the data lines are cut and checksummed as a reader of
// lines of at most 9999 bytes takes them, and the point store grows in one
// step whatever the header claims.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::readMap;
using kvtest::ReadResult;

// The checksum of a file as lines of at most 9999 bytes, each taken up to its
// first NUL, give it.
std::string lineChecksum(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  std::string text;
  char line[10000];
  while (file != nullptr && fgets(line, sizeof(line), file) != nullptr) text += line;
  if (file != nullptr) fclose(file);
  return kvtest::md5Hex(text);
}

struct Points {
  std::string text;
  std::vector<KvPose> poses;
};

// count valid point lines of varied length (fixed seed).
Points randomPoints(int count) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> coordinate(-2000000, 2000000);
  Points points;
  for (int i = 0; i < count; ++i) {
    const int x = coordinate(random) >> (i % 20);
    const int y = coordinate(random);
    points.text += std::to_string(x) + " " + std::to_string(y) + "\n";
    points.poses.emplace_back(x, y);
  }
  return points;
}

TEST(MapLoad, DataLinesAreCutAndChecksummedAsLinesOfAtMost9999Bytes) {
  const Points many = randomPoints(40000);
  const struct {
    const char* name;
    std::string data;
    std::vector<KvPose> points;
  } cases[] = {
      // Longer than 9999 bytes: the rest of the line is a line of its own.
      {"long line", std::string(9995, ' ') + "1 2 7 8\n3 3\n", {KvPose(7, 8), KvPose(3, 3)}},
      // What follows a NUL is neither read nor checksummed.
      {"NUL", std::string("5 6\0 9\n7 8\n", 11), {KvPose(7, 8)}},
      {"no final line end", "1 1\n2 2 \n3 3", {KvPose(1, 1), KvPose(2, 2)}},
      {"tags between", "1 1\nLINES\n0 0 5 5\nDATA\n2 2\n", {KvPose(1, 1), KvPose(2, 2)}},
      {"many blocks", many.text, many.poses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::TempDir dir;
    const std::string path = dir.write("data.map", "2D-Map\nDATA\n" + c.data);
    KvMapSimple map;
    const ReadResult read = readMap(&map, path);
    ASSERT_TRUE(read.isRead) << read.error;
    EXPECT_EQ(lineChecksum(path), read.digest);
    EXPECT_EQ(c.points, *map.getPoints(""));
  }
}

TEST(MapLoad, PointStoreGrowsInOneStepWhateverTheHeaderClaims) {
  const int kCount = 5000;
  const Points points = randomPoints(kCount);
  const struct {
    const char* countLine;
    bool isClaimTooLarge;
  } cases[] = {{"NumPoints: 5000\n", false},
               {"", false},
               {"NumPoints: 3\n", false},
               {"NumPoints: 0\n", false},
               {"NumPoints: 999999999\n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.countLine);
    kvtest::TempDir dir;
    const std::string text = std::string("2D-Map\n") + c.countLine + "DATA\n" + points.text;
    KvMapSimple map;
    const ReadResult read = readMap(&map, dir.write("count.map", text));
    ASSERT_TRUE(read.isRead) << read.error;
    EXPECT_EQ(kvtest::md5Hex(text), read.digest);
    const std::vector<KvPose>* loaded = map.getPoints("");
    EXPECT_EQ(points.poses, *loaded);
    // Grown by doubling, the store would end with up to twice the room.
    if (!c.isClaimTooLarge) {
      EXPECT_LE(loaded->capacity(), loaded->size() + 2);
    }
  }
}

// A pipe cannot say how many lines are left: the store then grows as the
// points arrive, with the same result.
TEST(MapLoad, MapFromAPipeReadsLikeTheSameFile) {
  const Points points = randomPoints(30000);
  const std::string text = "2D-Map\nLINES\n0 0 5 5\nDATA\n" + points.text;
  kvtest::TempDir dir;
  const std::string fifo = dir.file("pipe.map");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::thread writer([&fifo, &text]() {
    // Non-blocking until the map has opened its end, so a failed open cannot
    // leave this thread waiting.
    int fd = -1;
    kvtest::waitUntil([&]() { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    for (size_t done = 0; done < text.size();) {
      const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    close(fd);
  });
  KvMapSimple map;
  const ReadResult read = readMap(&map, fifo);
  writer.join();
  ASSERT_TRUE(read.isRead) << read.error;
  EXPECT_EQ(kvtest::md5Hex(text), read.digest);
  EXPECT_EQ(points.poses, *map.getPoints(""));
  EXPECT_EQ(1u, map.getLines("")->size());
}

// The writer formats the data lines straight into its blocks: what reaches
// the file and the checksum is still the map's text, line for line.
TEST(MapLoad, LargeMapsAreWrittenAsTheirTextAcrossBlocks) {
  const Points points = randomPoints(40000);
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("in.map", "2D-Map\nDATA\n" + points.text)).isRead);
  const std::string out = dir.file("out.map");
  unsigned char written[16];
  ASSERT_TRUE(map.writeFile(out.c_str(), false, written, sizeof(written), -1));
  const std::string text = kvtest::readFile(out);
  EXPECT_EQ(kvtest::mapText(&map), text);
  EXPECT_NE(std::string::npos, text.find("DATA\n" + points.text));
  EXPECT_EQ(kvtest::md5Hex(text), kvtest::digestHex(written));
}

}  // namespace
