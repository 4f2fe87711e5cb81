/*
 * Tests the ratio drive server mode against the process-wide simulated robot. driveWorld builds
 * the following once: a commands handler, a stop mode as the default, and the ratio drive mode
 * with its control commands, its settings in the global config and callbacks that count backward
 * and unsafe drives. It also builds a locking mode, then starts the robot cycle. SetUp waits for
 * the stop mode. TearDown stops the client, clears the fake status, turns safe driving back on and
 * reactivates the stop mode, so each test starts from the same state. Network requests go through
 * drive, and direct calls into the mode take the robot lock first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerModeRatioDrive.h"
#include "KvNetworking/KvServerModeStop.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvAction.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/LumoCore.h"
#include "ParsesWhileCycling.h"
#include "RobotServer.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using kvtest::ReplyLog;
using kvtest::RobotLock;
using kvtest::RobotServer;
using kvtest::waitUntil;

// A mode that holds the lock, for the robot joystick to break.
class LockingMode : public KvServerMode {
 public:
  // The mode is built with no server.
  explicit LockingMode(RobotServer* world) : KvServerMode(world->robot(), nullptr, "locking") {}
  void activate() override {
    // It locks only when its activation succeeds. While it is active, mayAnotherModeActivate
    // reports false.
    if (baseActivate()) lockMode(false);
  }
  void deactivate() override { baseDeactivate(); }
};

// The process's simulating robot (with a sonar, as the program has) and
// server: the stop mode as default and the ratio drive mode with the robot
// joystick, its control commands and its parameters in "Teleop settings".
struct DriveWorld {
  RobotServer* world = nullptr;
  KvServerModeStop* stop = nullptr;
  KvServerModeRatioDrive* drive = nullptr;
  LockingMode* locking = nullptr;
  KvServerHandlerCommands* commands = nullptr;
  // Without a range device the limiters see an obstacle everywhere.
  KvSonarDevice sonar{24, 64, "sonar"};
  std::atomic<int> backwards{0};
  std::atomic<int> unsafe{0};
  // The callbacks run in the robot cycle while the tests read the counters, so the counters are
  // atomic.
  kvtest::LambdaFunctor countBackwards{[this] { ++backwards; }};
  kvtest::LambdaFunctor countUnsafe{[this] { ++unsafe; }};
};

DriveWorld* driveWorld() {
  static DriveWorld* made = nullptr;
  if (made != nullptr) return made;
  RobotServer* world = RobotServer::processWide();
  if (world == nullptr) return nullptr;
  // Simulation is switched on before the sonar and the modes are added.
  world->fake()->setSimulation(true);
  made = new DriveWorld;
  made->world = world;
  world->robot()->addRangeDevice(&made->sonar);
  made->commands = new KvServerHandlerCommands(&world->server);
  made->stop = new KvServerModeStop(&world->server, world->robot());
  made->stop->addAsDefaultMode();
  made->drive = new KvServerModeRatioDrive(&world->server, world->robot(), true, false, true, true,
                                           "ratioDrive", true);
  // The control commands are registered on the shared handler, so clients see them as server data
  // and their permissions decide who gets them.
  made->drive->addControlCommands(made->commands);
  made->drive->addToConfig(Lumo::getConfig(), "Teleop settings");
  made->drive->addDriveBackwardsCallback(&made->countBackwards);
  made->drive->addUnsafeDriveCallback(&made->countUnsafe);
  made->locking = new LockingMode(world);
  // The cycle starts here, so the default stop mode becomes active without a request.
  world->run();
  return made;
}

// The robot's joystick packet: buttons 1 and 2, then x, y (512 centred)
// and throttle (0..1024), each two bytes.
std::vector<unsigned char> joystickPacket(bool button1) {
  // Only the first byte varies, setting button 1 pressed or released.
  return {static_cast<unsigned char>(button1 ? 1 : 0), 0, 0, 2, 0, 2, 0, 0};
}

class ServerModeRatioDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    myDrive = driveWorld();
    ASSERT_NE(myDrive, nullptr) << "robot and server on loopback";
    myWorld = myDrive->world;
    // SetUp waits for the stop mode, whether it comes from the first cycle or from the previous
    // TearDown.
    ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myDrive->stop; }));
  }
  void TearDown() override {
    myClient.stopRunning();
    // A status left over from a test, such as a stall or fault, would otherwise change the next
    // test's status and safe driving.
    myWorld->fake()->setStatus(kvtest::FakeRobotStatus());
    // The mode calls below touch robot state, so they run under the robot lock.
    RobotLock lock(myWorld->robot());
    myDrive->drive->setSafeDriving(true, true);
    myDrive->stop->activate();
  }

  bool drive(const std::vector<double>& fields) {
    KvNetPacket packet;
    // The fields go out as doubles in the order given: translation, rotation and throttle ratios,
    // with any extra fields after them.
    for (double value : fields) packet.doubleToBuf(value);
    return myClient.requestOnce("ratioDrive", &packet);
  }
  double robotVel() {
    return myWorld->connected.locked([&] { return myWorld->robot()->getVel(); });
  }
  std::string status() {
    return myWorld->connected.locked([&] { return std::string(myDrive->drive->getStatus()); });
  }
  std::string modeText() {
    return myWorld->connected.locked([&] { return std::string(myDrive->drive->getMode()); });
  }
  // Which of the drive group's actions are on, by name.
  std::vector<std::string> activeDriveActions() {
    // The names are collected under the connected lock, in the group's order.
    return myWorld->connected.locked([&] {
      std::vector<std::string> names;
      for (KvAction* action : *myDrive->drive->getActionGroup()->getActionList())
        if (action->isActive()) names.push_back(action->getName());
      return names;
    });
  }
  KvActionRatioInput* ratioInput() {
    return static_cast<KvActionRatioInput*>(myWorld->robot()->findAction("RatioInput"));
  }

  DriveWorld* myDrive = nullptr;
  RobotServer* myWorld = nullptr;
  KvClientBase myClient;
};

TEST_F(ServerModeRatioDrive, ARequestTakesOverFromTheActiveModeAndDrivesSafely) {
  ReplyLog info;
  ASSERT_TRUE(myWorld->connectClient(&myClient, "driver"));
  ASSERT_TRUE(info.listenTo(&myClient, "getModeInfo"));
  ASSERT_TRUE(myClient.request("getModeInfo", -1));
  ASSERT_TRUE(info.waitForCount(1));
  // This one request both makes the drive mode take over and supplies the ratios that move the
  // robot.
  ASSERT_TRUE(drive({50, 0, 100}));
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myDrive->drive; }));
  EXPECT_FALSE(myDrive->stop->isActive());
  EXPECT_EQ(modeText(), "Drive");
  EXPECT_EQ(activeDriveActions(),
            (std::vector<std::string>{"RatioInput", "DeceleratingLimiterForward",
                                      "DeceleratingLimiterBackward", "TeleopMovementParameters"}));
  EXPECT_TRUE(waitUntil([&] { return robotVel() > 50; })) << "the same request's ratios drive";
  EXPECT_TRUE(waitUntil([&] { return status() == "Driving"; }));
  // The first getModeInfo reply arrived before the switch, so a second one reports the new mode.
  ASSERT_TRUE(info.waitForCount(2)) << "the switch is broadcast";
  char name[64];
  info.packets().back().bufToStr(name, sizeof(name));
  EXPECT_STREQ(name, "ratioDrive");

  // Zero translation stops the robot and sets the status to Stopped.
  ASSERT_TRUE(drive({0, 0, 100, 0}));
  EXPECT_TRUE(waitUntil([&] { return status() == "Stopped"; }));
}

TEST_F(ServerModeRatioDrive, ActivatingDrivesWithNeutralRatiosAndFullThrottle) {
  {
    RobotLock lock(myWorld->robot());
    // Activating without a request starts the ratio input at throttle 100 with no translation or
    // rotation.
    myDrive->drive->activate();
  }
  EXPECT_TRUE(waitUntil([&] {
    return myWorld->connected.locked([&] {
      return ratioInput()->getThrottleRatio() == 100 && ratioInput()->getTransRatio() == 0 &&
             ratioInput()->getRotRatio() == 0;
    });
  }));
}

TEST_F(ServerModeRatioDrive, OnlyClearlyBackwardRatiosRunTheDriveBackwardsCallbacks) {
  RobotLock lock(myWorld->robot());
  myDrive->drive->activate();
  const struct {
    double trans;
    int calls;
  } cases[] = {{-0.1, 0}, {-0.5, 1}, {-50, 1}, {20, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trans);
    const int before = myDrive->backwards;
    myDrive->drive->ratioDrive(c.trans, 0, 100);
    EXPECT_EQ(myDrive->backwards - before, c.calls);
  }
}

TEST_F(ServerModeRatioDrive, TheTimeoutStopsAMovingRobotOnce) {
  char error[256] = "";
  kvtest::TempDir dir;
  // The setting takes effect when the file is parsed, so a robot that is driving stops after half
  // a second without new requests.
  const std::string file = dir.write("teleop.p", "Section Teleop settings\nTimeout 0.5\n");
  {
    RobotLock lock(myWorld->robot());
    // Parsing changes settings the cycle reads, so it runs under the robot lock.
    ASSERT_TRUE(Lumo::getConfig()->parseFile(file.c_str(), false, false, error, sizeof(error)))
        << error;
  }
  kvtest::LogCapture log(KvLog::Normal);
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  ASSERT_TRUE(drive({50, 0, 100}));
  ASSERT_TRUE(waitUntil([&] { return robotVel() > 50; }));
  ASSERT_TRUE(waitUntil([&] { return log.contains("Stopping the robot since teleop timed out"); },
                        std::chrono::seconds(3)));
  EXPECT_TRUE(waitUntil([&] { return std::fabs(robotVel()) < 1; }));
  // On timeout the ratios are zeroed but the mode stays active.
  EXPECT_EQ(KvServerMode::getActiveMode(), myDrive->drive) << "stays active with zero ratios";
  // The timeout message appears once, not on every cycle after the timeout.
  EXPECT_EQ(log.count("teleop timed out"), 1);
}

TEST_F(ServerModeRatioDrive, OnlyAClientWithUnsafeMovementDrivesUnsafely) {
  KvClientBase driver;
  ASSERT_TRUE(myWorld->connectClient(&driver, "driver"));
  // A client without UnsafeMovement is not offered the unsafe-driving commands at all.
  EXPECT_FALSE(driver.dataExists("setSafeDrive")) << "the driver lacks UnsafeMovement";
  EXPECT_FALSE(driver.dataExists("safeRatioDrivingDisable"));

  ReplyLog safe;
  ASSERT_TRUE(myWorld->connectClient(&myClient, "operator"));
  ASSERT_TRUE(safe.listenTo(&myClient, "getSafeDrive"));
  // The operator first makes the drive mode active. The safety commands are then sent to that
  // active mode.
  ASSERT_TRUE(drive({0, 0, 100}));
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myDrive->drive; }));
  ASSERT_TRUE(myClient.requestOnce("safeRatioDrivingDisable"));
  ASSERT_TRUE(waitUntil([&] { return !myDrive->drive->getSafeDriving(); }));
  EXPECT_EQ(modeText(), "UNSAFE Drive");
  // Unsafe driving leaves only the ratio input on, turning the limiters and movement parameters
  // off. The unsafe callback runs once.
  EXPECT_EQ(activeDriveActions(), (std::vector<std::string>{"RatioInput"}));
  EXPECT_EQ(myDrive->unsafe, 1);
  ASSERT_TRUE(myClient.requestOnce("getSafeDrive"));
  ASSERT_TRUE(safe.waitForCount(1));
  EXPECT_EQ(safe.packets()[0].bufToUByte(), 0);

  KvNetPacket packet;
  for (double value : {10.0, 0.0, 100.0}) packet.doubleToBuf(value);
  // A ratio request from a client without UnsafeMovement turns safe driving back on.
  ASSERT_TRUE(driver.requestOnce("ratioDrive", &packet));
  EXPECT_TRUE(waitUntil([&] { return myDrive->drive->getSafeDriving(); }))
      << "the driver's request turns safe driving back on";
  EXPECT_EQ(modeText(), "Drive");

  KvNetPacket unsafe;
  // A zero byte in setSafeDrive turns safe driving off, just as safeRatioDrivingDisable does.
  unsafe.uByteToBuf(0);
  ASSERT_TRUE(myClient.requestOnce("setSafeDrive", &unsafe));
  EXPECT_TRUE(waitUntil([&] { return !myDrive->drive->getSafeDriving(); }));
  driver.stopRunning();
}

TEST_F(ServerModeRatioDrive, TheRobotsSafetySwitchChangesSafeDrivingOnChangeOnly) {
  kvtest::FakeRobotStatus status;
  status.faultFlags = 0x8000;
  // The robot joystick counts once the robot has sent joystick data.
  ASSERT_TRUE(myWorld->fake()->sendFrame(0xF8, joystickPacket(false)));
  // This fault status turns safe driving off.
  myWorld->fake()->setStatus(status);
  ASSERT_TRUE(waitUntil([&] { return !myDrive->drive->getSafeDriving(); }));
  {
    RobotLock lock(myWorld->robot());
    // With the same status still set, safe driving is turned back on. The test then checks for 300
    // ms that the unchanged status does not turn it off again.
    myDrive->drive->setSafeDriving(true, true);
  }
  EXPECT_FALSE(
      waitUntil([&] { return !myDrive->drive->getSafeDriving(); }, std::chrono::milliseconds(300)))
      << "an unchanged switch leaves a changed setting alone";
  // The fault is cleared here as well as in TearDown.
  myWorld->fake()->setStatus(kvtest::FakeRobotStatus());
}

TEST_F(ServerModeRatioDrive, TheRobotJoystickTakesOverEvenFromALockedMode) {
  {
    RobotLock lock(myWorld->robot());
    myDrive->locking->activate();
  }
  ASSERT_EQ(KvServerMode::getActiveMode(), myDrive->locking);
  // The locking mode holds the lock, so an ordinary request could not take over.
  ASSERT_FALSE(KvServerMode::mayAnotherModeActivate());
  kvtest::LogCapture log(KvLog::Terse);
  // A frame with button 1 pressed activates the drive mode despite the lock, logs the override and
  // releases the lock.
  ASSERT_TRUE(myWorld->fake()->sendFrame(0xF8, joystickPacket(true)));
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myDrive->drive; }));
  EXPECT_TRUE(log.contains("Robot joystick is overriding locked mode locking"));
  EXPECT_TRUE(KvServerMode::mayAnotherModeActivate());
  // Releasing the button keeps later tests from seeing it held.
  ASSERT_TRUE(myWorld->fake()->sendFrame(0xF8, joystickPacket(false)));
}

TEST_F(ServerModeRatioDrive, StatusGoesStalledBumpedStoppedAndKeepsAStatusSetThisCycle) {
  {
    RobotLock lock(myWorld->robot());
    myDrive->drive->activate();
  }
  const struct {
    int stall;
    const char* status;
  } cases[] = {{0x0001, "Stalled"}, {0x0101, "Stalled"}, {0x0002, "Bumped"}, {0, "Stopped"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    kvtest::FakeRobotStatus robotStatus;
    robotStatus.stall = c.stall;
    myWorld->fake()->setStatus(robotStatus);
    EXPECT_TRUE(waitUntil([&] { return status() == c.status; }));
  }
  RobotLock lock(myWorld->robot());
  myDrive->drive->setStatus("Robot lost");
  // A status set during a cycle survives that cycle's userTask and is replaced on the next one.
  myDrive->drive->userTask();
  EXPECT_STREQ(myDrive->drive->getStatus(), "Robot lost") << "kept for the cycle that set it";
  myDrive->drive->userTask();
  EXPECT_STREQ(myDrive->drive->getStatus(), "Stopped");
}

TEST_F(ServerModeRatioDrive, ATooShortRequestIsLoggedAndChangesNothing) {
  kvtest::LogCapture log(KvLog::Normal);
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  // A request with two fields is logged as too short and ignored. It neither takes over from the
  // stop mode nor moves the robot.
  ASSERT_TRUE(drive({80, 0}));
  ASSERT_TRUE(waitUntil([&] { return log.contains("too short (") && log.contains("ignored"); }));
  EXPECT_EQ(KvServerMode::getActiveMode(), myDrive->stop);
  EXPECT_LT(std::fabs(robotVel()), 1);
}

TEST_F(ServerModeRatioDrive, ARatioThatIsNotAFiniteNumberNeverMovesTheRobot) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  {
    kvtest::LogCapture log(KvLog::Normal);
    ASSERT_TRUE(drive({nan, 0, 100}));
    // A refused request from the stop mode leaves the stop mode active.
    ASSERT_TRUE(waitUntil([&] { return log.contains("not a finite number refused"); }));
    EXPECT_EQ(KvServerMode::getActiveMode(), myDrive->stop)
        << "a refused request takes nothing over";
  }
  const std::vector<double> requests[] = {
      {-nan, 0, 100}, {50, inf, 100}, {50, 0, -inf}, {50, 0, 100, nan}, {-inf, 0, 100}};
  for (const auto& request : requests) {
    SCOPED_TRACE(::testing::PrintToString(request));
    // Each case starts from a robot driving at 50, so the test can check that refusing a request
    // stops it.
    ASSERT_TRUE(drive({50, 0, 100}));
    ASSERT_TRUE(waitUntil([&] { return robotVel() > 50; }));
    const int backwards = myDrive->backwards;
    kvtest::LogCapture log(KvLog::Normal);
    ASSERT_TRUE(drive(request));
    ASSERT_TRUE(waitUntil([&] { return log.contains("not a finite number refused"); }));
    EXPECT_TRUE(waitUntil([&] { return std::fabs(robotVel()) < 1; }))
        << "the last finite ratios are not replayed";
    // Negative infinity and -NaN are refused before the backward check, so the backward callbacks
    // never run.
    EXPECT_EQ(myDrive->backwards, backwards);
    EXPECT_EQ(log.count("not a finite number"), 1);
  }
  RobotLock lock(myWorld->robot());
  kvtest::LogCapture log(KvLog::Normal);
  const int backwards = myDrive->backwards;
  // A direct call with a non-finite ratio is refused in the same way and logs its own message.
  myDrive->drive->ratioDrive(-inf, 0, 100);
  EXPECT_TRUE(log.contains("ratioDrive: a ratio that is not a finite number is refused"));
  EXPECT_EQ(myDrive->backwards, backwards) << "refused before it counts as driving backwards";
}

// Parses on this thread change the teleop settings while the robot drives
// in the mode: the cycle never reads a value a parse is writing (the
// timeout, the ratio input's, the limiters' and the movement parameters'),
// and the last parse's values are the ones in use after it.
TEST_F(ServerModeRatioDrive, TakesEachParsesSettingsWholeWhileDriving) {
  // Builds the text of the settings section. For example, teleop(5, 400, 200, 0) gives Timeout 5,
  // FullThrottleForwards 400, ForwardSlowSpeed 200 and TeleopTransVelMax 0.
  auto teleop = [](int timeout, int fullThrottle, int slowSpeed, int transVelMax) {
    return "Section Teleop settings\nTimeout " + std::to_string(timeout) +
           "\nFullThrottleForwards " + std::to_string(fullThrottle) + "\nForwardSlowSpeed " +
           std::to_string(slowSpeed) + "\nTeleopTransVelMax " + std::to_string(transVelMax) + "\n";
  };
  KvConfig* config = Lumo::getConfig();
  kvtest::TempDir dir;
  ASSERT_TRUE(config->parseFile(dir.write("teleop.p", teleop(5, 400, 200, 0)).c_str()));
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  ASSERT_TRUE(drive({100, 0, 100}));
  ASSERT_TRUE(waitUntil([&] { return robotVel() > 50; }));
  // Even i parses 5, 400, 200, 300 and odd i parses 6, 500, 250, 400 while the robot keeps
  // driving. At least one parse must complete.
  EXPECT_GT(kvtest::parseWhileTheCycleRuns(config, myWorld->robot(), &dir,
                                           [&](int i) {
                                             return teleop(5 + i % 2, 400 + 100 * (i % 2),
                                                           200 + 50 * (i % 2), 300 + 100 * (i % 2));
                                           }),
            0);

  // After the last parse sets the maximum to 150, the velocity must settle between 120 and 160,
  // which shows the last parse is the one in use.
  ASSERT_TRUE(config->parseFile(dir.write("teleop.p", teleop(5, 400, 200, 150)).c_str()));
  EXPECT_TRUE(waitUntil([&] {
    const double vel = robotVel();
    return vel > 120 && vel < 160;
  })) << "driving at the last parse's maximum";
  // The robot stops before the settings go back to the same timeout as the earlier Timeout test.
  ASSERT_TRUE(drive({0, 0, 100}));
  EXPECT_TRUE(config->parseFile(dir.write("teleop.p", teleop(2, 0, 200, 0)).c_str()));
}

// A mode that goes takes its settings off the configuration: a later parse
// of them reaches nothing of the mode, neither its values nor its handover.
TEST_F(ServerModeRatioDrive, AModeThatWentLeavesNoSettingsAParseWritesInto) {
  KvConfig* config = Lumo::getConfig();
  KvRobot* robot = myWorld->robot();
  KvServerModeRatioDrive* second = nullptr;
  {
    RobotLock lock(robot);
    // A second mode with no server is built under the robot lock, because building it touches the
    // robot.
    second = new KvServerModeRatioDrive(nullptr, robot, false, false, true, false, "second");
  }
  second->addToConfig(config, "Second teleop settings");
  kvtest::TempDir dir;
  const std::string file =
      dir.write("second.p", "Section Second teleop settings\nTimeout 3\nTeleopTransVelMax 100\n");
  ASSERT_TRUE(config->parseFile(file.c_str()));
  // Deleting the mode must unbind its settings, leaving each parameter as a string holder that no
  // member of the mode backs.
  delete second;

  KvConfigSection* section = config->findSection("Second teleop settings");
  ASSERT_NE(section, nullptr);
  for (const KvConfigArg& entry : *section->getParams())
    EXPECT_EQ(entry.getType(), KvConfigArg::STRING_HOLDER) << entry.getName();
  // A second parse of the same file still succeeds and now writes only into those holders.
  EXPECT_TRUE(config->parseFile(file.c_str()));
}

// A mode may go while the robot cycle runs: here the cycle is inside the
// mode's ratio input, running a slow input ahead of the mode's own callback,
// when the mode is destroyed. The cycle never reaches the mode afterwards.
TEST_F(ServerModeRatioDrive, AModeDestroyedWhileTheCycleRunsItIsNeverCalledAgain) {
  KvRobot* robot = myWorld->robot();
  std::atomic<bool> holding{false};
  // The slow callback marks when the cycle is inside the mode's ratio input, and it holds the
  // cycle there for 50 ms.
  kvtest::LambdaFunctor slow([&] {
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holding = false;
  });
  KvServerModeRatioDrive* second = nullptr;
  {
    RobotLock lock(robot);
    second = new KvServerModeRatioDrive(nullptr, robot, false, false, true, false, "second");
    for (KvAction* action : *second->getActionGroup()->getActionList())
      if (std::string(action->getName()) == "RatioInput")
        static_cast<KvActionRatioInput*>(action)->addFireCallback(10, &slow);
    // The group is activated under the robot lock, so the next cycle fires the ratio input and
    // runs the slow callback.
    second->getActionGroup()->activate();
  }
  EXPECT_TRUE(waitUntil([&] { return holding.load(); }));
  delete second;
  // Holding is false after the delete, so the delete returned only after the cycle left the slow
  // callback.
  EXPECT_FALSE(holding) << "the mode went while the cycle was inside it";
  const unsigned int cycles = myWorld->connected.locked([&] { return robot->getCounter(); });
  // The counter keeps rising by more than three cycles, so the robot cycle carries on without the
  // deleted mode.
  EXPECT_TRUE(waitUntil(
      [&] { return myWorld->connected.locked([&] { return robot->getCounter(); }) > cycles + 3; }));
}

}  // namespace
