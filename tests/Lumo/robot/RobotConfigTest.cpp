/*
 * Tests how KvRobotConfig adds the "Robot config" section to the global configuration and how
 * parsing that section changes the robot. The helpers read the six motion limits and their
 * absolute maxima under the robot lock, and list the section's parameter names. The fixture writes
 * parameter text into a temporary file under the section header and parses it through the global
 * configuration. TearDown empties the section, because that configuration outlives each test. The
 * tests cover when the section is filled, how parsed values change or restore the limits, and when
 * a gyro's "UseGyro" entry appears and what it toggles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/KvAnalogGyro.h"
#include "Lumo/KvRobotConfig.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::RobotLock;

// The test compares sectionNames() against this array directly, so the parameters must be added in
// this order.
const char* const kMotionNames[] = {"TransVelMax", "TransAccel", "TransDecel",
                                    "RotVelMax",   "RotAccel",   "RotDecel"};

// The robot's six motion limits, in the section's order.
std::vector<double> limits(KvRobot* robot) {
  // The lock is held across all six getters, so the robot's cycle cannot run between them.
  RobotLock lock(robot);
  return {robot->getTransVelMax(), robot->getTransAccel(), robot->getTransDecel(),
          robot->getRotVelMax(),   robot->getRotAccel(),   robot->getRotDecel()};
}

// The values follow the order of limits(), so index i of each vector refers to the same motion.
// The first test uses maxima[i] as the bound of the i-th parameter.
std::vector<double> absoluteMaxima(KvRobot* robot) {
  RobotLock lock(robot);
  return {robot->getAbsoluteMaxTransVel(),   robot->getAbsoluteMaxTransAccel(),
          robot->getAbsoluteMaxTransDecel(), robot->getAbsoluteMaxRotVel(),
          robot->getAbsoluteMaxRotAccel(),   robot->getAbsoluteMaxRotDecel()};
}

std::vector<std::string> sectionNames() {
  std::vector<std::string> names;
  KvConfigSection* section = Lumo::getConfig()->findSection("Robot config");
  // An absent section gives an empty list, so a test can check "no parameters yet" before anything
  // has created the section.
  if (section == nullptr) return names;
  for (const KvConfigArg& param : *section->getParams()) names.push_back(param.getName());
  return names;
}

// The global configuration outlives every test; each starts without the section.
class RobotConfigTest : public testing::Test {
 protected:
  void TearDown() override {
    KvConfigSection* section = Lumo::getConfig()->findSection("Robot config");
    // This empties the section's parameters without removing the section. sectionNames() then
    // returns an empty list, as the next test expects before a connection.
    if (section != nullptr) section->getParams()->clear();
  }

  bool process(const std::string& text) {
    // The section header is prepended, so callers pass only parameter lines. The result is
    // parseFile's, which is false when a value is rejected, as in the over-maximum case below.
    return Lumo::getConfig()->parseFile(
        dir.write("robot.p", "Section Robot config\n" + text).c_str());
  }

  kvtest::TempDir dir;
};

TEST_F(RobotConfigTest, AddsTheMotionLimitsOnceAtTheFirstConnection) {
  ConnectedRobot setup;
  // KvRobotConfig is built before connecting, so the parameters must come from the connection and
  // not from the constructor.
  KvRobotConfig config(&setup.robot);
  EXPECT_TRUE(sectionNames().empty()) << "nothing before the robot connects";
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(), "", false));

  const std::vector<std::string> names(std::begin(kMotionNames), std::end(kMotionNames));
  EXPECT_EQ(sectionNames(), names);
  const std::vector<double> maxima = absoluteMaxima(&setup.robot);
  const KvConfigSection* section = Lumo::getConfig()->findSection("Robot config");
  ASSERT_NE(section, nullptr);
  size_t i = 0;
  for (const KvConfigArg& param : *section->getParams()) {
    SCOPED_TRACE(param.getName());
    EXPECT_EQ(param.getType(), KvConfigArg::INT);
    EXPECT_EQ(param.getInt(), 0);
    EXPECT_EQ(param.getMinInt(), 0);
    // The bound is the truncated absolute maximum; for example, a ceiling of 1500.7 gives 1500.
    EXPECT_EQ(param.getMaxInt(), static_cast<int>(maxima[i++]));
    EXPECT_EQ(param.getConfigPriority(), KvPriority::ADVANCED);
    EXPECT_EQ(param.getDisplayHint(), nullptr);
  }
  EXPECT_STREQ(section->getParams()->front().getDescription(),
               "maximum translational speed (mm/sec) (0 means use original value)");
  EXPECT_STREQ(section->getParams()->back().getDescription(),
               "rotational deceleration (deg/sec/sec) (0 means use original value)");

  {
    // Disconnecting and reconnecting under the lock gives a second connection. The section must
    // then still hold the same six names, with no duplicates appended.
    RobotLock lock(&setup.robot);
    setup.robot.disconnect();
    ASSERT_TRUE(setup.robot.blockingConnect());
  }
  EXPECT_EQ(sectionNames(), names) << "a second connection adds nothing";
}

TEST_F(RobotConfigTest, ProcessingTheConfigurationSetsTheLimitsOrTheFirstValues) {
  ConnectedRobot setup;
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(), "", false));
  const std::vector<double> first = limits(&setup.robot);
  // Both new values must differ from the connected ones, or the later comparisons could not show a
  // change.
  ASSERT_NE(first[0], 300);
  ASSERT_NE(first[4], 50);
  KvRobotConfig config(&setup.robot);

  ASSERT_TRUE(process("TransVelMax 300\nRotAccel 50\n"));
  std::vector<double> expected = first;
  expected[0] = 300;
  expected[4] = 50;
  EXPECT_EQ(limits(&setup.robot), expected);

  // A value of 0 means "use original value", so the limits return to those read right after
  // connecting.
  ASSERT_TRUE(process("TransVelMax 0\nRotAccel 0\n"));
  EXPECT_EQ(limits(&setup.robot), first);

  // One above the ceiling, e.g. a ceiling of 1500 gives 1501, which exceeds the parameter's
  // maximum. Parsing fails and the limits stay as they were.
  const int tooFast = static_cast<int>(absoluteMaxima(&setup.robot)[0]) + 1;
  EXPECT_FALSE(process("TransVelMax " + std::to_string(tooFast) + "\n"));
  EXPECT_EQ(limits(&setup.robot), first);
}

TEST_F(RobotConfigTest, UseGyroSwitchesAGyroThatHasDeliveredData) {
  kvtest::LogCapture capture(KvLog::Normal);
  ConnectedRobot setup;
  kvtest::FakeRobotConfig robotConfig;
  robotConfig.gyroType = 2;  // the controller's own gyro has data at once
  ASSERT_TRUE(setup.connect(robotConfig, kvtest::FakeRobotStatus(), "", false));
  KvAnalogGyro gyro(&setup.robot);
  KvRobotConfig config(&setup.robot);
  config.addAnalogGyro(&gyro);
  // The gyro already has data, so a single addAnalogGyro call appends "UseGyro" after the six
  // motion limits.
  ASSERT_EQ(sectionNames().back(), "UseGyro");
  // Counts exact log lines, to show that processing the same value twice logs the change only
  // once.
  auto count = [&](const std::string& line) {
    const std::vector<std::string> lines = capture.lines();
    return std::count(lines.begin(), lines.end(), line);
  };

  ASSERT_TRUE(process("UseGyro false\n"));
  EXPECT_FALSE(gyro.isActive());
  // The fake must receive command 58 with argument 0 within two seconds. The "true" case below
  // waits for argument 1.
  EXPECT_TRUE(setup.fake.waitForCommand(58, 0, std::chrono::seconds(2)));
  ASSERT_TRUE(process("UseGyro false\n"));
  EXPECT_EQ(count("Gyro(analog) deactivated"), 1);

  ASSERT_TRUE(process("UseGyro true\n"));
  EXPECT_TRUE(gyro.isActive());
  EXPECT_TRUE(setup.fake.waitForCommand(58, 1, std::chrono::seconds(2)));
  EXPECT_EQ(count("Gyro(analog) activated"), 1);
}

TEST_F(RobotConfigTest, UseGyroWaitsForTheGyrosFirstData) {
  ConnectedRobot setup;
  kvtest::FakeRobotConfig robotConfig;
  robotConfig.gyroType = 1;  // analog: data comes in gyro packets
  ASSERT_TRUE(setup.connect(robotConfig));
  auto gyro = setup.locked([&] { return std::make_unique<KvAnalogGyro>(&setup.robot); });
  auto config = setup.locked([&] { return std::make_unique<KvRobotConfig>(&setup.robot); });
  setup.locked([&] { config->addAnalogGyro(gyro.get()); });
  // Without gyro data, addAnalogGyro adds nothing; only the six motion limits are present.
  EXPECT_EQ(sectionNames().size(), 6u) << "no data yet";

  // One reading is sent; the test then waits until the gyro reports that it has received data.
  ASSERT_TRUE(setup.fake.sendGyroPacket({kvtest::FakeGyroReading{512, 30}}));
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return setup.locked([&] { return gyro->haveGottenData(); }); }));
  // Two more calls after the data has arrived must add "UseGyro" exactly once.
  setup.locked([&] { config->addAnalogGyro(gyro.get()); });
  setup.locked([&] { config->addAnalogGyro(gyro.get()); });
  const std::vector<std::string> names = sectionNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "UseGyro"), 1);
  // config is reset before gyro because config was handed gyro's pointer. Both are destroyed under
  // the robot lock, like their construction.
  setup.locked([&] {
    config.reset();
    gyro.reset();
  });
}

}  // namespace
