#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "Kesto.h"
#include "LambdaFunctor.h"
#include "MapFixtures.h"
#include "WaitUntil.h"
#include "WatchedLocks.h"

namespace kvtest {

// The robot the planner's tests drive: its limits let it reach goals in test time.
inline FakeRobotConfig planningRobotConfig() {
  FakeRobotConfig config;
  config.transVelMax = 1000;
  config.transAccel = 800;
  config.transDecel = 800;
  config.rotVelMax = 200;
  config.rotAccel = 300;
  config.rotDecel = 300;
  return config;
}

// Puts a connected robot at (1000, 1500) in the simulation, on the real
// robot's 100 ms cycle, for which the planner's windows are made.
inline void startPlanningRobot(ConnectedRobot* robot) {
  robot->fake.setStatusPeriod(std::chrono::milliseconds(100));
  robot->locked([&] { robot->robot.setCycleTime(100); });
  robot->locked([&] { robot->robot.moveTo(KvPose(1000, 1500, 0), true); });
  robot->fake.setSimulation(true);
}

// Lines of "Path planning settings" for a brisk final approach.
inline const char* briskGoalSettings() {
  return "GoalSpeed 750\nGoalTransDecel 800\nGoalRotSpeed 100\nGoalRotAccel 300\n"
         "GoalRotDecel 300\nGoalSwitchTime 0.1\n";
}

// A simulated robot in a 6000 x 3000 mm room (the fake controller moves it
// by the velocity and heading commands), a map of the room with goals, and a
// path planning task on both. Every state change is recorded with its text.
class PlanningWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    setRoom({});
    ASSERT_TRUE(world.connect(planningRobotConfig()));
    startPlanningRobot(&world);
    task.reset(new KvPathPlanningTask(&world.robot, nullptr, &map));
    ASSERT_TRUE(applySettings(briskGoalSettings()));
    recordedState = task->getState();
    task->addStateChangeCB(&stateChanged);
    task->addGoalDoneCB(&goalDone);
    task->addGoalFailedCB(&goalFailed);
    task->addGoalInterruptedCB(&goalInterrupted);
    task->addPlainGoalFinishedCB(&goalFinished);
  }

  void TearDown() override {
    world.robot.stopRunning(false);
    world.robot.waitForRunExit(2000);
    // Not made when the robot did not connect.
    if (!task) return;
    // A goal still under way changes the state while the task goes.
    task->remStateChangeCB(&stateChanged);
    task.reset();
  }

  // The room's walls plus extra lines, goals "Near" (2500, 1500), "Heading"
  // (2500, 1000, 90) and "Far" (5000, 1500) by their type, and extra objects.
  void setRoom(const std::vector<KvLineSegment>& extra,
               const std::vector<KvMapObject>& extraObjects = {}) {
    std::vector<KvLineSegment> lines = roomWalls(0, 0, 6000, 3000);
    lines.insert(lines.end(), extra.begin(), extra.end());
    std::vector<KvMapObject> objects = {goal("Goal", "Near", KvPose(2500, 1500)),
                                        goal("GoalWithHeading", "Heading", KvPose(2500, 1000, 90)),
                                        goal("Dock", "Dock", KvPose(1500, 1000, 45)),
                                        goal("Goal", "Far", KvPose(5000, 1500))};
    objects.insert(objects.end(), extraObjects.begin(), extraObjects.end());
    setScanAndObjects(&map, {}, lines, objects);
  }

  // Parses lines into "Path planning settings", as a configuration file.
  bool applySettings(const std::string& lines) {
    const std::string file =
        world.dir.write("planning.p", "Section Path planning settings\n" + lines);
    return Lumo::getConfig()->parseFile(file.c_str());
  }

  static KvMapObject goal(const char* type, const char* name, KvPose pose) {
    return KvMapObject(type, pose, "", "ICON", name, false, KvPose(), KvPose());
  }

  void record(const std::string& event) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(event);
  }
  std::vector<std::string> takeEvents() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    std::vector<std::string> taken;
    taken.swap(events);
    return taken;
  }
  std::string status() {
    char text[64];
    task->getStatusString(text, sizeof(text));
    return text;
  }
  // Until the task is in state and its state-change callbacks have recorded
  // it: the state changes before they run, so events taken on the state
  // alone may miss it.
  bool waitForState(KvPathPlanningTask::PathPlanningState state,
                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return waitUntil([&] { return task->getState() == state && recordedState == state; }, timeout);
  }
  KvPose robotPose() {
    return world.locked([&] { return world.robot.getPose(); });
  }

  ConnectedRobot world;
  WatchedMap map;
  std::mutex eventsMutex;
  std::vector<std::string> events;
  // The state the last state-change callback saw. Callbacks of two threads
  // (a goal's giver and the planning thread) read and record it one at a
  // time, so the last record is never one read before another's.
  std::mutex stateMutex;
  std::atomic<int> recordedState{-1};
  LambdaFunctor stateChanged{[this] {
    std::lock_guard<std::mutex> lock(stateMutex);
    const int state = task->getState();
    record("state " + std::to_string(state) + " " + status());
    recordedState = state;
  }};
  LambdaFunctor1<KvPose> goalDone{[this](KvPose) { record("done"); }};
  LambdaFunctor1<KvPose> goalFailed{[this](KvPose) { record("failed"); }};
  LambdaFunctor1<KvPose> goalInterrupted{[this](KvPose) { record("interrupted"); }};
  LambdaFunctor goalFinished{[this] { record("finished"); }};
  // Readings of obstacles the map does not have, as a test places them.
  KvRangeDevice obstacle{1000, 1000, "obstacle", 5000, -1, -1, 0, false};
  // A device a test lets global plans take in and holds, to keep a plan
  // being made.
  WatchedRangeDevice busy{"busy"};
  // Declared last: goes first, before what its callbacks touch.
  std::unique_ptr<KvPathPlanningTask> task;
};

}  // namespace kvtest
