#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ActionFixtures.h"
#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "RangeDeviceChecks.h"
#include "WaitUntil.h"

namespace {

using kvtest::ActionRobot;
using kvtest::LogCapture;
using kvtest::positions;
using kvtest::waitUntil;

// Sensor 0 (type 0, 3 cycles) at (100, 50), sensor 1 (type 1, 1 cycle) at (-100, -50).
const std::string kIRParams =
    "Section Accessories the robot has\nTableSensingIR true\n"
    "Section IR parameters\nIRNum 2\nIRUnit 0 0 3 100 50\nIRUnit 1 1 1 -100 -50\n";

class IRs : public testing::Test {
 protected:
  explicit IRs(const std::string& extra = "") : fixture(kIRParams + extra) {}
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    fixture.robot.addRangeDevice(&irs);
  }
  // Runs one cycle's reading task; the number of readings it added.
  size_t cycle() {
    const size_t before = irs.getCurrentBuffer()->size();
    irs.processReadings();
    return irs.getCurrentBuffer()->size() - before;
  }

  ActionRobot fixture;
  KvIRs irs{10, 10, "irs", 15};
};

class NewIRs : public IRs {
 protected:
  NewIRs() : IRs("Section Accessories the robot has\nNewTableSensingIR true\n") {}
};

TEST_F(IRs, IsTheServersInfraredDeviceWithItsDrawing) {
  EXPECT_STREQ(irs.getName(), "irs");
  EXPECT_FALSE(irs.isLocationDependent());
  const KvDrawingData* drawing = irs.getCurrentDrawingData();
  ASSERT_NE(drawing, nullptr);
  EXPECT_STREQ(drawing->getShape(), "polyArrows");
  EXPECT_EQ(drawing->getPrimaryColor().colorToInt(), KvColor(255, 255, 0).colorToInt());
  EXPECT_EQ(drawing->getSize(), 120);
  EXPECT_EQ(drawing->getLayer(), 80);
}

TEST_F(IRs, ASensorMustStayTriggeredForItsCycleCount) {
  fixture.robot.setDigIn(0xFE);  // sensor 0 triggered (its bit clear)
  std::vector<size_t> added;
  for (int i = 0; i < 7; ++i) added.push_back(cycle());
  EXPECT_EQ(added, (std::vector<size_t>{0, 0, 1, 0, 0, 1, 0}));
  fixture.robot.setDigIn(0xFF);
  EXPECT_EQ(cycle(), 0u);  // starts the count again
  fixture.robot.setDigIn(0xFE);
  EXPECT_EQ(cycle() + cycle(), 0u);
  EXPECT_EQ(cycle(), 1u);
  const std::vector<KvPose> readings = positions(irs.getCurrentBuffer());
  EXPECT_NEAR(readings.back().getX(), 100, 1e-9);
  EXPECT_NEAR(readings.back().getY(), 50, 1e-9);

  // A sensor of one cycle adds a reading in every triggered cycle, at the
  // robot's pose.
  fixture.robot.place(KvPose(1000, 0, 180));
  fixture.robot.setDigIn(0xFD);
  EXPECT_EQ(cycle(), 1u);
  EXPECT_EQ(cycle(), 1u);
  EXPECT_NEAR(positions(irs.getCurrentBuffer()).back().getX(), 1100, 1e-9);
  EXPECT_NEAR(positions(irs.getCurrentBuffer()).back().getY(), 50, 1e-9);
}

TEST_F(NewIRs, NewerSensorsReadTheIOPacketByTheirType) {
  fixture.robot.setDigIn(0xFF);               // the status inputs say nothing is triggered
  fixture.robot.setIODigIn({0, 0, 0, 0x01});  // sensor 0 (type 0) set: triggered
  std::vector<size_t> added;
  for (int i = 0; i < 3; ++i) added.push_back(cycle());
  // Sensor 1 (type 1) is triggered by its clear bit in every cycle.
  EXPECT_EQ(added, (std::vector<size_t>{1, 1, 2}));
  fixture.robot.setIODigIn({0, 0, 0, 0x02});
  EXPECT_EQ(cycle(), 0u);
  // Without a fourth input byte the status inputs count.
  fixture.robot.setIODigIn({0, 0, 0});
  fixture.robot.setDigIn(0xFD);
  EXPECT_EQ(cycle(), 1u);
}

TEST(IRsWithout, NothingIsAddedWithoutTableSensingSensors) {
  ActionRobot fixture(
      "Section Accessories the robot has\nTableSensingIR false\n"
      "Section IR parameters\nIRNum 2\nIRUnit 0 0 1 100 50\nIRUnit 1 0 1 -100 -50\n");
  ASSERT_TRUE(fixture.ok);
  KvIRs irs(10, 10, "irs", 15);
  fixture.robot.addRangeDevice(&irs);
  fixture.robot.setDigIn(0);
  irs.processReadings();
  EXPECT_TRUE(irs.getCurrentBuffer()->empty());
}

TEST(IRsBeyondTheInputs, SensorsPastEightAreIgnoredWithOneLogLine) {
  std::string params =
      "Section Accessories the robot has\nTableSensingIR true\nSection IR parameters\nIRNum 10\n";
  for (int i = 0; i < 10; ++i)
    params += "IRUnit " + std::to_string(i) + " 0 1 " + std::to_string(i * 10) + " 0\n";
  ActionRobot fixture(params);
  ASSERT_TRUE(fixture.ok);
  KvIRs irs(10, 10, "irs", 15);
  LogCapture capture;
  fixture.robot.addRangeDevice(&irs);
  fixture.robot.setDigIn(0);  // every sensor the byte carries is triggered
  irs.processReadings();
  irs.processReadings();
  EXPECT_EQ(irs.getCurrentBuffer()->size(), 10u);  // sensors 0 to 7, then 0 and 1 again
  int ignoredLines = 0;
  for (const std::string& line : capture.lines())
    if (line.find("sensors 8 to 9 are ignored") != std::string::npos) ++ignoredLines;
  EXPECT_EQ(ignoredLines, 1);
}

TEST(IRsConnected, IOPacketsDriveTheSensorsAndShortOnesChangeNothing) {
  LogCapture capture;  // first: it outlives the robot's threads
  kvtest::ConnectedRobot world;
  kvtest::FakeRobotIO io;
  io.digIn = {0, 0, 0, 0x01};  // sensor 0 triggered
  world.fake.setIO(io);
  ASSERT_TRUE(world.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(),
                            "Section General settings\nRequestIOPackets true\n" + kIRParams +
                                "Section Accessories the robot has\nNewTableSensingIR true\n"));
  KvIRs irs(10, 10, "irs", 15);
  kvtest::CycleStopper stopper(&world.robot);
  world.locked([&] { world.robot.addRangeDevice(&irs); });
  EXPECT_TRUE(
      waitUntil([&] { return world.locked([&] { return !irs.getCurrentBuffer()->empty(); }); }));

  io.digIn = {0, 0, 0, 0};
  world.fake.setIO(io);
  ASSERT_TRUE(
      waitUntil([&] { return world.locked([&] { return world.robot.getIODigIn(3) == 0; }); }));
  // No valid I/O packet for a while, so a wrongly applied one would show.
  world.fake.setStatusPeriod(std::chrono::milliseconds(3000));
  const int sent = world.fake.statusPacketsSent();
  ASSERT_TRUE(waitUntil([&] { return world.fake.statusPacketsSent() > sent; }));
  // Announces four input bytes and carries two.
  ASSERT_TRUE(world.fake.sendFrame(0xF0, {4, 0xFF, 0xFF}));
  EXPECT_TRUE(
      waitUntil([&] { return capture.contains("KvRobot::processIOPacket: I/O packet of"); }));
  world.locked([&] {
    EXPECT_EQ(world.robot.getIODigInSize(), 4);
    EXPECT_EQ(world.robot.getIODigIn(1), 0);
  });
}

}  // namespace
