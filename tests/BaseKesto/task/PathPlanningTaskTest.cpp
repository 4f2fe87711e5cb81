// The path planning task against a simulated robot: goals through their
// states, texts and callbacks, reaching and failing, and the bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "LogCapture.h"
#include "OtherThreadHolds.h"
#include "PlanningWorld.h"
#include "PoseChecks.h"
#include "SettingsChecks.h"

namespace kvtest {
namespace {

class PathPlanningTask : public PlanningWorld {
 protected:
  // Waits for the goal's last callback: the state is set before the
  // callbacks run, in the thread that ended the goal.
  bool waitForFinished() {
    bool finished = false;
    return waitUntil([&] {
      for (const std::string& e : takeEvents()) finished = finished || e == "finished";
      return finished;
    });
  }

  // The path followed ends at goal, and the robot drives off on it.
  void expectDrivenTo(KvPose goal) {
    std::list<KvPose> path;
    ASSERT_TRUE(waitUntil([&] {
      path = task->getCurrentPath(robotPose());
      return !path.empty();
    }));
    EXPECT_LT(path.back().findDistanceTo(goal), task->getPlanRes());
    EXPECT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 50; }));
  }

  // A wall the map does not have, across the room at x, seen by the test's
  // device while the robot cycle may be reading it.
  void raiseWall(double x) {
    obstacle.lockDevice();
    for (double y = 0; y <= 3000; y += 50) obstacle.addReading(x, y);
    obstacle.unlockDevice();
  }

  // Drives towards a far goal and raises a wall just beyond the robot's
  // front clearance once it is fast; returns the wall's x.
  double driveIntoSuddenWall() {
    // No speed-dependent padding: the room left is the obstacle distance.
    EXPECT_TRUE(applySettings("FrontPaddingAtSlowSpeed 0\nFrontPaddingAtFastSpeed 0\n"));
    task->addRangeDevice(&obstacle, KvPathPlanningTask::CURRENT);
    world.fake.clearFrames();
    EXPECT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    EXPECT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 500; }));
    double wallX =
        robotPose().getX() + world.robot.getRobotLength() / 2 + task->getFrontClearance() + 20;
    raiseWall(wallX);
    return wallX;
  }

  // The goal given is planned for and followed on a path that starts at
  // start (within the plan's resolution).
  void expectPathFrom(KvPose start) {
    ASSERT_TRUE(waitUntil([&] { return task->getState() != KvPathPlanningTask::PLANNING_PATH; },
                          std::chrono::seconds(15)));
    ASSERT_EQ(task->getState(), KvPathPlanningTask::MOVING_TO_GOAL) << status();
    // The path is handed out once the planning thread has set the action going.
    std::list<KvPose> path;
    ASSERT_TRUE(waitUntil([&] {
      path = task->getCurrentPath(start);
      return !path.empty();
    }));
    EXPECT_TRUE(posesClose(path.front(), start, task->getPlanRes(), 360));
  }

  // Moves the robot as a localization does, with the robot's cycle stopped
  // first: no cycle runs between the move and what the test does next.
  // False when the cycle did not stop.
  bool moveBeforeTheNextCycle(KvPose pose) {
    world.robot.stopRunning(false);
    if (world.robot.waitForRunExit(2000) == KvRobot::WAIT_TIMEDOUT) return false;
    world.locked([&] { world.robot.moveTo(pose, true); });
    return true;
  }
};

TEST_F(PathPlanningTask, ReachesAPoseThroughItsStatesAndCallbacks) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  EXPECT_LT(robotPose().findDistanceTo(KvPose(2500, 1500)), task->getGoalDistanceTol() + 50);
  EXPECT_FALSE(task->getGoingToGoalFlag());
  EXPECT_EQ(takeEvents(),
            (std::vector<std::string>{"state 1 Planning a path", "state 2 Going to goal",
                                      "state 3 ", "done", "finished"}));
  // The robot stands still once the goal is done.
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
}

TEST_F(PathPlanningTask, ReachesANamedGoalWithItsHeading) {
  ASSERT_TRUE(task->pathPlanToGoal("heading", true));
  EXPECT_EQ(task->getCurrentGoal(), KvPose(2500, 1000, 90));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  KvPose pose = robotPose();
  EXPECT_LT(pose.findDistanceTo(KvPose(2500, 1000)), task->getGoalDistanceTol() + 50);
  EXPECT_LT(std::fabs(KvMath::subAngle(pose.getTh(), 90)), task->getGoalAngleTol());
}

TEST_F(PathPlanningTask, ChoosesGoalObjectsByNameAndType) {
  struct Case {
    const char* name;
    bool strict;
    bool accepted;
    KvPose goal;
  } cases[] = {
      {"NEAR", true, true, KvPose(2500, 1500)},
      {"Dock", true, false, KvPose()},  // neither goal type
      {"dock", false, true, KvPose(1500, 1000, 45)},
      {"Nowhere", false, false, KvPose()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task->cancelPathPlan();
    EXPECT_EQ(task->pathPlanToGoal(c.name, c.strict), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(task->getCurrentGoal(), c.goal);
    }
  }
}

TEST_F(PathPlanningTask, UnknownGoalNameChangesNothing) {
  takeEvents();
  EXPECT_FALSE(task->pathPlanToGoal("Nowhere", false));
  EXPECT_EQ(task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
  EXPECT_TRUE(takeEvents().empty());
}

TEST_F(PathPlanningTask, UnreachableGoalFailsWithCannotFindPath) {
  // A closed box around the goal.
  setRoom(roomWalls(4000, 1000, 5400, 2000));
  takeEvents();
  ASSERT_TRUE(task->pathPlanToPose(KvPose(4700, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_PLAN));
  EXPECT_EQ(status(), "Cannot find path");
  std::vector<std::string> events;
  EXPECT_TRUE(waitUntil([&] {
    for (const std::string& e : takeEvents()) events.push_back(e);
    return events.size() >= 4;
  }));
  EXPECT_EQ(events, (std::vector<std::string>{"state 1 Planning a path", "state 4 Cannot find path",
                                              "failed", "finished"}));
  EXPECT_FALSE(task->getGoingToGoalFlag());
  EXPECT_TRUE(task->getCurrentPath(robotPose()).empty());
}

// Objects far outside the map, far larger than it or without size leave a
// plan to a goal on the map; a goal outside the grid fails as any goal
// without a path.
TEST_F(PathPlanningTask, FarAndDegenerateObjectsGiveAPlanOrACannotFindPath) {
  const double far = 1e18;
  setRoom({}, {areaObject("ForbiddenArea", KvPose(far, far), KvPose(far + 1000, far + 1000)),
               areaObject("ForbiddenLine", KvPose(far, 0), KvPose(2 * far, 0)),
               areaObject("RestrictiveSector", KvPose(-far, -far), KvPose(far, far), 30),
               areaObject("OneWaySector", KvPose(far, 0), KvPose(far + 10, 10)),
               areaObject("ForbiddenArea", KvPose(4000, 2500), KvPose(4000, 2500)),
               areaObject("ForbiddenLine", KvPose(4000, 500), KvPose(4000, 500)),
               goal("Goal", "Home", KvPose(far, far))});
  map.mapChanged();
  ASSERT_TRUE(task->pathPlanToGoal("Near", true));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  ASSERT_TRUE(task->pathPlanToGoal("Home", true));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_PLAN));
  EXPECT_EQ(status(), "Cannot find path");
  EXPECT_TRUE(waitForFinished());
}

// Settings at their bounds: the largest tables and spline order, a free
// space and ranges beyond any grid still plan and drive; a resolution that
// would need a grid of gigabytes fails the plan.
TEST_F(PathPlanningTask, SettingsAtTheirBoundsGiveAPlanOrACannotFindPath) {
  ASSERT_TRUE(
      applySettings("NforLinVelIncrements 10\nNforRotVelIncrements 10\nSmoothWindow 10\n"
                    "SplineDegree 10\nNumSplinePoints 2147483647\nPlanFreeSpace 1e300\n"
                    "CollisionRange 1e300\nUseCollisionRangeForPlanning true\n"
                    "SideClearanceAtSlowSpeed 1e300\nSecsToFail 2147483647\n"));
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  EXPECT_TRUE(waitUntil([&] { return robotPose().getX() > 1100; }));
  ASSERT_TRUE(applySettings("PlanRes 0.1\n"));
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_PLAN));
  EXPECT_EQ(status(), "Cannot find path");
  EXPECT_TRUE(waitForFinished());
}

// A robot the localization has just moved out of a closed box (where its
// odometry began) is planned for from where it now stands, though the robot
// cycle has not run since the move.
TEST_F(PathPlanningTask, PlansFromThePoseTheRobotWasJustMovedTo) {
  setRoom(roomWalls(500, 1000, 1500, 2000));
  const KvPose moved(3000, 2500, 0);
  ASSERT_TRUE(moveBeforeTheNextCycle(moved));
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  expectPathFrom(moved);
}

// A robot moved out of a closed box while the planner waits for the map's
// lock (a map being loaded or streamed holds it) is planned for from where
// it then stands, not from where it stood when the goal came.
TEST_F(PathPlanningTask, PlansFromWhereTheRobotIsOnceTheMapIsFree) {
  setRoom(roomWalls(500, 1000, 1500, 2000));
  const KvPose moved(3000, 2500, 0);
  {
    OtherThreadHolds<WatchedMap> loading(map);
    ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    ASSERT_TRUE(waitUntil([&] { return map.waiting() > 0; }));
    world.locked([&] { world.robot.moveTo(moved, true); });
  }
  expectPathFrom(moved);
}

// A goal planned again for a relocalization while a plan for it is made is
// planned from where the robot then stands, not from where that plan
// started.
TEST_F(PathPlanningTask, AGoalPlannedAgainDuringAPlanIsPlannedFromWhereTheRobotIsThen) {
  const KvPose moved(3000, 2500, 0);
  task->addGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
  {
    OtherThreadHolds<WatchedRangeDevice> held(busy);
    ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    ASSERT_TRUE(waitUntil([&] { return busy.waiting() > 0; }));
    world.locked([&] {
      world.robot.moveTo(moved, true);
      task->waitForRelocalization();
    });
  }
  expectPathFrom(moved);
  task->remGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
}

// Local mode's straight path starts where the robot was just moved to.
TEST_F(PathPlanningTask, LocalModeStartsFromThePoseTheRobotWasJustMovedTo) {
  const KvPose moved(1000, 2500, 0);
  ASSERT_TRUE(moveBeforeTheNextCycle(moved));
  ASSERT_TRUE(task->startPathPlanToLocalPose(false));
  ASSERT_TRUE(task->pathPlanToLocalPose(KvPose(3000, 2500), false, false));
  ASSERT_EQ(task->getState(), KvPathPlanningTask::MOVING_TO_GOAL);
  const std::list<KvPose> path = task->getCurrentPath(moved);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(posesClose(path.front(), moved, 1, 0.1));
}

// A robot outside the map has no start cell: the plan fails, nothing else.
TEST_F(PathPlanningTask, RobotOutsideTheMapFailsThePlan) {
  world.locked([&] { world.robot.moveTo(KvPose(-1500, 1500, 0), true); });
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_PLAN));
  EXPECT_EQ(status(), "Cannot find path");
  EXPECT_FALSE(task->getGoingToGoalFlag());
  EXPECT_TRUE(waitForFinished());
}

// The new goal's state change comes after the old goal's callbacks; its text
// may already be the planning thread's, which takes the goal at once.
TEST_F(PathPlanningTask, NewGoalInterruptsTheFollowedOneFirst) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  ASSERT_TRUE(waitUntil([&] { return !task->getCurrentPath(robotPose()).empty(); }));
  takeEvents();
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1000), false));
  EXPECT_TRUE(task->getGoingToGoalFlag())
      << "the robot goes on to a goal while the next is planned";
  std::vector<std::string> events = takeEvents();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "interrupted");
  EXPECT_EQ(events[1], "finished");
  EXPECT_EQ(events[2].rfind("state ", 0), 0u) << events[2];
  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  EXPECT_EQ(task->getCurrentGoal(), KvPose(2500, 1000));
}

// A goal driven to, then planned again for a relocalization, is still the
// goal followed: replaced before that plan is made, it is interrupted.
TEST_F(PathPlanningTask, AFollowedGoalReplacedWhileItIsPlannedAgainIsInterrupted) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  task->addGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
  {
    OtherThreadHolds<WatchedRangeDevice> held(busy);
    world.locked([&] { task->waitForRelocalization(); });
    ASSERT_TRUE(waitUntil([&] { return busy.waiting() > 0; }));
    takeEvents();
    ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1000), false));
    const std::vector<std::string> events = takeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "interrupted");
  }
  task->remGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  EXPECT_EQ(task->getCurrentGoal(), KvPose(2500, 1000));
}

// Local mode interrupts the goal followed, which ends with that: asked for
// twice it interrupts it once, and a later end of it (the lost-robot
// safety's failure, an arrival, the action's own interruption) reports
// nothing.
TEST_F(PathPlanningTask, AGoalLocalModeInterruptsHasEnded) {
  const KvPose goal(5000, 1500);
  ASSERT_TRUE(task->pathPlanToPose(goal, false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  ASSERT_TRUE(waitUntil([&] { return !task->getCurrentPath(robotPose()).empty(); }));
  takeEvents();
  ASSERT_TRUE(task->startPathPlanToLocalPose(false));
  ASSERT_TRUE(task->startPathPlanToLocalPose(false));
  task->goalFailed(goal, "Robot lost", KvPathPlanningTask::FAILED_MOVE);
  task->goalDone(goal);
  task->goalInterrupted(goal);
  std::vector<std::string> ends;
  for (const std::string& event : takeEvents())
    if (event.rfind("state ", 0) != 0) ends.push_back(event);
  EXPECT_EQ(ends, (std::vector<std::string>{"interrupted", "finished"}));
}

// A reader of the path (getPath requests, path drawings) needs no planning
// lock, which the robot cycle needs: it neither waits for a plan nor makes
// the cycle stop the robot.
TEST_F(PathPlanningTask, ReadingThePathLeavesThePlanningLockAlone) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return !task->getCurrentPath(robotPose()).empty(); }));
  const KvPose from = robotPose();
  OtherThreadHolds<KvPathPlanningTask> plan(*task);
  std::atomic<bool> read{false};
  std::list<KvPose> path;
  std::thread reader([&] {
    path = task->getCurrentPath(from);
    read = true;
  });
  EXPECT_TRUE(waitUntil([&] { return read.load(); }, std::chrono::seconds(1)));
  plan.release();
  reader.join();
  ASSERT_FALSE(path.empty());
  EXPECT_LT(path.back().findDistanceTo(KvPose(5000, 1500)), task->getPlanRes());
}

TEST_F(PathPlanningTask, LostRobotStopsAndForgetsTheGoal) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  takeEvents();
  task->trackingFailed(2);  // not lost enough
  EXPECT_EQ(task->getState(), KvPathPlanningTask::MOVING_TO_GOAL);
  task->trackingFailed(3);
  EXPECT_EQ(task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
  EXPECT_EQ(status(), "Robot lost");
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
  // No goal callback, only the state change.
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"state 0 Robot lost"}));
}

// A goal given while another waits for the map is the one planned and
// driven to.
TEST_F(PathPlanningTask, ASecondGoalGivenWhileTheFirstWaitsIsTheOneDrivenTo) {
  {
    OtherThreadHolds<WatchedMap> loading(map);
    ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    ASSERT_TRUE(waitUntil([&] { return map.waiting() > 0; }));
    ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1000), false));
  }
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  EXPECT_EQ(task->getCurrentGoal(), KvPose(2500, 1000));
  expectDrivenTo(KvPose(2500, 1000));
}

// A goal given while the plan for another is made replaces it: the plan is
// made again, for the new goal, which is driven to.
TEST_F(PathPlanningTask, AGoalGivenWhileAPlanIsMadeIsPlannedAgainAndDrivenTo) {
  task->addGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
  LogCapture log(KvLog::Normal);
  {
    OtherThreadHolds<WatchedRangeDevice> held(busy);
    ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    ASSERT_TRUE(waitUntil([&] { return busy.waiting() > 0; }));
    ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1000), false));
  }
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  EXPECT_TRUE(log.contains("PathPlanning: Goal changed during planning: Replanning"));
  expectDrivenTo(KvPose(2500, 1000));
  task->remGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
}

class WithdrawnGoal;

// A wait of the planning thread between a goal and driving it.
struct PlanningWait {
  const char* name;
  // Gives a goal and brings the planning thread into the wait; true when
  // the thread is known to be in it, so that it drops the plan with a line.
  bool (WithdrawnGoal::*enter)();
};

// A way a goal ends before it is driven, the state and text it leaves, and
// the goal-failed callbacks it makes.
struct Withdrawal {
  const char* name;
  std::function<void(KvPathPlanningTask*)> withdraw;
  KvPathPlanningTask::PathPlanningState state;
  const char* status;
  int failed;
};

void PrintTo(const PlanningWait& wait, std::ostream* os) {
  *os << wait.name;
}
void PrintTo(const Withdrawal& withdrawal, std::ostream* os) {
  *os << withdrawal.name;
}

class WithdrawnGoal : public PathPlanningTask,
                      public ::testing::WithParamInterface<std::tuple<PlanningWait, Withdrawal>> {
 public:
  // The robot drives fast to a far goal when it gets a new one: the thread
  // waits until the robot has slowed, which takes seconds here. By the time
  // the robot has shed 100 mm/s the thread has seen the goal (it looks
  // every 100 ms).
  bool slowingDown() {
    world.locked([&] { world.robot.setTransDecel(150); });
    EXPECT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    EXPECT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 400; }));
    EXPECT_TRUE(task->pathPlanToPose(KvPose(2500, 1000), false));
    EXPECT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel < 300; }));
    return false;
  }
  bool mapHeld() {
    holder = std::make_shared<OtherThreadHolds<WatchedMap>>(map);
    EXPECT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    return waitUntil([&] { return map.waiting() > 0; });
  }
  // Once the thread has tried the map, it waits for the planning lock.
  bool planningLockHeld() {
    holder = std::make_shared<OtherThreadHolds<KvPathPlanningTask>>(*task);
    const int tries = map.tries();
    EXPECT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    return waitUntil([&] { return map.tries() > tries; });
  }
  // The plan waits for the readings of a device that global plans take in.
  bool planning() {
    task->addGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
    holder = std::make_shared<OtherThreadHolds<WatchedRangeDevice>>(busy);
    EXPECT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    return waitUntil([&] { return busy.waiting() > 0; });
  }
  // A goal being driven to is replanned, as the plan-and-move action asks
  // when its local plans fail, and the replan waits for the map.
  bool replanning() {
    EXPECT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
    EXPECT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
    holder = std::make_shared<OtherThreadHolds<WatchedMap>>(map);
    world.locked([&] {
      task->setPathFollowFlag(false);
      task->setGlobalReplanFlag(true);
      task->setPlanDoneFlag(false);
    });
    return waitUntil([&] { return map.waiting() > 0; });
  }

 protected:
  bool atRest() {
    const FakeRobotStatus status = world.fake.getStatus();
    return std::fabs(status.leftVel) < 1 && std::fabs(status.rightVel) < 1;
  }

  // Released by reset: whatever the wait holds.
  std::shared_ptr<void> holder;
};

// A cancel, a lost robot or the lost-robot safety failing the goal while
// the planning thread waits (for the robot to slow, for the map, for the
// planning lock) or plans, for a new goal or a replan, drops the plan: the
// robot comes to rest and stays there, the state stays what the withdrawal
// set, no goal-done callback runs and a goal-failed one only for the
// safety's failure, and the planner's actions stay off (a failure leaves
// them as they were). A goal given after it is planned and driven to as
// always.
TEST_P(WithdrawnGoal, IsNeverDriven) {
  const PlanningWait& wait = std::get<0>(GetParam());
  const Withdrawal& withdrawal = std::get<1>(GetParam());
  LogCapture log(KvLog::Normal);
  const bool inWait = (this->*wait.enter)();
  const bool fast = task->getCycleRobotVel() > 100;
  takeEvents();
  // The lost-robot safety ends goals in the robot cycle.
  world.locked([&] { withdrawal.withdraw(task.get()); });
  holder.reset();
  if (wait.enter == &WithdrawnGoal::slowingDown) {
    EXPECT_TRUE(fast) << "the robot had slowed";
  }
  if (inWait) {
    EXPECT_TRUE(waitUntil([&] { return log.contains("plan dropped"); }));
  }
  ASSERT_TRUE(waitUntil([&] { return atRest(); }));
  EXPECT_FALSE(waitUntil([&] { return !atRest(); }, std::chrono::milliseconds(1500)))
      << "the robot drove off";
  EXPECT_EQ(task->getState(), withdrawal.state);
  EXPECT_EQ(status(), withdrawal.status);
  const std::vector<std::string> events = takeEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 0);
  EXPECT_EQ(std::count(events.begin(), events.end(), "failed"), withdrawal.failed)
      << testing::PrintToString(events);
  // A failure leaves the planner's group as the goal before left it: its
  // action commands a stop from then on.
  if (withdrawal.failed == 0) {
    EXPECT_FALSE(world.locked([&] { return task->getPathPlanAction()->isActive(); }));
  }
  EXPECT_FALSE(task->getGoingToGoalFlag());

  // A lost robot is held by direct motion commands, which a mode's
  // activation clears.
  world.locked([&] { world.robot.clearDirectMotion(); });
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  EXPECT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  EXPECT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 50; }))
      << "state " << task->getState() << " " << status() << ", going " << task->getGoingToGoalFlag()
      << ", following " << task->getPathFollowFlag() << ", failed " << task->getFailedFlag()
      << ", reset " << task->getResetFlag() << ", active "
      << world.locked([&] { return task->getPathPlanAction()->isActive(); }) << ", at "
      << robotPose().getX() << " " << robotPose().getY() << "\n"
      << testing::PrintToString(log.lines());
  task->remGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WithdrawnGoal,
    ::testing::Combine(
        ::testing::Values(PlanningWait{"SlowingDown", &WithdrawnGoal::slowingDown},
                          PlanningWait{"MapHeld", &WithdrawnGoal::mapHeld},
                          PlanningWait{"PlanningLockHeld", &WithdrawnGoal::planningLockHeld},
                          PlanningWait{"Planning", &WithdrawnGoal::planning},
                          PlanningWait{"Replanning", &WithdrawnGoal::replanning}),
        ::testing::Values(
            Withdrawal{"Cancel", [](KvPathPlanningTask* task) { task->cancelPathPlan(); },
                       KvPathPlanningTask::NOT_INITIALIZED, "Cancelled path planning", 0},
            Withdrawal{"LostRobot", [](KvPathPlanningTask* task) { task->trackingFailed(3); },
                       KvPathPlanningTask::NOT_INITIALIZED, "Robot lost", 0},
            Withdrawal{"SafetyFailed",
                       [](KvPathPlanningTask* task) {
                         task->goalFailed(task->getCurrentGoal(), "Robot lost",
                                          KvPathPlanningTask::FAILED_MOVE);
                       },
                       KvPathPlanningTask::FAILED_MOVE, "Robot lost", 1})),
    [](const ::testing::TestParamInfo<WithdrawnGoal::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// A replan the plan-and-move action asks for belongs to its goal: a
// cancel, a lost robot or a new goal before the planning thread takes it up
// leaves none behind (checked under the robot's lock, which the thread
// needs before it plans), and the next goal is planned afresh.
TEST_F(PathPlanningTask, AReplanAskedForAGoalEndsWithIt) {
  const struct {
    const char* what;
    std::function<void()> end;
  } cases[] = {
      {"cancel", [&] { task->cancelPathPlan(); }},
      {"lost robot", [&] { task->trackingFailed(3); }},
      {"new goal", [&] { EXPECT_TRUE(task->pathPlanToPose(KvPose(1500, 2500), false)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
    ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
    world.locked([&] {
      // As the action asks for a replan with the global planning devices.
      task->setGlobalReplanFlag(true);
      task->setPlanDoneFlag(false);
      c.end();
      EXPECT_FALSE(task->getGlobalReplanFlag());
      world.robot.clearDirectMotion();
    });
    ASSERT_TRUE(task->pathPlanToPose(KvPose(1000, 2500), false));
    ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
    // Set with the plan, under the planning lock.
    task->lock();
    const int replans = task->getPathPlanAction()->getReplanCount();
    task->unlock();
    EXPECT_EQ(replans, 0);
  }
}

// A replan the planning thread has taken up, waiting for the map, is not
// the replan of a goal given meanwhile: that one is planned afresh and
// fails as a fresh plan does.
TEST_F(PathPlanningTask, AGoalGivenWhileAReplanWaitsIsPlannedAfresh) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  {
    OtherThreadHolds<WatchedMap> loading(map);
    world.locked([&] {
      // As the action asks for a replan with the global planning devices,
      // holding the robot while it waits.
      task->setPathFollowFlag(false);
      task->setGlobalReplanFlag(true);
      task->setPlanDoneFlag(false);
    });
    ASSERT_TRUE(waitUntil([&] { return map.waiting() > 0; }, std::chrono::seconds(5)));
    // Outside the map: no path.
    ASSERT_TRUE(task->pathPlanToPose(KvPose(-3000, 1500), false));
  }
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_PLAN));
  EXPECT_EQ(status(), "Cannot find path");
  task->lock();
  const int replans = task->getPathPlanAction()->getReplanCount();
  task->unlock();
  EXPECT_EQ(replans, 0);
}

// The task destroyed while its thread plans: the destruction ends once the
// plan does, and the robot, whose actions went with the task, stays at rest.
TEST_F(PathPlanningTask, DestroyedWhileItPlansLeavesTheRobotAtRest) {
  task->addGlobalPlanningRangeDevice(&busy, KvPathPlanningTask::CURRENT);
  OtherThreadHolds<WatchedRangeDevice> held(busy);
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return busy.waiting() > 0; }));
  // It reads the task, which is going.
  task->remStateChangeCB(&stateChanged);
  std::thread destroying([&] { task.reset(); });
  held.release();
  destroying.join();
  const auto atRest = [&] {
    const FakeRobotStatus status = world.fake.getStatus();
    return std::fabs(status.leftVel) < 1 && std::fabs(status.rightVel) < 1;
  };
  EXPECT_FALSE(waitUntil([&] { return !atRest(); }, std::chrono::milliseconds(1500)))
      << "the robot drove off";
  for (const std::string& e : takeEvents()) EXPECT_NE(e, "done");
}

TEST_F(PathPlanningTask, MapChangeWhileMovingStopsAndFailsTheGoal) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  setRoom({});
  map.mapChanged();  // as a reload of the map file does
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_MOVE));
  EXPECT_EQ(status(), "Failed going to goal");
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
  // The next goal plans on the new map.
  ASSERT_TRUE(task->pathPlanToPose(KvPose(4000, 1500), false));
  EXPECT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
}

TEST_F(PathPlanningTask, ConfigurationChangeWhileMovingAbandonsTheGoal) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  takeEvents();
  ASSERT_TRUE(Lumo::getConfig()->runProcessFileCallbacks(false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_MOVE));
  EXPECT_EQ(status(), "Failed going to goal");
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
}

// A change that applied nothing (a settings file that cannot be opened, a
// client's setConfig whose every value is refused) changes nothing: the
// robot drives on to its goal, the task keeps its values, and one line tells
// of the change. A change that applied a value fails the goal in progress,
// as the planner's reconfiguration does.
TEST_F(PathPlanningTask, AChangeThatAppliedNothingLeavesTheGoalAlone) {
  KvConfig* config = Lumo::getConfig();
  const std::string missing = world.dir.file("missing.p");
  const char* const refused = "GoalOccupiedFailDistance value of 50 is below minimum of 100.";
  const struct {
    const char* what;
    std::function<void()> change;
    std::string line;
    KvPathPlanningTask::PathPlanningState state;
  } cases[] = {
      {"settings file that cannot be opened",
       [&] { EXPECT_FALSE(task->loadParamFile(missing.c_str())); },
       "PathPlanning: loadParamFile: Could not find file '" + missing + "' to load.",
       KvPathPlanningTask::MOVING_TO_GOAL},
      {"setConfig of a refused value",
       [&] {
         EXPECT_EQ(setConfigFromClient(config, {"Section", "Path planning settings",
                                                "GoalOccupiedFailDistance", "50"}),
                   refused);
       },
       std::string("had at least this problem: ") + refused, KvPathPlanningTask::MOVING_TO_GOAL},
      {"parse that applied a value", [&] { EXPECT_TRUE(applySettings("SecsToFail 8\n")); },
       "PathPlanning: Goal Failed:  5000  1500", KvPathPlanningTask::FAILED_MOVE},
  };
  // Waits as long as a goal takes, not the plain 5 s: test machines run slow.
  const std::chrono::seconds driving(15);
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }, driving));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    takeEvents();
    LogCapture log(KvLog::Normal);
    const double from = robotPose().getX();
    c.change();
    // A goal that fails ends with its callbacks (after its state and line);
    // one that goes on takes the robot a metre further meanwhile.
    bool finished = false;
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const std::string& e : takeEvents()) finished = finished || e == "finished";
          return finished || robotPose().getX() > from + 1000;
        },
        driving));
    EXPECT_EQ(task->getState(), c.state);
    EXPECT_EQ(finished, c.state == KvPathPlanningTask::FAILED_MOVE);
    EXPECT_EQ(log.count(c.line), 1);
    world.locked([&] {
      expectSettingEverywhere(config, "Path planning settings", "GoalOccupiedFailDistance",
                              task->getGoalOccupiedFailDistance(), 1000);
    });
  }
}

TEST_F(PathPlanningTask, UnmappedObstacleIsPassedByALocalDetour) {
  // A post across the straight line from the robot to the goal.
  for (double y = 1300; y <= 1700; y += 50)
    for (double x = 2200; x <= 2400; x += 50) obstacle.addReading(x, y);
  task->addRangeDevice(&obstacle, KvPathPlanningTask::CURRENT);
  ASSERT_TRUE(task->pathPlanToPose(KvPose(3800, 1500), false));
  double closest = 100000;
  ASSERT_TRUE(waitUntil(
      [&] {
        closest = std::min(closest, robotPose().findDistanceTo(KvPose(2300, 1500)));
        return task->getState() == KvPathPlanningTask::REACHED_GOAL;
      },
      // The detour is driven slowly, near the post: 11 to 15 s under the
      // sanitizers.
      std::chrono::seconds(30)));
  // The robot's half width (and more) stayed between it and the post.
  EXPECT_GT(closest, 300);
}

TEST_F(PathPlanningTask, BlockedWayFailsAfterTheConfiguredTime) {
  // A wall the map does not have, across the whole room.
  for (double y = 0; y <= 3000; y += 50) obstacle.addReading(2000, y);
  task->addRangeDevice(&obstacle, KvPathPlanningTask::CURRENT);
  ASSERT_TRUE(applySettings("SecsToFail 1\n"));
  ASSERT_TRUE(task->pathPlanToPose(KvPose(3500, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_MOVE, std::chrono::seconds(10)));
  EXPECT_EQ(status(), "Failed going to goal");
  EXPECT_LT(robotPose().getX(), 2000 - world.robot.getRobotLength() / 2);
}

// A wall that was not there when the path was planned, seen by a device that
// also serves global planning: after SecsToFail of local failures the
// replan callbacks get the sensed points, the planning thread replans once
// with the device, and as that finds no way either the goal fails as a
// replanned one.
TEST_F(PathPlanningTask, BlockedWayIsReplannedOnceWithTheGlobalDevices) {
  std::atomic<int> replans{0};
  std::atomic<size_t> sensedPoints{0};
  LambdaFunctor1<std::list<KvPose>*> replanned{[&](std::list<KvPose>* points) {
    replans++;
    if (points != nullptr) sensedPoints = points->size();
  }};
  task->addGlobalReplanCB(&replanned);
  task->addRangeDevice(&obstacle, KvPathPlanningTask::CURRENT);
  task->addGlobalPlanningRangeDevice(&obstacle, KvPathPlanningTask::CURRENT);
  ASSERT_TRUE(applySettings("SecsToFail 1\n"));
  ASSERT_TRUE(task->pathPlanToPose(KvPose(3500, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  raiseWall(2000);
  takeEvents();
  ASSERT_TRUE(waitForState(KvPathPlanningTask::FAILED_PLAN));
  EXPECT_EQ(status(), "Failed going to goal");
  EXPECT_EQ(replans, 1);
  EXPECT_GT(sensedPoints, 0u);
  std::vector<std::string> events;
  EXPECT_TRUE(waitUntil([&] {
    for (const std::string& e : takeEvents()) events.push_back(e);
    return events.size() >= 4;
  }));
  EXPECT_EQ(events,
            (std::vector<std::string>{"state 1 Planning main path", "state 4 Failed going to goal",
                                      "failed", "finished"}));
  EXPECT_LT(robotPose().getX(), 2000 - world.robot.getRobotLength() / 2);
  task->remGlobalReplanCB(&replanned);
}

// Local mode plans a straight path at once, without the planning thread,
// and reaches the goal like any other.
TEST_F(PathPlanningTask, LocalModeReachesAPoseOnAStraightPath) {
  EXPECT_FALSE(task->pathPlanToLocalPose(KvPose(2000, 1500), false, false));
  EXPECT_EQ(task->getState(), KvPathPlanningTask::NOT_INITIALIZED);
  ASSERT_TRUE(task->startPathPlanToLocalPose(true));
  ASSERT_TRUE(task->pathPlanToLocalPose(KvPose(2000, 1500), false, true));
  EXPECT_EQ(task->getState(), KvPathPlanningTask::MOVING_TO_GOAL);
  EXPECT_EQ(task->getCurrentPath(robotPose()).back(), KvPose(2000, 1500));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  EXPECT_LT(robotPose().findDistanceTo(KvPose(2000, 1500)), task->getGoalDistanceTol() + 50);
  EXPECT_EQ(takeEvents(),
            (std::vector<std::string>{"state 1 Planning a path", "state 2 Going to goal",
                                      "state 3 ", "done", "finished"}));
  // Reaching the goal ends local mode.
  EXPECT_FALSE(task->pathPlanToLocalPose(KvPose(1000, 1500), false, false));
}

TEST_F(PathPlanningTask, EndingLocalModeStopsTheRobotWithoutGoalCallbacks) {
  ASSERT_TRUE(task->startPathPlanToLocalPose(false));
  ASSERT_TRUE(task->pathPlanToLocalPose(KvPose(5000, 1500), false, false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  takeEvents();
  ASSERT_TRUE(task->endPathPlanToLocalPose(true));
  EXPECT_EQ(task->getState(), KvPathPlanningTask::REACHED_GOAL);
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
  EXPECT_EQ(takeEvents(), (std::vector<std::string>{"state 3 "}));
  EXPECT_FALSE(task->getGoingToGoalFlag());
}

// A wall that appears just ahead of the fast robot needs more than any
// allowed deceleration: with UseEStop the controller gets the emergency
// stop; without it the robot still brakes at once, and nothing is sent.
TEST_F(PathPlanningTask, SuddenWallAheadSendsTheEmergencyStopWhenAllowed) {
  ASSERT_TRUE(applySettings("UseEStop true\n"));
  double wallX = driveIntoSuddenWall();
  EXPECT_TRUE(world.fake.waitForCommand(kvcommand::ESTOP, 1, std::chrono::seconds(2)));
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
  EXPECT_LT(robotPose().getX(), wallX);
}

TEST_F(PathPlanningTask, SuddenWallAheadBrakesWithoutTheEmergencyStopByDefault) {
  double wallX = driveIntoSuddenWall();
  EXPECT_TRUE(waitUntil([&] { return std::fabs(world.fake.getStatus().leftVel) < 1; }));
  EXPECT_EQ(world.fake.countCommand(kvcommand::ESTOP), 0);
  EXPECT_LT(robotPose().getX(), wallX);
}

}  // namespace
}  // namespace kvtest
