/*
 * Tests the navServer startup helpers: the gyro status string, the usage text and the no-map help.
 * The gyro tests connect a robot to a fake controller and change the fault flags in the status it
 * streams; reportFaultFlags waits until the robot has read them before a test checks the string.
 * The usage and help tests capture the log and compare single lines.
 */
#include <gtest/gtest.h>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "NavServerStartup.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::FakeRobotConfig;
using kvtest::FakeRobotStatus;

// The bit that marks the gyro as faulted: with it set the string reads "ERROR/OFF", and with only
// 0x1 set it does not.
const int kGyroFault = 0x10;

// Reports the fault flags from the next status packet on and waits until
// the robot has taken them.
bool reportFaultFlags(ConnectedRobot* setup, int flags) {
  // The status is copied, changed and set back whole, so the other fields the fake streams stay as
  // they were.
  FakeRobotStatus status = setup->fake.getStatus();
  status.faultFlags = flags;
  setup->fake.setStatus(status);
  // The robot's fault flags are read under its lock, because the cycle thread writes them.
  return kvtest::waitUntil(
      [&] { return setup->locked([&] { return setup->robot.getFaultFlags() == flags; }); });
}

// Without a robot, with an unconnected one, or with gyro types 0 and 1, the string is "N/A" even
// while the fault bit is set.
TEST(GyroStatusString, NotAvailableWithoutRobotConfigOrGyro) {
  EXPECT_STREQ("N/A", getGyroStatusString(NULL));

  KvRobot unconnected("unconnected", true, false, true, false);
  EXPECT_STREQ("N/A", getGyroStatusString(&unconnected));

  for (int gyroType : {0, 1}) {
    SCOPED_TRACE(gyroType);
    ConnectedRobot setup;
    FakeRobotConfig config;
    config.gyroType = gyroType;
    ASSERT_TRUE(setup.connect(config));
    ASSERT_TRUE(reportFaultFlags(&setup, kGyroFault));
    EXPECT_STREQ("N/A", getGyroStatusString(&setup.robot));
  }
}

// gyroErrored is process-wide and is cleared first, so earlier tests can't leak into this one.
TEST(GyroStatusString, RemembersAFaultForTheRestOfTheProcess) {
  ConnectedRobot setup;
  FakeRobotConfig config;
  config.gyroType = 2;
  ASSERT_TRUE(setup.connect(config));
  gyroErrored = false;

  EXPECT_STREQ("OK", getGyroStatusString(&setup.robot));
  ASSERT_TRUE(reportFaultFlags(&setup, kGyroFault | 0x1));
  EXPECT_STREQ("ERROR/OFF", getGyroStatusString(&setup.robot));
  // Clearing the fault still leaves "OK but error before", because gyroErrored stays true.
  ASSERT_TRUE(reportFaultFlags(&setup, 0x1));
  EXPECT_STREQ("OK but error before", getGyroStatusString(&setup.robot));
  EXPECT_TRUE(gyroErrored);
}

TEST(NavServerUsage, LogsItsOwnLinesBeforeTheComponentsOptions) {
  kvtest::LogCapture capture(KvLog::Normal);
  usage("navServer");
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("Usage: navServer [options]\n", lines[0]);
  EXPECT_EQ("[options] are any program options listed below, or any KESTO configuration", lines[1]);
  EXPECT_EQ("parameters as -name <value>, see params/kesto.p for list.", lines[2]);
  EXPECT_EQ("For example, -map <map file>.", lines[3]);
}

// Twelve lines: an empty one, ten lines of help, then another empty one.
TEST(NavServerNoMapHelp, IsTenLinesBetweenEmptyLines) {
  kvtest::LogCapture capture(KvLog::Normal);
  logNoMapHelp();
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(12u, lines.size());
  EXPECT_EQ("", lines.front());
  EXPECT_EQ("### No map file is set up, you can make a map with the following procedure", lines[1]);
  EXPECT_EQ("   8) Press OK and your new map should become the map used", lines[10]);
  EXPECT_EQ("", lines.back());
}

}  // namespace
