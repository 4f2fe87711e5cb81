/*
 * Checks the log-file connection, which replays a text log as if it were a device. Opening parses
 * the header. After that, reads alternate between returning the bytes of one frame line and
 * returning nothing. Frame lines hold decimal numbers that become bytes, and the connection
 * reports closed once the file ends. The fixture writes each log into a temporary directory and
 * opens it. Cases cover header forms, refused files, overlong lines, reopening, writes and the
 * unopened state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DeviceConnectionChecks.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"

namespace {

const char* const kFirstLine = "// Velmo log file\n";
// A whole header: line 2 is always taken by the header, never replayed.
const char* const kHeader = "// Velmo log file\n// Robot name\nbot1 tuvsa tuvsa\n";

std::vector<unsigned char> bytesOf(const char* data, int count) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  // A negative count, as from a failed read, gives an empty vector.
  return std::vector<unsigned char>(bytes, bytes + (count > 0 ? count : 0));
}

// Reads until a frame line comes (skipping the empty turns in between).
std::vector<unsigned char> nextFrame(KvLogFileConnection& conn, unsigned int size = 255) {
  std::vector<char> data(size);
  int n = conn.read(data.data(), size, 0);
  // A read can land on the empty turn after a frame, so one retry reaches the next frame; after
  // the end of the file the -1 yields an empty result.
  if (n == 0) n = conn.read(data.data(), size, 0);
  return bytesOf(data.data(), n);
}

class LogFileConnectionTest : public testing::Test {
 protected:
  // Opens a log file of the given text; the test fails when it does not open.
  void openLog(const std::string& text) {
    // dir.write returns the path of the file it wrote.
    ASSERT_EQ(0, conn.open(dir.write("robot.log", text).c_str()));
    ASSERT_EQ(KvDeviceConnection::OPEN, conn.getStatus());
  }

  kvtest::TempDir dir;
  KvLogFileConnection conn;
};

TEST_F(LogFileConnectionTest, HeaderGivesRobotNameOrPosition) {
  const std::string longName(120, 'n');
  const std::string longType(25, 't');
  // Without a recognised marker, name, type and subtype stay random, tuvsa and tuvsa. A position
  // line wins over a later name line, and missing position values read as 0. A missing subtype
  // keeps its default, and the type is cut to 19 characters.
  struct Case {
    const char* name;
    std::string afterFirstLine;
    bool havePose;
    double x, y, th;
    std::string robotName, type, subType;
  } cases[] = {
      {"position", "// Robot position\n1000 -500 90\n", true, 1000, -500, 90, "random", "tuvsa",
       "tuvsa"},
      {"name", "// Robot name\nbot1 tuvsa tuvsa\n", false, 0, 0, 0, "bot1", "tuvsa", "tuvsa"},
      {"name of other model", "// Robot name\nbot2 tuvsa tuvsaXL\n", false, 0, 0, 0, "bot2",
       "tuvsa", "tuvsaXL"},
      {"first line only", "", false, 0, 0, 0, "random", "tuvsa", "tuvsa"},
      {"neither marker", "250 251 3 1 0 1\n", false, 0, 0, 0, "random", "tuvsa", "tuvsa"},
      {"position missing values", "// Robot position\n12 abc\n", true, 12, 0, 0, "random", "tuvsa",
       "tuvsa"},
      {"position without its line", "// Robot position\n", true, 0, 0, 0, "random", "tuvsa",
       "tuvsa"},
      {"name after position", "// Robot position\n1 2 3\n// Robot name\nbot3 a b\n", true, 1, 2, 3,
       "random", "tuvsa", "tuvsa"},
      {"two words", "// Robot name\nbot4 other\n", false, 0, 0, 0, "bot4", "other", "tuvsa"},
      {"long words", "// Robot name\nbot5 " + longType + " sub\n", false, 0, 0, 0, "bot5",
       longType.substr(0, 19), "sub"},
      // Header lines are read 99 characters at a time.
      {"name line past 99 characters", "// Robot name\n" + longName + " bot6 sub\n", false, 0, 0, 0,
       longName.substr(0, 99), "tuvsa", "tuvsa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvLogFileConnection log;
    // Each case rewrites the same file and opens it with a fresh connection.
    ASSERT_EQ(0, log.open(dir.write("header.log", kFirstLine + c.afterFirstLine).c_str()));
    EXPECT_EQ(c.havePose, log.havePose());
    EXPECT_EQ(KvPose(c.x, c.y, c.th), log.getLogPose());
    EXPECT_EQ(c.robotName, log.getRobotName());
    EXPECT_EQ(c.type, log.getRobotType());
    EXPECT_EQ(c.subType, log.getRobotSubType());
  }
}

TEST_F(LogFileConnectionTest, RefusesMissingFilesAndFilesWithoutTheHeader) {
  struct Case {
    const char* name;
    std::string path;
    int code;
    const char* text;
  } cases[] = {
      {"missing", dir.file("missing.log"), 1, "File not found."},
      {"other first line", dir.write("other.log", "// Other log file\n250 251\n"), 2,
       "File is not a log file."},
      {"empty", dir.write("empty.log", ""), 2, "File is not a log file."},
  };
  // Code 1 is a missing file; code 2 is a file whose first line is not the log marker, including
  // an empty file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvLogFileConnection log;
    EXPECT_EQ(c.code, log.open(c.path.c_str()));
    EXPECT_STREQ(c.text, log.getOpenMessage(c.code));
    EXPECT_EQ(KvDeviceConnection::OPEN_FAILED, log.getStatus());
    EXPECT_FALSE(log.openSimple());
  }
  // Codes without a message, such as 0, give an empty text.
  EXPECT_STREQ("", conn.getOpenMessage(0));
  EXPECT_STREQ("", conn.getOpenMessage(3));
}

TEST_F(LogFileConnectionTest, ReadsAlternateBetweenAFrameLineAndNothing) {
  // Up to three digits make one number and anything else separates numbers. So 2501 gives 250 and
  // 1, 300 wraps to 44 (300 - 256), and -7 and x12 give 7 and 12.
  openLog(std::string(kHeader) + "250 251 3 1 0 1\n2501\n\n300,-7 x12\n");
  char data[16] = {};
  EXPECT_EQ(6, conn.read(data, sizeof data, 0));
  EXPECT_EQ(std::vector<unsigned char>({0xFA, 0xFB, 0x03, 0x01, 0x00, 0x01}), bytesOf(data, 6));
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));
  EXPECT_EQ(2, conn.read(data, sizeof data, 0));
  EXPECT_EQ(std::vector<unsigned char>({250, 1}), bytesOf(data, 2));
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));  // the empty line
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));
  EXPECT_EQ(3, conn.read(data, sizeof data, 0));
  EXPECT_EQ(std::vector<unsigned char>({44, 7, 12}), bytesOf(data, 3));
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));

  // The end of the file reports -1 and closes the connection; a further read is refused and
  // logged.
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
  EXPECT_EQ(KvDeviceConnection::CLOSED, conn.getStatus());
  kvtest::LogCapture log;
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
  EXPECT_TRUE(log.hasLine("KvLogFileConnection::read: Attempt to use port that is not open."));
}

TEST_F(LogFileConnectionTest, LineAfterUnmarkedSecondLineIsTheFirstFrame) {
  openLog(std::string(kFirstLine) + "1 2 3\n4 5\n");
  EXPECT_EQ(std::vector<unsigned char>({4, 5}), nextFrame(conn));
}

TEST_F(LogFileConnectionTest, ReadStoresAtMostSizeBytes) {
  std::string line;
  // This gives 300 numbers: 0 to 255, then 0 to 43. A read limited to 255 bytes must return 0 to
  // 254.
  for (int i = 0; i < 300; ++i) line += std::to_string(i % 256) + " ";
  openLog(std::string(kHeader) + line + "\n");
  char data[260];
  // The 0x5a fill shows whether anything was written past size.
  std::fill(data, data + sizeof data, '\x5a');
  ASSERT_EQ(255, conn.read(data, 255, 0));
  for (int i = 0; i < 255; ++i) ASSERT_EQ(i, static_cast<unsigned char>(data[i])) << i;
  EXPECT_EQ('\x5a', data[255]);
}

TEST_F(LogFileConnectionTest, RestOfAnOverlongLineIsTheNextFrame) {
  // 400 numbers in 1200 characters: the first 999 hold 333 of them.
  std::string line;
  for (int i = 0; i < 400; ++i) line += "10 ";
  openLog(std::string(kHeader) + line + "\n");
  // The remaining 201 characters, 67 numbers, come back as the next frame.
  EXPECT_EQ(333u, nextFrame(conn, 1000).size());
  EXPECT_EQ(67u, nextFrame(conn, 1000).size());
}

TEST_F(LogFileConnectionTest, ReplaysARecordedFrameByteForByte) {
  KvRobotPacket recorded;
  recorded.setID(0x32);
  recorded.byte2ToBuf(-1234);
  recorded.uByte2ToBuf(65000);
  recorded.finalizePacket();
  const std::vector<unsigned char> frame = bytesOf(recorded.getBuf(), recorded.getLength());
  std::string line;
  // Each byte as a decimal number followed by a comma and a space.
  for (unsigned char byte : frame) line += std::to_string(byte) + ", ";
  openLog(std::string(kHeader) + line + "\n");

  const std::vector<unsigned char> replayed = nextFrame(conn);
  EXPECT_EQ(frame, replayed);
  KvRobotPacket received;
  // Length 0 first, so dataToBuf fills the packet from its start with exactly the replayed bytes.
  received.setLength(0);
  received.dataToBuf(reinterpret_cast<const char*>(replayed.data()),
                     static_cast<int>(replayed.size()));
  EXPECT_TRUE(received.verifyChecksum());
  EXPECT_EQ(0x32, received.getID());
}

TEST_F(LogFileConnectionTest, WritesAreAcceptedAndDropped) {
  // Accepted even before opening; the frame read after a write is unchanged.
  EXPECT_EQ(10, conn.write("0123456789", 10));
  openLog(std::string(kHeader) + "1 2\n");
  EXPECT_EQ(10, conn.write("0123456789", 10));
  EXPECT_EQ(std::vector<unsigned char>({1, 2}), nextFrame(conn));
}

TEST_F(LogFileConnectionTest, ReopenStartsAgainAndKeepsTheAlternation) {
  openLog(std::string(kHeader) + "1 2\n3 4\n");
  char data[8];
  ASSERT_EQ(2, conn.read(data, sizeof data, 0));

  // open() with no path reopens the last file from its start.
  ASSERT_EQ(0, conn.open());
  EXPECT_EQ(0, conn.read(data, sizeof data, 0));  // the turn after a frame
  ASSERT_EQ(2, conn.read(data, sizeof data, 0));
  EXPECT_EQ(std::vector<unsigned char>({1, 2}), bytesOf(data, 2));

  // Header values stay as last read when a file does not give them.
  ASSERT_EQ(0, conn.open(dir.write("other.log", std::string(kFirstLine) + "5 6\n").c_str()));
  EXPECT_STREQ("bot1", conn.getRobotName());
  // Neither file gave a position.
  EXPECT_FALSE(conn.havePose());
}

TEST_F(LogFileConnectionTest, CloseAndUnopenedState) {
  char data[4];
  EXPECT_EQ(KvDeviceConnection::NEVER_OPENED, conn.getStatus());
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
  // close succeeds on a connection that was never opened and moves it to CLOSED.
  EXPECT_TRUE(conn.close());
  EXPECT_EQ(KvDeviceConnection::CLOSED, conn.getStatus());
  openLog(std::string(kHeader) + "1\n");
  EXPECT_TRUE(conn.close());
  EXPECT_EQ(KvDeviceConnection::CLOSED, conn.getStatus());
  EXPECT_EQ(-1, conn.read(data, sizeof data, 0));
}

TEST_F(LogFileConnectionTest, LogFileNameDefaultsToRobotLogAndIsKept) {
  conn.setLogFile();
  EXPECT_STREQ("robot.log", conn.getLogFile());
  {
    std::string name = dir.file("kept.log");
    // The source string is destroyed at the end of this block, so the check below holds only if
    // the name outlives it.
    conn.setLogFile(name.c_str());
  }
  EXPECT_EQ(dir.file("kept.log"), conn.getLogFile());
}

TEST_F(LogFileConnectionTest, ReadTimeIsNowFromTheClock) {
  kvtest::expectReadTimeIsNow(conn, 3);
}

}  // namespace
