/*
 * Tests how a robot keeps its lasers: a map from laser number to laser and, when asked, one entry
 * for the laser in the robot's range device list. The same laser may be listed under several
 * numbers but appears in the range device list at most once. Removal works by pointer or by
 * number, and logs a reason on null or unknown input.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using kvtest::LoneRobot;

// Counts entries by pointer, so it shows whether a laser is listed once, twice or not at all.
size_t timesListed(KvRobot* robot, KvRangeDevice* device) {
  const std::list<KvRangeDevice*>* devices = robot->getRangeDeviceList();
  return static_cast<size_t>(std::count(devices->begin(), devices->end(), device));
}

TEST(RobotLasers, AddingKeepsOneLaserPerNumberAndOneRangeDeviceEntry) {
  LoneRobot robot;
  KvUrg first(1);
  KvUrg second(2);
  kvtest::LogCapture log;
  EXPECT_FALSE(robot.addLaser(nullptr, 1, true));
  EXPECT_TRUE(log.hasLine("KvRobot::addLaser: Tried to add NULL laser as laser number 1"));
  EXPECT_TRUE(robot.addLaser(&first, 1, true));
  EXPECT_TRUE(robot.addLaser(&first, 1, true));  // the same: nothing changes
  // Number 1 already holds a different laser, so the add is refused and both names are logged.
  EXPECT_FALSE(robot.addLaser(&second, 1, true));
  EXPECT_TRUE(log.hasLine(
      "KvRobot::addLaser: Tried to add laser urg_2 as laser number 1 but there is already a "
      "laser of that number (called urg_1)"));
  EXPECT_TRUE(robot.addLaser(&first, 3, true));  // a second number for the same laser
  EXPECT_EQ(robot.findLaser(1), &first);
  EXPECT_EQ(robot.findLaser(3), &first);
  EXPECT_EQ(timesListed(&robot, &first), 1u);
  EXPECT_TRUE(robot.addLaser(&second, 2, false));
  EXPECT_EQ(timesListed(&robot, &second), 0u);

  // Removing by pointer drops only the first number holding the laser (1), leaving 3, but takes
  // the laser out of the range device list because true was passed.
  EXPECT_TRUE(robot.remLaser(&first, true));  // the first entry holding it
  EXPECT_EQ(robot.findLaser(1), nullptr);
  EXPECT_EQ(robot.findLaser(3), &first);
  EXPECT_EQ(timesListed(&robot, &first), 0u);
  EXPECT_TRUE(robot.remLaser(3, false));
  EXPECT_FALSE(robot.remLaser(3, false));
  EXPECT_FALSE(robot.remLaser(&first, true));
  EXPECT_FALSE(robot.remLaser(nullptr, true));
  EXPECT_TRUE(log.hasLine("KvRobot::remLaser: Could not find laser 3 to remove"));
  EXPECT_TRUE(log.hasLine("KvRobot::remLaser: Could not find laser urg_1 to remove"));
  EXPECT_TRUE(log.hasLine("KvRobot::remLaser: Passed NULL laser to remove"));
  EXPECT_TRUE(robot.remLaser(2, true));
  EXPECT_TRUE(robot.getLaserMap()->empty());
}

}  // namespace
