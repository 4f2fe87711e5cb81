/*
 * Checks KvBumpers, the range device that turns pressed bumper segments into readings on the
 * robot's outline. Each test builds a robot from parameter text naming its front and rear bumpers,
 * then sets the stall word the bumpers read. It runs processReadings once and compares the current
 * buffer with points made by onOutline. The last test drives the same path through a connected
 * fake controller. The logged bumpflags values show that the high byte of the stall word carries
 * the front flags and the low byte the rear ones.
 */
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

// Five front and five rear segments: spread over 128 degrees, each segment is 25.6 degrees wide.
const char* kBumperParams =
    "Section Accessories the robot has\nFrontBumpers true\nNumFrontBumpers 5\n"
    "RearBumpers true\nNumRearBumpers 5\n";

// The point radius mm from the origin in direction degrees.
KvPose onOutline(double degrees, double radius = 250) {
  return KvPose(KvMath::cos(degrees) * radius, KvMath::sin(degrees) * radius);
}

// ASSERT_EQ returns from this helper only, so a size mismatch skips the loop and never indexes
// past the shorter vector; coordinates must match within 1e-6 mm.
void expectPositions(const std::vector<KvPose>& actual, const std::vector<KvPose>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].getX(), expected[i].getX(), 1e-6) << "reading " << i;
    EXPECT_NEAR(actual[i].getY(), expected[i].getY(), 1e-6) << "reading " << i;
  }
}

TEST(Bumpers, IsTheServersBumperDeviceWithItsDrawing) {
  KvBumpers bumpers(30, 30, "bumpers", 15, 128);
  EXPECT_STREQ(bumpers.getName(), "bumpers");
  EXPECT_EQ(bumpers.getMaxRange(), 5000u);
  EXPECT_FALSE(bumpers.isLocationDependent());
  const KvDrawingData* drawing = bumpers.getCurrentDrawingData();
  ASSERT_NE(drawing, nullptr);
  EXPECT_STREQ(drawing->getShape(), "polyDots");
  EXPECT_EQ(drawing->getPrimaryColor().colorToInt(), KvColor(0, 0, 0).colorToInt());
  EXPECT_EQ(drawing->getSize(), 120);
  EXPECT_EQ(drawing->getLayer(), 83);
  EXPECT_EQ(drawing->getDefaultRefreshTime(), 200u);
  EXPECT_STREQ(drawing->getVisibility(), "DefaultOn");
}

// Flag bit n marks segment n - 1 at -((n - 1) * 25.6 + 12.8 - 64) degrees, so bumpflags 6 (bits 1
// and 2) gives 51.2 and 25.6, in bit order. Rear segments sit 180 degrees round: rear bit 1 lands
// at 51.2 - 180 = -128.8, and rear bit 5 at 180 - 51.2. Bit 0 of either byte is no bumper, so
// 0x0101 adds nothing.
TEST(Bumpers, PressedSegmentsBecomeReadingsOnTheOutline) {
  struct Case {
    const char* what;
    int stallValue;
    std::vector<KvPose> readings;
    const char* logLine;
  } cases[] = {
      {"front 1 and 2",
       0x0600,
       {onOutline(51.2), onOutline(25.6)},
       "Bumpers: recording front bumper hit (bumpflags=6)"},
      {"motor stalls only", 0x0101, {}, nullptr},
      {"rear segment 0",
       0x0002,
       {onOutline(-128.8)},
       "Bumpers: recording rear bumper hit (bumpflags=2)"},
      {"front 4 and rear 4", 0x2020, {onOutline(-51.2), onOutline(180 - 51.2)}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh robot for each case, so no stall value or reading carries over from the case before.
    ActionRobot fixture(kBumperParams);
    ASSERT_TRUE(fixture.ok);
    KvBumpers bumpers(30, 30, "bumpers", 15, 128);
    fixture.robot.addRangeDevice(&bumpers);
    fixture.robot.setStallValue(c.stallValue);
    LogCapture capture;
    bumpers.processReadings();
    expectPositions(positions(bumpers.getCurrentBuffer()), c.readings);
    if (c.logLine != nullptr) {
      EXPECT_TRUE(capture.hasLine(c.logLine));
    }
    // Bumper hits are kept in the current buffer only, never in the cumulative one.
    EXPECT_TRUE(bumpers.getCumulativeBuffer()->empty());
  }
}

// The stall word arrives as a signed 16-bit value: 0x8000 is -32768, and
// its top bit is front segment 6 alone.
TEST(Bumpers, TopBitOfTheSignedStallWordIsOneFrontSegment) {
  ActionRobot fixture(
      "Section Accessories the robot has\nFrontBumpers true\nNumFrontBumpers 8\n"
      "RearBumpers false\n");
  ASSERT_TRUE(fixture.ok);
  KvBumpers bumpers(30, 30, "bumpers", 15, 128);
  fixture.robot.addRangeDevice(&bumpers);
  fixture.robot.setStallValue(static_cast<int16_t>(0x8000));
  LogCapture capture;
  bumpers.processReadings();
  // Segment 6 of 8 over 128 degrees: -(6 * 16 + 8 - 64).
  expectPositions(positions(bumpers.getCurrentBuffer()), {onOutline(-40)});
  EXPECT_TRUE(capture.hasLine("Bumpers: recording front bumper hit (bumpflags=128)"));
}

TEST(Bumpers, ReadingsFollowTheRobotsPoseAndItsBumperSettings) {
  ActionRobot fixture(
      "Section Accessories the robot has\nFrontBumpers false\nRearBumpers true\n"
      "NumRearBumpers 2\n");
  ASSERT_TRUE(fixture.ok);
  KvBumpers bumpers(30, 30, "bumpers", 15, 128);
  fixture.robot.addRangeDevice(&bumpers);
  // At heading 90 a robot-frame point (x, y) turns into (-y, x) before (1000, 500) is added, which
  // is how the expected point below is built.
  fixture.robot.place(KvPose(1000, 500, 90));
  fixture.robot.setStallValue(0xFE04);  // every front bit, rear segment 1
  // Only the rear byte counts here: FrontBumpers is false, so the set front bits add no reading.
  bumpers.processReadings();
  // Rear segment 1 of 2 lies at 180 - 32 degrees in the robot's frame.
  const KvPose local = onOutline(180 - 32);
  expectPositions(positions(bumpers.getCurrentBuffer()),
                  {KvPose(1000 - local.getY(), 500 + local.getX())});
}

TEST(Bumpers, BumpsReportedByTheControllerReachTheBufferAndShortPacketsChangeNothing) {
  LogCapture capture;  // first: it outlives the robot's threads
  kvtest::ConnectedRobot world;
  kvtest::FakeRobotStatus status;
  status.stall = 0x0400;  // front segment 1
  ASSERT_TRUE(
      world.connect(kvtest::FakeRobotConfig(), status,
                    std::string("Section General settings\nRobotRadius 250\n") + kBumperParams));
  KvBumpers bumpers(30, 30, "bumpers", 15, 128);
  kvtest::CycleStopper stopper(&world.robot);
  // The device is added under the robot's lock because the robot's threads are already running.
  world.locked([&] { world.robot.addRangeDevice(&bumpers); });
  EXPECT_TRUE(waitUntil(
      [&] { return world.locked([&] { return !bumpers.getCurrentBuffer()->empty(); }); }));
  world.locked([&] { expectPositions({*bumpers.getCurrentBuffer()->front()}, {onOutline(25.6)}); });

  // The stall is cleared and the test waits until the robot has taken it, so a late status packet
  // cannot refill the buffer after the clear below.
  status.stall = 0;
  world.fake.setStatus(status);
  ASSERT_TRUE(
      waitUntil([&] { return world.locked([&] { return world.robot.getStallValue(); }) == 0; }));
  world.locked([&] { bumpers.clearCurrentReadings(); });
  // A three-byte frame that the robot logs as too short; the checks below show that it left both
  // the stall value and the buffer untouched.
  ASSERT_TRUE(world.fake.sendFrame(0x32, {0x10, 0x00, 0x20}));
  EXPECT_TRUE(
      waitUntil([&] { return capture.contains("is too short for its fields, not applied"); }));
  world.locked([&] {
    EXPECT_EQ(world.robot.getStallValue(), 0);
    EXPECT_TRUE(bumpers.getCurrentBuffer()->empty());
  });
}

}  // namespace
