// The planning thread and the plan set-up, local planning mode, the path
// queries, and the per-cycle operations the plan-and-move action calls.
#include <cmath>
#include <memory>
#include <mutex>

#include "KvActionPlanAndMoveToGoal.h"
#include "KvPathPlan.h"
#include "KvPathPlanParams.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"

namespace {

// Planning waits until the robot is this slow (mm/s).
const double PlanningSpeed = 100;

}  // namespace

bool KvPathPlanningTask::sameGoal(KvPose a, KvPose b) {
  return a.findDistanceTo(b) <= 1 && std::fabs(a.findAngleTo(b)) <= 1;
}

void* KvPathPlanningTask::runThread(void*) {
  threadStarted();
  unsigned int idle = 100;
  if (myRobot != nullptr) {
    myRobot->lock();
    idle = myRobot->getCycleTime();
    myRobot->unlock();
  }
  while (getRunning()) {
    KvUtil::sleep(1);
    // What a parse left while a plan held the planning lock.
    applyLeftSettings();
    unsigned int number;
    if (!goalWaitsForPlan(&number)) {
      KvUtil::sleep(idle);
      continue;
    }
    while (getRunning() && std::fabs(getCycleRobotVel()) > PlanningSpeed) KvUtil::sleep(100);
    // A new goal clears the flag, and PlanAndSetupAction makes a replan of
    // a goal given since this read a fresh plan.
    const bool replan = getGlobalReplanFlag();
    if (replan) setPathFollowFlag(false);
    KvMapInterface* map = getMap();
    const KvPose start = lockForPlanning(map);
    {
      std::lock_guard<KvMutex> hold(myMutex);
      myPlannedGoalNumber = number;
    }
    bool ok = PlanAndSetupAction(start, replan);
    setGlobalReplanFlag(false);
    unlock();
    if (map != nullptr) map->unlock();
    finishPlan(ok);
  }
  KvLog::log(KvLog::Normal, "PathPlanning: runThread: Done");
  threadFinished();
  return nullptr;
}

bool KvPathPlanningTask::goalWaitsForPlan(unsigned int* number) {
  std::lock_guard<KvMutex> hold(myMutex);
  *number = myGoalNumber;
  return myNewGoalFlag && !myPlanDoneFlag && !myGoalEnded;
}

// Under the robot's lock, which goal givers, cancels, the lost-robot safety
// and mode switches hold (and the robot cycle): no end of the goal comes
// between the decision and the activation, so a plan is driven only while
// its goal is wanted. A goal given meanwhile, or a fresh plan asked for, is
// planned at the next pass; a failed plan's callbacks run in the same hold,
// so a cancel cannot come between them either.
void KvPathPlanningTask::finishPlan(bool ok) {
  std::lock_guard<KvRobot> robot(*myRobot);
  bool ended, wanted;
  unsigned int number;
  KvPose goal;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    number = myPlannedGoalNumber;
    ended = myGoalEnded;
    wanted = isWanted(number);
    if (wanted) {
      if (ok)
        myPlanDoneFlag = true;
      else
        myNewGoalFlag = false;
      goal = myGoal;
    }
  }
  if (ended)
    KvLog::log(KvLog::Normal, "PathPlanning: Goal ended before it was driven to: plan dropped");
  else if (!wanted)
    return;  // replaced: the goal in hand is planned at the next pass
  else if (ok)
    activateActionGroup(number);
  else
    goalFailed(goal, myPlannedAsReplan ? "Failed going to goal" : "Cannot find path", FAILED_PLAN);
}

// Takes the map's lock and the planning lock and returns the robot's pose as
// it is once both are held, so that a move made while the planner waited for
// them (a map being loaded or streamed holds the map's lock; a localization
// moves the robot meanwhile) is where the plan starts. The pose is read under
// the robot's lock, first in the lock order; the other two are only tried
// under it, so the robot cycle never waits for a map or a plan, and a busy
// lock is waited for without the robot's.
KvPose KvPathPlanningTask::lockForPlanning(KvMapInterface* map) {
  for (;;) {
    myRobot->lock();
    const KvPose pose = myRobot->getPose();
    const bool mapHeld = map == nullptr || map->tryLock() == 0;
    const bool planningHeld = mapHeld && tryLock() == 0;
    myRobot->unlock();
    if (planningHeld) return pose;
    if (!mapHeld) {
      map->lock();
      map->unlock();
      continue;
    }
    if (map != nullptr) map->unlock();
    lock();
    unlock();
  }
}

// Activating the group first deactivates the plan-and-move action, which
// clears myGoingToGoal; the flag is kept across.
bool KvPathPlanningTask::activateActionGroup(unsigned int number) {
  if (myPathPlanActionGroup == nullptr) {
    KvLog::log(KvLog::Normal, "PathPlanning: Path plan action group not set: not activated");
    return false;
  }
  std::lock_guard<KvRobot> robot(*myRobot);
  bool going;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    if (!isWanted(number)) return false;
    going = myGoingToGoal;
    myPathFollowFlag = true;
  }
  myPathPlanActionGroup->activateExclusive();
  setGoingToGoalFlag(going);
  return true;
}

// With the map's lock and the planning lock held. startPose is the robot's
// pose as it was when both were taken (lockForPlanning): the robot's lock
// cannot be taken under them, and no copy of the pose is fresher.
bool KvPathPlanningTask::PlanAndSetupAction(KvPose startPose, bool replan) {
  myPlannedAsReplan = replan;
  if (myPathPlan == nullptr) return false;
  if (!replan) myPathPlanAction->setReplanCount(0);
  myPathPlan->resetSensedCells(10000000, startPose);
  if (!myPathPlan->initializeGridsAndVI(getMapChangedFlag(), getUseOneWaySectors(),
                                        getResistance())) {
    KvLog::log(KvLog::Normal, "PathPlanning: Cannot initialize grids and VI");
    return false;
  }
  KvPose goal;
  bool sameGoal;
  if (!takeGoalForPlan(&goal, &sameGoal)) return false;
  // A goal given since the replan was asked for is planned afresh.
  if (replan && !sameGoal) {
    replan = myPlannedAsReplan = false;
    myPathPlanAction->setReplanCount(0);
  }
  if (hasGlobalPlanningRangeDevices()) incorporateGlobalRangeDevices(startPose);
  setMapChangedFlag(false);
  bool found = myPathPlan->planGlobalPath(startPose, goal, true) >= 0;
  if (replan) myPathPlanAction->setReplanCount(myPathPlanAction->getReplanCount() + 1);
  unsigned int planned;
  bool ended, changed;
  PathPlanningState old = NOT_INITIALIZED;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    planned = myPlannedGoalNumber;
    ended = myGoalEnded;
    changed = !ended && myGoalNumber != planned;
    if (changed) old = exchangeState(PLANNING_PATH, "Replanning path");
  }
  // Planned again at the thread's next pass, which starts from where the
  // robot is then: a relocalization may have moved it since startPose.
  if (changed) {
    KvLog::log(KvLog::Normal, "PathPlanning: Goal changed during planning: Replanning");
    announceState(old, PLANNING_PATH);
    return false;
  }
  PathPlanningState state = getState();
  if (found && startMovingToGoal(planned)) {
    setNoMoveSecs(0);
    setNoLinearMoveSecs(0);
    resetActionForPlan(!replan);
    setProgress(0);
    return true;
  }
  setFailedFlag(true);
  if (state == PLANNING_PATH && !ended)
    KvLog::log(KvLog::Normal,
               "PathPlanning: PlanAndSetupAction: No path from %5.0f %5.0f %5.0f to Goal %5.0f "
               "%5.0f %5.0f ",
               startPose.getX(), startPose.getY(), startPose.getTh(), goal.getX(), goal.getY(),
               goal.getTh());
  else
    KvLog::log(KvLog::Normal, "PathPlanning: PlanAndSetupAction: Aborted path planning");
  return false;
}

bool KvPathPlanningTask::setStateWhileWanted(unsigned int number, PathPlanningState state,
                                             const char* text) {
  PathPlanningState old;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    if (!isWanted(number)) return false;
    old = exchangeState(state, text);
  }
  announceState(old, state);
  return true;
}

bool KvPathPlanningTask::takeGoalForPlan(KvPose* goal, bool* sameGoal) {
  PathPlanningState old;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    if (myGoalEnded) return false;
    *sameGoal = myPlannedGoalNumber == myGoalNumber;
    myPlannedGoalNumber = myGoalNumber;
    *goal = myGoal;
    old = exchangeState(PLANNING_PATH, "Planning main path");
  }
  announceState(old, PLANNING_PATH);
  return true;
}

// The state is checked and changed in one hold: a cancel, a lost robot, an
// aborting action or a new goal coming just before leaves it as it set it.
bool KvPathPlanningTask::startMovingToGoal(unsigned int number) {
  PathPlanningState old;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    if (!isWanted(number) || (myState != PLANNING_PATH && myState != MOVING_TO_GOAL)) return false;
    old = exchangeState(MOVING_TO_GOAL, "Going to goal");
    myGoalDoneFlag = false;
    myGoingToGoal = true;
    myFailedFlag = false;
  }
  announceState(old, MOVING_TO_GOAL);
  return true;
}

// Under the planning lock.
void KvPathPlanningTask::resetActionForPlan(bool newGoal) {
  myPathPlanAction->setEndMoveFlag(false);
  myPathPlanAction->setNoPlanCount(0);
  if (newGoal) myPathPlanAction->setReplanCount(0);
  myPathPlanAction->setLookAheadFactor(1.0);
  myPathPlanAction->setLocalPlanResult(8);
}

// In the map's change notification, with the map's lock held.
void KvPathPlanningTask::mapChanged() {
  setPathFollowFlag(false);
  lock();
  if (myPathPlan != nullptr) {
    replacePlanner(myPathPlan->getMap());
    setMapChangedFlag(true);
  }
  unlock();
}

// ---- Local planning mode ----

bool KvPathPlanningTask::startPathPlanToLocalPose(bool printFlag) {
  setLocalPathPlanningFlag(false);
  interruptFollowedGoal();
  setResetFlag(true);
  setPathFollowFlag(false);
  if (printFlag) KvLog::log(KvLog::Normal, "PathPlanning: Start Local Path Plan");
  KvMapInterface* map = getMap();
  if (map != nullptr) map->lock();
  lock();
  bool ok = myPathPlan != nullptr &&
            myPathPlan->initializeGridsAndVI(true, getUseOneWaySectors(), getResistance());
  bool mainOk = ok && myPathPlan->initializeMainVI(true);
  unlock();
  if (map != nullptr) map->unlock();
  if (!ok) {
    setFailedFlag(true);
    return false;
  }
  if (!mainOk) return false;
  setNoLinearMoveSecs(0);
  lock();
  resetActionForPlan(true);
  myPathPlanAction->setReplanCount(10);
  unlock();
  setProgress(0);
  setNoMoveSecs(0);
  setLocalPathPlanningFlag(true);
  return true;
}

bool KvPathPlanningTask::pathPlanToLocalPose(KvPose goal, bool headingFlag, bool printFlag) {
  if (!getLocalPathPlanningFlag()) return false;
  const unsigned int number = acceptGoal(goal, headingFlag, true);
  if (printFlag) logGoalPose("Local Path Planning", goal, headingFlag);
  setMapChangedFlag(false);
  KvPose robotPose = lockedRobotPose();
  setStateWhileWanted(number, PLANNING_PATH, "Planning main path");
  KvMapInterface* map = getMap();
  if (map != nullptr) map->lock();
  lock();
  bool found = myPathPlan != nullptr && myPathPlan->planStraightPath(robotPose, goal, true) >= 0;
  unlock();
  if (map != nullptr) map->unlock();
  if (found && startMovingToGoal(number)) {
    lock();
    myPathPlanAction->setEndMoveFlag(false);
    unlock();
    activateActionGroup(number);
  }
  setPlanDoneFlag(true);
  setFailedFlag(false);
  return true;
}

// Under the robot's lock, as cancelPathPlan: a cycle of the plan-and-move
// action that already runs would otherwise set "going to goal" again.
bool KvPathPlanningTask::endPathPlanToLocalPose(bool printFlag) {
  myRobot->lock();
  {
    std::lock_guard<KvMutex> hold(myMutex);
    endGoalInHand();
  }
  setPathFollowFlag(false);
  if (printFlag) KvLog::log(KvLog::Normal, "End Local Path Plan");
  setGoalDoneFlag(true);
  setGoingToGoalFlag(false);
  setNoMoveSecs(0);
  setNoLinearMoveSecs(0);
  setState(REACHED_GOAL, nullptr);
  setLocalPathPlanningFlag(false);
  myRobot->unlock();
  return true;
}

// ---- Path queries ----

// Without the planning lock, which the robot cycle needs: the planner keeps
// its paths consistent for readers itself.
std::list<KvPose> KvPathPlanningTask::getCurrentPath(KvPose from, bool local) {
  std::shared_ptr<KvPathPlan> planner;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    if (myState != MOVING_TO_GOAL || !myPlanDoneFlag || !myGoingToGoal || myMapChangedFlag)
      return std::list<KvPose>();
    planner = myPathPlan;
  }
  return planner != nullptr ? planner->getPathFrom(from, local) : std::list<KvPose>();
}

// A planner of its own on the current map; the task's planner is untouched.
std::list<KvPose> KvPathPlanningTask::getPathFromTo(KvPose from, KvPose to) {
  KvMapInterface* map = getMap();
  if (myRobot == nullptr || map == nullptr || myPathPlanParams == nullptr)
    return std::list<KvPose>();
  std::unique_ptr<KvPathPlan> planner(makePlanner(map));
  map->lock();
  bool ready = planner->initializeGridsAndVI(false, getUseOneWaySectors(), getResistance());
  map->unlock();
  if (!ready || planner->planGlobalPath(from, to, false) < 0) return std::list<KvPose>();
  return planner->getPathFrom(from, false);
}

// ---- The per-cycle step ----

int KvPathPlanningTask::computeLocalMotion(KvPose robotPose, KvPose goal, double* transVel,
                                           double* rotVel, double* heading, double lookAheadFactor,
                                           bool alwaysUseLocalPath, double slowDownDistance) {
  double goalDecel = myGoalTransDecel;
  if (goalDecel < 0.1) goalDecel = myRobot->getTransDecel();
  auto stop = [&]() {
    *transVel = 0;
    *rotVel = 0;
    *heading = robotPose.getTh();
  };
  auto setResults = [this](int local, int velocity) {
    std::lock_guard<KvMutex> hold(myMutex);
    if (local >= 0) myLocalSearchResult = local;
    if (velocity >= 0) myVelocitySearchResult = velocity;
  };
  if (getState() == FAILED_PLAN || myPathPlan == nullptr) {
    stop();
    setResults(KvPathPlan::NO_LOCAL_PATH, -1);
    return 2;
  }
  KvPose headingPose = goal, lookAheadPose = goal;
  double curvature = 0, clearance = 0;
  int local = myPathPlan->searchForLocalGoal(
      robotPose, goal, &headingPose, &lookAheadPose, &curvature, &clearance, *transVel, *rotVel,
      lookAheadFactor, goalDecel, myGoalSwitchTime, alwaysUseLocalPath);
  setResults(local, -1);
  if (local != KvPathPlan::GOT_LOCAL_PATH && local != KvPathPlan::GOT_BLOCKED_LOCAL_PATH) {
    stop();
    switch (local) {
      case KvPathPlan::GOAL_OCCUPIED:
        return 3;
      case KvPathPlan::GOAL_OCCUPIED_NEAR:
        return 0;
      case KvPathPlan::PATH_BLOCKED_NEAR:
        return 1;
      case KvPathPlan::NO_LOCAL_PATH:
        return 2;
      default:
        break;
    }
  }
  int velocity = myPathPlan->searchForVelocities(headingPose, lookAheadPose, curvature, clearance,
                                                 robotPose, goal, transVel, rotVel, heading,
                                                 goalDecel, myGoalSwitchTime, slowDownDistance);
  setResults(-1, velocity);
  switch (velocity) {
    case KvPathPlan::OBSTACLE_INSIDE_RADIUS:
      stop();
      return 5;
    case KvPathPlan::ALL_VELOCITIES_BLOCKED:
      stop();
      return 6;
    case KvPathPlan::NOT_READY:
      stop();
      return 4;
    default:
      break;
  }
  setState(MOVING_TO_GOAL, "going to goal");
  int result = velocity == KvPathPlan::ROTATE_IN_PLACE ? 9 : 10;
  return local == KvPathPlan::GOT_LOCAL_PATH ? result - 2 : result;
}

// ---- Range devices for the action ----

void KvPathPlanningTask::clearDevices(const std::list<KvRangeDevice*>& devices, bool current,
                                      int ms) {
  for (KvRangeDevice* device : devices) {
    if (device == nullptr) continue;
    device->lockDevice();
    if (current)
      device->clearCurrentReadings();
    else
      device->clearCumulativeOlderThan(ms);
    device->unlockDevice();
  }
}

void KvPathPlanningTask::clearCurrentReadings() {
  clearDevices(getRangeDeviceList(), true, 0);
}

void KvPathPlanningTask::clearCumulativeReadingsOlderThan(int ms) {
  clearDevices(getCumulativeRangeDeviceList(), false, ms);
}

void KvPathPlanningTask::clearGlobalCurrentReadings() {
  std::list<KvRangeDevice*> devices;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    devices = myGlobalRangeDeviceList;
  }
  clearDevices(devices, true, 0);
}

void KvPathPlanningTask::clearGlobalCumulativeReadingsOlderThan(int ms) {
  std::list<KvRangeDevice*> devices;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    devices = myGlobalCumulativeRangeDeviceList;
  }
  clearDevices(devices, false, ms);
}

bool KvPathPlanningTask::hasGlobalPlanningRangeDevices() {
  std::lock_guard<KvMutex> hold(myMutex);
  return !myGlobalRangeDeviceList.empty() || !myGlobalCumulativeRangeDeviceList.empty();
}

bool KvPathPlanningTask::incorporateGlobalRangeDevices(KvPose robotPose) {
  if (myPathPlan == nullptr) return false;
  std::list<KvRangeDevice*> current, cumulative;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    current = myGlobalRangeDeviceList;
    cumulative = myGlobalCumulativeRangeDeviceList;
  }
  for (KvRangeDevice* device : current)
    if (!myPathPlan->incorporateRangeDevice(device, 10000000, robotPose, true, true)) return false;
  for (KvRangeDevice* device : cumulative)
    if (!myPathPlan->incorporateRangeDevice(device, 10000000, robotPose, true, false)) return false;
  return true;
}

void KvPathPlanningTask::callGlobalReplanCBs() {
  std::list<KvPose>* points = getObstaclePoints();
  myCallbackGuard.run(myGlobalReplanCBList, points);
}

// ---- Forwarders (under the planning lock, as the action holds it) ----

bool KvPathPlanningTask::resetSensedCells(double range, KvPose pose) {
  return myPathPlan != nullptr && myPathPlan->resetSensedCells(range, pose);
}

bool KvPathPlanningTask::incorporateRangeDevice(KvRangeDevice* device, double range, KvPose pose,
                                                bool useSensorGrid, bool current) {
  return myPathPlan != nullptr &&
         myPathPlan->incorporateRangeDevice(device, range, pose, useSensorGrid, current);
}

bool KvPathPlanningTask::checkPathAgainstResolution() {
  return myPathPlan != nullptr && myPathPlan->isPathStraight(myPlanRes);
}

double KvPathPlanningTask::getPathProgress(KvPose pose) {
  return myPathPlan != nullptr ? myPathPlan->getPathProgress(pose) : -1;
}

double KvPathPlanningTask::getTimeToGoal(KvPose pose) {
  return myPathPlan != nullptr ? myPathPlan->getTimeToGoal(pose) : -1;
}

double KvPathPlanningTask::getDistanceAlongPath(KvPose pose) {
  return myPathPlan != nullptr ? myPathPlan->getRemainingPathLength(pose) : -1;
}

void KvPathPlanningTask::updateLocalObstacles(double vel, double rotVel, KvPose pose) {
  if (myPathPlan != nullptr)
    myPathPlan->updateLocalObstacles(vel, rotVel, pose, getLookAheadDistance());
}

// Without a planner nothing limits the arc.
double KvPathPlanningTask::getArcLimit(double vel, double rotVel, KvPose pose) {
  if (myPathPlan == nullptr) return 1000000;
  return myPathPlan->findClearance(vel, rotVel, pose.getX(), pose.getY(), pose.getTh(),
                                   getLookAheadDistance(), false);
}

std::list<KvPose>* KvPathPlanningTask::getObstaclePoints() {
  return myPathPlan != nullptr ? myPathPlan->getObstaclePoints() : nullptr;
}

bool KvPathPlanningTask::isObstacleInRobotArea() {
  return myPathPlan != nullptr && myPathPlan->checkFootprintCollision();
}

bool KvPathPlanningTask::isObstacleInsideRadius() {
  return myPathPlan != nullptr && myPathPlan->checkObstaclesInsideRadius();
}

double KvPathPlanningTask::getCostAtRobot() {
  return myPathPlan != nullptr ? myPathPlan->getCostAtRobot() : 0;
}

double KvPathPlanningTask::getUtilAtRobot() {
  return myPathPlan != nullptr ? myPathPlan->getUtilAtRobot() : 0;
}

void KvPathPlanningTask::setMotionLimits(double maxVel, double maxRotVel, double transAccel,
                                         double rotAccel, double transDecel, double rotDecel) {
  if (myPathPlanParams != nullptr)
    myPathPlanParams->setMotionLimits(maxVel, maxRotVel, transAccel, rotAccel, transDecel,
                                      rotDecel);
}
