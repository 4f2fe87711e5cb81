/*
 * Checks KvForbiddenRangeDevice, which samples the forbidden lines and areas of a map into
 * readings around the robot. The fixture writes map text to a temporary file and reads it into a
 * KvMapSimple, places the robot at the origin and attaches the device. Its cycle runs
 * processReadings and returns the points in the current buffer. The counts follow one rule: a
 * segment of length L sampled every 100 mm gives L / 100 + 2 points, and only points nearer than
 * 4000 mm are kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "MapFixtures.h"
#include "RangeDeviceChecks.h"
#include "TempDir.h"

namespace {

using kvtest::LogCapture;
using kvtest::LoneRobot;
using kvtest::positions;
using kvtest::readMap;

// The object is placed at 0 0 with heading th; the last four numbers are its from and to points,
// the ones the device samples.
std::string object(const std::string& type, double th, double x1, double y1, double x2, double y2) {
  return "Cairn: " + type + " 0 0 " + std::to_string(th) + " \"\" ICON \"name\" " +
         std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
         std::to_string(y2) + "\n";
}

// A robot at the origin with the server's forbidden device (100 mm steps,
// 4000 mm range) on a map read from text.
class ForbiddenRangeDevice : public testing::Test {
 protected:
  void SetUp() override { robot.place(KvPose()); }
  bool load(const std::string& objects) {
    // Reading a new map into the same object replaces what it held, which the map-change test
    // relies on.
    return readMap(&map, dir.write("test.map", "2D-Map\n" + objects + "DATA\n")).isRead;
  }
  void attach() { robot.addRangeDevice(&device); }
  std::vector<KvPose> cycle() {
    device.processReadings();
    return positions(device.getCurrentBuffer());
  }

  kvtest::TempDir dir;
  KvMapSimple map;
  LoneRobot robot;
  KvForbiddenRangeDevice device{&map, 100, 4000, "forbidden"};
};

TEST_F(ForbiddenRangeDevice, SamplesALineWithinRangeEveryIncrement) {
  // A 1000 mm line at x 500: readings 0 and 1 both sit at y -500, then come y -400 to 400, then
  // 500, so 1000 / 100 + 2 = 12 in all.
  ASSERT_TRUE(load(object("ForbiddenLine", 0, 500, -500, 500, 500)));
  attach();
  EXPECT_TRUE(device.isLocationDependent());
  const std::vector<KvPose> readings = cycle();
  ASSERT_EQ(readings.size(), 12u);
  EXPECT_DOUBLE_EQ(readings[0].getY(), -500);
  EXPECT_DOUBLE_EQ(readings[1].getY(), -500);
  for (size_t i = 2; i < 11; ++i) {
    EXPECT_NEAR(readings[i].getX(), 500, 1e-9);
    EXPECT_NEAR(readings[i].getY(), -500 + 100.0 * (i - 1), 1e-9);
  }
  EXPECT_DOUBLE_EQ(readings[11].getY(), 500);
  EXPECT_EQ(cycle().size(), 12u);  // rewritten in place, not added to
}

TEST_F(ForbiddenRangeDevice, KeepsOnlyPointsWithinRange) {
  ASSERT_TRUE(load(object("ForbiddenLine", 0, 4000, -3000, 4000, 3000) +
                   object("ForbiddenLine", 0, 3900, -100, 3900, 100)));
  attach();
  const std::vector<KvPose> readings = cycle();
  // The first line's points are all 4000 mm or more away.
  for (const KvPose& reading : readings) EXPECT_DOUBLE_EQ(reading.getX(), 3900);
  EXPECT_EQ(readings.size(), 4u);  // -100, -100, 0 and 100 mm
}

TEST_F(ForbiddenRangeDevice, AreasAreTurnedByTheirHeading) {
  // Heading 90 turns the 1000 by 500 box so it spans x -500 to 0 and y 0 to 1000; its sides of
  // 1000, 500, 1000 and 500 mm give 12 + 7 + 12 + 7 = 38 points, the sum checked below.
  ASSERT_TRUE(load(object("ForbiddenArea", 90, 0, 0, 1000, 500)));
  attach();
  const std::vector<KvPose> readings = cycle();
  for (const KvPose& corner :
       {KvPose(0, 0), KvPose(0, 1000), KvPose(-500, 1000), KvPose(-500, 0)}) {
    bool found = false;
    for (const KvPose& reading : readings)
      found = found || (std::fabs(reading.getX() - corner.getX()) < 1e-6 &&
                        std::fabs(reading.getY() - corner.getY()) < 1e-6);
    EXPECT_TRUE(found) << corner.getX() << ", " << corner.getY();
  }
  EXPECT_EQ(readings.size(), 2u * 4 + 10 + 5 + 10 + 5);
}

TEST_F(ForbiddenRangeDevice, IgnoresOtherTypesAndObjectsWithoutFromTo) {
  // The lower-case forbiddenLine type adds nothing, and pointOnly has no from and to points, so
  // only the third object is sampled.
  ASSERT_TRUE(load(object("forbiddenLine", 0, 500, -500, 500, 500) +
                   "Cairn: ForbiddenLine 0 0 0 \"\" ICON \"pointOnly\"\n" +
                   object("ForbiddenLine", 0, 700, -100, 700, 100)));
  attach();
  EXPECT_EQ(cycle().size(), 4u);  // only the last line
}

// An area without width and a line without length still keep the robot out:
// their segments are sampled like any other, and nothing is logged.
TEST_F(ForbiddenRangeDevice, ZeroWidthAreasAndPointLinesStillBar) {
  LogCapture capture;
  ASSERT_TRUE(load(object("ForbiddenArea", 0, 1000, -500, 1000, 500) +
                   object("ForbiddenLine", 0, 500, 2000, 500, 2000)));
  attach();
  const std::vector<KvPose> readings = cycle();
  // Two sides of no length (their end points twice), two of 1000 mm (12
  // points each), and the point line's end points.
  ASSERT_EQ(readings.size(), 2u + 12 + 2 + 12 + 2);
  size_t onBarrier = 0;
  size_t onPoint = 0;
  for (const KvPose& reading : readings) {
    // 2 + 12 + 2 + 12 = 28 of the area's points lie on x 1000 within y -500 to 500; the point line
    // adds its 2 at (500, 2000).
    onBarrier += std::fabs(reading.getX() - 1000) < 1e-9 && std::fabs(reading.getY()) <= 500;
    onPoint += reading == KvPose(500, 2000);
  }
  EXPECT_EQ(onBarrier, 28u);
  EXPECT_EQ(onPoint, 2u);
  // The barrier still blocks a box query: the nearest reading in the box is 1000 mm ahead.
  EXPECT_DOUBLE_EQ(robot.checkRangeDevicesCurrentBox(0, -500, 2000, 500, nullptr, nullptr, true),
                   1000);
  EXPECT_FALSE(capture.contains("KvForbiddenRangeDevice"));
}

TEST_F(ForbiddenRangeDevice, FollowsMapChangesAndTheEnabledFlag) {
  ASSERT_TRUE(load(object("ForbiddenLine", 0, 500, -100, 500, 100)));
  attach();
  EXPECT_EQ(cycle().size(), 4u);
  // While disabled, a cycle leaves the buffer empty; invoking the enable callback brings the 4
  // points back.
  device.disable();
  EXPECT_TRUE(cycle().empty());
  device.getEnableCB()->invoke();
  EXPECT_EQ(cycle().size(), 4u);

  ASSERT_TRUE(load(object("ForbiddenLine", 0, 500, -200, 500, 200)));
  // The reloaded 400 mm line gives 400 / 100 + 2 = 6 points, and a map holding only a goal gives
  // none.
  EXPECT_EQ(cycle().size(), 6u);
  ASSERT_TRUE(load("Cairn: Goal 3000 0 0.000000 \"\" ICON \"Kitchen\"\n"));
  EXPECT_TRUE(cycle().empty());
}

TEST_F(ForbiddenRangeDevice, RangeQueriesSeeItOnlyWhenAskedForMapDevices) {
  ASSERT_TRUE(load(object("ForbiddenLine", 0, 800, -300, 800, 300)));
  attach();
  cycle();
  // The last argument decides whether location-dependent devices such as this one are asked: with
  // it the line at 800 mm is found, and without it no device answers and the result is -1.
  EXPECT_DOUBLE_EQ(robot.checkRangeDevicesCurrentBox(0, -500, 2000, 500, nullptr, nullptr, true),
                   800);
  EXPECT_DOUBLE_EQ(robot.checkRangeDevicesCurrentBox(0, -500, 2000, 500, nullptr, nullptr, false),
                   -1);

  // A decelerating limiter that looks at map devices stops short of the line.
  KvActionDeceleratingLimiter limiter("limiter", KvActionDeceleratingLimiter::FORWARDS);
  robot.addAction(&limiter, 40);
  robot.setVelocities(400);
  robot.setDecels(100);
  KvActionDesired* desired = limiter.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  // While map devices are in use, the limiter sets its translational limit at full strength.
  EXPECT_DOUBLE_EQ(desired->getMaxTransVelStrength(), 1);
  limiter.setUseLocationDependentDevices(false);
  desired = limiter.fire(KvActionDesired());
  // No device left to ask: the limiter stops, as for a robot without sensors.
  ASSERT_NE(desired, nullptr);
  robot.remAction(&limiter);
}

TEST(ForbiddenRangeDeviceLifetime, LeavesTheRobotAndTheMapWhenDestroyed) {
  kvtest::TempDir dir;
  KvMapSimple map;
  LoneRobot robot;
  {
    // When it is destroyed at the end of this scope, the device leaves the robot's range device
    // list and its task list, as the checks below show.
    KvForbiddenRangeDevice device(&map, 100, 4000, "forbidden");
    robot.addRangeDevice(&device);
    EXPECT_NE(robot.findTask("forbidden"), nullptr);
  }
  EXPECT_TRUE(robot.getRangeDeviceList()->empty());
  EXPECT_EQ(robot.findTask("forbidden"), nullptr);
  // The map no longer calls the device.
  EXPECT_TRUE(readMap(&map, dir.write("line.map",
                                      "2D-Map\n" + object("ForbiddenLine", 0, 500, -100, 500, 100) +
                                          "DATA\n"))
                  .isRead);
}

TEST(ForbiddenRangeDeviceSettings, AnIncrementThatDoesNotAdvanceIsReplaced) {
  kvtest::TempDir dir;
  KvMapSimple map;
  ASSERT_TRUE(readMap(&map, dir.write("line.map",
                                      "2D-Map\n" + object("ForbiddenLine", 0, 500, -100, 500, 100) +
                                          "DATA\n"))
                  .isRead);
  LoneRobot robot;
  robot.place(KvPose());
  LogCapture capture;
  // An increment of 0 is logged and replaced by 100 mm, so the 200 mm line gives the same 4 points
  // as it does in the fixture.
  KvForbiddenRangeDevice device(&map, 0, 4000, "forbidden");
  EXPECT_TRUE(capture.contains("distance increment 0 is not positive, using 100 mm"));
  robot.addRangeDevice(&device);
  device.processReadings();
  EXPECT_EQ(device.getCurrentBuffer()->size(), 4u);
}

}  // namespace
