// The GPS goto mode against the real path planner, a simulated robot in a
// room and a localization that converts latitude and longitude; commands
// come from a client over loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "KvBaseLocalizationTask.h"
#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerModeStop.h"
#include "KvPathPlanningTask.h"
#include "KvServerModeGotoLLA.h"
#include "LogCapture.h"
#include "MapFixtures.h"
#include "OtherThreadHolds.h"
#include "PlanningWorld.h"
#include "RobotServer.h"
#include "WaitUntil.h"
#include "WatchedLocks.h"

namespace kvtest {
namespace {

// Latitude and longitude in degrees become x and y at 100 mm a degree;
// negative latitudes are refused.
class StubLLALocalization : public KvBaseLocalizationTask {
 public:
  StubLLALocalization() : KvBaseLocalizationTask("stub LLA") {}
  void* runThread(void*) override { return nullptr; }
  // Records the altitude under the lock before any refusal, so failed conversions are recorded
  // too. For example, lat 25 and lon 15 give ea 2500 and no 1500, with up as the altitude given.
  bool convertLLA2RobotCoords(double lat, double lon, double alt, double& ea, double& no,
                              double& up) override {
    {
      std::lock_guard<std::mutex> lock(myMutex);
      myAltitudes.push_back(alt);
    }
    if (lat < 0) return false;
    ea = lat * 100;
    no = lon * 100;
    up = alt;
    return true;
  }
  // The altitude each conversion was given.
  std::vector<double> altitudes() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myAltitudes;
  }

 private:
  std::mutex myMutex;  // guards myAltitudes; the server thread converts
  std::vector<double> myAltitudes;
};

// One world for the process, since server modes live as long as it does.
struct GpsWorld {
  // The static is set once by make(); a nullptr from a failed make() stays, and every later test
  // fails in SetUp.
  static GpsWorld* get() {
    static GpsWorld* world = make();
    return world;
  }

  static GpsWorld* make() {
    // Steps in order: start the robot, wall the room, build the planner, parse its settings, add
    // the command handler, the goto mode and its two commands, the stop mode, run the server and
    // connect the client. Any failure returns nullptr.
    RobotServer* served = RobotServer::processWide(planningRobotConfig());
    if (served == nullptr) return nullptr;
    GpsWorld* world = new GpsWorld;
    world->served = served;
    startPlanningRobot(&served->connected);
    // The walls span 0 to 6000 by 0 to 3000 mm, so a lon of 90 (9000 mm) lies outside.
    setScanAndObjects(&world->map, {}, roomWalls(0, 0, 6000, 3000), {});
    world->task = new KvPathPlanningTask(served->robot(), nullptr, &world->map);
    const std::string settings = served->connected.dir.write(
        "planning.p", std::string("Section Path planning settings\n") + briskGoalSettings());
    if (!Lumo::getConfig()->parseFile(settings.c_str())) return nullptr;
    world->commands = new KvServerHandlerCommands(&served->server);
    world->mode =
        new KvServerModeGotoLLA(&served->server, served->robot(), &world->loc, world->task);
    world->mode->addGotoLLACommand(world->commands);
    world->mode->addTourGoalsInListCommand(world->commands);
    world->stop = new KvServerModeStop(&served->server, served->robot());
    served->run();
    if (!served->connectClient(&world->client)) return nullptr;
    // The planner's and the client's threads end before the robot and the
    // server go.
    std::atexit([] {
      GpsWorld* world = get();
      world->client.stopRunning();
      world->client.join();
      world->client.disconnect();
      world->served->connected.robot.stopRunning(false);
      world->served->connected.robot.waitForRunExit(2000);
      // The planner is deleted only after the robot's run loop has been asked to exit.
      delete world->task;
    });
    return world;
  }

  RobotServer* served = nullptr;
  WatchedMap map;
  StubLLALocalization loc;
  KvPathPlanningTask* task = nullptr;
  KvServerHandlerCommands* commands = nullptr;
  KvServerModeGotoLLA* mode = nullptr;
  KvServerModeStop* stop = nullptr;
  KvClientBase client;
};

// Every test shares the one GpsWorld, so state such as the stop mode and the captured altitudes
// carries over from test to test.
class GotoLLA : public ::testing::Test {
 protected:
  void SetUp() override {
    world = GpsWorld::get();
    ASSERT_NE(world, nullptr);
  }
  // The stop mode takes over, so the next test starts from a halt.
  void TearDown() override {
    // world stays null when SetUp's assertion failed.
    if (world == nullptr) return;
    RobotLock lock(world->served->robot());
    world->stop->activate();
  }

  void command(const char* name, const char* argument) {
    // Returns once the request is sent; the server handles it on its own thread, so tests wait on
    // the log or status.
    ASSERT_TRUE(world->client.requestOnceWithString(name, argument));
  }
  std::string status() {
    // Mode state is read under the robot lock, the same lock TearDown holds to switch modes.
    RobotLock lock(world->served->robot());
    return world->mode->getStatus();
  }
  std::string mode() {
    RobotLock lock(world->served->robot());
    return world->mode->getMode();
  }
  bool active() {
    RobotLock lock(world->served->robot());
    return world->mode->isActive();
  }
  bool statusBecomes(const std::string& text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return status() == text; }, timeout);
  }

  GpsWorld* world = nullptr;
};

TEST_F(GotoLLA, BadCoordinatesDoNothing) {
  // 400 is an out-of-range latitude; "x", a missing altitude, nan and inf are bad arguments; -5 is
  // refused by the stub's conversion.
  const struct {
    const char* argument;
    const char* logged;
  } cases[] = {
      {"400 15 0", "Bad latitude or longitude or both 400 15"},
      {"25 x 0", "Bad argument to convertLLA2RobotCoordsCallBack 25 x 0"},
      {"25 15", "Bad argument to convertLLA2RobotCoordsCallBack 25 15"},
      {"-5 15 0", "convertLLA2RobotCoords: false"},
      {"nan 15 0", "Bad argument to convertLLA2RobotCoordsCallBack nan 15 0"},
      {"25 inf 0", "Bad argument to convertLLA2RobotCoordsCallBack 25 inf 0"},
      {"25 15 -INF", "Bad argument to convertLLA2RobotCoordsCallBack 25 15 -INF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    LogCapture log;
    command("GotoGoalLLA", c.argument);
    // The line is logged by the server thread, hence the wait; the begin line is logged even for
    // refused input.
    EXPECT_TRUE(waitUntil([&] { return log.contains(c.logged); }));
    EXPECT_TRUE(log.contains("GotoLLA: Begin"));
    EXPECT_FALSE(log.contains("KvServerModeGotoLLA::activate"));
    EXPECT_FALSE(active());
  }
}

TEST_F(GotoLLA, TheAltitudeIsConvertedAsGiven) {
  const struct {
    const char* command;
    const char* argument;
    const char* logged;
  } cases[] = {{"GotoGoalLLA", "-5 15 250", "gotoLLA: LLA -5 15 250"},
               {"TourLLAGoalsList", "-5 15 -300", "tourGoalsInListCommand: LLA -5 15 -300"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    LogCapture log;
    command(c.command, c.argument);
    // -5 makes the stub refuse, but only after it records the altitude.
    ASSERT_TRUE(waitUntil([&] { return log.contains("convertLLA2RobotCoords: false"); }));
    EXPECT_TRUE(log.contains(c.logged));
  }
  const std::vector<double> altitudes = world->loc.altitudes();
  ASSERT_GE(altitudes.size(), 2u);
  // Earlier tests also convert, so only the last two recorded altitudes belong to these requests.
  EXPECT_EQ(altitudes[altitudes.size() - 2], 250);
  EXPECT_EQ(altitudes.back(), -300);
}

TEST_F(GotoLLA, GoesToTheConvertedPointAndStaysBusy) {
  LogCapture log;
  // Through the stub, 25 15 3 becomes x 2500, y 1500, altitude 3.
  command("GotoGoalLLA", "25 15 3");
  ASSERT_TRUE(waitUntil([&] { return active(); }));
  EXPECT_TRUE(log.contains("gotoLLA: LLA 25 15 3"));
  EXPECT_TRUE(log.contains("convertLLA2RobotCoords: ENU 2500 1500 3"));
  // Status shows latitude and longitude with six decimals and altitude with two.
  EXPECT_EQ(status(), "Going to LLA point 25.000000 15.000000 3.00");
  EXPECT_EQ(mode(), "Goto point");
  const KvPose goal = world->task->getCurrentGoal();
  EXPECT_NEAR(goal.getX(), 2500, 1);
  EXPECT_NEAR(goal.getY(), 1500, 1);
  ASSERT_TRUE(
      statusBecomes("Arrived at LLA point 25.000000 15.000000 3.00", std::chrono::seconds(15)));
  // A pose goal leaves the mode marking activity.
  EXPECT_TRUE(waitUntil([&] { return KvServerMode::getActiveModeActivityTimeSecSince() == 0; }));
  EXPECT_TRUE(active());
}

TEST_F(GotoLLA, UnplannableGoalFailsWithThePlannersReason) {
  command("GotoGoalLLA", "25 90 0");  // 9000 mm: outside the room
  // rfind with position 0 tests whether "Fail" is a prefix; either the planning or the travel
  // failure is accepted.
  ASSERT_TRUE(waitUntil([&] { return status().rfind("Fail", 0) == 0; }, std::chrono::seconds(10)))
      << status();
  const std::string text = status();
  EXPECT_TRUE(text == "Failed to plan to point" ||
              text.rfind("Failed to get to LLA point 25.000000 90.000000 0.00 (", 0) == 0)
      << text;
}

TEST_F(GotoLLA, TourListIsCheckedAndConvertedGoalsAreToured) {
  LogCapture log;
  // Four numbers are not whole triples, the next list holds a nan, and the third has latitude 400;
  // none of the three starts a tour.
  command("TourLLAGoalsList", "25 15 0 40");
  EXPECT_TRUE(waitUntil([&] { return log.contains("Bad argument to tourGoalsInListCommand"); }));
  command("TourLLAGoalsList", "25 15 0 35 nan 0");
  EXPECT_TRUE(waitUntil([&] { return log.count("Bad argument to tourGoalsInListCommand") == 2; }));
  command("TourLLAGoalsList", "25 15 0 400 10 0 35 15 0");
  EXPECT_TRUE(waitUntil([&] { return log.contains("Bad latitude or longitude or both 400 10"); }));
  EXPECT_FALSE(log.contains("Tour goals: touring"));

  // The second goal is refused by the conversion: the first is toured alone.
  command("TourLLAGoalsList", "35 15 0 -1 5 0");
  ASSERT_TRUE(
      waitUntil([&] { return log.contains("Tour goals: touring 1 goals from given list"); }));
  // Logged after the count, by the same request.
  EXPECT_TRUE(waitUntil([&] { return log.contains("Goals are 3500 1500, "); }));
  EXPECT_EQ(mode(), "Touring goals");
  EXPECT_TRUE(
      waitUntil([&] { return status() == "Touring to LLA point 35.000000 15.000000 0.00"; }));
  // Reaching it plans the same goal again: the tour goes on.
  auto popped = [&] {
    // Counts the lines that pop the goal; two or more means it was planned again after being
    // reached.
    int count = 0;
    for (const std::string& line : log.lines())
      count += line.find("Tour goals: popped next goal \"3500 1500\" from user's list.") !=
               std::string::npos;
    return count;
  };
  EXPECT_TRUE(waitUntil([&] { return popped() >= 2; }, std::chrono::seconds(15)));
  EXPECT_TRUE(active());
}

// The stop mode switched to while the planner waits for the map keeps
// the robot: the plan is dropped once the map is free, and the robot
// stays at rest.
TEST_F(GotoLLA, AStopWhileTheGoalWaitsForTheMapHolds) {
  // Captures log lines down to KvLog::Normal for the whole test.
  LogCapture log(KvLog::Normal);
  {
    // The map is held from another thread until this block ends, and waiting() counting a waiter
    // shows the goal is blocked on the map; stop is switched to before the hold is released.
    OtherThreadHolds<WatchedMap> loading(world->map);
    command("GotoGoalLLA", "50 15 0");
    ASSERT_TRUE(waitUntil([&] { return world->map.waiting() > 0; }));
    RobotLock lock(world->served->robot());
    world->stop->activate();
  }
  EXPECT_TRUE(waitUntil([&] { return log.contains("plan dropped"); }));
  EXPECT_FALSE(active());
  // The dropped plan leaves the planner in NOT_INITIALIZED.
  EXPECT_EQ(world->task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
  EXPECT_TRUE(waitUntil([&] {
    RobotLock lock(world->served->robot());
    return std::fabs(world->served->robot()->getVel()) < 1;
  }));
  RobotLock lock(world->served->robot());
  EXPECT_FALSE(world->task->getPathPlanAction()->isActive());
}

TEST_F(GotoLLA, EmptyTourFailsAtOnce) {
  // The only goal is refused, so no goal remains and the tour fails without moving.
  command("TourLLAGoalsList", "-1 5 0");
  EXPECT_TRUE(statusBecomes("Failed touring goals: All goals failed.", std::chrono::seconds(3)));
}

}  // namespace
}  // namespace kvtest
