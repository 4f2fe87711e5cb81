/*
 * Tests KvAnalogGyro: which packets it takes, how it learns its zero rate, how readings become
 * heading, how encoderCorrect blends gyro and encoder turns, anomaly logging, activation, and the
 * setup a connection chooses. GyroProbe reaches the protected calibration and heading so tests can
 * set or read them directly. The first tests use an unconnected LoneRobot and feed packets built
 * by the fake helpers; the later ones connect a ConnectedRobot to a fake controller and touch the
 * gyro only inside setup.locked, alongside the robot's own cycle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeRobotPackets.h"
#include "LogCapture.h"
#include "Lumo/KvAnalogGyro.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::FakeGyroReading;
using kvtest::LoneRobot;
using kvtest::RobotLock;

// How long the connected tests wait for the fake controller to see a command.
const std::chrono::milliseconds kWait(2000);

// Reaches the calibration and the integrated heading.
class GyroProbe : public KvAnalogGyro {
 public:
  using KvAnalogGyro::KvAnalogGyro;
  void calibrate(double zeroRate, double scalingFactor) {
    // Setting these directly skips the averaging, so a test starts with a known zero rate and
    // scaling.
    myAverage = zeroRate;
    myScalingFactor = scalingFactor;
  }
  double zeroRate() const { return myAverage; }
  double heading() const { return myHeading; }
  // Moving the window's start back by ms makes it look that much older, so a later reading can
  // close it without real waiting.
  void ageAverageWindow(long ms) { myAverageStartTime.addMSec(-ms); }
  // Gyro data that turned by degrees since the last correction.
  void gyroTurned(double degrees) {
    // The new heading is counted from the heading at the last correction, and the flag makes the
    // next encoderCorrect use it.
    myHeading = KvMath::addAngle(myLastHeading, degrees);
    myHaveNewData = true;
  }
};

// Hands the gyro one packet of count readings of rate, as the robot would.
bool feed(KvAnalogGyro* gyro, int rate, int count = 1) {
  KvRobotPacket packet;
  kvtest::buildGyroPacket(&packet, std::vector<FakeGyroReading>(count, FakeGyroReading{rate, 30}));
  // resetRead() rewinds the packet so the handler reads it from its first byte.
  packet.resetRead();
  return gyro->handleGyroPacket(&packet);
}

double turn(KvAnalogGyro* gyro, double degrees) {
  // Only the heading of the pose is set; the result is what encoderCorrect returns for an encoder
  // turn of degrees.
  return gyro->encoderCorrect(KvPoseWithTime(0, 0, degrees));
}

// The integer arguments of every command 58 the fake received, in order.
std::vector<int> gyroCommands(const kvtest::FakeRobotController& fake) {
  std::vector<int> arguments;
  for (const kvtest::FakeRobotFrame& frame : fake.frames())
    if (frame.command == 58) arguments.push_back(frame.intArgument());
  return arguments;
}

size_t countLines(const kvtest::LogCapture& capture, const std::string& line) {
  const std::vector<std::string> lines = capture.lines();
  return std::count(lines.begin(), lines.end(), line);
}

TEST(AnalogGyro, TakesOnlyGyroPackets) {
  struct Case {
    unsigned char id;
    std::vector<unsigned char> payload;
    bool handled;
    bool gotData;
  } cases[] = {
      {0x32, {1, 0, 2, 30}, false, false},
      {0x98, {0}, true, false},
      {0x98, {0xFF, 0, 2, 30}, true, false},  // a negative count
      {0x98, {1, 0, 2, 30}, true, true},
  };
  // A packet with another id is not handled; id 0x98 is handled, but only the case with a count of
  // 1 yields a reading.
  LoneRobot robot;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << int(c.id) << " count " << int(c.payload[0]));
    GyroProbe gyro(&robot);
    gyro.calibrate(512, 1);
    KvRobotPacket packet;
    kvtest::buildPacket(&packet, c.id, c.payload);
    packet.resetRead();
    EXPECT_EQ(gyro.handleGyroPacket(&packet), c.handled);
    EXPECT_EQ(gyro.haveGottenData(), c.gotData);
    // With no reading a 1 degree turn comes back as 1 unchanged; once a reading arrived, the blend
    // moves it away from 1.
    EXPECT_EQ(turn(&gyro, 1) == 1, !c.gotData) << "only a reading is new gyro data";
  }
}

TEST(AnalogGyro, ZeroRateIsTheMeanOfMoreThanASecondOfSteadyReadings) {
  LoneRobot robot;
  GyroProbe gyro(&robot);
  feed(&gyro, 512, 25);
  gyro.ageAverageWindow(1001);
  // The window is checked when a reading arrives, so the first feed after aging only finds the 25
  // readings and the next one sets the zero rate to their mean, 512.
  feed(&gyro, 512);  // the window held 25 readings: not yet
  EXPECT_EQ(gyro.zeroRate(), 0);
  EXPECT_EQ(gyro.heading(), 0) << "nothing is integrated before the zero rate is known";
  feed(&gyro, 512);
  EXPECT_EQ(gyro.zeroRate(), 512);

  // A reading off by 0.5 % or more starts the window again.
  feed(&gyro, 600, 30);
  gyro.ageAverageWindow(1001);
  // The window restarted with the 600 readings; 520 is far from their mean, so it restarts again
  // and the zero rate stays 512.
  feed(&gyro, 520);
  feed(&gyro, 520);
  EXPECT_EQ(gyro.zeroRate(), 512);
}

TEST(AnalogGyro, IntegratesReadingsAwayFromTheZeroRate) {
  struct Case {
    int offset;  // counts from the zero rate
    double heading;
  } cases[] = {{3, -(3 * 5.0 / 1023 * 300 / 2.5) * 0.025},
               {1, 0},
               {-3, (3 * 5.0 / 1023 * 300 / 2.5) * 0.025}};
  LoneRobot robot;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " counts");
    GyroProbe gyro(&robot);
    gyro.calibrate(512, 1);
    // Each case is a new gyro fed one reading, so the heading starts from 0.
    EXPECT_TRUE(feed(&gyro, 512 + c.offset));
    EXPECT_NEAR(gyro.heading(), c.heading, 1e-12);
  }
}

// A reading is integrated only when its three bytes arrived: a packet that
// announces more moves the heading by the readings it holds.
TEST(AnalogGyro, PacketCutAtEveryLengthIntegratesTheWholeReadingsItHolds) {
  const double perReading = -(3 * 5.0 / 1023 * 300 / 2.5) * 0.025;  // 3 counts off
  KvRobotPacket full;
  kvtest::buildGyroPacket(&full, std::vector<FakeGyroReading>(3, FakeGyroReading{515, 30}));
  const std::vector<unsigned char> payload = kvtest::payloadOf(full);
  // One count byte, then three bytes per reading: 1 + 3 × 3 = 10.
  ASSERT_EQ(payload.size(), 10u);
  LoneRobot robot;
  for (size_t length = 0; length <= payload.size(); ++length) {
    SCOPED_TRACE(testing::Message() << "cut at " << length);
    GyroProbe gyro(&robot);
    gyro.calibrate(512, 1);
    KvRobotPacket packet;
    kvtest::buildPacket(&packet, 0x98,
                        std::vector<unsigned char>(payload.begin(), payload.begin() + length));
    packet.resetRead();
    kvtest::LogCapture capture;
    EXPECT_TRUE(gyro.handleGyroPacket(&packet));
    // The count takes the first byte and whole 3-byte readings follow; a cut at 7 holds (7 − 1) /
    // 3 = 2 readings, and an empty payload holds none.
    const int held = length == 0 ? 0 : static_cast<int>(length - 1) / 3;
    EXPECT_NEAR(gyro.heading(), held * perReading, 1e-12);
    EXPECT_EQ(gyro.haveGottenData(), held > 0);
    // A payload that announces 3 readings but holds fewer logs one line; a full or empty payload
    // logs none.
    EXPECT_EQ(capture.count("but holds"), length > 0 && held < 3 ? 1 : 0);
  }
}

TEST(AnalogGyro, BlendsTheTurnsSinceTheLastGyroData) {
  LoneRobot robot;
  GyroProbe gyro(&robot);
  // Without gyro data each encoder turn is returned unchanged.
  EXPECT_EQ(turn(&gyro, 1), 1);
  EXPECT_EQ(turn(&gyro, 1), 1);
  gyro.gyroTurned(2.5);
  // E = 3, G = 2.5; uncertainties: gyro 0.01² · 10 + 2.5 · 0.001, encoders 1 · 0.25.
  EXPECT_NEAR(turn(&gyro, 1), (0.0035 * 3 + 0.25 * 2.5) / 0.2535 - 2, 1e-9);
  EXPECT_EQ(turn(&gyro, 1), 1) << "the gyro data is used once";

  // Only the gyro turned: the gyro's turn, less the 1 degree already passed.
  gyro.gyroTurned(4);
  EXPECT_NEAR(gyro.encoderCorrect(KvPoseWithTime(30, 40, -0.5)), 3, 1e-9);

  // Once deactivated, the gyro's data is ignored even though new data is flagged.
  gyro.deactivate();
  gyro.gyroTurned(4);
  EXPECT_EQ(turn(&gyro, 0.5), 0.5) << "an inactive gyro passes the encoders through";
}

TEST(AnalogGyro, LogsAnomaliesWhenAsked) {
  struct Case {
    double gyro;
    double encoder;
    std::string line;  // empty: none
  } cases[] = {
      {0.5, 0.5, ""},
      {3, 0.5, "KvAnalogGyro::anomaly: Gyro (3.0) moved but encoder (0.5) didn't, using gyro"},
      {-2, 2, "KvAnalogGyro::anomaly: gyro (-2.0) moved opposite of robot (2.0)"},
      {5, 2, "KvAnalogGyro::anomaly: robot (2.0) moved less than gyro (5.0)"},
      {2, 5, "KvAnalogGyro::anomaly: gyro (2.0) moved less than robot (5.0)"},
      {3, 3, ""},
  };
  LoneRobot robot;
  GyroProbe gyro(&robot);
  // The same gyro runs every case twice: with logging off nothing may be logged, and with it on,
  // each case that has a line logs exactly that line.
  for (bool logAnomalies : {false, true}) {
    gyro.setLogAnomalies(logAnomalies);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "gyro " << c.gyro << " encoder " << c.encoder
                                      << (logAnomalies ? " logged" : " not logged"));
      kvtest::LogCapture capture(KvLog::Normal);
      gyro.gyroTurned(c.gyro);
      // Matching turns, such as 0.5 and 0.5 or 3 and 3, are no anomaly.
      turn(&gyro, c.encoder);
      if (logAnomalies && !c.line.empty())
        EXPECT_EQ(capture.lines(), std::vector<std::string>{c.line});
      else
        EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST(AnalogGyro, OnlyTheControllersGyroHasAGyroOnlyMode) {
  LoneRobot robot;
  KvAnalogGyro gyro(&robot);
  kvtest::LogCapture capture(KvLog::Normal);
  // This gyro cannot do gyro-only mode: the request is refused with a log line and the gyro stays
  // active.
  gyro.activateGyroOnly();
  EXPECT_TRUE(gyro.isActive());
  gyro.deactivate();
  // The second deactivate finds the gyro already inactive and logs nothing, so only one
  // Dectivating line is expected.
  gyro.deactivate();
  EXPECT_FALSE(gyro.isActive());
  gyro.activate();
  EXPECT_TRUE(gyro.isActive());
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "An attempt was made (and rejected) to set gyro only mode on a "
                                 "gyro that cannot do that mode",
                                 "Dectivating gyro", "Activating gyro"}));
}

TEST(AnalogGyro, ConnectionDecidesTheKindOfGyro) {
  for (int gyroType : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "gyro type " << gyroType);
    kvtest::LogCapture capture(KvLog::Normal);
    ConnectedRobot setup;
    kvtest::FakeRobotConfig config;
    config.gyroType = gyroType;
    ASSERT_TRUE(setup.connect(config, kvtest::FakeRobotStatus(), "", false));
    KvRobot& robot = setup.robot;
    KvAnalogGyro gyro(&robot);
    // With type 1 the gyro has no data yet, installs the encoder correction callback, sees
    // odometry delay and stabilizing time of 0 and sends command 58; with type 2 it counts as
    // having data, installs no callback, sees 25 and 2000 and sends no command 58.
    const bool analog = gyroType == 1;
    EXPECT_EQ(gyro.haveGottenData(), !analog);
    EXPECT_EQ(robot.getEncoderCorrectionCallback() != nullptr, analog);
    EXPECT_EQ(robot.getOdometryDelay(), analog ? 0 : 25);
    EXPECT_EQ(robot.getStabilizingTime(), analog ? 0 : 2000);
    EXPECT_EQ(setup.fake.waitForCommand(58, 1, analog ? kWait : std::chrono::milliseconds(0)),
              analog);

    // After the connection ends, the next stabilizing phase is prepared.
    robot.disconnect();
    // After the disconnect the stabilizing callback sets the next stabilizing time, 3000 ms for
    // type 1 and 2000 for type 2, and logs which gyro is stabilizing.
    gyro.stabilizingCallback();
    EXPECT_EQ(robot.getStabilizingTime(), analog ? 3000 : 2000);
    EXPECT_TRUE(capture.hasLine(analog ? "Stabilizing gyro" : "Stabilizing microcontroller gyro"));
  }
}

TEST(AnalogGyro, ControllersGyroIsSwitchedWithCommand58) {
  kvtest::LogCapture capture(KvLog::Normal);
  ConnectedRobot setup;
  kvtest::FakeRobotConfig config;
  config.gyroType = 2;
  ASSERT_TRUE(setup.connect(config));
  auto gyro = setup.locked([&] { return std::make_unique<KvAnalogGyro>(&setup.robot); });
  // Each call sends command 58 with its argument, 0 to deactivate, 1 to activate and 2 for
  // gyro-only, after which isActive() is false.
  setup.locked([&] {
    gyro->deactivate();
    gyro->activate();
    gyro->activateGyroOnly();
  });
  EXPECT_FALSE(gyro->isActive());
  ASSERT_TRUE(setup.fake.waitForCommand(58, 2, kWait));
  EXPECT_EQ(gyroCommands(setup.fake), (std::vector<int>{0, 1, 2}));
  for (const char* line : {"Dectivating gyro", "Activating gyro", "Activating gyro only"})
    EXPECT_TRUE(capture.hasLine(line)) << line;

  // Destroying the gyro sends one more command 58 with 0.
  setup.locked([&] { gyro.reset(); });
  EXPECT_TRUE(kvtest::waitUntil([&] { return gyroCommands(setup.fake).size() == 4; }));
  EXPECT_EQ(gyroCommands(setup.fake), (std::vector<int>{0, 1, 2, 0}));
}

TEST(AnalogGyro, AnalogGyroHoldsTheHeadingWhileOnlyTheEncodersTurn) {
  ConnectedRobot setup;
  kvtest::FakeRobotConfig config;
  config.gyroType = 1;
  // Every streamed reading is 512, which the calibration below takes as the zero rate, so the gyro
  // sees no turn.
  setup.fake.setGyroStream({FakeGyroReading{512, 30}});
  ASSERT_TRUE(setup.connect(config));
  auto gyro = setup.locked([&] { return std::make_unique<GyroProbe>(&setup.robot); });
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return setup.locked([&] { return gyro->haveGottenData(); }); }));
  setup.locked([&] { gyro->calibrate(512, 1.626); });
  auto counter = [&] { return setup.locked([&] { return setup.robot.getCounter(); }); };
  auto settleWithHeading = [&](double th) {
    kvtest::FakeRobotStatus status;
    status.th = th;
    setup.fake.setStatus(status);
    // Waiting until the counter passes 5 more cycles lets the new status and the gyro's correction
    // reach getTh().
    const unsigned int later = counter() + 5;
    EXPECT_TRUE(kvtest::waitUntil([&] { return counter() > later; }));
    return setup.locked([&] { return setup.robot.getTh(); });
  };

  // The active gyro reports no turn, so the encoders' jump to 10 degrees is corrected back to
  // about 0.
  EXPECT_NEAR(settleWithHeading(10), 0, 0.05) << "the standing gyro outweighs the encoders";
  setup.locked([&] { gyro->deactivate(); });
  // Inactive, the encoders' change from 10 to 20 passes through, adding 10 to the held heading.
  EXPECT_NEAR(settleWithHeading(20), 10, 0.05) << "inactive: the encoders' turn passes";
  setup.locked([&] { gyro.reset(); });
  // Destroying the gyro removes the encoder correction callback it installed.
  EXPECT_EQ(setup.locked([&] { return setup.robot.getEncoderCorrectionCallback(); }), nullptr);
}

TEST(AnalogGyro, LogsAGyroFaultWhenItAppearsAndWhenItGoes) {
  kvtest::LogCapture capture(KvLog::Normal);
  ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  auto gyro = setup.locked([&] { return std::make_unique<KvAnalogGyro>(&setup.robot); });
  kvtest::FakeRobotStatus status;
  // Setting this fault flag in the status makes the gyro log a failure; clearing it logs a
  // recovery.
  status.faultFlags = 0x10;
  setup.fake.setStatus(status);
  ASSERT_TRUE(kvtest::waitUntil([&] { return capture.hasLine("KvAnalogGyro: Gyro failed"); }));
  status.faultFlags = 0;
  setup.fake.setStatus(status);
  ASSERT_TRUE(kvtest::waitUntil([&] { return capture.hasLine("KvAnalogGyro: Gyro recovered"); }));
  auto counter = [&] { return setup.locked([&] { return setup.robot.getCounter(); }); };
  // Waiting 3 more cycles after the recovery shows each line is logged once per change, not once
  // per cycle.
  const unsigned int later = counter() + 3;
  ASSERT_TRUE(kvtest::waitUntil([&] { return counter() > later; }));
  setup.locked([&] { gyro.reset(); });
  EXPECT_EQ(countLines(capture, "KvAnalogGyro: Gyro failed"), 1u);
  EXPECT_EQ(countLines(capture, "KvAnalogGyro: Gyro recovered"), 1u);
}

}  // namespace
