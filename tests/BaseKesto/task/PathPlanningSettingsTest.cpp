// The section "Path planning settings", the values derived from it, and the
// task's small operations, on a robot without a controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConnectedRobot.h"
#include "Kesto.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/LumoCore.h"
#include "MapFixtures.h"
#include "OtherThreadHolds.h"
#include "SettingsChecks.h"
#include "StubLocalizationTask.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace kvtest {
namespace {

const char* const Section = "Path planning settings";

const char* const ProbeSection = "Parse probe";

// A line "Probe <word>" of a parse (in ProbeSection) runs look with the word
// as the parse reads it: a view of the task midway through a parse. The
// parameter goes with the probe.
class ParseProbe {
 public:
  explicit ParseProbe(std::function<void(const std::string&)> look)
      : myLook(std::move(look)), mySet([this](KvArgumentBuilder* line) {
          myLook(line->getArgc() > 0 ? line->getArg(0) : "");
          return true;
        }) {
    Lumo::getConfig()->addParam(KvConfigArg("Probe", &mySet, nullptr, ""), ProbeSection);
  }
  ~ParseProbe() {
    std::list<KvConfigArg>* params = Lumo::getConfig()->findSection(ProbeSection)->getParams();
    params->remove_if([](const KvConfigArg& arg) { return std::string(arg.getName()) == "Probe"; });
  }
  ParseProbe(const ParseProbe&) = delete;
  ParseProbe& operator=(const ParseProbe&) = delete;

  // The lines of a file that run look with word, back in "Path planning settings" after.
  static std::string line(const char* word) {
    return std::string("Section ") + ProbeSection + "\nProbe " + word + "\nSection " + Section +
           "\n";
  }

 private:
  std::function<void(const std::string&)> myLook;
  LambdaRetFunctor1<bool, KvArgumentBuilder*> mySet;
};

class PathPlanningSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    setScanAndObjects(&map, {}, roomWalls(0, 0, 3000, 2000));
    robot.setDecels(500, 100);
    robot.setVelMaxes(1000, 100);
    robot.setCycleTime(100);
  }
  // Placeholders of lines parsed while no one had them would outlive the test.
  void TearDown() override {
    task.reset();
    KvConfigSection* section = Lumo::getConfig()->findSection(Section);
    if (section == nullptr) return;
    section->getParams()->remove_if(
        [](const KvConfigArg& arg) { return arg.getType() == KvConfigArg::STRING_HOLDER; });
  }
  void make(KvRangeDevice* laser, KvRangeDevice* sonar) {
    task.reset(new KvPathPlanningTask(&robot, laser, sonar, &map));
  }
  std::vector<std::string> keys() {
    std::vector<std::string> names;
    KvConfigSection* section = Lumo::getConfig()->findSection(Section);
    if (section == nullptr) return names;
    for (const KvConfigArg& arg : *section->getParams()) {
      if (arg.getType() == KvConfigArg::STRING_HOLDER) continue;
      names.push_back(arg.getType() == KvConfigArg::SEPARATOR ? "-" : arg.getName());
    }
    return names;
  }
  bool apply(const std::string& lines) {
    const std::string file =
        dir.write("planning.p", std::string("Section ") + Section + "\n" + lines);
    return Lumo::getConfig()->parseFile(file.c_str());
  }
  static bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  KvAction* findAction(const char* name) {
    for (KvAction* action : *task->getPathPlanActionGroup()->getActionList())
      if (std::string(action->getName()) == name) return action;
    return nullptr;
  }

  TempDir dir;
  KvMapSimple map;
  LoneRobot robot;
  KvRangeDevice sonar{10, 10, "sonar", 5000, -1, -1, 0, false};
  KvRangeDevice laser{10, 10, "laser", 5000, -1, -1, 0, false};
  std::unique_ptr<KvPathPlanningTask> task;
};

TEST_F(PathPlanningSettings, SectionHoldsTheKeysOfTheGivenDevices) {
  make(nullptr, &sonar);
  std::vector<std::string> names = keys();
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"MaxSpeed", "MaxRotSpeed", "-", "PlanRes"}));
  EXPECT_TRUE(has(names, "UseSonar"));
  EXPECT_FALSE(has(names, "UseLaser"));
  // The actions' keys follow the task's own.
  EXPECT_TRUE(has(names, "StallRecoverSpeed"));
  EXPECT_TRUE(has(names, "DrivingTransVelMax"));
  EXPECT_TRUE(has(names, "DrivingRotDecel"));
  task.reset();
  // A destroyed task leaves nothing behind to be written into.
  EXPECT_TRUE(keys().empty());
  make(&laser, nullptr);
  names = keys();
  EXPECT_TRUE(has(names, "UseLaser"));
  EXPECT_FALSE(has(names, "UseSonar"));
}

// A parse that met lines no task had a parameter for left placeholders;
// tasks that add those names later still take back everything they added.
TEST_F(PathPlanningSettings, ADestroyedTaskLeavesNothingBoundAfterPlaceholders) {
  const struct {
    const char* lines;
    KvRangeDevice* firstSonar;
  } cases[] = {
      {"MaxSpeed 600\nStallRecoverSpeed 100\nDrivingTransVelMax 300\n", nullptr},
      {"UseLaser true\nUseSonar false\n", &sonar},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    if (c.firstSonar != nullptr) make(nullptr, c.firstSonar);
    EXPECT_TRUE(apply(c.lines));
    task.reset();
    // Two tasks, one after the other, sharing the configuration.
    for (int i = 0; i < 2; ++i) {
      make(&laser, &sonar);
      task.reset();
      EXPECT_TRUE(keys().empty());
      EXPECT_TRUE(apply(c.lines));
    }
  }
}

// The robot cycle reads the actions' values under the robot's lock while a
// parse changes them; what the configuration says reaches the actions.
TEST_F(PathPlanningSettings, ActionEntriesReachTheActionsWhileTheCycleRuns) {
  make(nullptr, &sonar);
  KvAction* driving = findAction("PathPlanningDriving");
  KvAction* recover = findAction("stall recover");
  ASSERT_NE(driving, nullptr);
  ASSERT_NE(recover, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  double maxVel = 0, speed = 0;
  std::thread cycle([&] {
    while (!stop) {
      RobotLock hold(&robot);
      maxVel = driving->fire(KvActionDesired())->getMaxTransVel();
      speed = recover->getArg(2)->getDouble();
      ++cycles;
    }
  });
  ASSERT_TRUE(waitUntil([&] { return cycles > 0; }));
  for (int value : {300, 400, 500}) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(apply("DrivingTransVelMax " + std::to_string(value) + "\nStallRecoverSpeed " +
                      std::to_string(value) + "\n"));
    const int seen = cycles;
    EXPECT_TRUE(waitUntil([&] { return cycles > seen + 1; }));
  }
  stop = true;
  cycle.join();
  EXPECT_EQ(maxVel, 500);
  EXPECT_EQ(speed, 500);
  KvConfig* config = Lumo::getConfig();
  expectSettingEverywhere(config, Section, "DrivingTransVelMax", maxVel, 500);
  expectSettingEverywhere(config, Section, "StallRecoverSpeed", speed, 500);
}

// A value the program gives an action's setter stands through parses that
// do not name its entry; a parse that names it sets it.
TEST_F(PathPlanningSettings, AnActionsSetterStandsUntilAParseNamesItsEntry) {
  make(nullptr, &sonar);
  auto* driving = dynamic_cast<KvActionMovementParameters*>(findAction("PathPlanningDriving"));
  ASSERT_NE(driving, nullptr);
  const auto maxVel = [&] {
    RobotLock hold(&robot);
    return driving->fire(KvActionDesired())->getMaxTransVel();
  };
  const auto setMaxVel = [&](double value) {
    RobotLock hold(&robot);
    driving->setParameters(value);
  };
  setMaxVel(300);
  EXPECT_TRUE(apply("StallRecoverSpeed 200\nMaxSpeed 600\n"));
  EXPECT_EQ(maxVel(), 300);
  EXPECT_TRUE(apply("DrivingTransVelMax 500\n"));
  EXPECT_EQ(maxVel(), 500);
  // A parse held back by a plan, then the setter: the later one stands.
  {
    OtherThreadHolds<KvPathPlanningTask> plan(*task);
    EXPECT_TRUE(apply("DrivingTransVelMax 400\nMaxSpeed 650\n"));
    setMaxVel(350);
  }
  ASSERT_TRUE(waitUntil([&] {
    RobotLock hold(&robot);
    return task->getMaxSpeed() == 650;
  }));
  EXPECT_EQ(maxVel(), 350);
}

TEST_F(PathPlanningSettings, ValuesOutsideTheirBoundsAreRefused) {
  make(nullptr, &sonar);
  EXPECT_FALSE(apply("MarkOldPathFactor 5\n"));
  EXPECT_FALSE(apply("GoalOccupiedFailDistance 50\n"));
  EXPECT_TRUE(apply("SecsToFail 3\nCheckInsideRadius false\n"));
  EXPECT_EQ(task->getSecsToFail(), 3);
  EXPECT_EQ(task->getGoalOccupiedFailDistance(), 1000);
  EXPECT_FALSE(task->getPathPlanParams()->getCheckInsideRadius());
}

// Values that size the planner's tables or the spline's cost have upper
// bounds; the stall recovery's values need at least 1.
TEST_F(PathPlanningSettings, TableSizesAndRecoveryValuesHaveBounds) {
  make(nullptr, &sonar);
  struct Case {
    const char* line;
    bool accepted;
  } cases[] = {
      {"NforLinVelIncrements 1500000000\n", false},
      {"NforRotVelIncrements 11\n", false},
      {"SmoothWindow 2147483647\n", false},
      {"SplineDegree 2147483647\n", false},
      {"SplineDegree 24\n", false},
      {"StallRecoverSpeed 0\n", false},
      {"StallRecoverDuration 0\n", false},
      {"StallRecoverRotation 0\n", false},
      {"NforLinVelIncrements 10\nNforRotVelIncrements 10\nSmoothWindow 10\n", true},
      {"SplineDegree 10\n", true},
      {"StallRecoverSpeed 1\nStallRecoverDuration 1\nStallRecoverRotation 1\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(apply(c.line), c.accepted);
  }
  const KvPathPlanParams* params = task->getPathPlanParams();
  EXPECT_EQ(params->getNforLinVelIncrements(), 10);
  EXPECT_EQ(params->getSmoothWindow(), 10);
  EXPECT_EQ(params->getSplineDegree(), 10);
}

// The cap is what the configuration holds from then on: it is reported,
// written, logged once and kept by a later parse that raises MaxSpeed.
TEST_F(PathPlanningSettings, GoalAndAlignSpeedsAreCappedAtMaxSpeed) {
  make(nullptr, &sonar);
  LogCapture log;
  EXPECT_TRUE(apply("GoalSpeed 800\nAlignSpeed 900\n"));
  EXPECT_TRUE(apply("SecsToFail 3\n"));
  KvConfig* config = Lumo::getConfig();
  expectSettingEverywhere(config, Section, "GoalSpeed", task->getGoalSpeed(), 750);
  expectSettingEverywhere(config, Section, "AlignSpeed", task->getPathPlanParams()->getAlignSpeed(),
                          750);
  EXPECT_EQ(log.count("PathPlanning: Reseting GoalSpeed from   800 to   750"), 1);
  EXPECT_EQ(log.count("PathPlanning: Reseting AlignSpeed from   900 to   750"), 1);
  EXPECT_TRUE(apply("MaxSpeed 1000\n"));
  expectSettingEverywhere(config, Section, "GoalSpeed", task->getGoalSpeed(), 750);
  expectSettingEverywhere(config, Section, "AlignSpeed", task->getPathPlanParams()->getAlignSpeed(),
                          750);
}

// One refused value (GoalOccupiedFailDistance's minimum is 100) among good
// ones: a file's lines stop at it, a client's pairs are all applied. What
// derives from the accepted values (the planner's record, the caps at
// MaxSpeed) follows them all the same.
TEST_F(PathPlanningSettings, AChangeWithOneRefusedValueLeavesTheTaskAsTheConfigurationSays) {
  make(nullptr, &sonar);
  KvConfig* config = Lumo::getConfig();
  const KvPathPlanParams* params = task->getPathPlanParams();
  EXPECT_FALSE(
      apply("MaxSpeed 600\nPlanRes 50\nSmoothWindow 7\nGoalSpeed 2000\n"
            "GoalOccupiedFailDistance 50\nSecsToFail 3\n"));
  expectSettingEverywhere(config, Section, "MaxSpeed", task->getMaxSpeed(), 600);
  expectSettingEverywhere(config, Section, "PlanRes", params->getPlanRes(), 50);
  expectSettingEverywhere(config, Section, "SmoothWindow", params->getSmoothWindow(), 7);
  expectSettingEverywhere(config, Section, "GoalSpeed", task->getGoalSpeed(), 600);
  expectSettingEverywhere(config, Section, "GoalOccupiedFailDistance",
                          task->getGoalOccupiedFailDistance(), 1000);
  expectSettingEverywhere(config, Section, "SecsToFail", task->getSecsToFail(), 8);
  EXPECT_EQ(setConfigFromClient(
                config, {"Section", Section, "MaxSpeed", "500", "GoalOccupiedFailDistance", "50",
                         "SecsToFail", "3", "PlanRes", "60", "AlignSpeed", "900"}),
            "GoalOccupiedFailDistance value of 50 is below minimum of 100.");
  expectSettingEverywhere(config, Section, "MaxSpeed", task->getMaxSpeed(), 500);
  expectSettingEverywhere(config, Section, "GoalOccupiedFailDistance",
                          task->getGoalOccupiedFailDistance(), 1000);
  expectSettingEverywhere(config, Section, "SecsToFail", task->getSecsToFail(), 3);
  expectSettingEverywhere(config, Section, "PlanRes", params->getPlanRes(), 60);
  expectSettingEverywhere(config, Section, "GoalSpeed", task->getGoalSpeed(), 500);
  expectSettingEverywhere(config, Section, "AlignSpeed", params->getAlignSpeed(), 500);
}

TEST_F(PathPlanningSettings, ClearancesGrowWithSpeed) {
  make(nullptr, &sonar);
  // Slow 100, fast 2000; side 100 to 1000; front 100 + padding 100 to 1000.
  const struct {
    double vel, front, side;
  } cases[] = {{0, 200, 100},    {-50, 200, 100},    {100, 200, 100},
               {1050, 650, 550}, {2000, 1100, 1000}, {-3000, 1100, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vel);
    double front = 0, side = 0;
    task->computeClearances(c.vel, &front, &side);
    EXPECT_DOUBLE_EQ(front, c.front);
    EXPECT_DOUBLE_EQ(side, c.side);
    EXPECT_DOUBLE_EQ(task->getPathPlanParams()->getFrontClearance(), c.front);
  }
}

TEST_F(PathPlanningSettings, LookAheadCoversTheStoppingDistance) {
  make(nullptr, &sonar);
  EXPECT_TRUE(apply("CollisionRange 500\n"));
  // 750² / (2 x 500) + 750 x 0.1 = 637.5.
  EXPECT_DOUBLE_EQ(task->getLookAheadDistance(), 637.5);
  EXPECT_TRUE(apply("CollisionRange 2000\n"));
  EXPECT_DOUBLE_EQ(task->getLookAheadDistance(), 2000);
  robot.setDecels(0, 100);
  EXPECT_DOUBLE_EQ(task->getLookAheadDistance(), 2000);
}

TEST_F(PathPlanningSettings, NewResolutionBuildsANewPlanner) {
  make(nullptr, &sonar);
  KvPathPlan* before = task->getPathPlan();
  EXPECT_TRUE(apply("PlanRes 50\n"));
  EXPECT_NE(task->getPathPlan(), before);
  EXPECT_EQ(task->getPathPlanParams()->getPlanRes(), 50);
  EXPECT_TRUE(task->getFailedFlag());
}

TEST_F(PathPlanningSettings, StatusTextIsCutToTheBuffer) {
  make(nullptr, &sonar);
  task->setState(KvPathPlanningTask::PLANNING_PATH, "Planning a path");
  char buffer[8];
  task->getStatusString(buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "Plannin");
}

TEST_F(PathPlanningSettings, SameStateOnlyReplacesTheText) {
  make(nullptr, &sonar);
  int changes = 0;
  LambdaFunctor changed([&] { changes++; });
  task->addStateChangeCB(&changed);
  task->addStateChangeCB(nullptr);  // skipped
  task->setState(KvPathPlanningTask::FAILED_PLAN, "one");
  task->setState(KvPathPlanningTask::FAILED_PLAN, "two");
  EXPECT_EQ(changes, 1);
  char buffer[16];
  task->getStatusString(buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "two");
  task->remStateChangeCB(&changed);
}

TEST_F(PathPlanningSettings, RangeDevicesAreHeldOnceNewestFirst) {
  make(nullptr, &sonar);
  KvRangeDevice bumpers(10, 10, "bumpers", 5000, -1, -1, 0, false);
  task->addRangeDevice(&bumpers, KvPathPlanningTask::CURRENT);
  task->addRangeDevice(&bumpers, KvPathPlanningTask::CURRENT);
  task->addRangeDevice(&laser, static_cast<KvPathPlanningTask::RangeType>(7));  // ignored
  EXPECT_EQ(task->getRangeDeviceList(), (std::list<KvRangeDevice*>{&bumpers, &sonar}));
  EXPECT_TRUE(task->getCumulativeRangeDeviceList().empty());
  task->addRangeDevice(&laser, KvPathPlanningTask::BOTH);
  EXPECT_EQ(task->getCumulativeRangeDeviceList(), (std::list<KvRangeDevice*>{&laser}));
  task->remRangeDevice("bumpers", KvPathPlanningTask::CURRENT);
  task->remRangeDevice(&laser, KvPathPlanningTask::BOTH);
  EXPECT_EQ(task->getRangeDeviceList(), (std::list<KvRangeDevice*>{&sonar}));
  EXPECT_TRUE(task->getCumulativeRangeDeviceList().empty());
}

// Each goal fails before the planning thread, kept from the map, plans it.
TEST_F(PathPlanningSettings, FailedPlanKeepsTheFailedFlagAndFailedMoveSetsIt) {
  make(nullptr, &sonar);
  OtherThreadHolds<KvMapSimple> loading(map);
  task->setFailedFlag(false);
  task->pathPlanToPose(KvPose(1000, 1000), false);
  task->goalFailed(KvPose(), "Cannot find path", KvPathPlanningTask::FAILED_PLAN);
  EXPECT_FALSE(task->getFailedFlag());
  task->pathPlanToPose(KvPose(1000, 1000), false);
  task->goalFailed(KvPose(), "Failed going to goal", KvPathPlanningTask::FAILED_MOVE);
  EXPECT_TRUE(task->getFailedFlag());
}

// The action waits for its group to be activated with a path. A robot cycle
// never waits for the planning lock, which a global plan holds for as long
// as it takes: with or without a path to follow, the cycle answers at once
// with a stop.
TEST_F(PathPlanningSettings, ActionStartsInactiveAndNeverWaitsForThePlanningLock) {
  make(nullptr, &sonar);
  KvActionPlanAndMoveToGoal* action = task->getPathPlanAction();
  EXPECT_FALSE(action->isActive());
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow);
    task->setPathFollowFlag(follow);
    task->lock();
    std::atomic<bool> answered{false};
    double vel = 1, strength = 0;
    std::thread cycle([&] {
      robot.lock();
      KvActionDesired* desired = action->fire(KvActionDesired());
      vel = desired->getVel();
      strength = desired->getVelStrength();
      robot.unlock();
      answered = true;
    });
    bool inTime = waitUntil([&] { return answered.load(); }, std::chrono::seconds(1));
    task->unlock();
    cycle.join();
    EXPECT_TRUE(inTime);
    EXPECT_EQ(vel, 0);
    EXPECT_EQ(strength, KvActionDesired::MAX_STRENGTH);
  }
}

// The slow-down action follows the planner's "MaxSpeed" and "MaxRotSpeed"
// with entries of its own: a speed the planner refuses, from a file or a
// client's change, reaches no one, and the robot is never limited to it.
TEST_F(PathPlanningSettings, ASpeedThePlannerRefusesReachesNoActionThatFollowsIt) {
  make(nullptr, &sonar);
  KvConfig* config = Lumo::getConfig();
  StubLocalizationTask localization;
  localization.set(KvBaseLocalizationTask::LOCALIZATION_SUCCESS, false, 1.0);
  KvActionSlowDownWhenNotCertain slowDown(&localization);
  robot.addAction(&slowDown, 140);
  ASSERT_TRUE(apply("Section Localization settings\nSlowDownEnableFlag true\n"));
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a file", [&] { EXPECT_FALSE(apply("MaxSpeed -100\nMaxRotSpeed -20\n")); }},
      {"setConfig",
       [&] {
         EXPECT_NE(setConfigFromClient(config, {"Section", Section, "MaxSpeed", "-300"}), "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    RobotLock hold(&robot);
    const KvActionDesired* desired = slowDown.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 750);
    EXPECT_DOUBLE_EQ(desired->getMaxRotVel(), 100);
    expectSettingEverywhere(config, Section, "MaxSpeed", task->getMaxSpeed(), 750);
    expectSettingEverywhere(config, Section, "MaxRotSpeed", task->getMaxRotSpeed(), 100);
  }
  robot.remAction(&slowDown);
}

// Neither a parse, nor a client's setConfig, nor the robot's connect callback
// (which holds the robot's lock already) waits for a plan (another thread
// holding the planning lock) or keeps the robot's lock through it; what they
// bring is applied once the plan is over, and then the configuration, a file
// written from it and the task agree.
TEST_F(PathPlanningSettings, SettingsChangedDuringAPlanAreAppliedOnceThePlanEnds) {
  make(nullptr, &sonar);
  KvConfig* config = Lumo::getConfig();
  const struct {
    const char* what;
    std::function<void()> change;
    double maxSpeed;
  } cases[] = {
      {"parse", [&] { EXPECT_TRUE(apply("MaxSpeed 500\n")); }, 500},
      {"setConfig",
       [&] {
         EXPECT_EQ(setConfigFromClient(config, {"Section", Section, "MaxSpeed", "400"}), "");
       },
       400},
      {"connect",
       [&] {
         RobotLock connecting(&robot);
         EXPECT_TRUE(task->reconfigurePathPlanning());
       },
       400},
  };
  const auto maxSpeed = [&] {
    RobotLock hold(&robot);
    return task->getMaxSpeed();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double before = maxSpeed();
    OtherThreadHolds<KvPathPlanningTask> plan(*task);
    std::atomic<bool> done{false};
    std::thread changer([&] {
      c.change();
      done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(1)));
    std::atomic<bool> robotFree{false};
    std::thread cycle([&] {
      RobotLock hold(&robot);
      robotFree = true;
    });
    const bool robotWasFree = waitUntil([&] { return robotFree.load(); }, std::chrono::seconds(1));
    EXPECT_TRUE(robotWasFree);
    // Nothing is applied while the plan holds the lock (read under the
    // robot's lock, so only when it is to be had).
    if (robotWasFree) {
      EXPECT_EQ(maxSpeed(), before);
    }
    plan.release();
    changer.join();
    cycle.join();
    EXPECT_TRUE(waitUntil([&] { return maxSpeed() == c.maxSpeed; }));
    RobotLock hold(&robot);
    expectSettingEverywhere(config, Section, "MaxSpeed", task->getMaxSpeed(), c.maxSpeed);
  }
}

// The values one parse brings reach the task together once its last line is
// in, never only some of them: midway through a long parse the task still holds
// what it held before. So too when the parse runs while an earlier parse's
// values wait behind a plan, whether the plan ends midway through the parse
// or outlasts it; each parse left waiting says so in one line.
TEST_F(PathPlanningSettings, AParseReachesTheTaskWholeAfterItsLastLine) {
  make(nullptr, &sonar);
  KvConfig* config = Lumo::getConfig();
  KvAction* driving = findAction("PathPlanningDriving");
  ASSERT_NE(driving, nullptr);
  struct Values {
    double maxSpeed, drivingTransVelMax, planRes;
    int secsToFail;
  };
  const auto held = [&] {
    RobotLock hold(&robot);
    return Values{task->getMaxSpeed(), driving->fire(KvActionDesired())->getMaxTransVel(),
                  task->getPlanRes(), task->getSecsToFail()};
  };
  const char* const waiting = "PathPlanning: Settings wait for the plan in progress";
  const struct {
    const char* what;
    bool behindAPlan;
    bool planEndsMidway;
    Values parsed;
  } cases[] = {
      {"planning lock free", false, false, {400, 300, 60, 5}},
      {"behind a plan that ends midway", true, true, {450, 350, 70, 6}},
      {"behind a plan that outlasts the parse", true, false, {420, 320, 80, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log(KvLog::Normal);
    std::unique_ptr<OtherThreadHolds<KvPathPlanningTask>> plan;
    const Values before = held();
    double earlier = before.maxSpeed;
    if (c.behindAPlan) {
      plan.reset(new OtherThreadHolds<KvPathPlanningTask>(*task));
      earlier = 500;
      EXPECT_TRUE(apply("MaxSpeed 500\n"));
      EXPECT_EQ(log.count(waiting), 1);
    }
    Values midway{};
    ParseProbe probe([&](const std::string& word) {
      if (word == "end" && c.planEndsMidway) plan->release();
      if (word == "look") midway = held();
    });
    const auto line = [](const char* name, double value) {
      char text[64];
      snprintf(text, sizeof(text), "%s %g\n", name, value);
      return std::string(text);
    };
    std::string filler;
    for (int i = 0; i < 300; ++i) filler += line("SecsToFail", c.parsed.secsToFail);
    EXPECT_TRUE(apply(line("MaxSpeed", c.parsed.maxSpeed) +
                      line("DrivingTransVelMax", c.parsed.drivingTransVelMax) + filler +
                      ParseProbe::line("end") + filler + ParseProbe::line("look") +
                      line("PlanRes", c.parsed.planRes)));
    EXPECT_TRUE(midway.maxSpeed == before.maxSpeed || midway.maxSpeed == earlier)
        << midway.maxSpeed;
    EXPECT_EQ(midway.drivingTransVelMax, before.drivingTransVelMax);
    EXPECT_EQ(midway.planRes, before.planRes);
    EXPECT_EQ(midway.secsToFail, before.secsToFail);
    if (c.behindAPlan && !c.planEndsMidway) {
      EXPECT_EQ(log.count(waiting), 2);
      EXPECT_EQ(held().maxSpeed, before.maxSpeed);
    }
    plan.reset();
    EXPECT_TRUE(waitUntil([&] {
      const Values now = held();
      return now.maxSpeed == c.parsed.maxSpeed &&
             now.drivingTransVelMax == c.parsed.drivingTransVelMax &&
             now.planRes == c.parsed.planRes && now.secsToFail == c.parsed.secsToFail;
    }));
    RobotLock hold(&robot);
    expectSettingEverywhere(config, Section, "MaxSpeed", task->getMaxSpeed(), c.parsed.maxSpeed);
    expectSettingEverywhere(config, Section, "PlanRes", task->getPathPlanParams()->getPlanRes(),
                            c.parsed.planRes);
    expectSettingEverywhere(config, Section, "SecsToFail", task->getSecsToFail(),
                            c.parsed.secsToFail);
  }
}

// Settings left for the planning thread when the task goes: the thread
// stops first, nothing applies them afterwards and nothing stays bound.
TEST_F(PathPlanningSettings, SettingsPendingAtDestructionLeaveNothingBound) {
  make(nullptr, &sonar);
  {
    OtherThreadHolds<KvPathPlanningTask> plan(*task);
    EXPECT_TRUE(apply("MaxSpeed 500\nPlanRes 50\n"));
    plan.release();
    task.reset();
  }
  EXPECT_TRUE(keys().empty());
  EXPECT_TRUE(apply("MaxSpeed 400\n"));
}

}  // namespace
}  // namespace kvtest
