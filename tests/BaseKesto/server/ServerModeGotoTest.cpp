#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kesto.h"
#include "KvActionLost.h"
#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "KvNetworking/KvServerInfoRobot.h"
#include "KvNetworking/KvServerModeRatioDrive.h"
#include "KvNetworking/KvServerModeStop.h"
#include "KvPathPlanningTask.h"
#include "KvServerModeGoto.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvArgumentBuilder.h"
#include "MapFixtures.h"
#include "NetTestPeer.h"
#include "OtherThreadHolds.h"
#include "RobotServer.h"
#include "StubLocalizationTask.h"
#include "WaitUntil.h"
#include "WatchedLocks.h"

namespace {

using kvtest::ReplyLog;
using kvtest::RobotLock;
using kvtest::RobotServer;
using kvtest::waitUntil;
using Loc = KvBaseLocalizationTask;

KvMapObject goal(const char* type, const char* name, KvPose pose) {
  return KvMapObject(type, pose, "", "ICON", name, false, KvPose(), KvPose());
}

// A simulated robot at (1000, 1500) in a 6000 x 3000 mm room whose map (a
// file) holds a dock and the goals "Nearby", "Heading", "Near" and "Far",
// in that order (the map orders its objects by position);
// the path planning task with a lost action over a stub localization; the
// goto mode, the stop mode as default, a ratio-drive mode and the robot
// information.
struct GotoWorld {
  RobotServer* world = nullptr;
  kvtest::WatchedMap map;
  kvtest::StubLocalizationTask localization;
  KvPathPlanningTask* task = nullptr;
  KvActionLost* lost = nullptr;
  KvServerModeGoto* gotoMode = nullptr;
  KvServerModeStop* stop = nullptr;
  KvServerModeRatioDrive* drive = nullptr;
  KvServerInfoRobot* info = nullptr;
  KvServerHandlerCommands* commands = nullptr;
};

GotoWorld* gotoWorld() {
  static GotoWorld* made = nullptr;
  if (made != nullptr) return made;
  kvtest::FakeRobotConfig config;
  config.transVelMax = 1000;
  config.transAccel = 800;
  config.transDecel = 800;
  config.rotVelMax = 200;
  config.rotAccel = 300;
  config.rotDecel = 300;
  RobotServer* world = RobotServer::processWide(config);
  if (world == nullptr) return nullptr;
  made = new GotoWorld;
  made->world = world;
  // The real robot's 100 ms cycle, for which the planner's windows are made.
  world->fake()->setStatusPeriod(std::chrono::milliseconds(100));
  world->robot()->setCycleTime(100);
  world->robot()->moveTo(KvPose(1000, 1500, 0), true);
  world->fake()->setSimulation(true);
  kvtest::setScanAndObjects(
      &made->map, {}, kvtest::roomWalls(0, 0, 6000, 3000),
      {goal("Goal", "Near", KvPose(2500, 1500)),
       goal("goalwithheading", "Heading", KvPose(2500, 1000, 90)),
       goal("Dock", "Dock", KvPose(1500, 1000, 45)), goal("GOAL", "Nearby", KvPose(2000, 2000)),
       goal("Goal", "Far", KvPose(5000, 1500))});
  const std::string mapFile = world->connected.dir.file("room.map");
  if (!made->map.writeFile(mapFile.c_str(), false, nullptr, 0, -1) ||
      !made->map.readFile(mapFile.c_str(), nullptr, 0, nullptr, 0))
    return nullptr;
  made->task = new KvPathPlanningTask(world->robot(), nullptr, &made->map);
  const std::string settings = world->connected.dir.write(
      "planning.p",
      "Section Path planning settings\nGoalSpeed 750\nGoalTransDecel 800\nGoalRotSpeed 100\n"
      "GoalRotAccel 300\nGoalRotDecel 300\nGoalSwitchTime 0.1\n");
  Lumo::getConfig()->parseFile(settings.c_str());
  made->lost = new KvActionLost(&made->localization, made->task, nullptr, "lost");
  made->task->getPathPlanActionGroup()->addAction(made->lost, 150);
  made->commands = new KvServerHandlerCommands(&world->server);
  made->gotoMode = new KvServerModeGoto(&world->server, world->robot(), made->task, &made->map,
                                        KvPose(1000, 1500, 0));
  made->gotoMode->addTourGoalsInListCommand(made->commands);
  made->stop = new KvServerModeStop(&world->server, world->robot());
  made->stop->addAsDefaultMode();
  // Driven by the server's commands only.
  made->drive = new KvServerModeRatioDrive(&world->server, world->robot(), false, false, false);
  made->info = new KvServerInfoRobot(&world->server, world->robot());
  world->run();
  // The planner's thread ends before the robot goes (the world's own exit
  // handler, registered before this one, runs after it).
  std::atexit([] {
    made->world->connected.robot.stopRunning(false);
    made->world->connected.robot.waitForRunExit(2000);
    delete made->task;
  });
  return made;
}

class ServerModeGoto : public ::testing::Test {
 protected:
  void SetUp() override {
    myGoto = gotoWorld();
    ASSERT_NE(myGoto, nullptr) << "robot, map and server on loopback";
    myWorld = myGoto->world;
    ASSERT_TRUE(myWorld->connectClient(&myClient, "driver"));
    ASSERT_TRUE(myStrings.listenTo(&myClient, "updateStrings"));
    ASSERT_TRUE(myClient.request("updateStrings", -1));
  }
  void TearDown() override {
    if (myGoto == nullptr) return;
    myClient.stopRunning();
    myGoto->localization.set(Loc::LOCALIZATION_SUCCESS, false, 1);
  }

  // Whether a broadcast of the mode texts carried status.
  bool statusArrives(const std::string& status,
                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil(
        [&] {
          for (KvNetPacket packet : myStrings.packets()) {
            char text[256];
            packet.bufToStr(text, sizeof(text));
            if (status == text) return true;
          }
          return false;
        },
        timeout);
  }
  std::string status() {
    return myWorld->connected.locked([&] { return std::string(myGoto->gotoMode->getStatus()); });
  }
  double robotVel() {
    return std::fabs(myWorld->connected.locked([&] { return myWorld->robot()->getVel(); }));
  }
  bool robotDrives() {
    return waitUntil([&] { return robotVel() > 100; }, std::chrono::seconds(10));
  }
  // The robot comes to rest and stays there a while.
  ::testing::AssertionResult robotStaysAtRest() {
    if (!waitUntil([&] { return robotVel() < 1; }))
      return ::testing::AssertionFailure() << "still at " << robotVel() << " mm/s";
    if (waitUntil([&] { return robotVel() >= 1; }, std::chrono::milliseconds(1500)))
      return ::testing::AssertionFailure() << "drove off at " << robotVel() << " mm/s";
    return ::testing::AssertionSuccess();
  }
  std::string goalName() {
    ReplyLog name;
    if (!name.listenTo(&myClient, "goalName") || !myClient.requestOnce("goalName") ||
        !name.waitForCount(1))
      return "(no reply)";
    char text[600];
    name.packets()[0].bufToStr(text, sizeof(text));
    return text;
  }
  void stopMode() {
    RobotLock lock(myWorld->robot());
    myGoto->stop->activate();
  }
  bool sendGoal(const char* name) {
    KvNetPacket packet;
    packet.strToBuf(name);
    return myClient.requestOnce("gotoGoal", &packet);
  }
  // Needs no map's lock in the server thread, unlike a goal by name.
  bool gotoPose(int x, int y) {
    KvNetPacket packet;
    packet.byte4ToBuf(x);
    packet.byte4ToBuf(y);
    return myClient.requestOnce("gotoPose", &packet);
  }

  GotoWorld* myGoto = nullptr;
  RobotServer* myWorld = nullptr;
  KvClientBase myClient;
  ReplyLog myStrings;
  // A device that global plans take in, held to keep a plan going; it
  // outlives the planner's list of it, as the world outlives the tests.
  static kvtest::WatchedRangeDevice myBusy;
};

kvtest::WatchedRangeDevice ServerModeGoto::myBusy{"busy"};

TEST_F(ServerModeGoto, AGoalIsReachedAndTheClientReadsIt) {
  ASSERT_TRUE(sendGoal("Near"));
  EXPECT_TRUE(statusArrives("Going to Near"));
  EXPECT_TRUE(statusArrives("Arrived at Near", std::chrono::seconds(20)));
  myWorld->connected.locked([&] { EXPECT_STREQ(myGoto->gotoMode->getMode(), "Goto goal"); });
  ReplyLog name;
  ASSERT_TRUE(name.listenTo(&myClient, "goalName"));
  ASSERT_TRUE(myClient.requestOnce("goalName"));
  ASSERT_TRUE(name.waitForCount(1));
  char text[64];
  name.packets()[0].bufToStr(text, sizeof(text));
  EXPECT_STREQ(text, "Near");
}

TEST_F(ServerModeGoto, AnUnknownGoalIsReportedAndTheRobotStaysStill) {
  kvtest::LogCapture log(KvLog::Terse);
  ASSERT_TRUE(sendGoal("Nowhere"));
  EXPECT_TRUE(statusArrives("Failed to plan to Nowhere"));
  EXPECT_TRUE(log.hasLine("Error: Could not plan a path to \"Nowhere\"."));
  EXPECT_FALSE(myGoto->task->getGoingToGoalFlag());
  EXPECT_LT(std::fabs(myWorld->connected.locked([&] { return myWorld->robot()->getVel(); })), 1);
}

TEST_F(ServerModeGoto, ARequestWithoutAGoalNameIsLoggedAndStartsNothing) {
  kvtest::LogCapture log(KvLog::Normal);
  const KvPose goalBefore = myGoto->task->getCurrentGoal();
  ASSERT_TRUE(myClient.requestOnce("gotoGoal"));
  ASSERT_TRUE(waitUntil([&] { return log.contains("without a goal name, ignored"); }));
  EXPECT_FALSE(myGoto->task->getGoingToGoalFlag());
  EXPECT_EQ(myGoto->task->getCurrentGoal(), goalBefore);
}

TEST_F(ServerModeGoto, APoseGoalTakesAHeadingOnlyWhenGivenAndAShortOneIsIgnored) {
  struct Case {
    std::vector<int32_t> fields;
    KvPose goal;
  };
  for (const Case& entry : {Case{{3000, 1000}, KvPose(3000, 1000, 0)},
                            Case{{3000, 2000, 90}, KvPose(3000, 2000, 90)}}) {
    SCOPED_TRACE(entry.fields.size());
    KvNetPacket packet;
    for (int32_t field : entry.fields) packet.byte4ToBuf(field);
    ASSERT_TRUE(myClient.requestOnce("gotoPose", &packet));
    ASSERT_TRUE(waitUntil([&] { return myGoto->task->getCurrentGoal() == entry.goal; }));
    EXPECT_EQ(status(), "Going to point");
  }
  kvtest::LogCapture log(KvLog::Normal);
  KvNetPacket shortPacket;
  shortPacket.byte4ToBuf(100);
  ASSERT_TRUE(myClient.requestOnce("gotoPose", &shortPacket));
  ASSERT_TRUE(waitUntil([&] { return log.contains("too short (4 bytes), ignored"); }));
  EXPECT_EQ(myGoto->task->getCurrentGoal(), KvPose(3000, 2000, 90)) << "the goal stays";
}

TEST_F(ServerModeGoto, ALostRobotStopsAndFailsTheGoal) {
  ASSERT_TRUE(sendGoal("Far"));
  ASSERT_TRUE(waitUntil([&] { return myGoto->task->getGoingToGoalFlag(); }));
  kvtest::LogCapture log(KvLog::Terse);
  myGoto->localization.set(Loc::LOCALIZATION_FAILED, true, 0);
  EXPECT_TRUE(statusArrives("Failed to get to Far (Robot lost)"));
  EXPECT_TRUE(log.hasLine("Localization lost (not initialized), failing"));
  EXPECT_TRUE(waitUntil([&] {
    return std::fabs(myWorld->connected.locked([&] { return myWorld->robot()->getVel(); })) < 1;
  })) << "held still while lost";
}

// The tour steps run under the robot's lock, so neither the robot cycle nor
// the planner's own goal ends move the tour on in between.
TEST_F(ServerModeGoto, ToursGoOnFromTheCurrentGoalAndWrap) {
  kvtest::LogCapture log(KvLog::Terse);
  {
    RobotLock lock(myWorld->robot());
    myGoto->gotoMode->gotoGoal("Heading");
    myGoto->gotoMode->tourGoals();
    EXPECT_STREQ(myGoto->gotoMode->getStatus(), "Touring to Near");
    EXPECT_STREQ(myGoto->gotoMode->getMode(), "Touring goals");
    myGoto->task->goalDone(KvPose());
    EXPECT_STREQ(myGoto->gotoMode->getStatus(), "Touring to Far");
    myGoto->task->goalDone(KvPose());
    EXPECT_STREQ(myGoto->gotoMode->getStatus(), "Touring to Nearby") << "wraps to the first goal";

    KvArgumentBuilder misplaced;
    misplaced.addPlain("Near, N*r");
    myGoto->gotoMode->tourGoalsInListCommand(&misplaced);
    EXPECT_TRUE(log.contains("the '*' wildcard must be the last character"));
    EXPECT_STREQ(myGoto->gotoMode->getStatus(), "Touring to Nearby") << "nothing toured";
  }

  KvNetPacket list;
  list.strToBuf("Far, Near*, Heading, Missing");
  ASSERT_TRUE(myClient.requestOnce("TourGoalsList", &list));
  ASSERT_TRUE(waitUntil([&] { return status() == "Touring to Far"; }));
  // A goal the planner ended before the lock was taken may have moved the
  // tour on already; from wherever it stands it follows the list round.
  const std::vector<std::string> round = {"Touring to Far", "Touring to Nearby", "Touring to Near",
                                          "Touring to Heading"};
  RobotLock lock(myWorld->robot());
  auto at = std::find(round.begin(), round.end(), myGoto->gotoMode->getStatus());
  ASSERT_NE(at, round.end()) << myGoto->gotoMode->getStatus();
  for (size_t step = 1; step <= round.size(); ++step) {
    myGoto->task->goalDone(KvPose());
    const size_t next = (static_cast<size_t>(at - round.begin()) + step) % round.size();
    EXPECT_EQ(myGoto->gotoMode->getStatus(), round[next]);
  }
  EXPECT_TRUE(log.contains("not adding \"Missing\" to tour list"));
}

// A goal the map does not have ends the goal in hand, whether the robot
// drives to a goal or on a tour: the robot comes to rest and stays there,
// the planner's goal is cancelled and a tour ends, and nothing but the
// refusal is reported under the refused name. The mode stays active.
TEST_F(ServerModeGoto, ARefusedGoalEndsTheGoalInHand) {
  struct Case {
    const char* what;
    std::function<void()> start;
    std::function<void()> refuse;
    const char* status;
    const char* goalName;
  } cases[] = {
      {"while driving to a goal", [&] { EXPECT_TRUE(sendGoal("Far")); },
       [&] { EXPECT_TRUE(sendGoal("Nowhere")); }, "Failed to plan to Nowhere", "Nowhere"},
      {"during a tour",
       [&] {
         RobotLock lock(myWorld->robot());
         myGoto->gotoMode->gotoGoal("Near");
         myGoto->gotoMode->tourGoals();
       },
       [&] { EXPECT_TRUE(sendGoal("Nowhere")); }, "Failed to plan to Nowhere", "Nowhere"},
      {"a tour of goals the map lacks", [&] { EXPECT_TRUE(sendGoal("Far")); },
       [&] {
         KvArgumentBuilder missing;
         missing.addPlain("Missing");
         myGoto->gotoMode->tourGoalsInListCommand(&missing);
       },
       "Failed touring goals: All goals failed.", "Far"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.start();
    ASSERT_TRUE(robotDrives());
    c.refuse();
    ASSERT_TRUE(waitUntil([&] { return status() == c.status; })) << status();
    EXPECT_TRUE(robotStaysAtRest());
    EXPECT_EQ(status(), c.status) << "another goal's end reported";
    EXPECT_EQ(myGoto->task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
    EXPECT_EQ(goalName(), c.goalName);
    myWorld->connected.locked([&] {
      EXPECT_TRUE(myGoto->gotoMode->isActive());
      EXPECT_FALSE(myGoto->gotoMode->hasOngoingTask());
    });
    stopMode();
  }
}

// A lost robot ends a tour with one failure, whatever of the goal's plan
// was still under way.
TEST_F(ServerModeGoto, ALostRobotEndsATour) {
  int failures = 0;
  kvtest::LambdaFunctor1<KvPose> failed{[&](KvPose) { ++failures; }};
  myGoto->task->addGoalFailedCB(&failed);
  {
    RobotLock lock(myWorld->robot());
    myGoto->gotoMode->tourGoals();
  }
  ASSERT_TRUE(robotDrives());
  myGoto->localization.set(Loc::LOCALIZATION_FAILED, true, 0);
  EXPECT_TRUE(statusArrives("Failed touring because robot lost"));
  EXPECT_TRUE(robotStaysAtRest());
  EXPECT_EQ(status(), "Failed touring because robot lost");
  myWorld->connected.locked([&] {
    EXPECT_FALSE(myGoto->gotoMode->hasOngoingTask());
    EXPECT_EQ(failures, 1);
  });
  EXPECT_TRUE(myGoto->task->remGoalFailedCB(&failed));
}

// A tour none of whose goals can be reached (the robot stands outside the
// map) ends after one round of failures instead of going round for ever.
TEST_F(ServerModeGoto, ATourWhoseGoalsAllFailEndsAfterOneRound) {
  int failures = 0;
  kvtest::LambdaFunctor1<KvPose> failed{[&](KvPose) { ++failures; }};
  myGoto->task->addGoalFailedCB(&failed);
  {
    RobotLock lock(myWorld->robot());
    myWorld->robot()->moveTo(KvPose(30000, 30000, 0), true);
    myGoto->gotoMode->tourGoals();
  }
  EXPECT_TRUE(waitUntil([&] { return status() == "Failed touring goals: All goals failed."; },
                        std::chrono::seconds(10)))
      << status();
  EXPECT_FALSE(waitUntil([&] { return status() != "Failed touring goals: All goals failed."; },
                         std::chrono::milliseconds(500)));
  myWorld->connected.locked([&] {
    EXPECT_EQ(failures, 4) << "one failure a goal";
    EXPECT_FALSE(myGoto->gotoMode->hasOngoingTask());
    myWorld->robot()->moveTo(KvPose(1000, 1500, 0), true);
  });
  EXPECT_TRUE(myGoto->task->remGoalFailedCB(&failed));
  stopMode();
}

// A stop during a relocalization ends the goal with it: a goal given once
// the relocalization is over is planned once, as any goal.
TEST_F(ServerModeGoto, AGoalAfterAStopDuringARelocalizationIsPlannedAsGiven) {
  ASSERT_TRUE(sendGoal("Near"));
  ASSERT_TRUE(robotDrives());
  myGoto->localization.setRelocalizing(true);
  myGoto->localization.set(Loc::LOCALIZATION_INIT_COMPUTING, false, 0);
  ASSERT_TRUE(robotStaysAtRest());
  stopMode();
  myGoto->localization.set(Loc::LOCALIZATION_SUCCESS, false, 1);
  myGoto->localization.setRelocalizing(false);
  kvtest::LogCapture log(KvLog::Normal);
  ASSERT_TRUE(sendGoal("Nearby"));
  EXPECT_TRUE(waitUntil([&] { return status() == "Arrived at Nearby"; }, std::chrono::seconds(20)))
      << status();
  EXPECT_FALSE(log.contains("Planning the goal again")) << "planned twice";
}

// While the localization computes a pose a client gave, the robot is held
// and the goal waits, whether given before or during it: it is planned
// again once the relocalization is done and reached, or failed once as
// "Robot lost" when the relocalization fails.
TEST_F(ServerModeGoto, AGoalWaitsForARelocalization) {
  struct Case {
    const char* what;
    bool goalFirst;
    bool localized;
    const char* status;
  } cases[] = {
      {"a goal under way, relocalized", true, true, "Arrived at Near"},
      {"a goal under way, lost", true, false, "Failed to get to Near (Robot lost)"},
      {"a goal given during it, relocalized", false, true, "Arrived at Near"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failures = 0;
    kvtest::LambdaFunctor1<KvPose> failed{[&](KvPose) { ++failures; }};
    myGoto->task->addGoalFailedCB(&failed);
    kvtest::LogCapture log(KvLog::Normal);
    {
      RobotLock lock(myWorld->robot());
      myWorld->robot()->moveTo(KvPose(1000, 1500, 0), true);
    }
    if (c.goalFirst) {
      ASSERT_TRUE(sendGoal("Near"));
      ASSERT_TRUE(robotDrives());
    }
    // In the localization's order: the request, then the computing.
    myGoto->localization.setRelocalizing(true);
    myGoto->localization.set(Loc::LOCALIZATION_INIT_COMPUTING, false, 0);
    if (!c.goalFirst) {
      ASSERT_TRUE(sendGoal("Near"));
    }
    EXPECT_TRUE(robotStaysAtRest());
    EXPECT_EQ(status(), "Going to Near") << "the goal waits";
    if (c.localized)
      myGoto->localization.set(Loc::LOCALIZATION_SUCCESS, false, 1);
    else
      myGoto->localization.set(Loc::LOCALIZATION_FAILED, true, 0);
    myGoto->localization.setRelocalizing(false);
    EXPECT_TRUE(waitUntil([&] { return status() == c.status; }, std::chrono::seconds(20)))
        << status();
    // From the pose given, and once more from the pose found: the group's
    // activations for the new plans are no new relocalization.
    EXPECT_EQ(log.count("PathPlanning: Planning the goal again from where the robot now is"),
              c.localized ? 2 : 1);
    myWorld->connected.locked([&] { EXPECT_EQ(failures, c.localized ? 0 : 1); });
    EXPECT_TRUE(myGoto->task->remGoalFailedCB(&failed));
    myGoto->localization.set(Loc::LOCALIZATION_SUCCESS, false, 1);
    stopMode();
  }
}

// The robot held still for a relocalization is not stuck: one that lasts
// longer than the goal's no-move time (SecsToFail, 1 s here), or one asked
// for while another holder keeps the localization idle, fails no goal; the
// goal waits and is reached once the relocalization succeeds.
TEST_F(ServerModeGoto, AGoalOutlastsALongRelocalization) {
  const std::string settings =
      myWorld->connected.dir.write("secs.p", "Section Path planning settings\nSecsToFail 1\n");
  ASSERT_TRUE(Lumo::getConfig()->parseFile(settings.c_str()));
  struct Case {
    const char* what;
    Loc::LocalizationState state;
  } cases[] = {
      {"initializing", Loc::LOCALIZATION_INIT_COMPUTING},
      {"held idle by another", Loc::LOCALIZATION_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int failures = 0;
    kvtest::LambdaFunctor1<KvPose> failed{[&](KvPose) { ++failures; }};
    myGoto->task->addGoalFailedCB(&failed);
    {
      RobotLock lock(myWorld->robot());
      myWorld->robot()->moveTo(KvPose(1000, 1500, 0), true);
    }
    ASSERT_TRUE(sendGoal("Near"));
    ASSERT_TRUE(robotDrives());
    myGoto->localization.setRelocalizing(true);
    myGoto->localization.set(c.state, false, 0);
    EXPECT_TRUE(robotStaysAtRest());
    EXPECT_FALSE(waitUntil([&] { return status() != "Going to Near"; }, std::chrono::seconds(1)))
        << status();
    myGoto->localization.set(Loc::LOCALIZATION_SUCCESS, false, 1);
    myGoto->localization.setRelocalizing(false);
    EXPECT_TRUE(waitUntil([&] { return status() == "Arrived at Near"; }, std::chrono::seconds(20)))
        << status();
    myWorld->connected.locked([&] { EXPECT_EQ(failures, 0); });
    EXPECT_TRUE(myGoto->task->remGoalFailedCB(&failed));
    stopMode();
  }
  const std::string restored =
      myWorld->connected.dir.write("secs.p", "Section Path planning settings\nSecsToFail 8\n");
  EXPECT_TRUE(Lumo::getConfig()->parseFile(restored.c_str()));
}

// A goto mode destroyed while the task it gave goals to lives is not
// called when a goal ends.
TEST_F(ServerModeGoto, ADestroyedModeHearsOfNoGoal) {
  delete new KvServerModeGoto(nullptr, myWorld->robot(), myGoto->task, &myGoto->map, KvPose());
  ASSERT_TRUE(sendGoal("Nearby"));
  EXPECT_TRUE(statusArrives("Arrived at Nearby", std::chrono::seconds(20)));
}

// A second goal given before the first is driven to is the one driven to.
TEST_F(ServerModeGoto, ASecondGoalGivenAtOnceIsTheOneDrivenTo) {
  ASSERT_TRUE(sendGoal("Far"));
  ASSERT_TRUE(sendGoal("Nearby"));
  EXPECT_TRUE(statusArrives("Arrived at Nearby", std::chrono::seconds(20)));
  EXPECT_EQ(myGoto->task->getCurrentGoal(), KvPose(2000, 2000));
}

// Another mode switched to while the planner works on a goal keeps the
// robot: the plan is dropped once the planner gets on, the planner's state
// and the log say the goal was cancelled, and the robot stays at rest.
TEST_F(ServerModeGoto, AModeSwitchedToWhileTheGoalIsPlannedKeepsTheRobot) {
  struct Case {
    const char* what;
    // Brings the planning thread into a wait; returns what holds it there.
    std::function<std::shared_ptr<void>()> hold;
    std::function<void()> switchMode;
    KvServerMode* mode;
  } cases[] = {
      {"stop while the plan waits for the map",
       [&]() -> std::shared_ptr<void> {
         auto held = std::make_shared<kvtest::OtherThreadHolds<kvtest::WatchedMap>>(myGoto->map);
         EXPECT_TRUE(gotoPose(5000, 1500));
         EXPECT_TRUE(waitUntil([&] { return myGoto->map.waiting() > 0; }));
         return held;
       },
       [&] { EXPECT_TRUE(myClient.requestOnce("stop")); }, myGoto->stop},
      {"ratio drive while the plan takes in a device",
       [&]() -> std::shared_ptr<void> {
         myGoto->task->addGlobalPlanningRangeDevice(&myBusy, KvPathPlanningTask::CURRENT);
         auto held = std::make_shared<kvtest::OtherThreadHolds<kvtest::WatchedRangeDevice>>(myBusy);
         EXPECT_TRUE(gotoPose(5000, 1500));
         EXPECT_TRUE(waitUntil([&] { return myBusy.waiting() > 0; }));
         return held;
       },
       [&] {
         RobotLock lock(myWorld->robot());
         myGoto->drive->activate();
       },
       myGoto->drive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::LogCapture log(KvLog::Normal);
    std::shared_ptr<void> held = c.hold();
    c.switchMode();
    ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == c.mode; }));
    held.reset();
    EXPECT_TRUE(waitUntil([&] { return log.contains("plan dropped"); }));
    EXPECT_TRUE(log.contains("PathPlanning: Cancelling PathPlanAction"));
    EXPECT_EQ(KvServerMode::getActiveMode(), c.mode);
    EXPECT_EQ(myGoto->task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
    char text[64];
    myGoto->task->getStatusString(text, sizeof(text));
    EXPECT_STREQ(text, "Cancelled path planning");
    EXPECT_TRUE(waitUntil([&] {
      return std::fabs(myWorld->connected.locked([&] { return myWorld->robot()->getVel(); })) < 1;
    }));
    myWorld->connected.locked([&] { EXPECT_FALSE(myGoto->task->getPathPlanAction()->isActive()); });
    myGoto->task->remGlobalPlanningRangeDevice(&myBusy, KvPathPlanningTask::CURRENT);
  }
  RobotLock lock(myWorld->robot());
  myGoto->stop->activate();
}

// A tour ends when the mode is left; given again, a goal is planned as
// always.
TEST_F(ServerModeGoto, LeavingTheModeEndsATour) {
  RobotLock lock(myWorld->robot());
  myGoto->gotoMode->tourGoals();
  ASSERT_TRUE(myGoto->gotoMode->hasOngoingTask());
  myGoto->stop->activate();
  EXPECT_FALSE(myGoto->gotoMode->hasOngoingTask());
  EXPECT_EQ(myGoto->task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
  myGoto->gotoMode->gotoGoal("Near");
  EXPECT_EQ(myGoto->task->getState(), KvPathPlanningTask::PLANNING_PATH);
  EXPECT_STREQ(myGoto->gotoMode->getStatus(), "Going to Near");
  myGoto->stop->activate();
}

TEST_F(ServerModeGoto, GoalsAreListedWhateverTheCaseOfTheirType) {
  ReplyLog goals;
  ASSERT_TRUE(goals.listenTo(&myClient, "getGoals"));
  ASSERT_TRUE(myClient.requestOnce("getGoals"));
  ASSERT_TRUE(goals.waitForCount(1));
  KvNetPacket reply = goals.packets()[0];
  std::vector<std::string> names;
  while (reply.getDataReadLength() < reply.getDataLength()) {
    char text[64];
    reply.bufToStr(text, sizeof(text));
    names.push_back(text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Nearby", "Heading", "Near", "Far"}));

  ASSERT_TRUE(myClient.requestOnce("home"));
  EXPECT_TRUE(statusArrives("Returning home"));
  EXPECT_EQ(myGoto->task->getCurrentGoal(), KvPose(1000, 1500, 0));
}

}  // namespace
