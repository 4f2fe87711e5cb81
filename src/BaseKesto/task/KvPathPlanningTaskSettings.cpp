// The task's settings: the section "Path planning settings", the planner's
// parameter record filled from it, and the speed-dependent values the
// plan-and-move action derives from it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "KvActionPlanAndMoveToGoal.h"
#include "KvPathPlan.h"
#include "KvPathPlanParams.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"
#include "task/KvPathPlanningSection.h"

namespace {

// The largest finite double, used as the open upper bound of unbounded real settings and, negated,
// as CenterAwayCost's lower bound; being finite, it compares like any other value.
const double kInf = std::numeric_limits<double>::max();

}  // namespace

// The table is built once and every caller gets the same vector. setDefaults,
// setupPathPlanningParams and the section all walk it in this order, separators included, so an
// entry's position is the order in which it is presented.
const std::vector<KvPathPlanningTask::Setting>& KvPathPlanningTask::settings() {
  using T = KvPathPlanningTask;
  using Table = KvSettingsTable<T>;
  // Each entry carries one of these two priorities; the table uses no others.
  const KvPriority::Priority mid = KvPriority::INTERMEDIATE;
  const KvPriority::Priority adv = KvPriority::ADVANCED;
  // Local copies of the table's builders keep each entry to a single call. Each builder pairs a
  // key with a member pointer, a default, bounds where it takes them, a priority and help text.
  const auto separator = Table::separator;
  const auto integer = Table::integer;
  const auto shortInt = Table::shortInt;
  const auto real = Table::real;
  const auto flag = Table::flag;
  const auto boundedInt = Table::boundedInteger;
  // This bounds both N settings. The search table has 2*N+1 increments, so the defaults give 3
  // linear increments (N=1) and 17 rotational increments (N=8).
  const int maxIncrements = KvPathPlanParams::MaxVelIncrements;
  // A function-local static, initialised on the first call only. It holds member pointers, not
  // values, so one table serves every instance.
  static const std::vector<Setting> table = {
      real("MaxSpeed", &T::myMaxSpeed, 750, 0, kInf, mid,
           "Maximum speed during path following in mm/sec."),
      real("MaxRotSpeed", &T::myMaxRotSpeed, 100, 0, kInf, mid,
           "Maximum rotational speed in degs/sec"),
      separator(),
      real("PlanRes", &T::myPlanRes, 106.25, 0, kInf, mid,
           "The resolution of the grid used for path planning in mm. It is best to use an integral "
           "fraction of the robot half width to allow for more free space in tight spaces."),
      real("PlanFreeSpace", &T::myPlanFreeSpace, 637.5, 0, kInf, mid,
           "Preferred distance from side of robot to obstacles. The path planner marks each grid "
           "cell depending on its distance to the nearest obstacle. Any cell within half the robot "
           "width of an occupied cell will still be non traversable by the robot.The cell at half "
           "robot width will be traversable but will have the maximum cost. The cost of the cells "
           "beyond half width will progressively decrease. The PlanFreeSpace is the distance from "
           "the side of the robot beyond which the cell cost stops decreasing and remains "
           "constant. Larger values will cause larger excursions around obstacles, (This variable "
           "is related to the FreeSpacing variable in previous versions of KESTO which was "
           "measured from the center of the robot.)"),
      separator(),
      real("CollisionRange", &T::myCollisionRange, 2000, 0, kInf, mid,
           "The distance from the robot within which the obstacles seen by the sensor and those on "
           "the map are used to compute the local path. (User should keep this above "
           "(maxlvel*maxlvel)/2/goalDecel to allow for smoother motion when encountering unmapped "
           "obstacles)"),
      flag("UseCollisionRangeForPlanning", &T::myUseCollisionRangeForPlanning, false, adv,
           "The robot plans ahead locally for a distance based on its speed. This may not be "
           "sufficient in some cases where the user may want it to look ahead till the "
           "CollisionRange of the sensors. This flag will enable the user to force the robot to "
           "look at least as far as the distance the sensors data is incorporated."),
      separator(),
      flag("ClearOnFail", &T::myClearOnFail, true, adv,
           "If this flag is true, any failure in the local path planning will force the cumulative "
           "range buffers to be cleared"),
      separator(),
      real("FrontClearance", &T::myFrontClearance, 100, 0, kInf, mid,
           "Front clearance in mm of the robot while avoiding obstacles."),
      real("SlowSpeed", &T::mySlowSpeed, 100, 0, kInf, mid,
           "Speed below and at which is considered slow."),
      real("SideClearanceAtSlowSpeed", &T::mySideClearanceAtSlowSpeed, 100, 0, kInf, mid,
           "Side clearance in mm of the robot while avoiding obstacles when it is moving at or "
           "below the slow speed."),
      real("FrontPaddingAtSlowSpeed", &T::myFrontPaddingAtSlowSpeed, 100, 0, kInf, mid,
           "Distance in addition to the front clearance of the robot  while avoiding obstacles "
           "when it is moving at or below the slow speed. In this padding the super max "
           "translation deceleration will be allowed to engage to keep the obstacle away before "
           "slamming on eStop."),
      real("FastSpeed", &T::myFastSpeed, 2000, 0, kInf, mid,
           "Speed at or above which is considered fast."),
      real("SideClearanceAtFastSpeed", &T::mySideClearanceAtFastSpeed, 1000, 0, kInf, mid,
           "Side clearance in mm of the robot while avoiding obstacles when it is moving at or "
           "above the fast speed."),
      real("FrontPaddingAtFastSpeed", &T::myFrontPaddingAtFastSpeed, 1000, 0, kInf, mid,
           "Distance in addition to the front clearance of the robot  while avoiding obstacles "
           "when it is moving at or above the fast speed. In this padding the super max "
           "translation deceleration will be allowed to engage to keep the obstacle away before "
           "slamming on eStop."),
      real("SuperMaxTransDecel", &T::mySuperMaxTransDecel, 1000, 0, kInf, mid,
           "The maximum translational deceleration allowed for avoiding obstacles. This is used in "
           "conjunction with the padding parameters to limit the wear and tear if emergency "
           "deceleration is unlimited."),
      real("EmergencyMaxTransDecel", &T::myEmergencyMaxTransDecel, 0, 0, kInf, mid,
           "The emergency translational deceleration allowed for avoiding obstacles. This is used "
           "in conjunction with the padding parameters to limit the maximum deceleration allowed "
           "even if there is a chance for collision. (A zero will make it use the computed "
           "deceleration or SuperMaxTransDecel however large it happens to be) "),
      flag(
          "UseEStop", &T::myUseEStop, false, mid,
          "If this flag is true, any obstacle in the path which cannot be avoided by regular robot "
          "deceleration will cause the software emergency stop to be engaged which will result in "
          "an almost instantaneous stop. (May not be suitable for platforms like the rolva)"),
      separator(),
      flag("UseLaser", &T::myUseLaser, true, mid, "Use the laser for collision avoidance?"),
      flag("UseSonar", &T::myUseSonar, true, mid,
           "Use the sonar for collision avoidance?  Due to the sonar inaccuracies the obstacles "
           "may appear larger. This flag can be used to set the sonar off when the robot has to "
           "navigate through narrow openings such as doors."),
      integer("SecsToFail", &T::mySecsToFail, 8, 0, mid,
              "The time in seconds for which local search will continue trying to plan when it "
              "fails to find a safe local path to move."),
      real("LocalPathFailDistance", &T::myLocalPathFailDistance, 1000, 0, kInf, adv,
           "When the sensors see that the local path is blocked, the robot will still be allowed "
           "to drive this close to the block. This is meant to help in cases where the robot "
           "senses false obstacles from afar and stops too soon such as on ramps. (The distance at "
           "which the robot actually stops will depend on the velocity of the robot) "),
      real("MarkOldPathFactor", &T::myMarkOldPathFactor, 0.75, 0.1, 1, adv,
           "When the robot operates in an environment where there are a number of unmapped "
           "obstacles, the local path it plans may flip from one side of the obstacle to the other "
           "between cycles. To avoid this, KESTO marks the old path by reducing the costs of its "
           "cells by this factor. This factor should be a non zero value between 0.1 and 1"),
      separator(),
      real("GoalDistanceTol", &T::myGoalDistanceTol, 200, 0, kInf, adv,
           "Distance in mm to the goal that will be considered as reached."),
      real("GoalAngleTol", &T::myGoalAngleTol, 10, 0, kInf, adv,
           "Angle in degs to the goal orientation that will be as done with orientation."),
      real("GoalOccupiedFailDistance", &T::myGoalOccupiedFailDistance, 1000, 100, kInf, adv,
           "When the sensors see that the goal is occupied the robot will still be allowed to "
           "drive this close to the goal anyway."),
      real("GoalSpeed", &T::myGoalSpeed, 250, 0, kInf, adv,
           "Maximum speed at which end move to goal is executed. This value and the robot's "
           "inertia will decide the goal positioning accuracy. (A value of 0 will keep the normal "
           "driving value)"),
      real("GoalRotSpeed", &T::myGoalRotSpeed, 33, 0, kInf, adv,
           "Maximum rotational velocity at which end move to goal is executed. This value and the "
           "robot's inertia will decide the goal positioning accuracy. (A value of 0 will keep the "
           "normal driving value)"),
      real("GoalTransAccel", &T::myGoalTransAccel, 200, 0, kInf, adv,
           "Maximum linear acceleration at which end move to goal is executed. (A value of 0 will "
           "keep the normal driving value)"),
      real("GoalTransDecel", &T::myGoalTransDecel, 200, 0, kInf, adv,
           "Maximum linear deceleration at which end move to goal is executed. (A value of 0 will "
           "keep the normal driving value)"),
      real("GoalRotAccel", &T::myGoalRotAccel, 33, 0, kInf, adv,
           "Maximum rotational acceleration at which end move to goal is executed. (A value of 0 "
           "will keep the normal driving value)"),
      real("GoalRotDecel", &T::myGoalRotDecel, 33, 0, kInf, adv,
           "Maximum rotational deceleration at which end move to goal is executed. (A value of 0 "
           "will keep the normal driving value)"),
      real("GoalSwitchTime", &T::myGoalSwitchTime, 0.4, 0, kInf, adv,
           "Time in secs to switch into end move mode in addition to the coasting time. (To allow "
           "for slack in the ramping down of the velocity to zero)"),
      flag("GoalUseEncoder", &T::myGoalUseEncoder, true, adv,
           "For fine positioning at goal, the robot can switch to moving based on its encoder pose "
           "only. This flag decides this"),
      separator(),
      real("AlignAngle", &T::myAlignAngle, 30, 0, kInf, adv,
           "When the robot is stopped this is the minimum angle it will rotate in place to align "
           "to the planned path before it will move linearly."),
      real("AlignSpeed", &T::myAlignSpeed, 10, 0, kInf, adv,
           "This is the velocity below which the robot will do the aligning to path direction "
           "before linear motion."),
      real("HeadingRotSpeed", &T::myHeadingRotSpeed, 50, 0, kInf, adv,
           "There will be some points on the path where the robot will be exclusively rotating to "
           "reach a heading. The user may wish to set the rotational speed in this situation to "
           "lower than normal especially when dealing with heavier robots like the Hevo. (A value "
           "of 0 will keep the normal driving value) (This will not override the GoalRotSpeed)"),
      real("HeadingRotAccel", &T::myHeadingRotAccel, 50, 0, kInf, adv,
           "There will be some points on the path where the robot will be exclusively rotating to "
           "reach a heading. The user may wish to set the rotational accel in this situation to "
           "lower than normal especially when dealing with heavier robots like the Hevo. (A value "
           "of 0 will keep the normal driving value) (This will not override the GoalRotAccel)"),
      real("HeadingRotDecel", &T::myHeadingRotDecel, 50, 0, kInf, adv,
           "There will be some points on the path where the robot will be exclusively rotating to "
           "reach a heading. The user may wish to set the rotational decel in this situation to "
           "lower than normal especially when dealing with heavier robots like the Hevo. (A value "
           "of 0 will keep the normal driving value) (This will not override the GoalRotDecel)"),
      separator(),
      real("HeadingWt", &T::myHeadingWt, 0.8, 0, 1, adv,
           "Heading weight for DWA. Unlike the heading objective computed from a destination pose "
           "on the path, as in the conventional DWA, we use a path matching function to match the "
           "arc made from the velocities with the desired computed path."),
      real("DistanceWt", &T::myDistanceWt, 0.1, 0, 1, adv,
           "Distance weight for DWA. Distance refers to the distance to collision if any if the "
           "robot continues on the path computed from the velocities."),
      real("VelocityWt", &T::myVelocityWt, 0.1, 0, 1, adv,
           "Velocity weight for DWA. Velocity refers to the linear velocity only."),
      real("SmoothingWt", &T::mySmoothingWt, 0, 0, 1, adv,
           "Smoothing weight for DWA. This is the weight given to smoother paths. The smoothing "
           "objective minimizes the changes in the linear and rotational velocities from this "
           "cycle from the velocities used in the previous cycle. This is probably useful only "
           "when smoothness not speed is more important. Set this to 0.1 or so for smoothly "
           "traversing narrow passages such as doors."),
      boundedInt("NforLinVelIncrements", &T::myNforLinVelIncrements, 1, 0, maxIncrements, adv,
                 "If N is the value of this parameter, the no of linear velocity increments of the "
                 "search table is 2*N+1 for the DWA."),
      boundedInt("NforRotVelIncrements", &T::myNforRotVelIncrements, 8, 0, maxIncrements, adv,
                 "If N is the value of this parameter, the no of rotational velocity increments of "
                 "the search table is 2*N+1 for the DWA."),
      boundedInt("SmoothWindow", &T::mySmoothWindow, 2, 0, KvPathPlanParams::MaxSmoothWindow, adv,
                 "Smoothing window size for DWA"),
      real("ObsThreshold", &T::myObsThreshold, 0.2, 0, 1, adv,
           "The threshold value of the occupancy grid to consider as occupied for path planning."),
      real("MatchLengths", &T::myMatchLengths, 2, 0, kInf, adv,
           "The DWA path matching distance is computed as a multiple of the robot lengths. This "
           "parameter decides the multiplier for this purpose. Shorter path lengths may be "
           "appropriate for driving through narrow openings such as doors at low speeds."),
      flag("CheckInsideRadius", &T::myCheckInsideRadius, true, adv,
           "If this flag is false, then the robot path tracking module will ignore any objects it "
           "sees inside its radius and still keep moving to its local goal point. This may be "
           "useful in case the user wants to reproduce such behavior in older versions of KESTO."),
      boundedInt("SplineDegree", &T::mySplineDegree, 3, 1, KvPathPlanParams::MaxSplineDegree, adv,
                 "Degree of the B-Splines used to smooth local path."),
      integer("NumSplinePoints", &T::myNumSplinePoints, 5, 1, adv,
              "The number of points that will be used to subdivide the look ahead in the local "
              "path which will then serve as the knots for the spline to form over."),
      separator(),
      real("CenterAwayCost", &T::myCenterAwayCost, 1, -kInf, kInf, adv,
           "Added cost of being away from the central spine of the one way areas. A zero would "
           "cause it to not consider centering in one way areas at all."),
      shortInt("Resistance", &T::myResistance, 2, 1, 32767, adv,
               "Multiplied cost of traversing a cell in  restrictive areas and lines. The normal "
               "cost for regular non-restrictive cell is 1, so set this value to 1 to turn off "
               "restrictive behavior."),
      separator(),
      flag("LogFlag", &T::myLogFlag, false, adv, "Flag to write data into file"),
      integer("LogLevel", &T::myLogLevel, 0, 0, adv, "Level of detail in the log data"),
  };
  // This is a reference to the static, valid for the rest of the program.
  return table;
}

// Every table member gets its default first. The rest are members outside the table, which no
// section entry can reach.
void KvPathPlanningTask::setParamDefaults() {
  KvSettingsTable<KvPathPlanningTask>::setDefaults(this, settings());
  // These four have no entry in the table, so these fixed values are the only ones this code gives
  // them.
  myUseOneWaySectors = true;
  myAlwaysUseLocalPath = true;
  myLookAheadCap = 1.0;
  myCurvatureFactor = 1.0;
  // These stay zero until readRobotValues fills them from the robot, which setupPathPlanningParams
  // does through applySettings.
  myRobotWidth = myRobotLength = 0;
  myRobotTransVelMax = myRobotRotVelMax = 0;
  myRobotTransAccel = myRobotTransDecel = myRobotRotAccel = myRobotRotDecel = 0;
}

// The defaults are in the members already (the constructor set them before
// the plan-and-move action joined the robot).
void KvPathPlanningTask::setupPathPlanningParams() {
  // The pointer is kept for later calls: reconfigurePathPlanning returns false while it is still
  // null.
  myConfig = Lumo::getConfig();
  // With no laser or sonar, the matching flag is not added to the section, so its member keeps the
  // default that setParamDefaults wrote.
  for (const Setting& s : settings()) {
    if (s.boolMember == &KvPathPlanningTask::myUseLaser && myLaser == nullptr) continue;
    if (s.boolMember == &KvPathPlanningTask::myUseSonar && mySonar == nullptr) continue;
    // This binds the entry to the configuration, and mySettings later reads, stages and takes the
    // values through it.
    mySettings.add(myConfig, this, s);
  }
  // After a parse, the configuration calls reconfigurePathPlanning. It is registered with 40
  // passed as its priority among the configuration's callbacks.
  myProcessFileCB = new KvRetFunctorC<bool, KvPathPlanningTask>(
      this, &KvPathPlanningTask::reconfigurePathPlanning);
  myProcessFileCB->setName("KvPathPlanningTask");
  myConfig->addProcessFileCB(myProcessFileCB, 40);
  // No plan runs yet (the thread starts later): applied at once.
  applyStagedSettings();
  // This is the robot's lock and then the planning lock, the same order tryApplyPending uses.
  // Taking the two locks in one fixed order everywhere keeps two threads from each holding one and
  // waiting on the other. applySettings needs both.
  myRobot->lock();
  lock();
  applySettings();
  unlock();
  myRobot->unlock();
}

// On the parsing thread, once a parse's values are all in: the caps go into
// the configuration, then its values are taken whole. A parse never waits
// for a plan: they are applied at once when the planning lock is free, else
// by the planning thread when it is next free.
void KvPathPlanningTask::applyStagedSettings() {
  // This must run before take, so the copy taken already holds the capped GoalSpeed and
  // AlignSpeed.
  checkSpeeds();
  // Taking reads the actions' variables, which their setters write under
  // the robot's lock.
  myRobot->lock();
  {
    // myMutex guards the taken copy and the pending flags, which the parsing thread and the
    // planning thread both touch.
    std::lock_guard<KvMutex> hold(myMutex);
    mySettings.take();
    // This stays set until applyPendingUnderLocks copies the taken values into the members and
    // clears it, however many tries that needs.
    myPendingValues = true;
  }
  myRobot->unlock();
  // A false result means the planning lock was busy. myPendingLeft is then set, and
  // applyLeftSettings on the planning thread finishes the job later.
  if (!applyPendingSettings())
    KvLog::log(KvLog::Normal,
               "PathPlanning: Settings wait for the plan in progress; they apply when it ends");
}

// Always through the robot's lock, which an application under way on the
// planning thread holds, so the caller returns after it.
bool KvPathPlanningTask::applyPendingSettings() {
  // On success the pending flags have already been cleared by applyPendingUnderLocks.
  if (tryApplyPending()) return true;
  std::lock_guard<KvMutex> hold(myMutex);
  // This marks work for applyLeftSettings. It is set only after a failed try, so a successful
  // application never leaves it behind.
  myPendingLeft = true;
  return false;
}

// Only what a plan made wait: with the planning lock free a parse applies
// its values itself, before it returns.
void KvPathPlanningTask::applyLeftSettings() {
  {
    // Checked under myMutex alone, so when nothing is left the planning thread returns without
    // touching the robot's lock.
    std::lock_guard<KvMutex> hold(myMutex);
    if (!myPendingLeft) return;
  }
  // The result is ignored. If the lock is still busy, nothing clears myPendingLeft, so the next
  // call tries again.
  tryApplyPending();
}

// The robot's lock, then the planning lock only tried, so that neither the
// caller nor the robot's lock (recursive: a connect callback holds it
// already) waits for a plan.
bool KvPathPlanningTask::tryApplyPending() {
  // The robot's lock is taken blocking. Only the planning lock is tried.
  myRobot->lock();
  // tryLock returning 0 means the planning lock is now held. Any other value means a plan holds
  // it, and nothing is applied.
  const bool free = tryLock() == 0;
  if (free) {
    applyPendingUnderLocks();
    // The planning lock is released only when the try took it, but the robot's lock is released on
    // both paths.
    unlock();
  }
  myRobot->unlock();
  // True means any pending values and reconfiguration were applied during this call.
  return free;
}

// The plan-and-move action reads the settings in the robot cycle while it
// holds the robot's lock and the planning lock, the others read a few under
// myMutex; this reads only the taken copy, never the configuration's cells.
// With both locks held.
void KvPathPlanningTask::applyPendingUnderLocks() {
  // The flags are read and cleared under myMutex, but the heavier work below runs outside it. That
  // way readers of myMutex never wait for a planner rebuild.
  bool reconfigure;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    // The taken copy is written into the members only when a parse staged it. A reconfiguration
    // alone leaves the members as they are.
    if (myPendingValues) mySettings.applyTaken(this);
    reconfigure = myPendingReconfiguration;
    // One application covers all three requests, so all three flags are cleared together. A
    // request that arrives later sets its flag again.
    myPendingValues = myPendingReconfiguration = myPendingLeft = false;
  }
  // With values only, the members change but the params record, the action's limits and the
  // planner stay as they were until a reconfiguration.
  if (!reconfigure) return;
  // The robot values are re-read and the record is rewritten first, so the limits and the new
  // planner below see the current values.
  applySettings();
  // The action gets the robot's own velocity limits, as readRobotValues just cached them, not
  // MaxSpeed or MaxRotSpeed.
  myPathPlanAction->setMaxVelocities(myRobotTransVelMax, myRobotRotVelMax);
  // The replacement is built over the current planner's map. Before any planner exists this is
  // skipped.
  if (myPathPlan != nullptr) replacePlanner(myPathPlan->getMap());
  // Both flags are set only after the replacement, so they refer to the new planner.
  setResetFlag(true);
  setFailedFlag(true);
}

// With the robot's lock and then the planning lock held.
void KvPathPlanningTask::applySettings() {
  // The robot is read first because the record takes the robot's width, length and accelerations
  // alongside the settings.
  readRobotValues();
  writeParamsRecord();
}

// With the robot's lock held.
void KvPathPlanningTask::readRobotValues() {
  // These are cached copies. getLookAheadDistance does not use them: it asks the robot again on
  // each call.
  myRobotWidth = myRobot->getRobotWidth();
  myRobotLength = myRobot->getRobotLength();
  myRobotTransVelMax = myRobot->getTransVelMax();
  myRobotRotVelMax = myRobot->getRotVelMax();
  myRobotRotAccel = myRobot->getRotAccel();
  myRobotRotDecel = myRobot->getRotDecel();
  myRobotTransAccel = myRobot->getTransAccel();
  myRobotTransDecel = myRobot->getTransDecel();
  // getLookAheadDistance divides the cycle time by 1000 and multiplies it by a speed in mm/sec, so
  // it is treated as milliseconds there.
  myRobotCycleTime = myRobot->getCycleTime();
}

// On the configuration's values, before they are taken: a cap goes into the
// configuration, so it is reported, saved and kept by later parses, and
// logged once.
void KvPathPlanningTask::checkSpeeds() {
  // Each is capped against MaxSpeed. With MaxSpeed 750 and GoalSpeed 1000, GoalSpeed is staged as
  // 750. The defaults, 250 and 10, are left alone.
  capAtMaxSpeed("GoalSpeed", &KvPathPlanningTask::myGoalSpeed);
  capAtMaxSpeed("AlignSpeed", &KvPathPlanningTask::myAlignSpeed);
}

void KvPathPlanningTask::capAtMaxSpeed(const char* name, double KvPathPlanningTask::*member) {
  // Both values come from the configuration side, not the members. A parse that changes MaxSpeed
  // and GoalSpeed together is therefore checked on the new pair.
  const double value = mySettings.configured(this, member);
  const double maxSpeed = mySettings.configured(this, &KvPathPlanningTask::myMaxSpeed);
  // Equal passes; only a value strictly above MaxSpeed is capped.
  if (value <= maxSpeed) return;
  KvLog::log(KvLog::Normal, "PathPlanning: Reseting %s from %5.0f to %5.0f", name, value, maxSpeed);
  // The cap is written into the configuration's value, so take copies it and later parses start
  // from it.
  mySettings.setStaged(member, maxSpeed);
}

void KvPathPlanningTask::writeParamsRecord() {
  // The arguments are positional and mostly doubles, so a swap would still compile; their order
  // must follow setParams. The side clearance here is the slow-speed one, and computeClearances
  // later replaces both clearances through setClearances.
  myPathPlanParams->setParams(
      myRobotWidth, myRobotLength, myFrontClearance, mySideClearanceAtSlowSpeed, myObsThreshold,
      myRobotTransAccel, myRobotRotAccel, myRobotTransDecel, myRobotRotDecel, myMaxSpeed,
      myMaxRotSpeed, myHeadingWt, myDistanceWt, myVelocityWt, mySmoothingWt, myPlanRes,
      myNforLinVelIncrements, myNforRotVelIncrements, mySmoothWindow, myCollisionRange,
      myGoalDistanceTol, myPlanFreeSpace, myAlignAngle, myAlignSpeed, mySplineDegree,
      myNumSplinePoints, myGoalOccupiedFailDistance, myCurvatureFactor,
      myUseCollisionRangeForPlanning, myCenterAwayCost, myLocalPathFailDistance, getResistance(),
      myMarkOldPathFactor, myMatchLengths, myCheckInsideRadius);
}

void KvPathPlanningTask::setPathPlanParams() {
  // This does nothing until the record exists.
  if (myPathPlanParams != nullptr) writeParamsRecord();
}

// After a parse and at the robot's connect; applied when the planning lock
// is free, as the staged values are.
bool KvPathPlanningTask::reconfigurePathPlanning() {
  // False until setupPathPlanningParams has set myConfig; a missing robot also refuses the
  // request.
  if (myConfig == nullptr || myRobot == nullptr) return false;
  {
    std::lock_guard<KvMutex> hold(myMutex);
    // The flag is set under myMutex before the try, so a deferred application still sees it.
    myPendingReconfiguration = true;
  }
  // The result is ignored: a busy planning lock only defers the reconfiguration, and this still
  // reports success.
  applyPendingSettings();
  return true;
}

// A null name and a failed parse take the same path. The log prints an empty name for null rather
// than passing a null string to the format.
bool KvPathPlanningTask::loadParamFile(const char* fileName) {
  KvConfig* config = Lumo::getConfig();
  // The short-circuit keeps a null name from ever reaching parseFile.
  if (fileName == nullptr || !config->parseFile(fileName, false, true, nullptr, 0, nullptr)) {
    KvLog::log(KvLog::Normal, "PathPlanning: loadParamFile: Could not find file '%s' to load.",
               fileName != nullptr ? fileName : "");
    return false;
  }
  KvLog::log(KvLog::Normal, "PathPlanning: Loaded path planning parameters from %s.", fileName);
  return true;
}

// Both outputs are always written. Below SlowSpeed the slow values are used, at or above FastSpeed
// the fast values, and between them a linear blend. With the defaults and vel = -1050, v = 1050
// and t = 950/1900 = 0.5, so side = 100 + 0.5*900 = 550 and front = 100 + 100 + 0.5*900 = 650.
void KvPathPlanningTask::computeClearances(double vel, double* front, double* side) {
  double v = std::fabs(vel);
  // The sign of vel is dropped, so reversing gets the same clearances as driving forward.
  if (v < mySlowSpeed) {
    *side = mySideClearanceAtSlowSpeed;
    *front = myFrontClearance + myFrontPaddingAtSlowSpeed;
  } else if (v >= myFastSpeed) {
    *side = mySideClearanceAtFastSpeed;
    *front = myFrontClearance + myFrontPaddingAtFastSpeed;
  } else {
    // This branch needs SlowSpeed <= v < FastSpeed, so FastSpeed is strictly larger and the
    // divisor is positive. If FastSpeed <= SlowSpeed, the first two branches cover every v. At v =
    // SlowSpeed, t = 0 gives the slow values, so there is no jump.
    double t = (v - mySlowSpeed) / (myFastSpeed - mySlowSpeed);
    *side =
        mySideClearanceAtSlowSpeed + t * (mySideClearanceAtFastSpeed - mySideClearanceAtSlowSpeed);
    *front = myFrontClearance + myFrontPaddingAtSlowSpeed +
             t * (myFrontPaddingAtFastSpeed - myFrontPaddingAtSlowSpeed);
  }
  // The record is updated only when it exists; the caller's outputs are set either way.
  if (myPathPlanParams != nullptr) myPathPlanParams->setClearances(*front, *side);
}

// Reads the robot's limits as the last reconfiguration saw them; the robot
// cycle calls it with the robot's lock held.
double KvPathPlanningTask::getLookAheadDistance() {
  // Taking the absolute value makes a decel or limit reported as negative count by its size.
  double d = std::fabs(myRobot->getTransDecel());
  double vmax = std::fabs(myRobot->getTransVelMax());
  // A zero decel would divide by zero below, so the collision range is returned instead.
  if (d <= 0) return myCollisionRange;
  double v = std::min(myMaxSpeed, vmax);
  // This is the stopping distance v^2/(2d) plus one cycle of travel. With decel 1000, MaxSpeed
  // 2000 and a 100 ms cycle, s = 2000 + 200 = 2200. With MaxSpeed 750 it is 281.25 + 75 = 356.25.
  double s = v * v / (2 * d) + v * myRobot->getCycleTime() / 1000.0;
  // The result is never below CollisionRange. In the second example above, the default 2000 is
  // returned.
  return std::max(s, myCollisionRange);
}
