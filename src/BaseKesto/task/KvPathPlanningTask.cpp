// The path planning task: construction and destruction, goals, state and
// callbacks, range-device lists and the flag accessors.
#include "KvPathPlanningTask.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "KvActionPlanAndMoveToGoal.h"
#include "KvPathPlan.h"
#include "KvPathPlanParams.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionMovementParameters.h"
#include "Lumo/KvActionStallRecover.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSick.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"
#include "task/KvPathPlanningSection.h"

// All construction work runs in basicInitialization. Staged settings are applied through
// applyStagedSettings.
KvPathPlanningTask::KvPathPlanningTask(KvRobot* robot, KvRangeDevice* laser, KvRangeDevice* sonar,
                                       KvMapInterface* map)
    : myGoal(0, 0, 0),
      myProgress(0, 0, 0),
      myRobot(robot),
      myLaser(laser),
      mySonar(sonar),
      myCallbackGuard("KvPathPlanningTask callback removal"),
      myNewGoalCallbacks("", KvLog::Verbose, false),
      myGoalFinishedCallbacks("", KvLog::Verbose, false),
      myGoalDoneCallbacks("", KvLog::Verbose, false),
      myGoalFailedCallbacks("", KvLog::Verbose, false),
      myGoalInterruptedCallbacks("", KvLog::Verbose, false),
      mySettings(kPathPlanningSection, &KvPathPlanningTask::applyStagedSettings) {
  basicInitialization(robot, map);
}

// A sonar-only task, with no laser.
KvPathPlanningTask::KvPathPlanningTask(KvRobot* robot, KvRangeDevice* sonar, KvMapInterface* map)
    : KvPathPlanningTask(robot, nullptr, sonar, map) {}

// Every owned pointer is nulled before the robot check, so the destructor works even when
// construction stopped at a null robot; in that case there is no planner and no thread. The
// parameters come before the action, because its cycles use them. The planning thread starts only
// after a planner exists, and only when create returns 0.
void KvPathPlanningTask::basicInitialization(KvRobot* robot, KvMapInterface* map) {
  myPathPlanParams = nullptr;
  myConfig = nullptr;
  myRobotCB = nullptr;
  myConfigureLaserCB = nullptr;
  myConnectCB = nullptr;
  myProcessFileCB = nullptr;
  myMapChangedCB = nullptr;
  myPathPlanAction = nullptr;
  myMovementParameters = nullptr;
  myStallRecover = nullptr;
  myPathPlanActionGroup = nullptr;
  myOwnActionGroup = false;
  myThreadCreated = false;
  setParamDefaults();
  setThreadName("KvPathPlanningTask");
  if (robot == nullptr) {
    KvLog::log(KvLog::Terse,
               "PathPlanning: KvPathPlanningTask:    Cannot construct KvPathPlanningTask with NULL "
               "robot");
    return;
  }
  myMutex.setLogName("KvPathPlanningTask::myMutex");
  KvMutex::setLockWarningTime(1);
  KvMutex::setUnlockWarningTime(2);
  myPathFollowFlag = myGoingToGoal = myRobotCycleFlag = myGoalDoneFlag = false;
  myFailedFlag = myNewGoalFlag = myPlanDoneFlag = myHeadingFlag = myResetFlag = false;
  myMapChangedFlag = myGlobalReplanFlag = myLocalPathPlanningFlag = false;
  myGoal = KvPose(0, 0, 0);
  myState = NOT_INITIALIZED;
  myStatusString.clear();
  myNoMoveSecs = myNoLinearMoveSecs = 0;
  myLocalSearchResult = myVelocitySearchResult = 0;
  // Made before the plan-and-move action joins the robot: its cycles use it.
  myPathPlanParams = new KvPathPlanParams();

  myRobotCB = new KvFunctorC<KvPathPlanningTask>(this, &KvPathPlanningTask::robotCallBack);
  robot->lock();
  robot->addSensorInterpTask("PathPlanning", 40, myRobotCB, nullptr);
  double maxVel = robot->getAbsoluteMaxTransVel();
  double maxRotVel = robot->getAbsoluteMaxRotVel();
  // The cycle's copy, which robotCallBack keeps from now on.
  myRobotVel = robot->getVel();
  robot->unlock();

  myPathPlanActionGroup = new KvActionGroup(robot);
  myOwnActionGroup = true;
  myPathPlanAction = new KvActionPlanAndMoveToGoal(maxVel, maxRotVel, this, myLaser, mySonar);
  robot->lock();
  myPathPlanActionGroup->addAction(myPathPlanAction, 70);
  robot->unlock();
  myMovementParameters = new KvActionMovementParameters("PathPlanningDriving", false, false);
  robot->lock();
  myPathPlanActionGroup->addAction(myMovementParameters, 80);
  robot->unlock();

  // The connect callback is added only for a KvSick laser, so the destructor's cast of myLaser is
  // made only then.
  if (dynamic_cast<KvSick*>(myLaser) != nullptr) {
    myConfigureLaserCB =
        new KvRetFunctorC<bool, KvPathPlanningTask>(this, &KvPathPlanningTask::configureLaser);
    myLaser->lockDevice();
    static_cast<KvSick*>(myLaser)->addConnectCB(myConfigureLaserCB, KvListPos::FIRST);
    myLaser->unlockDevice();
  }
  // The laser feeds both the current and the cumulative lists; the sonar feeds only the current
  // one.
  if (myLaser != nullptr) addRangeDevice(myLaser, BOTH);
  if (mySonar != nullptr) addRangeDevice(mySonar, CURRENT);

  setupPathPlanningParams();

  myStallRecover = new KvActionStallRecover("stall recover", 225, 50, 150, 45);
  if (myConfig != nullptr) {
    // The section's size before the addition marks which entries stageAddedSince takes as this
    // task's own.
    size_t before = mySettings.sectionSize(myConfig);
    // Its third argument is the lower bound of its values: a recovery needs
    // some speed, some cycles and some turn.
    myStallRecover->addToConfig(myConfig, kPathPlanningSection, 1);
    mySettings.stageAddedSince(myConfig, this, before);
  } else {
    KvLog::log(KvLog::Normal,
               "PathPlanning: Warning: Could not add parameters for StallRecover action to "
               "config: no configuration object.");
  }
  robot->lock();
  myPathPlanActionGroup->addAction(myStallRecover, 100);
  robot->unlock();

  replacePlanner(map);
  myMapChangedCB = new KvFunctorC<KvPathPlanningTask>(this, &KvPathPlanningTask::mapChanged);
  myMapChangedCB->setName("KvPathPlanningTask");
  if (map != nullptr) map->addMapChangedCB(myMapChangedCB, KvListPos::LAST);
  if (myPathPlan != nullptr) myThreadCreated = create(true, true) == 0;

  myConnectCB = new KvRetFunctorC<bool, KvPathPlanningTask>(
      this, &KvPathPlanningTask::reconfigurePathPlanning);
  robot->lock();
  robot->addConnectCB(myConnectCB, KvListPos::LAST);
  robot->unlock();

  if (myConfig != nullptr) {
    size_t before = mySettings.sectionSize(myConfig);
    myMovementParameters->addToConfig(myConfig, kPathPlanningSection, "Driving");
    mySettings.stageAddedSince(myConfig, this, before);
  }
}

KvPathPlan* KvPathPlanningTask::makePlanner(KvMapInterface* map) {
  return new KvPathPlan(myRobot, myPathPlanParams, map);
}

// The planner is built outside myMutex. Because the guard is declared after it, the guard is
// destroyed first, so the old planner is released after the lock is gone.
void KvPathPlanningTask::replacePlanner(KvMapInterface* map) {
  std::shared_ptr<KvPathPlan> planner(makePlanner(map));
  std::lock_guard<KvMutex> hold(myMutex);
  myPathPlan.swap(planner);
}

// The copy keeps the planner alive for the caller even if a map change replaces it meanwhile.
std::shared_ptr<KvPathPlan> KvPathPlanningTask::sharedPlanner() {
  std::lock_guard<KvMutex> hold(myMutex);
  return myPathPlan;
}

// The thread goes first, so nothing of the task runs while it is taken apart.
KvPathPlanningTask::~KvPathPlanningTask() {
  stopThread();
  if (myRobot != nullptr) {
    myRobot->lock();
    // The actions leave the group under the robot's lock before they are deleted, so no robot
    // cycle can fire a deleted action.
    if (myPathPlanActionGroup != nullptr) myPathPlanActionGroup->removeActions();
    if (myConnectCB != nullptr) myRobot->remConnectCB(myConnectCB);
    myRobot->unlock();
  }
  delete myConnectCB;
  delete myPathPlanAction;
  delete myStallRecover;
  delete myMovementParameters;
  if (myOwnActionGroup) delete myPathPlanActionGroup;
  // The map is taken from the planner before the planner is released.
  KvMapInterface* map = myPathPlan != nullptr ? myPathPlan->getMap() : nullptr;
  if (map != nullptr && myMapChangedCB != nullptr) map->remMapChangedCB(myMapChangedCB);
  delete myMapChangedCB;
  myPathPlan.reset();
  if (myConfig != nullptr) {
    if (myProcessFileCB != nullptr) myConfig->remProcessFileCB(myProcessFileCB);
    mySettings.removeAll(myConfig);
  }
  delete myProcessFileCB;
  delete myPathPlanParams;
  if (myRobot != nullptr && myRobotCB != nullptr) {
    myRobot->lock();
    myRobot->remSensorInterpTask(myRobotCB);
    myRobot->unlock();
  }
  delete myRobotCB;
  if (myConfigureLaserCB != nullptr) {
    myLaser->lockDevice();
    static_cast<KvSick*>(myLaser)->remConnectCB(myConfigureLaserCB);
    myLaser->unlockDevice();
  }
  delete myConfigureLaserCB;
}

// Safe to call more than once; it stops and joins only a thread this task started.
void KvPathPlanningTask::stopThread() {
  if (!myThreadCreated) return;
  stopRunning();
  join();
  myThreadCreated = false;
}

// ---- Goals ----

// Under the robot's lock, which the robot cycle and the planning thread hold
// when they end a goal: the goal in hand is interrupted and replaced in one
// hold, so no end of the old goal comes between and reaches the new one.
bool KvPathPlanningTask::pathPlanToPose(KvPose goal, bool headingFlag, bool printFlag) {
  std::lock_guard<KvRobot> robot(*myRobot);
  interruptFollowedGoal();
  setPathFollowFlag(false);
  acceptGoal(goal, headingFlag, false);
  if (printFlag) logGoalPose("Path Planning", goal, headingFlag);
  return true;
}

// The state changes with the goal: the planning thread takes the goal under
// the same lock, so its own later states cannot come first and be undone.
unsigned int KvPathPlanningTask::acceptGoal(KvPose goal, bool headingFlag, bool planDone) {
  PathPlanningState old;
  unsigned int number;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    myGoal = goal;
    myHeadingFlag = headingFlag;
    myNewGoalFlag = true;
    myPlanDoneFlag = planDone;
    // A replan asked for the goal before is not this one's.
    myGlobalReplanFlag = false;
    number = ++myGoalNumber;
    myGoalEnded = false;
    myGoalWaitsForRelocalization = false;
    myGoalFollowedBeforeReplan = false;
    old = exchangeState(PLANNING_PATH, "Planning a path");
  }
  announceState(old, PLANNING_PATH);
  return number;
}

// Example: goal 5 is accepted, then planGoalAgain raises the number to 6. A plan made for 5 is no
// longer wanted, and no plan is wanted once the goal has ended. Called with myMutex held.
bool KvPathPlanningTask::isWanted(unsigned int number) const {
  return !myGoalEnded && myGoalNumber == number;
}

// Called with myMutex held. Only the first end of a goal returns true; later ones return false and
// report nothing.
bool KvPathPlanningTask::endGoalInHand() {
  if (myGoalEnded) return false;
  myGoalEnded = true;
  myGoalWaitsForRelocalization = false;
  return true;
}

void KvPathPlanningTask::logGoalPose(const char* what, KvPose goal, bool headingFlag) {
  if (headingFlag)
    KvLog::log(KvLog::Normal, "PathPlanning: %s to pose (%.0f %.0f %.1f)", what, goal.getX(),
               goal.getY(), goal.getTh());
  else
    KvLog::log(KvLog::Normal, "PathPlanning: %s to pose (%.0f %.0f)", what, goal.getX(),
               goal.getY());
}

// The goal interrupted ends here, so no later end of it (the lost-robot
// safety's, the plan-and-move action's) is reported. One whose failure is
// under way is left to it.
void KvPathPlanningTask::interruptFollowedGoal() {
  bool following, failed;
  KvPose old;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    // A goal counts as followed when it has not ended, is new, has a plan (now or before a
    // replan), and is not done. Setting the reset flag makes the action's next cycle abort and
    // stop the robot.
    following = !myGoalEnded && myNewGoalFlag && (myPlanDoneFlag || myGoalFollowedBeforeReplan) &&
                !myGoalDoneFlag;
    failed = myFailedFlag;
    old = myGoal;
    if (following && !failed) endGoalInHand();
  }
  if (!following) return;
  if (!failed) reportInterrupted(old);
  setResetFlag(true);
}

// Map object names match without regard to case, and the first match wins. In strict mode only the
// types Goal and GoalWithHeading are accepted. Otherwise any type is accepted, with a heading when
// its type contains "WithHeading" with that exact case. A null entry in the map list stops the
// scan.
bool KvPathPlanningTask::pathPlanToGoal(const char* goalName, bool strict) {
  setLocalPathPlanningFlag(false);
  KvMapInterface* map = getMap();
  if (map == nullptr || goalName == nullptr) return false;
  bool found = false, heading = false;
  KvPose pose;
  map->lock();
  std::list<KvMapObject*>* objects = map->getMapObjects();
  for (auto it = objects != nullptr ? objects->begin() : std::list<KvMapObject*>::iterator();
       objects != nullptr && it != objects->end(); ++it) {
    const KvMapObject* object = *it;
    if (object == nullptr) break;
    if (KvUtil::strcasecmp(object->getName(), goalName) != 0) continue;
    const char* type = object->getType();
    if (strict) {
      if (KvUtil::strcasecmp(type, "GoalWithHeading") == 0)
        heading = true;
      else if (KvUtil::strcasecmp(type, "Goal") != 0)
        continue;
    } else {
      heading = strstr(type, "WithHeading") != nullptr;
    }
    pose = object->getPose();
    found = true;
    break;
  }
  map->unlock();
  if (!found || !pathPlanToPose(pose, heading, false)) return false;
  KvLog::log(KvLog::Normal, "PathPlanning: Path Planning to %s", goalName);
  return true;
}

void KvPathPlanningTask::setState(PathPlanningState state, const char* text) {
  PathPlanningState old;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    old = exchangeState(state, text);
  }
  announceState(old, state);
}

// Called with myMutex held; a null text becomes an empty status.
KvPathPlanningTask::PathPlanningState KvPathPlanningTask::exchangeState(PathPlanningState state,
                                                                        const char* text) {
  const PathPlanningState old = myState;
  myState = state;
  myStatusString = text != nullptr ? text : "";
  return old;
}

// Runs outside myMutex. Nothing happens when the state is unchanged. The new-goal callbacks run
// only when the state becomes PLANNING_PATH.
void KvPathPlanningTask::announceState(PathPlanningState old, PathPlanningState state) {
  if (state == old) return;
  myCallbackGuard.run(myStateChangeCBList);
  if (state != PLANNING_PATH) return;
  KvPose goal = getCurrentGoal();
  myCallbackGuard.run(myNewGoalCBList, goal);
  myNewGoalCallbacks.invoke();
}

void KvPathPlanningTask::logGoal(const char* what, KvPose goal) {
  if (getHeadingFlag())
    KvLog::log(KvLog::Normal, "PathPlanning: Goal %s: %5.0f %5.0f %5.0f", what, goal.getX(),
               goal.getY(), goal.getTh());
  else
    KvLog::log(KvLog::Normal, "PathPlanning: Goal %s: %5.0f %5.0f", what, goal.getX(), goal.getY());
}

// The specific list runs first, then the plain goal-finished list, then the matching callback
// list, and finally the goal-finished callbacks.
void KvPathPlanningTask::callGoalCallbacks(const std::list<KvFunctor1<KvPose>*>& list,
                                           KvCallbackList* callbacks, KvPose goal) {
  myCallbackGuard.run(list, goal);
  myCallbackGuard.run(myPlainGoalFinishedCBList);
  callbacks->invoke();
  myGoalFinishedCallbacks.invoke();
}

void KvPathPlanningTask::goalDone(KvPose goal) {
  // A second end of the same goal is only logged.
  if (!finishGoal(REACHED_GOAL, nullptr)) {
    logEndAfterEnd("Reached", goal);
    return;
  }
  logGoal("Reached", goal);
  callGoalCallbacks(myGoalDoneCBList, &myGoalDoneCallbacks, goal);
}

void KvPathPlanningTask::goalFailed(KvPose goal, const char* failureText, PathPlanningState state) {
  if (!finishGoal(state, failureText)) {
    logEndAfterEnd("Failed", goal);
    return;
  }
  logGoal("Failed", goal);
  callGoalCallbacks(myGoalFailedCBList, &myGoalFailedCallbacks, goal);
}

// The goal ends and its state is set in one hold, so no other end of it
// comes between.
bool KvPathPlanningTask::finishGoal(PathPlanningState state, const char* text) {
  PathPlanningState old;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    if (!endGoalInHand()) return false;
    myGoingToGoal = false;
    myNoMoveSecs = myNoLinearMoveSecs = 0;
    // A reached goal sets the done flag and ends local path planning. FAILED_MOVE sets the failed
    // flag. Any other state only records the end.
    if (state == REACHED_GOAL) {
      myGoalDoneFlag = true;
      myLocalPathPlanningFlag = false;
    }
    if (state == FAILED_MOVE) myFailedFlag = true;
    old = exchangeState(state, text);
  }
  announceState(old, state);
  return true;
}

void KvPathPlanningTask::logEndAfterEnd(const char* what, KvPose goal) {
  KvLog::log(KvLog::Verbose,
             "PathPlanning: Goal %s at %.0f %.0f after the goal had ended: nothing reported", what,
             goal.getX(), goal.getY());
}

void KvPathPlanningTask::goalInterrupted(KvPose goal) {
  bool ended;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    ended = endGoalInHand();
  }
  // As with goalDone, an end after the goal has already ended is only logged.
  if (!ended) {
    logEndAfterEnd("Interrupted", goal);
    return;
  }
  reportInterrupted(goal);
}

void KvPathPlanningTask::reportInterrupted(KvPose goal) {
  logGoal("Interrupted", goal);
  callGoalCallbacks(myGoalInterruptedCBList, &myGoalInterruptedCallbacks, goal);
}

// Both hold the robot's lock throughout (it is recursive, so the robot cycle
// may call them), so no cycle of the plan-and-move action runs in between
// and brings the state back, and the planning thread, which decides under
// it, drives no plan for the cancelled goal.
void KvPathPlanningTask::cancelPathPlan() {
  myRobot->lock();
  setNewGoalFlag(false);
  withdrawGoal("Cancelled path planning", false);
  KvLog::log(KvLog::Normal, "PathPlanning: Cancelling PathPlanAction");
  if (myPathPlanActionGroup != nullptr) myPathPlanActionGroup->deactivate();
  myRobot->unlock();
}

void KvPathPlanningTask::trackingFailed(int lostLevel) {
  // Lost levels of 2 and below are ignored. The readings are cleared after the robot's lock is
  // released.
  if (lostLevel <= 2) return;
  myRobot->lock();
  withdrawGoal("Robot lost", true);
  myRobot->setVel(0);
  myRobot->setRotVel(0);
  KvLog::log(KvLog::Normal, "PathPlanning: Stopping PathPlanAction");
  if (myPathPlanActionGroup != nullptr) myPathPlanActionGroup->deactivate();
  myRobot->unlock();
  clearCurrentReadings();
  clearCumulativeReadingsOlderThan(100);
}

// The goal ends without endGoalInHand, so no goal callbacks run; only the state change is
// announced, as NOT_INITIALIZED.
void KvPathPlanningTask::withdrawGoal(const char* text, bool failed) {
  PathPlanningState old;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    myGoingToGoal = false;
    if (failed) myFailedFlag = true;
    myGlobalReplanFlag = false;
    myGoalEnded = true;
    old = exchangeState(NOT_INITIALIZED, text);
  }
  announceState(old, NOT_INITIALIZED);
}

// Under the robot's lock, which the robot cycle holds when it ends a goal
// and the planning thread when it fails a plan: no end of the goal comes
// between the test and the cancel.
void KvPathPlanningTask::cancelUnfinishedPathPlan() {
  std::lock_guard<KvRobot> robot(*myRobot);
  bool ended;
  {
    std::lock_guard<KvMutex> lock(myMutex);
    ended = myGoalEnded;
  }
  if (!ended) cancelPathPlan();
}

// Once per goal: the lost-robot safety asks at every cycle of a
// relocalization, and its group's activation for the new plan is no new
// relocalization.
void KvPathPlanningTask::waitForRelocalization() {
  {
    std::lock_guard<KvMutex> lock(myMutex);
    // A goal already ended, or one already waiting, changes nothing.
    if (myGoalEnded || myGoalWaitsForRelocalization) return;
    myGoalWaitsForRelocalization = true;
  }
  planGoalAgain();
}

void KvPathPlanningTask::relocalizationDone() {
  {
    std::lock_guard<KvMutex> lock(myMutex);
    // Only a goal still waiting is planned again, so a relocalization that ends after the goal
    // ended does nothing.
    if (!myGoalWaitsForRelocalization) return;
    myGoalWaitsForRelocalization = false;
  }
  planGoalAgain();
}

bool KvPathPlanningTask::isWaitingForRelocalization() {
  return readFlag(&myGoalWaitsForRelocalization);
}

// A new number makes the planning thread drop a plan it makes for the old
// one ("replaced") and plan again; the goal and its state stay.
void KvPathPlanningTask::planGoalAgain() {
  {
    std::lock_guard<KvMutex> lock(myMutex);
    // Skipped once the goal has ended or while local path planning is on.
    // myGoalFollowedBeforeReplan keeps a goal that had a plan counting as followed for
    // interruptFollowedGoal until the new plan arrives.
    if (myGoalEnded || myLocalPathPlanningFlag) return;
    ++myGoalNumber;
    myGoalFollowedBeforeReplan = myGoalFollowedBeforeReplan || myPlanDoneFlag;
    myNewGoalFlag = true;
    myPlanDoneFlag = false;
    myPathFollowFlag = false;
    myGlobalReplanFlag = false;
  }
  KvLog::log(KvLog::Normal, "PathPlanning: Planning the goal again from where the robot now is");
}

// ---- Getters and setters ----

KvPose KvPathPlanningTask::getCurrentGoal() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myGoal;
}

bool KvPathPlanningTask::getGoingToGoalFlag() {
  return readFlag(&myGoingToGoal);
}

KvPathPlanningTask::PathPlanningState KvPathPlanningTask::getState() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myState;
}

void KvPathPlanningTask::getStatusString(char* buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  std::lock_guard<KvMutex> lock(myMutex);
  // Example: with len 8 and a 15-character status, 7 characters are copied and then terminated.
  size_t n = std::min(len - 1, myStatusString.size());
  memcpy(buf, myStatusString.data(), n);
  buf[n] = '\0';
}

// The planner's map, through a share of the planner (a map change replaces
// it): no planning lock, which a plan holds for as long as it takes.
KvMapInterface* KvPathPlanningTask::getMap() {
  std::shared_ptr<KvPathPlan> planner = sharedPlanner();
  return planner != nullptr ? planner->getMap() : nullptr;
}

void KvPathPlanningTask::setPathPlanActionGroup(KvActionGroup* group, bool ownGroup) {
  // The old group is deleted only when owned and different from the new one.
  if (myOwnActionGroup && group != myPathPlanActionGroup) delete myPathPlanActionGroup;
  myPathPlanActionGroup = group;
  myOwnActionGroup = ownGroup;
}

bool KvPathPlanningTask::readFlag(const bool* flag) {
  std::lock_guard<KvMutex> lock(myMutex);
  return *flag;
}

bool KvPathPlanningTask::setFlag(bool* flag, bool value) {
  std::lock_guard<KvMutex> lock(myMutex);
  *flag = value;
  // Returns the value it stored.
  return value;
}

bool KvPathPlanningTask::getPathFollowFlag() {
  return readFlag(&myPathFollowFlag);
}
void KvPathPlanningTask::setPathFollowFlag(bool value) {
  setFlag(&myPathFollowFlag, value);
}
bool KvPathPlanningTask::getRobotCycleFlag() {
  return readFlag(&myRobotCycleFlag);
}
void KvPathPlanningTask::setRobotCycleFlag(bool value) {
  setFlag(&myRobotCycleFlag, value);
}
bool KvPathPlanningTask::getGoalDoneFlag() {
  return readFlag(&myGoalDoneFlag);
}
void KvPathPlanningTask::setGoalDoneFlag(bool value) {
  setFlag(&myGoalDoneFlag, value);
}
bool KvPathPlanningTask::getFailedFlag() {
  return readFlag(&myFailedFlag);
}
void KvPathPlanningTask::setFailedFlag(bool value) {
  setFlag(&myFailedFlag, value);
}
bool KvPathPlanningTask::getNewGoalFlag() {
  return readFlag(&myNewGoalFlag);
}
void KvPathPlanningTask::setNewGoalFlag(bool value) {
  setFlag(&myNewGoalFlag, value);
}
bool KvPathPlanningTask::getPlanDoneFlag() {
  return readFlag(&myPlanDoneFlag);
}
void KvPathPlanningTask::setPlanDoneFlag(bool value) {
  setFlag(&myPlanDoneFlag, value);
}
bool KvPathPlanningTask::getHeadingFlag() {
  return readFlag(&myHeadingFlag);
}
bool KvPathPlanningTask::getResetFlag() {
  return readFlag(&myResetFlag);
}
void KvPathPlanningTask::setResetFlag(bool value) {
  setFlag(&myResetFlag, value);
}
bool KvPathPlanningTask::getMapChangedFlag() {
  return readFlag(&myMapChangedFlag);
}
void KvPathPlanningTask::setMapChangedFlag(bool value) {
  setFlag(&myMapChangedFlag, value);
}
bool KvPathPlanningTask::getGlobalReplanFlag() {
  return readFlag(&myGlobalReplanFlag);
}
void KvPathPlanningTask::setGlobalReplanFlag(bool value) {
  setFlag(&myGlobalReplanFlag, value);
}
bool KvPathPlanningTask::getLocalPathPlanningFlag() {
  return readFlag(&myLocalPathPlanningFlag);
}
void KvPathPlanningTask::setLocalPathPlanningFlag(bool value) {
  setFlag(&myLocalPathPlanningFlag, value);
}
void KvPathPlanningTask::setGoingToGoalFlag(bool value) {
  setFlag(&myGoingToGoal, value);
}
bool KvPathPlanningTask::getUseLaser() {
  return readFlag(&myUseLaser);
}
bool KvPathPlanningTask::getUseSonar() {
  return readFlag(&myUseSonar);
}
bool KvPathPlanningTask::getUseOneWaySectors() {
  return readFlag(&myUseOneWaySectors);
}

short KvPathPlanningTask::getResistance() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myResistance;
}

double KvPathPlanningTask::getNoMoveSecs() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myNoMoveSecs;
}

void KvPathPlanningTask::setNoMoveSecs(double secs) {
  std::lock_guard<KvMutex> lock(myMutex);
  myNoMoveSecs = secs;
}

double KvPathPlanningTask::getNoLinearMoveSecs() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myNoLinearMoveSecs;
}

void KvPathPlanningTask::setNoLinearMoveSecs(double secs) {
  std::lock_guard<KvMutex> lock(myMutex);
  myNoLinearMoveSecs = secs;
}

KvPoseWithTime KvPathPlanningTask::getProgress() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myProgress;
}

void KvPathPlanningTask::setProgress(double progress) {
  KvTime now;
  now.setToNow();
  std::lock_guard<KvMutex> lock(myMutex);
  // Progress is kept in the x of the pose, time-stamped so sense can refresh it about once a
  // second.
  myProgress = KvPoseWithTime(progress, 0, 0, now);
}

int KvPathPlanningTask::getLocalSearchResult() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myLocalSearchResult;
}

int KvPathPlanningTask::getVelocitySearchResult() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myVelocitySearchResult;
}

double KvPathPlanningTask::getCycleRobotVel() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myRobotVel;
}

// In the robot cycle, which holds the robot's lock: the velocity is kept
// for the planning thread's wait for a slow robot. A pose kept here would
// miss a move made between two cycles (a localization's), so plans take the
// pose itself (lockedRobotPose).
void KvPathPlanningTask::robotCallBack() {
  // The velocity is read before myMutex is taken.
  double vel = myRobot->getVel();
  std::lock_guard<KvMutex> lock(myMutex);
  myRobotCycleFlag = true;
  myRobotVel = vel;
}

KvPose KvPathPlanningTask::lockedRobotPose() {
  myRobot->lock();
  const KvPose pose = myRobot->getPose();
  myRobot->unlock();
  return pose;
}

// ---- Callbacks ----

void KvPathPlanningTask::addPlainGoalFinishedCB(KvFunctor* functor) {
  // All callback lists go through myCallbackGuard, which the constructor names for callback
  // removal.
  myCallbackGuard.add(&myPlainGoalFinishedCBList, functor);
}
void KvPathPlanningTask::addStateChangeCB(KvFunctor* functor) {
  myCallbackGuard.add(&myStateChangeCBList, functor);
}
void KvPathPlanningTask::addGoalDoneCB(KvFunctor1<KvPose>* functor) {
  myCallbackGuard.add(&myGoalDoneCBList, functor);
}
void KvPathPlanningTask::addGoalFailedCB(KvFunctor1<KvPose>* functor) {
  myCallbackGuard.add(&myGoalFailedCBList, functor);
}
void KvPathPlanningTask::addGoalInterruptedCB(KvFunctor1<KvPose>* functor) {
  myCallbackGuard.add(&myGoalInterruptedCBList, functor);
}
void KvPathPlanningTask::addNewGoalCB(KvFunctor1<KvPose>* functor) {
  myCallbackGuard.add(&myNewGoalCBList, functor);
}
void KvPathPlanningTask::addGlobalReplanCB(KvFunctor1<std::list<KvPose>*>* functor) {
  myCallbackGuard.add(&myGlobalReplanCBList, functor);
}
bool KvPathPlanningTask::remPlainGoalFinishedCB(KvFunctor* functor) {
  return myCallbackGuard.remove(&myPlainGoalFinishedCBList, functor);
}
bool KvPathPlanningTask::remStateChangeCB(KvFunctor* functor) {
  return myCallbackGuard.remove(&myStateChangeCBList, functor);
}
bool KvPathPlanningTask::remGoalDoneCB(KvFunctor1<KvPose>* functor) {
  return myCallbackGuard.remove(&myGoalDoneCBList, functor);
}
bool KvPathPlanningTask::remGoalFailedCB(KvFunctor1<KvPose>* functor) {
  return myCallbackGuard.remove(&myGoalFailedCBList, functor);
}
bool KvPathPlanningTask::remGoalInterruptedCB(KvFunctor1<KvPose>* functor) {
  return myCallbackGuard.remove(&myGoalInterruptedCBList, functor);
}
bool KvPathPlanningTask::remNewGoalCB(KvFunctor1<KvPose>* functor) {
  return myCallbackGuard.remove(&myNewGoalCBList, functor);
}
bool KvPathPlanningTask::remGlobalReplanCB(KvFunctor1<std::list<KvPose>*>* functor) {
  return myCallbackGuard.remove(&myGlobalReplanCBList, functor);
}

// ---- Range devices ----

void KvPathPlanningTask::removeFrom(std::list<KvRangeDevice*>* list, KvRangeDevice* device,
                                    const char* name) {
  // Only the first entry matching the pointer or the name is removed.
  for (auto it = list->begin(); it != list->end(); ++it)
    if ((device != nullptr && *it == device) ||
        (name != nullptr && *it != nullptr && strcmp((*it)->getName(), name) == 0)) {
      list->erase(it);
      return;
    }
}

void KvPathPlanningTask::addToLists(KvRangeDevice* device, RangeType type,
                                    std::list<KvRangeDevice*>* current,
                                    std::list<KvRangeDevice*>* cumulative) {
  std::lock_guard<KvMutex> lock(myMutex);
  // A device moves to the front of a list and is never held in it twice.
  if (type == CURRENT || type == BOTH) {
    current->remove(device);
    current->push_front(device);
  }
  if (type == CUMULATIVE || type == BOTH) {
    cumulative->remove(device);
    cumulative->push_front(device);
  }
}

void KvPathPlanningTask::remFromLists(KvRangeDevice* device, const char* name, RangeType type,
                                      std::list<KvRangeDevice*>* current,
                                      std::list<KvRangeDevice*>* cumulative) {
  std::lock_guard<KvMutex> lock(myMutex);
  if (type == CURRENT || type == BOTH) removeFrom(current, device, name);
  if (type == CUMULATIVE || type == BOTH) removeFrom(cumulative, device, name);
}

void KvPathPlanningTask::addRangeDevice(KvRangeDevice* device, RangeType type) {
  addToLists(device, type, &myRangeDeviceList, &myCumulativeRangeDeviceList);
}
void KvPathPlanningTask::remRangeDevice(KvRangeDevice* device, RangeType type) {
  remFromLists(device, nullptr, type, &myRangeDeviceList, &myCumulativeRangeDeviceList);
}
void KvPathPlanningTask::remRangeDevice(const char* name, RangeType type) {
  remFromLists(nullptr, name, type, &myRangeDeviceList, &myCumulativeRangeDeviceList);
}
void KvPathPlanningTask::addGlobalPlanningRangeDevice(KvRangeDevice* device, RangeType type) {
  addToLists(device, type, &myGlobalRangeDeviceList, &myGlobalCumulativeRangeDeviceList);
}
void KvPathPlanningTask::remGlobalPlanningRangeDevice(KvRangeDevice* device, RangeType type) {
  remFromLists(device, nullptr, type, &myGlobalRangeDeviceList, &myGlobalCumulativeRangeDeviceList);
}
void KvPathPlanningTask::remGlobalPlanningRangeDevice(const char* name, RangeType type) {
  remFromLists(nullptr, name, type, &myGlobalRangeDeviceList, &myGlobalCumulativeRangeDeviceList);
}

// Returns a copy taken under myMutex, so callers can iterate it without holding the lock.
std::list<KvRangeDevice*> KvPathPlanningTask::getRangeDeviceList() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myRangeDeviceList;
}

std::list<KvRangeDevice*> KvPathPlanningTask::getCumulativeRangeDeviceList() {
  std::lock_guard<KvMutex> lock(myMutex);
  return myCumulativeRangeDeviceList;
}
