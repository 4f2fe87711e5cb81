/*
 * Checks KvKroma_1_2, the client that requests blob reports from a tracking server over a socket
 * and decodes them. A report is a header of per-channel blob counts and record indices, followed
 * by blob records. FakeKromaServer builds such reports and delivers one when the client asks. The
 * tests cover decoding, the 1-based channel and blob ranges, and reports that are truncated,
 * oversized, garbled or missing. They also cover mirroring, shutdown, and reading once per robot
 * cycle.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeKromaServer.h"
#include "LogCapture.h"
#include "Lumo/KvKromaBlob.h"
#include "Lumo/KvKroma_1_2.h"
#include "Lumo/KvRobot.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeBlob;
using kvtest::FakeKromaServer;

// The box is derived from the centre so that getLeft, getRight, getTop and getBottom can be
// checked as x - 1, x + 1, y + 2 and y + 3: x 4094, y 7 gives 4093, 4095, 9 and 10.
FakeBlob blobOf(int area, int x, int y = 0) {
  FakeBlob blob;
  blob.area = area;
  blob.x = x;
  blob.y = y;
  blob.left = x - 1;
  blob.right = x + 1;
  blob.top = y + 2;
  blob.bottom = y + 3;
  return blob;
}

// A client connected to the fake tracking server, outside any robot.
class KromaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // Connecting here means every test starts with an open client that has not yet read a report.
    ASSERT_TRUE(kroma.openPort(nullptr, "127.0.0.1", server.port()));
  }

  // Asks for a report and reads it.
  bool fetch(const std::string& report) { return server.deliver(&kroma, report); }

  FakeKromaServer server;
  KvKroma_1_2 kroma;
};

TEST_F(KromaTest, DecodesBlobsOfEachChannel) {
  ASSERT_TRUE(
      fetch(FakeKromaServer::report({{1, {blobOf(100, 10), blobOf(200, 20), blobOf(300, 30)}},
                                     {2, {blobOf(4000, 40, 50), blobOf(262143, 4094, 7)}}})));
  EXPECT_EQ(kroma.getNumBlobs(1), 3);
  EXPECT_EQ(kroma.getNumBlobs(2), 2);
  EXPECT_EQ(kroma.getNumBlobs(3), 0);
  // Channels run from 1 to 32: outside that range getNumBlobs returns -1, while a channel without
  // blobs returns 0.
  EXPECT_EQ(kroma.getNumBlobs(0), -1);
  EXPECT_EQ(kroma.getNumBlobs(33), -1);
  // Channel 2 starts at record 3: its second blob is record 4.
  KvKromaBlob blob;
  // Blob numbers start at 1 within a channel; the largest area and x sent, 262143 and 4094, come
  // back whole.
  ASSERT_TRUE(kroma.getBlob(2, 2, &blob));
  EXPECT_EQ(blob.getArea(), 262143);
  EXPECT_EQ(blob.getX(), 4094);
  EXPECT_EQ(blob.getY(), 7);
  EXPECT_EQ(blob.getLeft(), 4093);
  EXPECT_EQ(blob.getRight(), 4095);
  EXPECT_EQ(blob.getTop(), 9);
  EXPECT_EQ(blob.getBottom(), 10);
  ASSERT_TRUE(kroma.getBlob(1, 2, &blob));
  EXPECT_EQ(blob.getArea(), 200);
}

TEST_F(KromaTest, HeaderDigitsAreCharacterCodesMinusOne) {
  // Channel 1: index (1 * 64) + 2 = 66 in the characters 2 and 3, one blob;
  // channel 2: records 0 to 65.
  const std::string header = std::string("\x02\x03", 2) + FakeKromaServer::number(1, 2) +
                             FakeKromaServer::number(0, 2) + FakeKromaServer::number(66, 2) +
                             FakeKromaServer::report({}).substr(8);
  std::string records;
  // Record i carries area i + 1, so the 67 records reach index 66 and channel 1's blob reads area
  // 67.
  for (int i = 0; i < 67; i++) records += FakeKromaServer::record(blobOf(i + 1, i));
  ASSERT_TRUE(fetch(header + records));
  KvKromaBlob blob;
  ASSERT_TRUE(kroma.getBlob(1, 1, &blob));
  EXPECT_EQ(blob.getArea(), 67);
}

TEST_F(KromaTest, RecordIndexPastTheReportIsRefused) {
  kvtest::LogCapture log;
  // One blob announced, its record said to be at index 66.
  const std::string header = std::string("\x02\x03", 2) + FakeKromaServer::number(1, 2) +
                             FakeKromaServer::report({}).substr(4);
  // Only one record follows, so index 66 lies past what arrived, and getBlob refuses it with a log
  // line naming the record.
  ASSERT_TRUE(fetch(header + FakeKromaServer::record(blobOf(5, 5))));
  KvKromaBlob blob;
  EXPECT_FALSE(kroma.getBlob(1, 1, &blob));
  EXPECT_TRUE(log.contains("KvKroma_1_2::getBlob: Blob record 66 of channel 1 did not arrive"));
}

TEST_F(KromaTest, RefusesBlobsOutOfRangeOrWithoutData) {
  kvtest::LogCapture log;
  ASSERT_TRUE(fetch(FakeKromaServer::report({})));
  // An empty report gives every channel a count of 0 and leaves no blob data, so even blob 1 of
  // channel 1 is refused.
  for (int channel = 1; channel <= 32; channel++) EXPECT_EQ(kroma.getNumBlobs(channel), 0);
  KvKromaBlob blob;
  EXPECT_FALSE(kroma.getBlob(1, 1, &blob));
  EXPECT_TRUE(log.contains("KvKroma_1_2::getBlob: There is no valid blob data."));
  ASSERT_TRUE(fetch(FakeKromaServer::report({{5, {blobOf(50, 5)}}})));
  EXPECT_FALSE(kroma.getBlob(0, 1, &blob));
  EXPECT_TRUE(log.contains("KvKroma_1_2::getBlob: Channel 0 out of range 1 to 32"));
  // Channel 5 announces one blob, so blob 2 is out of range while blob 1 is read.
  EXPECT_FALSE(kroma.getBlob(5, 2, &blob));
  EXPECT_TRUE(log.contains("KvKroma_1_2::getBlob: Blob number 2 out of range 1 to 1"));
  EXPECT_TRUE(kroma.getBlob(5, 1, &blob));
}

TEST_F(KromaTest, TruncatedReportRefusesTheRecordsThatDidNotArrive) {
  kvtest::LogCapture log;
  const std::string full =
      FakeKromaServer::report({{1, {blobOf(10, 1), blobOf(20, 2), blobOf(30, 3)}}});
  // One whole record and half of the next.
  ASSERT_TRUE(fetch(full.substr(0, 128 + 16 + 8)));
  KvKromaBlob blob;
  // The whole record is read; the half record and the one that never came are refused.
  EXPECT_TRUE(kroma.getBlob(1, 1, &blob));
  EXPECT_FALSE(kroma.getBlob(1, 2, &blob));
  EXPECT_FALSE(kroma.getBlob(1, 3, &blob));
  EXPECT_TRUE(log.contains("did not arrive"));
}

TEST_F(KromaTest, OversizedReportIsReadWithinTheBufferAndTheNextReportIsIntact) {
  kvtest::LogCapture log;
  std::vector<FakeBlob> many;
  for (int i = 0; i < 400; i++) many.push_back(blobOf(i + 1, i % 64));
  ASSERT_TRUE(fetch(FakeKromaServer::report({{1, many}})));
  // 400 records are announced but only the first 331 are read: blob 331 carries area 331 and blob
  // 332 is refused.
  EXPECT_TRUE(log.contains("Report announces 400 blob records, 331 fit"));
  KvKromaBlob blob;
  ASSERT_TRUE(kroma.getBlob(1, 331, &blob));
  EXPECT_EQ(blob.getArea(), 331);
  EXPECT_FALSE(kroma.getBlob(1, 332, &blob));
  // The next report decodes on its own, with channel 1 counting nothing and channel 3's blob read,
  // so no bytes left over from the oversized report were taken as part of this one.
  ASSERT_TRUE(fetch(FakeKromaServer::report({{3, {blobOf(77, 7)}}})));
  EXPECT_EQ(kroma.getNumBlobs(1), 0);
  ASSERT_TRUE(kroma.getBlob(3, 1, &blob));
  EXPECT_EQ(blob.getArea(), 77);
}

TEST_F(KromaTest, GarbledOrShortHeaderCountsNoBlobs) {
  kvtest::LogCapture log;
  std::string report = FakeKromaServer::report({{1, {blobOf(10, 1)}}});
  report[6] = '\0';  // channel 2's count
  ASSERT_TRUE(fetch(report));
  // A non-digit in channel 2's count is logged and makes that count 0, while channel 1's count
  // still reads 1.
  EXPECT_EQ(kroma.getNumBlobs(1), 1);
  EXPECT_EQ(kroma.getNumBlobs(2), 0);
  EXPECT_TRUE(log.contains("holds characters that are not digits"));
  // Channel 1's blob is announced but its record never comes.
  EXPECT_FALSE(fetch(report.substr(0, 6)));
  EXPECT_EQ(kroma.getNumBlobs(1), 1);
  EXPECT_EQ(kroma.getNumBlobs(2), 0);
  EXPECT_TRUE(log.contains("arrived short"));
}

TEST_F(KromaTest, NoReportFailsAndLeavesTheDataInvalid) {
  ASSERT_TRUE(fetch(FakeKromaServer::report({{1, {blobOf(10, 1)}}})));
  // An empty report makes receiveBlobInfo fail, and the blob read from the report before it is no
  // longer available.
  server.setReport("");
  EXPECT_FALSE(kroma.receiveBlobInfo());
  KvKromaBlob blob;
  EXPECT_FALSE(kroma.getBlob(1, 1, &blob));
}

TEST_F(KromaTest, InvertedCoordinatesAreMirrored) {
  // invert is called before the report arrives, so the blob at x 0 comes back mirrored as 1.
  kroma.invert();
  ASSERT_TRUE(fetch(FakeKromaServer::report({{1, {blobOf(10, 0)}}})));
  KvKromaBlob blob;
  ASSERT_TRUE(kroma.getBlob(1, 1, &blob));
  EXPECT_EQ(blob.getX(), 1);
}

TEST_F(KromaTest, QuitRequestAndLostConnection) {
  EXPECT_TRUE(kroma.requestQuit());
  // The server counts the quit request when it arrives, which may be after requestQuit returns,
  // hence the wait.
  EXPECT_TRUE(kvtest::waitUntil([&] { return server.quitRequests() == 1; }));
  EXPECT_TRUE(kroma.closePort());
  EXPECT_FALSE(kroma.isConnected());
  kvtest::LogCapture log;
  // After closePort both requesting and receiving fail, and each logs that there is no connection.
  EXPECT_FALSE(kroma.requestPacket());
  EXPECT_FALSE(kroma.receiveBlobInfo());
  EXPECT_TRUE(log.contains("KvKroma_1_2::requestPacket: No connection to Kroma."));
  EXPECT_TRUE(log.contains("KvKroma_1_2::receiveBlobInfo: No connection to Kroma."));
}

TEST(Kroma, OpenFailureIsLogged) {
  kvtest::LogCapture log;
  KvKroma_1_2 kroma;
  // The test expects nothing to accept on local port 1: openPort fails and logs the reason.
  EXPECT_FALSE(kroma.openPort(nullptr, "127.0.0.1", 1));
  EXPECT_TRUE(log.contains("KvKroma_1_2::openPort:  Open failed: "));
}

TEST(Kroma, RequestsAndReadsOnceARobotCycle) {
  FakeKromaServer server;
  ASSERT_TRUE(server.start());
  server.setReport(FakeKromaServer::report({{4, {blobOf(40, 4)}}}));
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  // Held in a unique_ptr so that it can be destroyed under the robot's lock at the end.
  auto kroma = std::make_unique<KvKroma_1_2>();
  ASSERT_TRUE(
      setup.locked([&] { return kroma->openPort(&setup.robot, "127.0.0.1", server.port()); }));
  EXPECT_TRUE(kvtest::waitUntil([&] {
    return server.reportRequests() >= 3 && setup.locked([&] { return kroma->getNumBlobs(4); }) == 1;
  }));
  // The task leaves the cycle under the robot's lock.
  setup.locked([&] { kroma.reset(); });
}

}  // namespace
