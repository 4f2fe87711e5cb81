/*
 * Tests how KvRobot turns motion requests into controller commands, against a fake controller that
 * records each frame it receives with the time it arrived. RobotMotion connects once per test.
 * cycle runs one action-handler and state-reflector pass by hand under the robot's lock, and
 * sentFrames sends a numbered marker command and waits for the fake to receive it, so every frame
 * sent before the marker is known to have arrived. Tests that pass runCycle let the robot's own
 * cycle run and check the timing of frames. The last tests use a LoneRobot, with no controller at
 * all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::FakeRobotFrame;
using kvtest::LogCapture;
using kvtest::LoneRobot;
using std::chrono::milliseconds;
using Commands = std::vector<std::pair<int, int>>;

// What the fake controller's CONFIG packet gives by default.
const int kTransVelMax = 500;
// These maxima and accelerations are what the first reflection sends, as
// LimitsGoOutOnceAndAgainOnlyWhenTheyChange checks.
const int kTransAccel = 300;
const int kRotVelMax = 100;
const int kRotAccel = 100;

// Command the tests send to learn that the fake has every earlier frame.
const int kMarkerCommand = 250;

// The integer argument of the wheel-velocity command: left high, right low.
int wheelBytes(int left, int right) {
  // Goes through uint16_t to keep the bits, then int16_t to give the signed value. For example,
  // (5, -3) gives 0x05FD = 1533, (127, -128) gives 0x7F80 = 32640, and a negative left value makes
  // the result negative.
  return static_cast<int16_t>(static_cast<uint16_t>((left & 0xFF) << 8 | (right & 0xFF)));
}

// Wants the same velocities at full strength every cycle.
class SteadyAction : public KvAction {
 public:
  // Activated here so it takes part as soon as it is added to a robot.
  SteadyAction() : KvAction("steady", "constant velocities") { activate(); }
  KvActionDesired* fire(KvActionDesired) override {
    // Reset on every fire, so a field left at zero makes no request for that velocity.
    myDesired.reset();
    if (vel != 0) myDesired.setVel(vel, 1.0);
    if (rotVel != 0) myDesired.setRotVel(rotVel, 1.0);
    return &myDesired;
  }
  double vel = 0;
  double rotVel = 0;

 private:
  KvActionDesired myDesired;
};

// A connected robot whose cycle the test runs by hand (or starts).
class RobotMotion : public testing::Test {
 protected:
  // With runCycle false no robot thread runs, and the test drives every reflection through
  // cycle().
  void connect(const std::string& paramText = "",
               const kvtest::FakeRobotConfig& config = kvtest::FakeRobotConfig(),
               bool runCycle = false) {
    ASSERT_TRUE(setup.connect(config, kvtest::FakeRobotStatus(), paramText, runCycle));
  }

  // One reflection, as the cycle's "Action Handler" and "State Reflector"
  // run it, after call.
  void cycle(const std::function<void(KvRobot&)>& call = [](KvRobot&) {}) {
    // call runs first, so the reflection that follows sends whatever it changed within this same
    // cycle.
    setup.locked([&] {
      call(setup.robot);
      setup.robot.actionHandler();
      setup.robot.stateReflector();
    });
  }

  // Every frame the robot sent since the last call, proven complete by a
  // marker frame sent behind them.
  std::vector<FakeRobotFrame> sentFrames() {
    // The number increases on every call, so the wait matches this call's marker and not one left
    // over from earlier.
    setup.locked([&] { setup.robot.comInt(kMarkerCommand, ++myMarker); });
    EXPECT_TRUE(setup.fake.waitForCommand(kMarkerCommand, myMarker, std::chrono::seconds(2)));
    std::vector<FakeRobotFrame> frames;
    for (const FakeRobotFrame& frame : setup.fake.frames()) {
      if (frame.command != kMarkerCommand) frames.push_back(frame);
    }
    // Cleared so that the next call sees only newer frames.
    setup.fake.clearFrames();
    return frames;
  }

  // The sent (command, argument) pairs whose command is listed, in order.
  Commands sent(const std::vector<int>& commands) {
    Commands found;
    for (const FakeRobotFrame& frame : sentFrames()) {
      for (int command : commands) {
        if (frame.command == command) found.emplace_back(frame.command, frame.intArgument());
      }
    }
    return found;
  }

  // Milliseconds between consecutive frames of the command.
  static std::vector<long> gaps(const std::vector<FakeRobotFrame>& frames, int command) {
    std::vector<long> result;
    const FakeRobotFrame* previous = nullptr;
    for (const FakeRobotFrame& frame : frames) {
      if (frame.command != command) continue;
      if (previous != nullptr) {
        result.push_back(static_cast<long>(
            std::chrono::duration_cast<milliseconds>(frame.time - previous->time).count()));
      }
      previous = &frame;
    }
    return result;
  }

  SteadyAction action;  // outlives the robot, which lets go of it first
  ConnectedRobot setup;

 private:
  int myMarker = 0;
};

// Commands the tests filter on, as the expected rows below show. For example, setVel sends 11,
// setRotVel 21 and move 8, and the limit setters send 5, 6, 10 and 23.
const std::vector<int> kMotionCommands = {4, 8, 11, 12, 21, 28, 32};
const std::vector<int> kLimitCommands = {5, 6, 10, 23};

TEST_F(RobotMotion, DirectMotionCallsSendTheirCommands) {
  connect();
  // The log lines for rotation begin with 25 spaces.
  const std::string rot(25, ' ');
  const struct Case {
    const char* what;
    std::function<void(KvRobot&)> call;
    Commands expected;
    std::string logLine;  // empty: none checked
  } cases[] = {
      {"setVel over the maximum",
       [](KvRobot& r) { r.setVel(1234.6); },
       {{11, kTransVelMax}},
       "Non-action trans vel of 500"},
      {"setVel under minus the maximum",
       [](KvRobot& r) { r.setVel(-700); },
       {{11, -kTransVelMax}},
       "Non-action trans vel of -500"},
      {"setVel rounds", [](KvRobot& r) { r.setVel(250.4); }, {{11, 250}}, ""},
      {"setRotVel",
       [](KvRobot& r) { r.setRotVel(30); },
       {{21, 30}},
       rot + "Non-action rot vel of 30"},
      {"setRotVel rounds", [](KvRobot& r) { r.setRotVel(-45.6); }, {{21, -46}}, ""},
      {"setVel2 limited to signed bytes",
       [](KvRobot& r) { r.setVel2(3000, -3000); },
       {{32, wheelBytes(127, -128)}},
       "Non-action vel2 of 127 -128"},
      {"setVel2 in divisor units",
       [](KvRobot& r) { r.setVel2(100, -60); },
       {{32, wheelBytes(5, -3)}},
       ""},
      {"a rotation ends wheel velocities",
       [](KvRobot& r) {
         // The wheel-velocity command is not sent; only the rotation is.
         r.setVel2(100, 100);
         r.setRotVel(10);
       },
       {{21, 10}},
       ""},
      {"setHeading",
       [](KvRobot& r) { r.setHeading(45); },
       {{12, 45}},
       rot + "Non-action rot heading of 45 (encoder 45, raw 45)"},
      {"setDeltaHeading", [](KvRobot& r) { r.setDeltaHeading(-30); }, {{12, -30}}, ""},
      {"move with the controller's move command",
       [](KvRobot& r) { r.move(1000); },
       {{8, 1000}},
       "Non-action move of 1000"},
      {"stop sends at once and then holds zero",
       [](KvRobot& r) { r.stop(); },
       {{11, 0}, {21, 0}, {11, 0}, {21, 0}},
       ""},
      {"motors and sonar",
       [](KvRobot& r) {
         r.enableMotors();
         r.disableMotors();
         r.enableSonar();
         r.disableSonar();
       },
       {{4, 1}, {4, 0}, {28, 1}, {28, 0}},
       ""},
  };
  // Turned on once, so each case's "Non-action" log line can be checked.
  setup.locked([&] { setup.robot.setLogMovementSent(true); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without direct motion, and the frames this produces are thrown away.
    cycle([](KvRobot& r) { r.clearDirectMotion(); });
    sentFrames();
    LogCapture capture;
    cycle(c.call);
    EXPECT_EQ(sent(kMotionCommands), c.expected);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(capture.hasLine(c.logLine));
    }
  }
}

TEST_F(RobotMotion, LimitsGoOutOnceAndAgainOnlyWhenTheyChange) {
  connect();
  cycle();
  // The first reflection sends every limit. Each deceleration goes out on the same command as its
  // acceleration, with the sign flipped.
  EXPECT_EQ(sent(kLimitCommands), (Commands{{6, kTransVelMax},
                                            {5, kTransAccel},
                                            {5, -kTransAccel},
                                            {10, kRotVelMax},
                                            {23, kRotAccel},
                                            {23, -kRotAccel}}));
  // Values that have not changed are not sent again.
  cycle();
  EXPECT_EQ(sent(kLimitCommands), Commands());

  // Only the two values that changed go out: 400 on command 6, and the rotational deceleration as
  // -50 on command 23.
  cycle([](KvRobot& r) {
    r.setTransVelMax(400);
    r.setRotDecel(50);
  });
  EXPECT_EQ(sent(kLimitCommands), (Commands{{6, 400}, {23, -50}}));

  LogCapture capture;
  cycle([](KvRobot& r) {
    r.setLogMovementSent(true);
    r.setVel(100);
    // 200.4 is rounded to 200, and only the acceleration changed.
    r.setTransAccel(200.4);
  });
  EXPECT_EQ(sent(kLimitCommands), (Commands{{5, 200}}));
  EXPECT_TRUE(capture.hasLine("Non-action trans accel of 200"));
}

TEST_F(RobotMotion, RobotThatCannotSetItsLimitsIsSentNone) {
  // Parameters that mark the limits as not settable, so no limit command is ever sent.
  connect("Section Movement control parameters\nSettableVelMaxes false\nSettableAccsDecs false\n");
  cycle([](KvRobot& r) { r.setVel(100); });
  cycle([](KvRobot& r) { r.clearDirectMotion(); });
  EXPECT_EQ(sent(kLimitCommands), Commands());
}

TEST_F(RobotMotion, DirectHeadingIsSentInTheControllersFrame) {
  connect();
  // The target heading is 90 degrees from the current pose, and moveTo with false changes the
  // robot's pose, not its motion. After this, the robot's 0 degrees is -90 in the controller's
  // frame.
  cycle([](KvRobot& r) {
    const KvPose pose = r.getPose();
    r.moveTo(KvPose(pose.getX(), pose.getY(), KvMath::addAngle(pose.getTh(), 90)), false);
  });
  sentFrames();
  LogCapture capture;
  cycle([](KvRobot& r) {
    r.setLogMovementSent(true);
    r.setHeading(0);
  });
  EXPECT_EQ(sent({12}), (Commands{{12, -90}}));
  EXPECT_TRUE(
      capture.hasLine(std::string(25, ' ') + "Non-action rot heading of 0 (encoder -90, raw -90)"));
}

TEST_F(RobotMotion, SameHeadingWithinTheRefreshIsSentOnceUnlessTheRobotIsOff) {
  connect();
  // Both headings are sent as 0, and within the refresh time the same value is not sent again.
  cycle([](KvRobot& r) { r.setHeading(0.2); });
  cycle([](KvRobot& r) { r.setHeading(0.3); });
  EXPECT_EQ(sent({12}), (Commands{{12, 0}}));
  cycle([](KvRobot& r) { r.setHeading(10); });
  // An empty reflection resends 10 because the reported heading is still off by 10 degrees.
  cycle();
  EXPECT_EQ(sent({12}), (Commands{{12, 10}, {12, 10}})) << "the robot is 10 degrees off";
}

TEST_F(RobotMotion, DirectVelocityIsRefreshedAndPulsesKeepAQuietLinkAlive) {
  connect("", kvtest::FakeRobotConfig(), true);
  const int refresh = 100;
  // The fake stamps frames on arrival, so a gap can come out a little under the robot's refresh
  // time.
  const long slack = 10;  // the fake stamps frames as they arrive
  setup.locked([&] {
    setup.robot.setStateReflectionRefreshTime(refresh);
    setup.robot.setVel(200);
  });
  setup.fake.clearFrames();
  // With the cycle running, the velocity is resent about every 100 ms. Gaps from 90 to 250 ms
  // pass.
  ASSERT_TRUE(kvtest::waitUntil([&] { return setup.fake.countCommand(11, 200) >= 5; }));
  std::vector<FakeRobotFrame> frames = setup.fake.frames();
  for (long gap : gaps(frames, 11)) {
    EXPECT_GE(gap, refresh - slack);
    EXPECT_LE(gap, refresh + 150);
  }
  EXPECT_EQ(setup.fake.countCommand(0), 0) << "a refreshed velocity needs no pulse";

  // Once reflection stops, no velocity goes out; only command 0 pulses arrive, each more than 90
  // ms after the last.
  setup.locked([&] { setup.robot.stopStateReflection(); });
  setup.fake.clearFrames();
  ASSERT_TRUE(kvtest::waitUntil([&] { return setup.fake.countCommand(0) >= 4; }));
  frames = setup.fake.frames();
  for (long gap : gaps(frames, 0)) {
    EXPECT_GT(gap, refresh - slack);
    EXPECT_LE(gap, refresh + 150);
  }
  EXPECT_EQ(setup.fake.countCommand(11), 0) << "no motion values once reflection stopped";
}

TEST_F(RobotMotion, DirectCommandYieldsToTheActionsAfterItsPrecedenceTime) {
  connect("", kvtest::FakeRobotConfig(), true);
  action.vel = 120;
  std::chrono::steady_clock::time_point set;
  setup.locked([&] {
    // The action wants 120. The direct setVel(300) takes precedence for 200 ms after it is set,
    // and then the action's velocity is sent.
    setup.robot.addAction(&action, 50);
    setup.robot.setDirectMotionPrecedenceTime(200);
    set = std::chrono::steady_clock::now();
    setup.robot.setVel(300);
  });
  ASSERT_TRUE(kvtest::waitUntil([&] { return setup.fake.countCommand(11, 120) >= 1; }));
  const std::vector<FakeRobotFrame> frames = setup.fake.frames();
  const FakeRobotFrame* direct = nullptr;
  const FakeRobotFrame* fromAction = nullptr;
  for (const FakeRobotFrame& frame : frames) {
    if (frame.command != 11) continue;
    if (frame.intArgument() == 300 && direct == nullptr) direct = &frame;
    if (frame.intArgument() == 120 && fromAction == nullptr) fromAction = &frame;
  }
  ASSERT_NE(direct, nullptr);
  ASSERT_NE(fromAction, nullptr);
  EXPECT_LT(std::chrono::duration_cast<milliseconds>(direct->time - set).count(), 200);
  // The robot's clock reads whole milliseconds: its 200 may be 199.1 real.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(fromAction->time - set).count(),
            199000);
}

TEST_F(RobotMotion, ActionsDriveTheRobotAndItStopsWhenTheyAreGone) {
  connect();
  action.vel = 300;
  action.rotVel = 20;
  // Adding the action makes the next reflection send its velocity on command 11 and its rotation
  // on command 21.
  cycle([&](KvRobot& r) { r.addAction(&action, 50); });
  EXPECT_EQ(sent({11, 21}), (Commands{{11, 300}, {21, 20}}));
  cycle([&](KvRobot& r) { r.remAction(&action); });
  EXPECT_EQ(sent({11, 21}), (Commands{{11, 0}, {21, 0}}));
  cycle();
  EXPECT_EQ(sent({11, 21}), Commands()) << "nothing changed within the refresh time";
  // The robot lets go only of the actions it still holds when it goes.
  action.setRobot(nullptr);
}

TEST_F(RobotMotion, StopHoldsTheRobotUntilDirectMotionIsCleared) {
  connect();
  action.vel = 300;
  cycle([&](KvRobot& r) { r.addAction(&action, 50); });
  EXPECT_EQ(sent({11}), (Commands{{11, 300}}));
  // stop sends 0 at once, and the following reflection sends 0 again even though the action still
  // wants 300.
  cycle([](KvRobot& r) { r.stop(); });
  cycle();
  EXPECT_EQ(sent({11}), (Commands{{11, 0}, {11, 0}}));
  setup.locked([&] { EXPECT_TRUE(setup.robot.isDirectMotion()); });
  cycle([](KvRobot& r) { r.clearDirectMotion(); });
  EXPECT_EQ(sent({11}), (Commands{{11, 300}}));
}

TEST_F(RobotMotion, MoveWithoutTheMoveCommandBrakesToTheTarget) {
  setup.fake.setSimulation(true);
  // The fake simulates motion, and the parameters say there is no move command, so the robot
  // drives and brakes with velocity commands itself.
  connect("Section General settings\nHasMoveCommand false\n", kvtest::FakeRobotConfig(), true);
  const double distance = 80;
  KvPose start;
  setup.locked([&] {
    // A long refresh time keeps out resent zeros and pulses, so the velocities can be checked one
    // by one.
    setup.robot.setStateReflectionRefreshTime(10000);  // no resent zero, no pulse
    start = setup.robot.getPose();
    setup.robot.move(distance);
  });
  ASSERT_TRUE(kvtest::waitUntil([&] { return setup.fake.countCommand(11, 0) >= 1; },
                                std::chrono::seconds(4)));
  // Waits five more cycles after the first 0 to show that no further velocity is sent once the
  // target is reached.
  const unsigned int later = setup.locked([&] { return setup.robot.getCounter(); }) + 5;
  ASSERT_TRUE(kvtest::waitUntil(
      [&] { return setup.locked([&] { return setup.robot.getCounter(); }) > later; }));

  std::vector<int> velocities;
  for (const FakeRobotFrame& frame : setup.fake.frames()) {
    if (frame.command == 11) velocities.push_back(frame.intArgument());
  }
  ASSERT_GE(velocities.size(), 3u);
  // The first velocity is sqrt(400 * 80), about 178.9, so anything from 178 to 180 passes.
  EXPECT_NEAR(velocities.front(), std::sqrt(400 * distance), 1);
  for (size_t i = 1; i + 1 < velocities.size(); ++i) {
    EXPECT_GT(velocities[i], 0);
    EXPECT_LE(velocities[i], velocities[i - 1]) << "braking, command " << i;
  }
  EXPECT_EQ(velocities.back(), 0);
  // Exactly one zero, at the end: the velocities fall and never reach 0 before the target.
  EXPECT_EQ(std::count(velocities.begin(), velocities.end(), 0), 1);
  setup.locked([&] {
    EXPECT_TRUE(setup.robot.isMoveDone());
    EXPECT_NEAR(start.findDistanceTo(setup.robot.getPose()), distance, 10);
  });
}

TEST_F(RobotMotion, LateralRobotGetsLateralCommandsButNoLateralMaximum) {
  kvtest::FakeRobotConfig config;
  config.latVelTop = 500;
  config.latAccelTop = 500;
  config.latVelMax = 300;
  config.latAccel = 200;
  config.latDecel = 250;
  // A lateral robot given its lateral top values, with a maximum of 300, acceleration 200 and
  // deceleration 250.
  connect("Section Movement control parameters\nHasLatVel true\n", config);
  const std::string notSent =
      "KvRobot::stateReflector: no command sets the maximum lateral velocity, 300 not sent";
  LogCapture capture(KvLog::Verbose);
  cycle();
  // Acceleration and deceleration go out as +200 and -250 on command 113. No command sets the
  // lateral maximum, so it is logged instead, and only once over all the cycles.
  EXPECT_EQ(sent({110, 113}), (Commands{{113, 200}, {113, -250}}));
  cycle([](KvRobot& r) { r.setLatVel(150); });
  EXPECT_EQ(sent({110}), (Commands{{110, 150}}));
  cycle([](KvRobot& r) { r.setLatVel(900); });
  // 900 is capped to the lateral maximum of 300.
  EXPECT_EQ(sent({110}), (Commands{{110, 300}}));
  cycle([](KvRobot& r) { r.stop(); });
  EXPECT_EQ(sent({110}), (Commands{{110, 0}, {110, 0}}));
  const std::vector<std::string> lines = capture.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), notSent), 1);
}

TEST_F(RobotMotion, PacketsSentTrackingLogsEachCommandAsSent) {
  connect();
  const struct Case {
    std::function<bool(KvRobot&)> call;
    std::string logLine;
    int command;
    std::string data;  // the frame's data argument, when it has one
  } cases[] = {
      {[](KvRobot& r) { return r.com(0); }, "Sent: com(0)", 0, ""},
      {[](KvRobot& r) { return r.comInt(11, -5); }, "Sent: comInt(11, -5)", 11, ""},
      {[](KvRobot& r) { return r.com2Bytes(32, 1, -2); }, "Sent: com2Bytes(32, 1, -2)", 32, ""},
      {[](KvRobot& r) { return r.comStr(99, "hi"); }, "Sent: comStr(99, 'hi')", 99,
       std::string("\x02hi\0", 4)},
      {[](KvRobot& r) { return r.comStr(99, "a\nb"); }, "Sent: comStr(99, 'a\\nb')", 99,
       std::string("\x03"
                   "a\nb\0",
                   5)},
      {[](KvRobot& r) { return r.comStrN(99, "hello", 3); }, "Sent: comStrN(99, 'hel') (size 3)",
       99, "\x03hel"},
      {[](KvRobot& r) { return r.comDataN(99, "\x01\x02", 2); },
       "Sent: comDataN(99, <data...>) (size 2)", 99, "\x01\x02"},
  };
  setup.locked([&] { setup.robot.setPacketsSentTracking(true); });
  // Clears the frames left from the handshake, so each case sees exactly one frame.
  sentFrames();  // the handshake's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logLine);
    LogCapture capture;
    EXPECT_TRUE(setup.locked([&] { return c.call(setup.robot); }));
    EXPECT_TRUE(capture.hasLine(c.logLine));
    const std::vector<FakeRobotFrame> frames = sentFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, c.command);
    EXPECT_EQ(frames[0].dataArgument(), c.data);
  }
}

// ---- Without a controller ----

TEST(RobotMotionState, AbsoluteMaximaRefuseNegativesAndLowerTheCurrentMaxima) {
  // Pointers to members let one loop test all nine limits the same way.
  struct Limit {
    const char* name;
    bool (KvRobot::*setAbsolute)(double);
    double (KvRobot::*getAbsolute)() const;
    void (KvRobot::*setCurrent)(double);
    double (KvRobot::*getCurrent)() const;
  } limits[] = {
      {"trans vel", &KvRobot::setAbsoluteMaxTransVel, &KvRobot::getAbsoluteMaxTransVel,
       &KvRobot::setTransVelMax, &KvRobot::getTransVelMax},
      {"trans accel", &KvRobot::setAbsoluteMaxTransAccel, &KvRobot::getAbsoluteMaxTransAccel,
       &KvRobot::setTransAccel, &KvRobot::getTransAccel},
      {"trans decel", &KvRobot::setAbsoluteMaxTransDecel, &KvRobot::getAbsoluteMaxTransDecel,
       &KvRobot::setTransDecel, &KvRobot::getTransDecel},
      {"rot vel", &KvRobot::setAbsoluteMaxRotVel, &KvRobot::getAbsoluteMaxRotVel,
       &KvRobot::setRotVelMax, &KvRobot::getRotVelMax},
      {"rot accel", &KvRobot::setAbsoluteMaxRotAccel, &KvRobot::getAbsoluteMaxRotAccel,
       &KvRobot::setRotAccel, &KvRobot::getRotAccel},
      {"rot decel", &KvRobot::setAbsoluteMaxRotDecel, &KvRobot::getAbsoluteMaxRotDecel,
       &KvRobot::setRotDecel, &KvRobot::getRotDecel},
      {"lat vel", &KvRobot::setAbsoluteMaxLatVel, &KvRobot::getAbsoluteMaxLatVel,
       &KvRobot::setLatVelMax, &KvRobot::getLatVelMax},
      {"lat accel", &KvRobot::setAbsoluteMaxLatAccel, &KvRobot::getAbsoluteMaxLatAccel,
       &KvRobot::setLatAccel, &KvRobot::getLatAccel},
      {"lat decel", &KvRobot::setAbsoluteMaxLatDecel, &KvRobot::getAbsoluteMaxLatDecel,
       &KvRobot::setLatDecel, &KvRobot::getLatDecel},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.name);
    LoneRobot robot;
    // The current value is set to 600 under a ceiling of 1000. A negative ceiling is refused and
    // leaves both values as they were.
    ASSERT_TRUE((robot.*limit.setAbsolute)(1000));
    (robot.*limit.setCurrent)(600);
    EXPECT_FALSE((robot.*limit.setAbsolute)(-1));
    EXPECT_DOUBLE_EQ((robot.*limit.getAbsolute)(), 1000);
    EXPECT_DOUBLE_EQ((robot.*limit.getCurrent)(), 600);
    // Lowering the ceiling to 400 lowers the current value of 600 with it, but raising it to 800
    // afterwards leaves 400.
    EXPECT_TRUE((robot.*limit.setAbsolute)(400));
    EXPECT_DOUBLE_EQ((robot.*limit.getAbsolute)(), 400);
    EXPECT_DOUBLE_EQ((robot.*limit.getCurrent)(), 400);
    EXPECT_TRUE((robot.*limit.setAbsolute)(800));
    EXPECT_DOUBLE_EQ((robot.*limit.getCurrent)(), 400) << "a higher ceiling raises nothing";
  }
}

TEST(RobotMotionState, DoneTestsAndSettings) {
  LoneRobot robot;
  robot.place(KvPose(0, 0, 0));
  EXPECT_FALSE(robot.isDirectMotion());
  EXPECT_TRUE(robot.isMoveDone()) << "no move under way";
  robot.move(100);
  EXPECT_TRUE(robot.isDirectMotion());
  EXPECT_FALSE(robot.isMoveDone()) << "0 mm of 100, default margin 40";
  EXPECT_TRUE(robot.isMoveDone(100));
  // 61 mm from where the move began, 39 short of 100, is within the default margin of 40.
  robot.place(KvPose(0, 61, 0));
  EXPECT_TRUE(robot.isMoveDone());

  EXPECT_TRUE(robot.isHeadingDone()) << "no heading under way";
  robot.setHeading(2.5);
  EXPECT_TRUE(robot.isHeadingDone()) << "within the default 3 degrees";
  // A change of 10 degrees from the pose's heading of 0 is outside the default 3 degrees but
  // inside 10.5.
  robot.setDeltaHeading(10);
  EXPECT_FALSE(robot.isHeadingDone());
  EXPECT_TRUE(robot.isHeadingDone(10.5));

  robot.clearDirectMotion();
  EXPECT_FALSE(robot.isDirectMotion());
  // Stopping state reflection counts as direct motion.
  robot.stopStateReflection();
  EXPECT_TRUE(robot.isDirectMotion());

  // Negative values are clamped to 0, for the precedence time here and for the refresh time below.
  robot.setDirectMotionPrecedenceTime(-5);
  EXPECT_EQ(robot.getDirectMotionPrecedenceTime(), 0u);
  robot.setDirectMotionPrecedenceTime(250);
  EXPECT_EQ(robot.getDirectMotionPrecedenceTime(), 250u);
  robot.setStateReflectionRefreshTime(-1);
  EXPECT_EQ(robot.getStateReflectionRefreshTime(), 0);
  EXPECT_FALSE(robot.isTryingToMove());
  robot.forceTryingToMove();
  EXPECT_TRUE(robot.isTryingToMove());
}

}  // namespace
