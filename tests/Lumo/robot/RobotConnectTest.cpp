/*
 * Tests KvRobot's connection to a fake controller over TCP, over a pseudo-terminal serial link,
 * and by replay from a log file. The fixture points the library directory at a temporary directory
 * that contains "params/", sets a short status period and controller wait time, and registers a
 * Counter on each robot callback list. Tests then check callback counts, log lines, the commands
 * the fake received, and the limits taken from the controller and parameter files. The robot is
 * declared last, so it is destroyed before everything its cycle uses.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "FakeRobotController.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeRobotController;
using kvtest::LambdaFunctor;
using std::chrono::milliseconds;
using Names = std::vector<std::string>;

// Counts how often a callback list of the robot ran.
struct Counter {
  // Atomic because tests read it while a cycle started by runAsync may be running the callbacks.
  std::atomic<int> calls{0};
  // The lambda captures this, so the Counter must stay at its address while it is registered;
  // fixture members do.
  LambdaFunctor functor{[this] { ++calls; }};
};

// A robot, its library directory with "params/", and a fake controller.
class RobotConnect : public testing::Test {
 protected:
  void SetUp() override {
    // The library directory is set before any connection reads "params/".
    Lumo::setDirectory(myDir.path().c_str());
    // mkdir must succeed, so the directory must not exist yet.
    ASSERT_EQ(mkdir(myDir.file("params").c_str(), 0755), 0);
    fake.setStatusPeriod(milliseconds(20));
    robot.setControllerWaitTime(100);
    // Each Counter is appended at the end of its list. The counts then show how often each kind of
    // event ran.
    robot.addStabilizingCB(&stabilizing.functor, KvListPos::LAST);
    robot.addConnectCB(&connected.functor, KvListPos::LAST);
    robot.addFailedConnectCB(&failed.functor, KvListPos::LAST);
    robot.addDisconnectNormallyCB(&normally.functor, KvListPos::LAST);
    robot.addDisconnectOnErrorCB(&onError.functor, KvListPos::LAST);
    robot.addRunExitCB(&runExit.functor, KvListPos::LAST);
  }

  void identity(const std::string& name, const std::string& subType) {
    // Only name and subtype change; the fake's other configuration fields are kept.
    kvtest::FakeRobotConfig config = fake.getConfig();
    config.name = name;
    config.subType = subType;
    fake.setConfig(config);
  }

  void paramFile(const std::string& name, const std::string& text) {
    // For example, "velk" writes "params/velk.p" under the library directory.
    myDir.write("params/" + name + ".p", text);
  }

  void startTcp() {
    // The fake must listen before the client opens its port. open returns 0 on success.
    ASSERT_TRUE(fake.startTcp());
    ASSERT_EQ(tcp.open("127.0.0.1", fake.port()), 0);
    robot.setDeviceConnection(&tcp);
  }

  void startSerial() {
    ASSERT_TRUE(fake.startPseudoTerminal());
    serial.setPort(fake.terminalPath().c_str());
    // 9600 is the starting rate; the serial tests check that the robot returns to it.
    serial.setBaud(9600);
    robot.setDeviceConnection(&serial);
  }

  kvtest::TempDir myDir;
  FakeRobotController fake;
  KvTcpConnection tcp;
  KvSerialConnection serial;
  Counter stabilizing, connected, failed, normally, onError, runExit;
  // Last: its destructor stops the cycle, which uses all of the above.
  KvRobot robot{NULL, true, false, true, false};
};

TEST_F(RobotConnect, TcpHandshakeTakesModelParameterFilesAndControllerLimits) {
  // The subtype is sent as "VELK", but the robot reports and loads "velk", so velk.p is read.
  // fake.p, named after the robot, is loaded on top of it.
  identity("fake", "VELK");
  kvtest::FakeRobotConfig config = fake.getConfig();
  config.transVelTop = 1500;
  config.transAccelTop = 1200;
  config.rotVelTop = 300;
  config.rotAccelTop = 250;
  config.transVelMax = 800;
  config.transAccel = 400;
  config.transDecel = 500;
  config.rotVelMax = 120;
  config.rotAccel = 90;
  config.rotDecel = 80;
  fake.setConfig(config);
  paramFile("velk", "Section Movement control parameters\nTransVelMax 700\n");
  paramFile("fake", "Section Movement control parameters\nRotAccel 60\n");
  startTcp();

  kvtest::LogCapture log(KvLog::Normal);
  ASSERT_TRUE(robot.blockingConnect());
  for (const char* line : {"Connected to robot.", "Name: fake", "Type: Tuvsa", "Subtype: velk",
                           "Loaded robot parameters from velk.p",
                           "Loaded robot parameters from fake.p on top of velk.p robot parameters"})
    EXPECT_TRUE(log.hasLine(line)) << line;
  // Over TCP the serial wake-up text seen in the serial test must never be sent.
  EXPECT_FALSE(log.contains("WMS2"));
  EXPECT_TRUE(robot.isConnected());
  EXPECT_EQ(robot.waitForConnect(0), KvRobot::WAIT_CONNECTED);
  EXPECT_EQ(stabilizing.calls, 1);
  EXPECT_EQ(connected.calls, 1);
  EXPECT_EQ(failed.calls, 0);

  EXPECT_STREQ(robot.getRobotName(), "fake");
  EXPECT_STREQ(robot.getRobotSubType(), "velk");
  const KvRobotParams* params = robot.getRobotParams();
  ASSERT_NE(dynamic_cast<const KvRobotVelk*>(params), nullptr);
  EXPECT_GT(robot.getNumSonar(), 0);
  EXPECT_EQ(robot.getNumSonar(), params->getNumSonar());
  EXPECT_NE(robot.getSonarReading(robot.getNumSonar() - 1), nullptr);
  // When the front length is 0, half the robot length is used; for example, a length of 500 gives
  // 250.
  EXPECT_DOUBLE_EQ(robot.getRobotLengthFront(), params->getRobotLengthFront() != 0
                                                    ? params->getRobotLengthFront()
                                                    : params->getRobotLength() / 2);

  // The controller's tops are the ceilings, its values the maxima, then
  // the parameter files override.
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxTransVel(), 1500);
  // No decel top is set, so the decel ceilings equal the accel tops: 1200 for translation and 250
  // for rotation.
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxTransDecel(), 1200);
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxRotDecel(), 250);
  // velk.p's 700 replaces the controller's 800, and fake.p's RotAccel 60 replaces 90. The other
  // limits keep the controller's values.
  EXPECT_DOUBLE_EQ(robot.getTransVelMax(), 700);
  EXPECT_DOUBLE_EQ(robot.getTransAccel(), 400);
  EXPECT_DOUBLE_EQ(robot.getTransDecel(), 500);
  EXPECT_DOUBLE_EQ(robot.getRotVelMax(), 120);
  EXPECT_DOUBLE_EQ(robot.getRotAccel(), 60);
  EXPECT_DOUBLE_EQ(robot.getRotDecel(), 80);

  EXPECT_TRUE(fake.isOpen());
  EXPECT_EQ(fake.countCommand(1, 1), 1) << "opened once";
  EXPECT_GE(fake.countCommand(18, 1), 1) << "CONFIG asked for";
}

TEST_F(RobotConnect, ChainedCycleFollowsStatusPacketsAndDisconnectClosesTheController) {
  fake.setStatusPeriod(milliseconds(10));
  startTcp();
  ASSERT_TRUE(robot.blockingConnect());
  robot.setCycleTime(150);
  robot.runAsync(true);

  // 10 ms status packets against a 150 ms cycle: chained, ten cycles take
  // well under the 1500 ms they would take timed.
  unsigned int counter = robot.getCounter();
  KvTime start;
  // With 10 ms status packets, ten chained cycles take about 100 ms, well below the 1500 ms of ten
  // 150 ms timed cycles.
  ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getCounter() >= counter + 10; }));
  EXPECT_LT(start.mSecSince(), 1000);

  robot.setCycleChained(false);
  // Waiting two more cycles lets the switch to timed mode take effect before measuring.
  ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getCounter() >= counter + 12; }));
  counter = robot.getCounter();
  start.setToNow();
  ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getCounter() >= counter + 3; }));
  // Three cycles from an arbitrary start span at least two full 150 ms periods, 300 ms; 280 leaves
  // 20 ms of slack.
  EXPECT_GE(start.mSecSince(), 280) << "timed: one cycle per 150 ms";

  EXPECT_TRUE(robot.disconnect());
  EXPECT_FALSE(robot.isConnected());
  EXPECT_EQ(normally.calls, 1);
  EXPECT_EQ(onError.calls, 0);
  EXPECT_TRUE(kvtest::waitUntil([&] { return !fake.isOpen(); }));
  EXPECT_EQ(fake.countCommand(2, 1), 1);
  EXPECT_TRUE(kvtest::waitUntil([&] { return runExit.calls == 1; }))
      << "the cycle ends with the connection";
  // A second disconnect returns true but runs no callbacks.
  EXPECT_TRUE(robot.disconnect()) << "not connected: nothing to do";
  EXPECT_EQ(normally.calls, 1);
}

TEST_F(RobotConnect, DisconnectFromAnotherThreadNeverClosesUnderTheCycleRead) {
  // Status packets as fast as the fake sends them, drained for up to half
  // of a long cycle: the cycle is inside a read whenever the close comes.
  fake.setStatusPeriod(milliseconds(1));
  startTcp();
  ASSERT_TRUE(robot.blockingConnect());
  robot.setCycleTime(100);
  // With a wait time of 0, the cycle drains packets without waiting, so the close from this thread
  // lands during a read.
  robot.setControllerWaitTime(0);
  robot.runAsync(true);
  ASSERT_TRUE(kvtest::waitUntil([&] { return robot.getCounter() >= 2; }));

  kvtest::LogCapture log(KvLog::Terse);
  EXPECT_TRUE(robot.disconnect());
  EXPECT_TRUE(kvtest::waitUntil([&] { return runExit.calls == 1; }));
  EXPECT_EQ(tcp.getStatus(), KvDeviceConnection::CLOSED);
  EXPECT_EQ(onError.calls, 0);
  // The check looks for the socket's log line about a read after the close.
  EXPECT_FALSE(log.contains("called after socket closed")) << "a read after the close";
  EXPECT_TRUE(kvtest::waitUntil([&] { return !fake.isOpen(); }));
}

TEST_F(RobotConnect, LostConnectionRunsErrorCallbacksOnceAndEndsTheCycle) {
  startTcp();
  ASSERT_TRUE(robot.blockingConnect());
  // Dropped twice from the cycle, as the packet handling does.
  LambdaFunctor dropTwice([this] {
    // Dropping twice in one task must still run the error callbacks and log the loss only once.
    robot.dropConnection();
    robot.dropConnection();
  });
  kvtest::LogCapture log(KvLog::Terse);
  robot.addUserTask("drop", 10, &dropTwice, NULL);
  robot.runAsync(true);
  EXPECT_TRUE(kvtest::waitUntil([&] { return runExit.calls == 1; }));
  EXPECT_EQ(onError.calls, 1);
  EXPECT_EQ(normally.calls, 0);
  Names lost;
  for (const std::string& line : log.lines())
    if (line == "Lost connection to the robot because of error.") lost.push_back(line);
  EXPECT_EQ(lost.size(), 1u);
  EXPECT_EQ(tcp.getStatus(), KvDeviceConnection::CLOSED);
  // dropTwice lives on the stack while the fixture's robot lives longer, so the task must be
  // removed before the test returns.
  robot.remUserTask(&dropTwice);
}

TEST_F(RobotConnect, AsyncConnectIsSteppedByTheRunningCycle) {
  startTcp();
  // asyncConnect needs a running cycle to step it; without one it returns false.
  EXPECT_FALSE(robot.asyncConnect()) << "the cycle is not running";
  robot.runAsync(false);
  ASSERT_TRUE(robot.asyncConnect());
  EXPECT_EQ(robot.waitForConnect(5000), KvRobot::WAIT_CONNECTED);
  EXPECT_EQ(connected.calls, 1);
  EXPECT_FALSE(robot.asyncConnect()) << "already connected";

  // Stopping the cycle disconnects normally, so the normal-disconnect callbacks run once.
  robot.stopRunning(true);
  EXPECT_EQ(normally.calls, 1);
  EXPECT_TRUE(kvtest::waitUntil([&] { return !fake.isOpen(); }));
}

TEST_F(RobotConnect, SerialHandshakeWakesTheControllerAndSwitchesBaud) {
  kvtest::FakeRobotConfig config = fake.getConfig();
  config.resetBaud = 2;
  fake.setConfig(config);
  // The parameter file takes the fake's own subtype, so the robot loads it and switches to 57600
  // after connecting.
  paramFile(config.subType, "Section General settings\nSwitchToBaudRate 57600\n");
  startSerial();

  ASSERT_TRUE(robot.blockingConnect());
  // The wake-up text must reach the fake over serial, unlike over TCP.
  EXPECT_NE(fake.receivedBytes().find("WMS2\r"), std::string::npos);
  EXPECT_EQ(fake.countCommand(50, 3), 1) << "57600 is index 3";
  EXPECT_EQ(serial.getBaud(), 57600);

  EXPECT_TRUE(robot.disconnect());
  // Disconnecting restores the rate the port was opened at.
  EXPECT_EQ(serial.getBaud(), 9600) << "back at the rate it started with";
}

TEST_F(RobotConnect, SilentSerialControllerFailsWithItsLogLines) {
  fake.setSilent(true);
  startSerial();
  robot.setControllerWaitTime(40);

  kvtest::LogCapture log(KvLog::Normal);
  EXPECT_FALSE(robot.blockingConnect());
  const std::string dislodge = " Robot may be connected but not open, trying to dislodge.";
  // Only lines found in this list are collected, and they must appear in exactly this order and
  // number; other log lines are ignored.
  const Names expected = {"Syncing 0",
                          "No packet.",
                          "Syncing 0",
                          "No packet.",
                          "Trying to close possible old connection",
                          "Syncing 0",
                          "No packet.",
                          "Syncing 0",
                          "No packet.",
                          dislodge,
                          "Syncing 0",
                          "No packet.",
                          dislodge,
                          "Syncing 0",
                          "No packet.",
                          "Could not connect, no robot responding.",
                          "Failed to connect to robot."};
  Names seen;
  for (const std::string& line : log.lines())
    if (std::find(expected.begin(), expected.end(), line) != expected.end()) seen.push_back(line);
  EXPECT_EQ(seen, expected);

  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(connected.calls, 0);
  EXPECT_NE(serial.getStatus(), KvDeviceConnection::OPEN);
  EXPECT_EQ(serial.getBaud(), 9600) << "restored after the sweep";
  // The fake must see five command-2 frames over the sweep, and command 1 twice.
  EXPECT_TRUE(kvtest::waitUntil([&] { return fake.countCommand(2, 1) == 5; }))
      << "one close per swept rate";
  EXPECT_EQ(fake.countCommand(1, 1), 2) << "two dislodging opens";
}

TEST_F(RobotConnect, WithoutConfigPacketLimitsComeFromTheParameters) {
  identity("fake", "velk");
  // The fake never answers with a config packet, so the ceilings come from KvRobotVelk defaults
  // and fixed values.
  fake.setAnswerConfig(false);
  startTcp();

  kvtest::LogCapture log(KvLog::Normal);
  ASSERT_TRUE(robot.blockingConnect());
  EXPECT_TRUE(log.hasLine("Using default parameters for a velk robot"));
  EXPECT_GE(fake.countCommand(18, 1), 1);
  KvRobotVelk velk;
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxTransVel(), velk.getAbsoluteMaxVelocity());
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxRotVel(), velk.getAbsoluteMaxRotVelocity());
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxLatVel(), velk.getAbsoluteMaxLatVelocity());
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxTransAccel(), 1000);
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxTransDecel(), 1000);
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxRotAccel(), 100);
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxRotDecel(), 100);
  EXPECT_DOUBLE_EQ(robot.getAbsoluteMaxLatAccel(), 1000);
  // A TransVelMax of 1 or less in the parameters falls back to the absolute maximum; for example,
  // 0 gives getAbsoluteMaxVelocity().
  EXPECT_DOUBLE_EQ(robot.getTransVelMax(), velk.getTransVelMax() > 1
                                               ? velk.getTransVelMax()
                                               : velk.getAbsoluteMaxVelocity());
}

TEST_F(RobotConnect, ModelAndParameterFilesDecideWhetherTheRobotConnects) {
  struct Case {
    const char* name;
    const char* subType;
    bool connectWithNoParams;
    bool connects;
    const char* line;
  };
  // Each case lists the controller's name and subtype, whether to connect without parameters, the
  // expected result, and one expected log line.
  const Case cases[] = {
      {"fake", "mystery", false, false,
       "Error: Have no parameters for this robot, bad configuration or out of date Lumo"},
      {"fake", "mystery", true, true,
       "Error: Have no parameters for this robot, bad configuration or out of date Lumo"},
      {"../outside", "velk", false, true,
       "KvRobot::madeConnection: Skipping parameter file of '../outside': not a plain file name"},
      {".hidden", "velk", false, true,
       "KvRobot::madeConnection: Skipping parameter file of '.hidden': not a plain file name"},
  };
  // outside.p sits one directory above "params/". "../outside" would reach it if the name were
  // used as a path, and the test checks that it never does.
  myDir.write("outside.p", "Section Movement control parameters\nTransVelMax 123\n");
  ASSERT_TRUE(fake.startTcp());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.subType);
    identity(c.name, c.subType);
    // Each case gets a fresh connection and robot, so no state carries over between cases.
    KvTcpConnection conn;
    ASSERT_EQ(conn.open("127.0.0.1", fake.port()), 0);
    KvRobot r(NULL, true, false, true, false);
    r.setControllerWaitTime(20);
    r.setCycleTime(20);
    r.setConnectWithNoParams(c.connectWithNoParams);
    r.setDeviceConnection(&conn);
    // Frames are cleared first, so waitForCommand sees only this case's commands.
    fake.clearFrames();

    kvtest::LogCapture log(KvLog::Normal);
    EXPECT_EQ(r.blockingConnect(), c.connects);
    EXPECT_TRUE(log.hasLine(c.line));
    EXPECT_FALSE(log.contains("outside.p")) << "never read through a controller's name";
    if (!c.connects) {
      EXPECT_TRUE(log.hasLine("Failed to connect to robot."));
      EXPECT_TRUE(fake.waitForCommand(2, 1, milliseconds(1000))) << "closed again";
    } else if (c.connectWithNoParams) {
      // Connecting with no parameters falls back to KvRobotGeneric.
      EXPECT_NE(dynamic_cast<const KvRobotGeneric*>(r.getRobotParams()), nullptr);
    }
    r.disconnect();
    // The next case opens a new link, so this one must be fully closed on the fake's side first.
    ASSERT_TRUE(kvtest::waitUntil([&] { return !fake.isOpen() && !fake.hasLink(); }));
  }
}

}  // namespace

namespace {

TEST(RobotReplay, ConnectsInOneStepAtTheRecordedPose) {
  kvtest::TempDir dir;
  KvLogFileConnection logFile;
  // The log holds two header lines and a pose of x 1000, y -500, th 90.
  ASSERT_EQ(0, logFile.open(dir.write("robot.log",
                                      "// Velmo log file\n// Robot position\n"
                                      "1000 -500 90\n")
                                .c_str()));
  KvRobot robot(NULL, true, false, true, false);
  robot.setDeviceConnection(&logFile);
  robot.setControllerWaitTime(0);
  kvtest::LogCapture log(KvLog::Normal);
  EXPECT_TRUE(robot.blockingConnect());
  EXPECT_TRUE(robot.isConnected());
  // Replay connects in one step, without the syncing the serial and TCP handshakes log.
  EXPECT_FALSE(log.contains("Syncing"));
  EXPECT_STREQ(robot.getRobotSubType(), "tuvsa");
  EXPECT_NE(dynamic_cast<const KvRobotTuvsa*>(robot.getRobotParams()), nullptr);
  // A replayed robot runs a timed cycle rather than a chained one.
  EXPECT_FALSE(robot.isCycleChained());
  EXPECT_DOUBLE_EQ(robot.getX(), 1000);
  EXPECT_DOUBLE_EQ(robot.getY(), -500);
  EXPECT_DOUBLE_EQ(robot.getTh(), 90);
}

}  // namespace
