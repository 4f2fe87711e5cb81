/*
 * Tests the KvLaser base through TestLaser, a subclass without I/O. The test builds beams with
 * addBeam and files them with fileScan, which runs laserStoreReadings under the device lock. Two
 * further subclasses check that driver overrides of the event operations run and still reach the
 * base. The other tests cover naming, bounded angle settings, case-blind choices, ignore lists and
 * their limits, the silence timeout, and how filed beams reach the current and cumulative buffers.
 * They also cover buffer sizing on connect and taking settings from a fake robot's parameter file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "RangeDeviceChecks.h"
#include "WaitUntil.h"

namespace {

using kvtest::positions;

// The laser base under a driver that does nothing of its own: the test
// fills the raw readings and files them.
class TestLaser : public KvLaser {
 public:
  // Points the base's raw readings at this object's own list, so the base files the beams added
  // here.
  explicit TestLaser(int number = 1, bool append = true)
      : KvLaser(number, "lms2xx", 32000, false, append) {
    myRawReadings = &myBeams;
  }
  // Deletes the beams it owns and clears the base's pointer to the list before the list is
  // destroyed.
  ~TestLaser() override {
    for (KvSensorReading* reading : myBeams) delete reading;
    myRawReadings = nullptr;
  }
  void* runThread(void*) override { return nullptr; }
  // Runs only the base's connect step, which sizes the current buffer and runs the connect
  // callbacks.
  bool blockingConnect() override {
    laserConnect();
    return true;
  }
  bool asyncConnect() override { return false; }
  bool disconnect() override { return true; }
  bool isConnected() override { return false; }
  bool isTryingToConnect() override { return false; }

  using KvLaser::laserEnableIncrementChoices;
  using KvLaser::laserEnableSetDegrees;
  using KvLaser::laserEnableSetIncrement;
  using KvLaser::laserEnableSetPowerControlled;
  using KvRangeDevice::setMaxInsertDistCumulative;
  using KvRangeDevice::setMinDistBetweenCurrent;

  // One beam from the robot's centre along th (degrees), range in mm; the
  // robot stands at the origin.
  void addBeam(double th, int range) {
    KvSensorReading* reading = new KvSensorReading(0, 0, th);
    // Zero poses and a default transform, so the beam's position comes from th and range alone.
    reading->newData(range, KvPose(0, 0, 0), KvPose(0, 0, 0), KvTransform(), 0, KvTime(), false, 0);
    myBeams.push_back(reading);
  }
  // Files the beams as one scan and forgets them.
  void fileScan() {
    lockDevice();
    laserStoreReadings();
    unlockDevice();
    // The buffers keep their own positions, since later checks read them after these beams are
    // deleted.
    for (KvSensorReading* reading : myBeams) delete reading;
    myBeams.clear();
  }

 private:
  std::list<KvSensorReading*> myBeams;
};

// A driver reporting its events the way every driver does, from its own
// code.
class ReportingLaser : public TestLaser {
 public:
  // Each event goes through the protected operation, as a driver's own code would call it.
  bool disconnect() override {
    laserDisconnectNormally();
    return true;
  }
  void reportFailedConnect() { laserFailedConnect(); }
  void reportLostConnection() { laserDisconnectOnError(); }
};

// A driver below it that acts on each event itself.
class EventRecordingLaser : public ReportingLaser {
 public:
  std::vector<std::string> events;

 protected:
  // Each override records its event, then calls the base, so the base's callbacks still run.
  void laserConnect() override {
    events.push_back("connect");
    KvLaser::laserConnect();
  }
  void laserFailedConnect() override {
    events.push_back("failed");
    KvLaser::laserFailedConnect();
  }
  void laserDisconnectNormally() override {
    events.push_back("normally");
    KvLaser::laserDisconnectNormally();
  }
  void laserDisconnectOnError() override {
    events.push_back("error");
    KvLaser::laserDisconnectOnError();
  }
  void laserProcessReadings() override {
    events.push_back("readings");
    KvLaser::laserProcessReadings();
  }
};

// The recorded order must follow the calls, with "readings" last, and each callback must fire
// once.
TEST(Laser, DriversOverrideTheEventOperations) {
  EventRecordingLaser laser;
  std::atomic<int> connects{0}, scans{0};
  kvtest::LambdaFunctor onConnect{[&] { ++connects; }};
  kvtest::LambdaFunctor onData{[&] { ++scans; }};
  laser.addConnectCB(&onConnect);
  laser.addDataCB(&onData);
  ASSERT_TRUE(laser.blockingConnect());
  laser.reportFailedConnect();
  laser.reportLostConnection();
  ASSERT_TRUE(laser.disconnect());
  laser.addBeam(0, 1000);
  laser.fileScan();  // the base files the scan, then reports it
  EXPECT_EQ(laser.events,
            (std::vector<std::string>{"connect", "failed", "error", "normally", "readings"}));
  EXPECT_EQ(connects, 1) << "the base's part still runs";
  EXPECT_EQ(scans, 1);
}

TEST(Laser, IsNamedAfterItsNumberWhenAsked) {
  struct Case {
    int number;
    bool append;
    const char* name;
    bool warns;
  };
  // The number is appended only when asked; a number other than 1 without it logs a warning.
  const Case cases[] = {
      {2, true, "lms2xx_2", false}, {2, false, "lms2xx", true}, {1, false, "lms2xx", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    TestLaser laser(c.number, c.append);
    EXPECT_STREQ(laser.getName(), c.name);
    EXPECT_EQ(laser.getLaserNumber(), c.number);
    EXPECT_EQ(log.contains("but the number is not appended to the name"), c.warns);
  }
}

TEST(Laser, BoundedSettingsKeepTheirLimitsAndOrder) {
  kvtest::LogCapture log;
  TestLaser laser;
  // Refused until laserEnableSetDegrees allows angles.
  EXPECT_FALSE(laser.setStartDegrees(0));
  EXPECT_TRUE(log.hasLine("lms2xx_1::setStartDegrees: Cannot set angles on this laser"));
  laser.laserEnableSetDegrees(-90, -90, 90, 90, -90, 90);
  EXPECT_DOUBLE_EQ(laser.getStartDegrees(), -90);
  EXPECT_TRUE(laser.setStartDegrees(-90));  // the minimum itself
  EXPECT_TRUE(laser.setEndDegrees(30));
  // Start must stay below end: 30 is refused once end is 30, end -90 is refused with start at -90,
  // and -91 is below the limit. Each refusal keeps the old value.
  EXPECT_FALSE(laser.setStartDegrees(30));
  EXPECT_FALSE(laser.setEndDegrees(-90));
  EXPECT_FALSE(laser.setStartDegrees(-91));
  EXPECT_DOUBLE_EQ(laser.getStartDegrees(), -90);
  EXPECT_DOUBLE_EQ(laser.getEndDegrees(), 30);
  EXPECT_TRUE(log.hasLine(
      "lms2xx_1::setStartDegrees: Start degrees (30) tried to be set to greater than or equal to "
      "end degrees 30)"));
}

TEST(Laser, ChoicesMatchWithoutCaseAndKeepTheCallersText) {
  kvtest::LogCapture log;
  TestLaser laser;
  // The choices string lists the names sorted; "HALF" matches "half" for its value, but the
  // caller's text is what getIncrementChoice returns.
  laser.laserEnableIncrementChoices("one", {{"one", 1.0}, {"half", 0.5}});
  EXPECT_STREQ(laser.getIncrementChoicesString(), "half|one");
  EXPECT_TRUE(laser.chooseIncrement("HALF"));
  EXPECT_STREQ(laser.getIncrementChoice(), "HALF");
  EXPECT_DOUBLE_EQ(laser.getIncrementChoiceDouble(), 0.5);
  // Empty, null and unknown texts are all refused, and the earlier choice stays.
  EXPECT_FALSE(laser.chooseIncrement(""));
  EXPECT_FALSE(laser.chooseIncrement(nullptr));
  EXPECT_FALSE(laser.chooseIncrement("third"));
  EXPECT_STREQ(laser.getIncrementChoice(), "HALF");
  EXPECT_TRUE(log.hasLine("lms2xx_1::chooseIncrement: Internal error in setup"));
  EXPECT_TRUE(log.hasLine("lms2xx_1::chooseIncrement: Invalid choice, choices are <half|one>."));
  // Units were never enabled on this laser, so any unit choice is refused.
  EXPECT_FALSE(laser.chooseUnits("1mm"));
  EXPECT_TRUE(log.hasLine("lms2xx_1::chooseUnits: Cannot choose units on this laser"));
}

TEST(Laser, IgnoreListsGiveWholeDegrees) {
  struct Case {
    const char* text;
    bool ok;
    std::set<int> angles;
  };
  // Ranges include both ends in either order, spaces and commas both separate, 1.5 gives 1 and
  // 1.51 gives 2. A bad token fails the text but keeps the angles read before it.
  const Case cases[] = {{"75-77", true, {75, 76, 77}},    {"77-75", true, {75, 76, 77}},
                        {"75 76 77", true, {75, 76, 77}}, {"75,76 77", true, {75, 76, 77}},
                        {"1.5, 1.51", true, {1, 2}},      {"", true, {}},
                        {"10 abc", false, {10}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestLaser laser;
    EXPECT_EQ(laser.addIgnoreReadings(c.text), c.ok);
    EXPECT_EQ(*laser.getIgnoreReadings(), c.angles);
  }
}

// Every whole degree from first to last, both included.
std::set<int> wholeDegrees(int first, int last) {
  std::set<int> angles;
  for (int angle = first; angle <= last; ++angle) angles.insert(angle);
  return angles;
}

// The texts come from the robot's parameter file: ends are limited to a
// whole turn either way, with one line; what is not finite fails the text.
TEST(Laser, IgnoreTextsAreLimitedToAWholeTurnAndFinite) {
  struct Case {
    const char* text;
    bool ok;
    std::set<int> angles;
    const char* logLine;  // with the device name before it
  };
  // Ends beyond a whole turn are clamped: "1e16-1e17" becomes 360 to 360, giving just {360}.
  const Case cases[] = {
      {"0-200000", true, wholeDegrees(0, 360),
       ": Ignore range 0 to 200000 limited to -360 to 360 degrees"},
      {"1e16-1e17", true, {360}, ": Ignore range 1e+16 to 1e+17 limited to -360 to 360 degrees"},
      {"-1e16-5", true, wholeDegrees(-360, 5),
       ": Ignore range -1e+16 to 5 limited to -360 to 360 degrees"},
      {"1000", true, {360}, ": Ignore reading 1000 limited to 360 degrees"},
      {"nan", false, {}, ": Ignore reading 'nan' is not finite, failing"},
      {"INF", false, {}, ": Ignore reading 'INF' is not finite, failing"},
      {"5-inf", false, {}, ": Ignore reading '5-inf' is not finite, failing"},
      {"1e39-1e40", false, {}, ": Ignore reading '1e39-1e40' is not finite, failing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kvtest::LogCapture log(KvLog::Normal);
    TestLaser laser;
    EXPECT_EQ(laser.addIgnoreReadings(c.text), c.ok);
    EXPECT_EQ(*laser.getIgnoreReadings(), c.angles);
    EXPECT_TRUE(log.hasLine(std::string("lms2xx_1") + c.logLine));
    // Each text produces exactly one log line.
    EXPECT_EQ(log.lines().size(), 1u);
  }
  kvtest::LogCapture log;
  TestLaser laser;
  laser.addIgnoreReading(std::nan(""));
  EXPECT_TRUE(laser.getIgnoreReadings()->empty());
  EXPECT_TRUE(log.hasLine("lms2xx_1::addIgnoreReading: nan is not a finite angle, not added"));
}

// A negative timeout is stored as 0, which turns the check off. With 1 ms and a connection, the
// check soon reports the connection lost.
TEST(Laser, SilenceCheckIsOffWithoutATimeout) {
  TestLaser laser;
  laser.setConnectionTimeoutSeconds(-3);
  EXPECT_EQ(laser.getConnectionTimeoutSeconds(), 0);
  EXPECT_FALSE(laser.laserCheckLostConnection());
  laser.setConnectionTimeoutSeconds(0.001);
  laser.blockingConnect();
  EXPECT_TRUE(kvtest::waitUntil([&] { return laser.laserCheckLostConnection(); }));
}

// Beams at 0 and 90 degrees land at (4000, 0) and (0, 2000). The 8001 mm beam lies past the 8000
// mm maximum, so it adds nothing to the current buffer. It still clears the cumulative reading on
// its line at 4000, and the one at (0, 2000) stays.
TEST(Laser, BeamsBeyondTheRangeOnlyCleanTheCumulativeBuffer) {
  TestLaser laser;
  laser.setMaxRange(8000);
  laser.setCumulativeCleanDist(75);
  laser.addBeam(0, 4000);
  laser.addBeam(90, 2000);
  laser.fileScan();
  EXPECT_EQ(positions(laser.getCumulativeBuffer()),
            (std::vector<KvPose>{KvPose(4000, 0), KvPose(0, 2000)}));
  laser.addBeam(0, 8001);
  laser.fileScan();
  EXPECT_TRUE(laser.getCurrentBuffer()->empty());
  EXPECT_EQ(positions(laser.getCumulativeBuffer()), (std::vector<KvPose>{KvPose(0, 2000)}));
}

TEST(Laser, CurrentReadingsKeepTheirDistance) {
  TestLaser laser;
  laser.setMinDistBetweenCurrent(50);
  laser.addBeam(0, 40);  // within 50 mm of the origin: dropped
  laser.addBeam(0, 1000);
  laser.addBeam(0, 1030);  // within 50 mm of the last kept
  // 1100 lies 100 mm from the last kept reading at 1000, so it is kept.
  laser.addBeam(0, 1100);
  laser.fileScan();
  EXPECT_EQ(positions(laser.getCurrentBuffer()),
            (std::vector<KvPose>{KvPose(1000, 0), KvPose(1100, 0)}));
}

// Beams at 10.4 and 19.6 fall in the ignored 10 to 20, so the current buffer stays empty, yet the
// data callback still fires; a cumulative size of 0 keeps that buffer empty.
TEST(Laser, AScanOfIgnoredReadingsStillReportsData) {
  TestLaser laser;
  laser.setCumulativeBufferSize(0);
  int scans = 0;
  kvtest::LambdaFunctor counted([&] { ++scans; });
  laser.addDataCB(&counted);
  laser.addIgnoreReadings("10-20");
  laser.addBeam(10.4, 1000);
  laser.addBeam(19.6, 1000);
  laser.fileScan();
  EXPECT_TRUE(laser.getCurrentBuffer()->empty());
  EXPECT_EQ(scans, 1);
  laser.addBeam(45, 1000);
  laser.fileScan();
  EXPECT_EQ(laser.getCurrentBuffer()->size(), 1u);
  EXPECT_TRUE(laser.getCumulativeBuffer()->empty());
  EXPECT_EQ(scans, 2);
}

// Without angle settings the current buffer gets 1000 places. With -135 to 135 at increment 1 it
// gets 270 / 1 + 1 = 271.
TEST(Laser, ConnectionSizesTheCurrentBufferFromTheSettings) {
  TestLaser none;
  none.blockingConnect();
  EXPECT_EQ(none.getCurrentRangeBuffer()->getSize(), 1000u);
  TestLaser angles;
  angles.laserEnableSetDegrees(-135, -135, 135, 135, -135, 135);
  angles.laserEnableSetIncrement(1, 0, 135);
  int connects = 0;
  kvtest::LambdaFunctor counted([&] { ++connects; });
  angles.addConnectCB(&counted);
  angles.blockingConnect();
  EXPECT_EQ(angles.getCurrentRangeBuffer()->getSize(), 271u);
  EXPECT_EQ(connects, 1);
}

class LaserFromRobot : public testing::Test {
 protected:
  // Connects the fake robot with the given parameter text and attaches the laser to it.
  bool pull(const std::string& paramText) {
    if (!setup.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(), paramText, false))
      return false;
    laser.setRobot(&setup.robot);
    return true;
  }

  kvtest::ConnectedRobot setup;
  TestLaser laser;
};

// The file fills only what is unset: max range stays at the explicit 5000 over the file's 9000.
// The increment and power settings apply because they were enabled before the pull.
TEST_F(LaserFromRobot, TakesTheUnsetSettingsOfItsSection) {
  ASSERT_TRUE(
      pull("Section Laser parameters\nLaserFlipped true\nLaserMaxRange 9000\n"
           "LaserCumulativeBufferSize 50\nLaserX 100\nLaserY -20\nLaserTh 5\nLaserIgnore 10-12\n"
           "LaserIncrementChoice half\nLaserPowerControlled true\n"));
  laser.laserEnableIncrementChoices("one", {{"one", 1.0}, {"half", 0.5}});
  laser.laserEnableSetPowerControlled(false);
  laser.setMaxRange(5000);  // explicit: the file does not override it
  EXPECT_TRUE(laser.laserPullUnsetParamsFromRobot());
  EXPECT_TRUE(laser.getFlipped());
  EXPECT_EQ(laser.getMaxRange(), 5000u);
  EXPECT_EQ(laser.getCumulativeRangeBuffer()->getSize(), 50u);
  EXPECT_EQ(laser.getSensorPosition(), KvPose(100, -20, 5));
  EXPECT_EQ(*laser.getIgnoreReadings(), (std::set<int>{10, 11, 12}));
  EXPECT_STREQ(laser.getIncrementChoice(), "half");
  EXPECT_TRUE(laser.getPowerControlled());
}

// Settings that are not numbers are refused by their setters; an increment
// far below any sensor's step gives the largest scan, not one past memory.
TEST_F(LaserFromRobot, ExtremeSettingsAreRefusedOrBounded) {
  const struct {
    const char* increment;
    const char* message;
  } cases[] = {{"1e-9",
                "lms2xx_1: 180 degrees at an increment of 1e-09 do not give a usable "
                "scan size, using 32000"},
               {"0",
                "lms2xx_1: 180 degrees at an increment of 0 do not give a usable scan "
                "size, using 32000"}};
  // The nan angles are refused by their setters, so -90 to 90 stays. The 0-200000 ignore range is
  // limited to 0 to 360, 361 angles.
  ASSERT_TRUE(pull(std::string("Section Laser parameters\nLaserStartDegrees nan\n") +
                   "LaserEndDegrees nan\nLaserIgnore 0-200000\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.increment);
    TestLaser bounded;
    bounded.setRobot(&setup.robot);
    bounded.laserEnableSetDegrees(-90, -90, 90, 90, -90, 90);
    bounded.laserEnableSetIncrement(1, 0, 10);
    kvtest::LogCapture log;
    EXPECT_TRUE(bounded.laserPullUnsetParamsFromRobot());
    EXPECT_TRUE(log.hasLine("lms2xx_1::setStartDegrees: nan is not a number, refused"));
    EXPECT_TRUE(log.hasLine("lms2xx_1::setEndDegrees: nan is not a number, refused"));
    EXPECT_DOUBLE_EQ(bounded.getStartDegrees(), -90);
    EXPECT_DOUBLE_EQ(bounded.getEndDegrees(), 90);
    EXPECT_EQ(bounded.getIgnoreReadings()->size(), 361u);
    // 180 degrees at 1e-9 or at 0 gives no usable count, so connecting sizes the buffer to the
    // 32000 maximum and logs it.
    EXPECT_TRUE(bounded.setIncrement(std::strtod(c.increment, nullptr)));
    ASSERT_TRUE(bounded.blockingConnect());
    EXPECT_TRUE(log.hasLine(c.message));
    EXPECT_EQ(bounded.getCurrentRangeBuffer()->getSize(), 32000u);
  }
}

// A laser numbered past every record finds no section, so flipped, power control and position are
// reset, while the explicit max range stays.
TEST_F(LaserFromRobot, WithoutASectionResetsFlippedPowerAndPosition) {
  ASSERT_TRUE(pull(""));
  TestLaser unlisted(Lumo::getMaxNumLasers() + 1);  // beyond every record
  unlisted.setRobot(&setup.robot);
  unlisted.laserEnableSetPowerControlled(true);
  unlisted.setSensorPosition(1, 2, 3);
  unlisted.setMaxRange(4000);
  EXPECT_TRUE(unlisted.laserPullUnsetParamsFromRobot());
  EXPECT_FALSE(unlisted.getFlipped());
  EXPECT_FALSE(unlisted.getPowerControlled());
  EXPECT_EQ(unlisted.getSensorPosition(), KvPose(0, 0, 0));
  EXPECT_EQ(unlisted.getMaxRange(), 4000u);
}

// Each bad line makes the pull return false and logs why.
TEST(LaserFromRobotFile, RefusesBadValues) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"LaserMaxRange -1",
       "lms2xx_1: LaserMaxRange in robot param file was negative but shouldn't be (it was '-1'), "
       "failing"},
      {"LaserStartDegrees abc",
       "lms2xx_1: LaserStartDegrees in robot param file was not a double (it was 'abc'), "
       "failing"},
      {"LaserIgnore left",
       "lms2xx_1: Bad syntax for ignore readings, had string 'left' as one of the arguments (the "
       "values need to either be individual doubles, or begin-end, ie 75-77)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    kvtest::ConnectedRobot robot;
    ASSERT_TRUE(robot.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(),
                              std::string("Section Laser parameters\n") + c.line + "\n", false));
    TestLaser bad;
    bad.laserEnableSetDegrees(-90, -90, 90, 90, -90, 90);
    bad.setRobot(&robot.robot);
    kvtest::LogCapture log;
    EXPECT_FALSE(bad.laserPullUnsetParamsFromRobot());
    EXPECT_TRUE(log.hasLine(c.message));
  }
}

}  // namespace
