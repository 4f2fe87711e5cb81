/*
 * Exercises the drawings service, which registers named drawings and range devices' drawings as
 * requests on a server. listDrawings answers in one packet with a count, then each drawing's name,
 * shape, color, size, layer, refresh and secondary color. getDrawingList sends one packet per
 * drawing, adding its visibility, then an empty packet. Names come in byte order. A range device
 * gives "<name>Current" and, when it has cumulative drawing data, "<name>Cumulative", each
 * answering with a count and integer x, y pairs. The device tests add devices to a robot and
 * remove them before the devices are freed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerInfoDrawings.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "ServerAndClients.h"

namespace {

using kvtest::NetFrame;

KvRangeDevice* makeDevice(const char* name) {
  return new KvRangeDevice(10, 10, name, 5000, 0, 0, 0, false);
}

class InfoDrawings : public ::testing::Test {
 protected:
  InfoDrawings()
      : myLine("polyLine", KvColor(1, 2, 3), 4, 75, 200, "DefaultOff"),
        myNoAnswer([](KvServerClient*, KvNetPacket*) {}) {
    // A secondary color of 0x10, 0x20, 0x30 arrives as 0x102030, just as the primary 1, 2, 3
    // arrives as 0x010203.
    myLine.setSecondaryColor(KvColor(0x10, 0x20, 0x30));
  }

  kvtest::ServerAndClients myServed;
  KvDrawingData myLine;
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> myNoAnswer;
};

TEST_F(InfoDrawings, WithoutDrawingsListsNothing) {
  KvServerInfoDrawings drawings(&myServed.server());
  ASSERT_TRUE(myServed.start());
  std::vector<NetFrame> list = myServed.client().ask("listDrawings");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].u4(), 0u);
  EXPECT_TRUE(list[0].atEnd());
  std::vector<NetFrame> byPacket = myServed.client().ask("getDrawingList");
  ASSERT_EQ(byPacket.size(), 1u);
  EXPECT_TRUE(byPacket[0].data.empty()) << "only the packet that ends the list";
}

// "Local Plan Area" starts with a capital, and capitals sort before small letters by byte value,
// so it comes ahead of both sonar drawings. Only its fields are checked in full.
TEST_F(InfoDrawings, ListsDrawingsInByteOrderOfTheirNames) {
  KvServerInfoDrawings drawings(&myServed.server());
  std::unique_ptr<KvRangeDevice> sonar(makeDevice("sonar"));
  sonar->setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 0, "DefaultOn"), true);
  sonar->setCumulativeDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 255, 0), 80, 70, 0, "DefaultOn"), true);
  ASSERT_TRUE(drawings.addRangeDeviceForDrawing(sonar.get()));
  ASSERT_TRUE(drawings.addDrawing(&myLine, "Local Plan Area", &myNoAnswer));
  ASSERT_TRUE(myServed.start());

  std::vector<NetFrame> list = myServed.client().ask("listDrawings");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].u4(), 3u);
  EXPECT_EQ(list[0].str(), "Local Plan Area");
  EXPECT_EQ(list[0].str(), "polyLine");
  EXPECT_EQ(list[0].u4(), 0x010203u);
  EXPECT_EQ(list[0].u4(), 4u);
  EXPECT_EQ(list[0].u4(), 75u);
  EXPECT_EQ(list[0].u4(), 200u);
  EXPECT_EQ(list[0].u4(), 0x102030u);
  EXPECT_EQ(list[0].str(), "sonarCumulative") << "capitals come before small letters";

  std::vector<NetFrame> byPacket = myServed.client().ask("getDrawingList", nullptr, 4);
  ASSERT_EQ(byPacket.size(), 4u);
  const char* names[] = {"Local Plan Area", "sonarCumulative", "sonarCurrent"};
  const char* visibility[] = {"DefaultOff", "DefaultOn", "DefaultOn"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(byPacket[i].str(), names[i]);
    EXPECT_FALSE(byPacket[i].str().empty()) << "the shape";
    // Skips the same five four-byte fields that listDrawings sends after the shape, to reach the
    // visibility string.
    byPacket[i].pos += 5 * 4;
    EXPECT_EQ(byPacket[i].str(), visibility[i]);
    EXPECT_TRUE(byPacket[i].atEnd());
  }
  EXPECT_TRUE(byPacket[3].data.empty());
}

// A second drawing under an existing name is refused and logged, and the first keeps the name.
TEST_F(InfoDrawings, RefusesASecondDrawingOfOneName) {
  KvServerInfoDrawings drawings(&myServed.server());
  ASSERT_TRUE(drawings.addDrawing(&myLine, "sonarCurrent", &myNoAnswer));
  kvtest::LogCapture capture(KvLog::Normal);
  KvDrawingData other("polyDots", KvColor(0, 0, 0), 1, 1, 0, "DefaultOn");
  EXPECT_FALSE(drawings.addDrawing(&other, "sonarCurrent", &myNoAnswer));
  EXPECT_TRUE(capture.contains(
      "KvServerInfoDrawings::addDrawing: Already a drawing of name 'sonarCurrent'"));
  ASSERT_TRUE(myServed.start());
  std::vector<NetFrame> list = myServed.client().ask("listDrawings");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].u4(), 1u);
  list[0].str();
  EXPECT_EQ(list[0].str(), "polyLine") << "the first drawing stays";
}

TEST(InfoDrawingsWithoutServer, AddsNothing) {
  // Without a server, every way of adding a drawing returns false.
  KvServerInfoDrawings drawings(nullptr);
  KvDrawingData line("polyLine", KvColor(0, 0, 0), 1, 1, 0, "DefaultOn");
  EXPECT_FALSE(drawings.addDrawing(&line, "line", nullptr));
  std::unique_ptr<KvRangeDevice> sonar(makeDevice("sonar"));
  EXPECT_FALSE(drawings.addRangeDeviceForDrawing(sonar.get()));
  EXPECT_FALSE(drawings.addRobotsRangeDevices(nullptr));
}

TEST_F(InfoDrawings, RangeDeviceDrawingsAnswerWithRoundedReadings) {
  KvRobot robot(nullptr, true, false, true, false);
  std::unique_ptr<KvRangeDevice> sonar(makeDevice("sonar"));
  std::unique_ptr<KvRangeDevice> bumpers(makeDevice("bumpers"));
  sonar->setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 0, "DefaultOn"), true);
  bumpers->setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 0, "DefaultOn"), true);
  // Readings go out in the order added, each coordinate taken to the integer below: -0.5, 0.5
  // gives -1, 0, and 10.5, -10.5 gives 10, -11.
  sonar->getCurrentRangeBuffer()->addReading(-0.5, 0.5);
  sonar->getCurrentRangeBuffer()->addReading(1000, -2000);
  sonar->getCurrentRangeBuffer()->addReading(10.5, -10.5);
  robot.addRangeDevice(sonar.get());
  robot.addRangeDevice(bumpers.get());
  KvServerInfoDrawings drawings(&myServed.server());
  // bumpers has current drawing data but no readings, so its reply is a zero count.
  EXPECT_TRUE(drawings.addRobotsRangeDevices(&robot))
      << "a device without cumulative drawing data only gets its current drawing";
  ASSERT_TRUE(myServed.start());
  EXPECT_FALSE(myServed.client().base().dataExists("sonarCumulative"));

  std::vector<NetFrame> current = myServed.client().ask("sonarCurrent");
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0].u4(), 3u);
  const int32_t expected[] = {-1, 0, 1000, -2000, 10, -11};
  for (int32_t value : expected) EXPECT_EQ(static_cast<int32_t>(current[0].u4()), value);
  EXPECT_TRUE(current[0].atEnd());

  std::vector<NetFrame> empty = myServed.client().ask("bumpersCurrent");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].u4(), 0u);
  EXPECT_TRUE(empty[0].atEnd());
  // The robot outlives both devices, so they are removed from it before they are freed.
  robot.remRangeDevice(sonar.get());
  robot.remRangeDevice(bumpers.get());
}

TEST_F(InfoDrawings, ADeviceDrawingTooLargeForOnePacketIsCutToOne) {
  KvRobot robot(nullptr, true, false, true, false);
  // 32000 readings, as the forbidden-area device can hold: 3998 fit after the count.
  KvRangeDevice crowd(32000, 32000, "crowd", 5000, 0, 0, 0, false);
  crowd.setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 0, "DefaultOn"), true);
  crowd.setCumulativeDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 0, "DefaultOn"), true);
  for (int i = 0; i < 32000; ++i) {
    crowd.getCurrentRangeBuffer()->addReading(i, 1);
    crowd.getCumulativeRangeBuffer()->addReading(2, i);
  }
  robot.addRangeDevice(&crowd);
  KvServerInfoDrawings drawings(&myServed.server());
  EXPECT_TRUE(drawings.addRobotsRangeDevices(&robot));
  ASSERT_TRUE(myServed.start());
  for (const char* request : {"crowdCurrent", "crowdCumulative"}) {
    SCOPED_TRACE(request);
    std::vector<NetFrame> replies = myServed.client().ask(request);
    ASSERT_EQ(replies.size(), 1u) << "a reply, not a refusal";
    ASSERT_EQ(replies[0].u4(), 3998u);
    const bool current = std::string(request) == "crowdCurrent";
    for (int i = 0; i < 3998; ++i) {
      EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), current ? i : 2);
      EXPECT_EQ(static_cast<int32_t>(replies[0].u4()), current ? 1 : i);
    }
    EXPECT_TRUE(replies[0].atEnd());
  }
  // crowd is destroyed before robot, so it is removed from the robot first.
  robot.remRangeDevice(&crowd);
}

// The robot's devices are read under its lock while its cycle adds and
// removes one (each cycle, under the same lock): the drawings never name
// the device that only passes.
TEST_F(InfoDrawings, RobotsDevicesAreReadWhileTheCycleChangesThem) {
  KvRobot robot(nullptr, true, false, true, false);
  std::unique_ptr<KvRangeDevice> passing(makeDevice("passing"));
  passing->setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 0, "DefaultOn"), true);
  // Counted without ordering the threads: only the robot's lock may.
  std::atomic<int> passes{0};
  // Each cycle adds and removes the device inside the same task, so outside the task the robot
  // never lists it.
  kvtest::LambdaFunctor pass([&] {
    robot.addRangeDevice(passing.get());
    robot.remRangeDevice(passing.get());
    passes.fetch_add(1, std::memory_order_relaxed);
  });
  robot.addUserTask("passing", 50, &pass, nullptr);
  robot.setCycleTime(1);
  robot.runAsync(false);
  kvtest::CycleStopper stopper(&robot);  // the cycle stops before the device goes
  KvServerInfoDrawings drawings(&myServed.server());
  // Read again and again while the cycle passes 200 times.
  const int enough = passes.load(std::memory_order_relaxed) + 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool added = true;
  while (passes.load(std::memory_order_relaxed) < enough &&
         std::chrono::steady_clock::now() < deadline)
    added = drawings.addRobotsRangeDevices(&robot) && added;
  ASSERT_GE(passes.load(std::memory_order_relaxed), enough) << "the cycle ran on";
  EXPECT_TRUE(added);
  ASSERT_TRUE(myServed.start());
  // The device only appears inside the cycle's task, so no read under the robot's lock ever
  // registers its drawing.
  EXPECT_FALSE(myServed.client().base().dataExists("passingCurrent"));
}

}  // namespace
