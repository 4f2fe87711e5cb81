/*
 * Drives the robot along the path planning task's plan, one robot cycle at a time, and stops it
 * when a goal ends or fails. fire takes the task's planning lock with tryLock. It then folds range
 * readings into the planner (sense), bounds deceleration against the nearest obstacle (eStop), and
 * either follows the path with a local plan (trackPath) or closes in on the goal directly
 * (endMove). Finally it times the lack of progress (checkFailures) and builds the desired motion
 * (assemble). Per-cycle values travel in a Cycle record, while myVel, myRotVel, myHeading,
 * myEndMove and the no-plan and replan counters carry over between cycles. Each way out of fire
 * after a successful tryLock releases that lock once.
 */
#include "KvActionPlanAndMoveToGoal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "KvPathPlanningTask.h"
#include "Lumo/KvArg.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"

namespace {

// The text given to goalFailed on every failure this action reports.
const char* const FailText = "Failed going to goal";
// Distance (mm) that stands for "no obstacle".
const double NoObstacle = 1000000;

// Both thresholds are strict. For example, vel 8 and rotVel 3 count as stopped, but vel 10 does
// not.
bool isStopped(double vel, double rotVel) {
  return std::fabs(vel) < 10 && std::fabs(rotVel) < 5;
}

}  // namespace

// Values computed once per cycle and handed from step to step. A step that ends the cycle early
// leaves its answer in result.
struct KvActionPlanAndMoveToGoal::Cycle {
  double vel = 0;
  double rotVel = 0;
  double decel = 0;
  bool stopped = false;
  bool trace = false;
  bool useLaser = false;
  bool useSonar = false;
  // In milliseconds. fire sets it from cycleSeconds, which never yields zero, so the divisions by
  // it are safe from zero.
  double cycleTime = 1;
  double failCycles = 0;
  double cyclesPerSecond = 0;
  bool headingMode = false;
  bool eStopped = false;
  bool limited = false;
  double decelRatio = 1.0;
  double goalDecel = 0;
  KvPose goal;
  KvPose robotPose;
  double front = 0;
  double side = 0;
  double switchDist = 0;
  double coast = 0;
  double obsDist = NoObstacle;
  // True while the distance left along the path exceeds switchDist. False hands the cycle to
  // endMove.
  bool far = true;
  KvActionDesired* result = nullptr;
};

// myLocalPlanResult starts at 8, a code trackPath traces as a local plan found. The first cycle's
// look-ahead choice and failure checks therefore start from no failure.
KvActionPlanAndMoveToGoal::KvActionPlanAndMoveToGoal(double maxVel, double maxRotVel,
                                                     KvPathPlanningTask* task, KvRangeDevice* laser,
                                                     KvRangeDevice* sonar)
    : KvAction("PlanAndMoveToGoal", ""),
      myLaser(laser),
      mySonar(sonar),
      myMaxVel(maxVel),
      myMaxRotVel(maxRotVel),
      myVel(0),
      myRotVel(0),
      myHeading(0),
      myTask(task),
      myNoPlanCount(0),
      myLookAheadFactor(1.0),
      myEndMove(false),
      myEncoderGoal(0, 0, 0),
      myLocalPlanResult(8),
      myReplanCount(0) {
  // The arguments are bound to the members, so changing them changes the limits that assemble
  // clamps to.
  setNextArgument(KvArg("maximum lin vel (mm/sec)", &myMaxVel, "Maximum linear velocity"));
  setNextArgument(KvArg("maximum rot vel (deg/sec)", &myMaxRotVel, "Maximum rotational velocity"));
  // Inactive until the planning thread activates the group with a path; the
  // base's deactivate, as the task is still being built.
  KvAction::deactivate();
}

KvActionPlanAndMoveToGoal::~KvActionPlanAndMoveToGoal() = default;

void KvActionPlanAndMoveToGoal::setMaxVelocities(double maxVel, double maxRotVel) {
  myMaxVel = maxVel;
  myMaxRotVel = maxRotVel;
}

void KvActionPlanAndMoveToGoal::trace(bool on, const char* format, ...) {
  if (!on) return;
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  KvLog::log(KvLog::Normal, "%s", line);
}

// Example: a 100 ms cycle gives 0.1. A null robot or a zero cycle time counts as 1 ms.
double KvActionPlanAndMoveToGoal::cycleSeconds() const {
  unsigned int ms = myRobot != nullptr ? myRobot->getCycleTime() : 0;
  return (ms == 0 ? 1 : ms) / 1000.0;
}

// While moving, a goal whose going-to-goal flag is already clear is reported as interrupted;
// goalInterrupted does nothing more than log if the goal has already ended. While planning, the
// plan is marked aborted. In any other state only the base deactivation runs.
void KvActionPlanAndMoveToGoal::deactivate() {
  if (myTask != nullptr) {
    KvPathPlanningTask::PathPlanningState state = myTask->getState();
    if (state == KvPathPlanningTask::MOVING_TO_GOAL) {
      if (!myTask->getGoingToGoalFlag()) myTask->goalInterrupted(myTask->getCurrentGoal());
      myTask->setGoingToGoalFlag(false);
    } else if (state == KvPathPlanningTask::PLANNING_PATH) {
      myTask->setGoingToGoalFlag(false);
      myTask->setState(KvPathPlanningTask::ABORTED_PATHPLAN, "Planning aborted");
      KvLog::log(KvLog::Normal, "Pathplanning aborted");
    }
  }
  KvAction::deactivate();
}

KvActionDesired* KvActionPlanAndMoveToGoal::fire(KvActionDesired currentDesired) {
  myDesired.reset();
  Cycle c;
  c.vel = myRobot->getVel();
  c.rotVel = myRobot->getRotVel();
  c.decel = myRobot->getTransDecel();
  if (currentDesired.getTransDecelStrength() >= KvActionDesired::MIN_STRENGTH)
    c.decel = currentDesired.getTransDecel();
  c.stopped = isStopped(c.vel, c.rotVel);

  // A map change during a goal stops the robot without taking the planning lock. The goal is
  // failed only once the robot has come to rest, so a moving robot first decelerates over further
  // cycles.
  if (isActive() && !myTask->getGoalDoneFlag() && myTask->getGoingToGoalFlag() &&
      myTask->getMapChangedFlag()) {
    if (c.stopped) myTask->goalFailed(myTask->getCurrentGoal(), FailText);
    return stopMotion(NoObstacle, c.vel, c.rotVel, c.decel);
  }
  // No path to follow, or the planning thread holds the lock through a whole
  // plan: the cycle stops the robot rather than wait for it.
  if (!myTask->getPathFollowFlag() || myTask->tryLock() != 0)
    return stopMotion(NoObstacle, c.vel, c.rotVel, c.decel);
  // Traces are written only above log level 2.
  c.trace = myTask->getLogFlag() && myTask->getLogLevel() > 2;
  bool goingToGoal = myTask->getGoingToGoalFlag();
  c.useLaser = myTask->getUseLaser() && myLaser != nullptr;
  c.useSonar = myTask->getUseSonar() && mySonar != nullptr;
  // Example: a 100 ms cycle with 10 seconds to fail gives 100 fail cycles and 10 cycles per
  // second.
  c.cycleTime = cycleSeconds() * 1000;
  c.failCycles = myTask->getSecsToFail() * 1000.0 / c.cycleTime;
  c.cyclesPerSecond = 1000 / c.cycleTime;
  // Limits that other actions have already resolved for this cycle are passed on to the planner
  // before it computes motion.
  setPlannerLimits(currentDesired);
  c.goalDecel = std::fabs(myTask->getGoalTransDecel());
  // A goal deceleration under 0.1 in magnitude falls back on the robot's own deceleration.
  if (c.goalDecel < 0.1) c.goalDecel = myRobot->getTransDecel();
  // With no goal in hand, zero velocities are still assembled at full strength, so this action
  // holds the robot still.
  if (!goingToGoal || c.goalDecel <= 0) {
    myVel = myRotVel = 0;
    return assembleAndUnlock(c);
  }
  if (myTask->getResetFlag() || myTask->getFailedFlag()) return abortCycle(&c);

  sense(&c);
  c.obsDist = myTask->getArcLimit(c.vel, c.rotVel, c.robotPose);
  double tol = myTask->getGoalDistanceTol();
  // Braking distance at the goal deceleration, plus coasting distance, plus tolerance. Example:
  // vel 500 and goalDecel 250 give 500. A switch time of 1 with front 300 gives a coast of 500,
  // and a tolerance of 100 brings switchDist to 1100. So the end move starts within 1100 of the
  // goal along the path.
  c.coast = std::max(myTask->getGoalSwitchTime() * std::fabs(c.vel), c.front);
  c.switchDist = c.vel * c.vel / (2 * c.goalDecel) + c.coast + tol;
  c.far = myTask->getDistanceAlongPath(c.robotPose) > c.switchDist;
  if (!c.far) {
    if (myTask->checkPathAgainstResolution())
      setGoalLimits();
    else
      c.far = true;  // a winding path keeps being tracked locally
  }
  // A limited result sets the deceleration at full strength and drops the end move, so the next
  // unhindered cycle decides again whether the goal is near.
  double r = eStop(c.obsDist, c.vel, c.rotVel, c.decel, &c.eStopped, &c.limited);
  if (c.limited) {
    myDesired.setTransDecel(r, KvActionDesired::MAX_STRENGTH, true);
    myEndMove = false;
  }
  // The path is followed while the robot is far, not e-stopped and not already in an end move.
  // Near the goal, or once an end move has begun, endMove runs instead. An e-stop while far runs
  // neither.
  if (!c.eStopped && c.far && !myEndMove)
    trackPath(&c);
  else if ((!c.far || myEndMove) && !endMove(&c))
    return c.result;
  if (!checkFailures(&c)) return c.result;
  // After an e-stop, the velocities carried to the next cycle are zero.
  if (c.eStopped) myVel = myRotVel = 0;
  return assembleAndUnlock(c);
}

// The members it reads are also written by the planning thread's set-up,
// so the answer is put together before the planning lock goes.
KvActionDesired* KvActionPlanAndMoveToGoal::assembleAndUnlock(const Cycle& c) {
  KvActionDesired* result = assemble(c);
  myTask->unlock();
  return result;
}

// With the planning lock held; releases it.
KvActionDesired* KvActionPlanAndMoveToGoal::abortCycle(Cycle* c) {
  myEndMove = false;
  double vel = myRobot->getVel(), rotVel = myRobot->getRotVel();
  if (c->stopped) myTask->setResetFlag(false);
  KvPathPlanningTask::PathPlanningState state = myTask->getState();
  // The reset flag is cleared only once the robot has stopped. A failure is reported when the
  // failed flag is set but the state is not yet a failed one, and again only once the robot is at
  // rest. The velocities are re-read here rather than taken from the cycle.
  if (!myTask->getFailedFlag() || state == KvPathPlanningTask::FAILED_MOVE ||
      state == KvPathPlanningTask::FAILED_PLAN) {
    myTask->unlock();
    return stopMotion(NoObstacle, vel, rotVel, c->decel);
  }
  KvPose goal = myTask->getCurrentGoal();
  myTask->unlock();
  if (c->stopped) myTask->goalFailed(goal, FailText);
  trace(c->trace, "PathPlanning: Plan failed");
  return stopMotion(NoObstacle, vel, rotVel, c->decel);
}

void KvActionPlanAndMoveToGoal::sense(Cycle* c) {
  bool newData = myTask->getRobotCycleFlag();
  c->goal = myTask->getCurrentGoal();
  c->robotPose = myRobot->getPose();
  c->vel = myRobot->getVel();
  c->rotVel = myRobot->getRotVel();
  double range = myTask->getLookAheadDistance();
  myTask->computeClearances(c->vel, &c->front, &c->side);
  trace(c->trace, "PathPlanning: Clearances for Vel (%g %g) : Front %g Side %g", c->vel, c->rotVel,
        c->front, c->side);
  // Progress is compared with the value stored at least a second ago. Falling back along the path
  // sets the look-ahead factor to 2, and the stored value is refreshed about once a second.
  double progress = myTask->getPathProgress(c->robotPose);
  KvPoseWithTime last = myTask->getProgress();
  if (last.getTime().secSince() > 1) {
    if (last.getX() > progress) myLookAheadFactor = 2.0;
    myTask->setProgress(progress);
  }
  range *= myLookAheadFactor;
  // If the sensed cells cannot be reset, no new readings are folded in this cycle.
  if (!myTask->resetSensedCells(range, c->robotPose)) newData = false;
  if (newData) {
    // The laser and the sonar are used only when their use flags allow it. Any other listed device
    // is always used.
    auto wanted = [&](KvRangeDevice* device) {
      return device != nullptr && (device != myLaser || c->useLaser) &&
             (device != mySonar || c->useSonar);
    };
    for (KvRangeDevice* device : myTask->getRangeDeviceList())
      if (wanted(device)) {
        myTask->incorporateRangeDevice(device, range, c->robotPose, true, true);
        trace(c->trace, "PathPlanning: Incorporating %s", device->getName());
      }
    for (KvRangeDevice* device : myTask->getCumulativeRangeDeviceList())
      if (wanted(device)) {
        myTask->incorporateRangeDevice(device, range, c->robotPose, true, false);
        trace(c->trace, "PathPlanning: Incorporating Cumulative %s", device->getName());
      }
    if (myTask->hasGlobalPlanningRangeDevices())
      myTask->incorporateGlobalRangeDevices(c->robotPose);
    // Cleared so that readings are folded in at most once per robot cycle; robotCallBack sets it
    // again.
    myTask->setRobotCycleFlag(false);
  }
  // Local obstacles are updated every cycle, whether or not new readings came in.
  myTask->updateLocalObstacles(c->vel, c->rotVel, c->robotPose);
}

// Chooses a look-ahead factor, then asks the planner for velocities and a heading. Example: result
// 2 after 30 failed cycles of 100 ms gives 3 seconds. With a cap of 5 the factor is 3. With a cap
// of 1 or less and 20 seconds to fail, 20/4 = 5 is more than 3, so the factor is 1.5.
void KvActionPlanAndMoveToGoal::trackPath(Cycle* c) {
  double factor = 1.0;
  int secsToFail = myTask->getSecsToFail();
  double cap = myTask->getLookAheadCap();
  if (myLocalPlanResult == 2 && myNoPlanCount > 0) {
    int secs = static_cast<int>(myNoPlanCount * c->cycleTime / 1000);
    if (cap > 1)
      factor = std::max(std::min(static_cast<double>(secs), cap), 1.0);
    else
      factor = secsToFail / 4 > secs ? 1.5 : 2.0;
  } else {
    // A robot that has not translated for longer than secsToFail widens the look-ahead. Results 9
    // and 10, which are traced as blocked plans, widen it to 1.5.
    double still = myTask->getNoLinearMoveSecs();
    if (secsToFail > 0 && still > secsToFail)
      factor = std::min(still / secsToFail + 1, 2.0);
    else if (myLocalPlanResult == 9 || myLocalPlanResult == 10)
      factor = 1.5;
  }
  double vel = c->vel, rotVel = c->rotVel, heading = c->robotPose.getTh();
  int result = myTask->computeLocalMotion(c->robotPose, c->goal, &vel, &rotVel, &heading, factor,
                                          myTask->getAlwaysUseLocalPath(), c->switchDist);
  myLocalPlanResult = result;
  myVel = vel;
  myRotVel = rotVel;
  myHeading = heading;
  // The result codes fall into three bands that match the trace labels: 6 and below means no plan,
  // 7 and 8 a plan, and above 8 a blocked plan. Only a found plan resets the no-plan count.
  if (result <= 6) {
    myNoPlanCount++;
    trace(c->trace, "PathPlanning: NO_LOCAL_PLAN, Computed Vels %g %g", vel, rotVel);
  } else if (result <= 8) {
    myNoPlanCount = 0;
    trace(c->trace, "PathPlanning: GOT_LOCAL_PLAN, Computed Vels %g %g", vel, rotVel);
  } else {
    trace(c->trace, "PathPlanning: GOT_BLOCKED_LOCAL_PLAN, Computed Vels %g %g", vel, rotVel);
  }
  // Failed codes other than 3 zero the velocities. After more than a second's worth of such
  // cycles, the robot steers by heading and, if configured, old cumulative readings are cleared.
  // Codes 7 and 9 also steer by heading.
  if (result <= 6 && result != 3) {
    myVel = myRotVel = 0;
    if (myNoPlanCount > c->cyclesPerSecond) {
      c->headingMode = true;
      if (myTask->getClearOnFail()) myTask->clearCumulativeReadingsOlderThan(100);
    }
  } else if (result == 7 || result == 9) {
    c->headingMode = true;
  }
}

// Returns true when the cycle goes on to the failure checks. Returns false when it has ended, with
// c->result set and the planning lock released.
bool KvActionPlanAndMoveToGoal::endMove(Cycle* c) {
  c->vel = myRobot->getVel();
  c->rotVel = myRobot->getRotVel();
  trace(c->trace, "PathPlanning: End Move Lin %g Rot %g ObsDist %g", c->vel, c->rotVel, c->obsDist);
  double absolute, super, cap;
  guardDecels(&absolute, &super, &cap);
  // The deceleration needed to stop within the obstacle distance is vel²/2d. Example: vel 400 at
  // 200 needs 400. If that beats the current deceleration while moving forward, a stronger one is
  // set, bounded by the super or emergency cap. decelRatio then scales the velocities in assemble.
  double need = c->vel * c->vel / 2;
  if (c->obsDist > 0) need /= c->obsDist;
  if (need > c->decel && c->vel > 0) {
    double value = std::fabs(cap) > 1 && need > cap ? cap : std::min(need, super);
    myDesired.setTransDecel(value, KvActionDesired::MAX_STRENGTH, true);
    if (c->decel > 0) c->decelRatio = value / c->decel;
  }
  KvPose movePose = c->robotPose, moveGoal = c->goal;
  if (myTask->getGoalUseEncoder()) {
    // The encoder-frame goal is fixed when the end move begins, so pose corrections during the
    // move do not shift it.
    if (!myEndMove) myEncoderGoal = myRobot->getEncoderTransform().doInvTransform(c->goal);
    movePose = myRobot->getEncoderPose();
    moveGoal = myEncoderGoal;
  }
  double dist = movePose.findDistanceTo(moveGoal);
  bool inside = myTask->isObstacleInsideRadius();
  if (inside)
    KvLog::log(KvLog::Normal, "PathPlanning: EndMove, Obstacles inside robot's safe perimeter");
  // An obstacle inside the robot's perimeter, or an occupied goal (code 3) with an obstacle nearer
  // than the fail distance, ends the goal as failed.
  if (inside || (myLocalPlanResult == 3 && c->obsDist < myTask->getGoalOccupiedFailDistance())) {
    myEndMove = false;
    c->result = failGoal(c, c->obsDist);
    return false;
  }
  double tol = myTask->getGoalDistanceTol();
  double root = 2 * c->obsDist * c->goalDecel;
  // The speed cap is the goal speed scaled by dist/(dist+tol+coast), bounded by the speed that can
  // still stop within the obstacle distance. Example: goal speed 300, dist 400, tol 100 and coast
  // 0 give 240.
  double speedCap = std::min(myTask->getGoalSpeed() * dist / (dist + tol + c->coast),
                             root > 0 ? std::sqrt(root) : 0);
  double angle = KvMath::fixAngle(movePose.findAngleTo(moveGoal) - movePose.getTh());
  if (dist > tol) {
    // Outside the tolerance the robot drives forward scaled by the cosine of the bearing, never
    // backwards. It turns toward the goal no faster than the goal rotation speed.
    myVel = std::max(0.0, KvMath::cos(angle) * speedCap);
    myRotVel = (angle < 0 ? -1 : 1) * std::min(std::fabs(angle), myTask->getGoalRotSpeed());
    myEndMove = true;
    c->headingMode = false;
    return true;
  }
  // Inside the tolerance but still moving with the goal ahead within 45, the robot creeps at a
  // speed scaled by dist/tol, without turning.
  if (std::fabs(c->vel) > 10 && std::fabs(angle) < 45) {
    myEndMove = true;
    c->headingMode = false;
    myRotVel = 0;
    myVel = tol > 0 ? KvMath::cos(angle) * dist * speedCap / tol : 0;
    return true;
  }
  trace(c->trace, "PathPlanning: End Move, Goal reached");
  myVel = 0;
  myEndMove = true;
  myNoPlanCount = 0;
  // Without a heading the goal is reached at once. With one, the goal is reached only when the
  // heading is within tolerance and the rotation has nearly stopped, which may take several
  // cycles.
  bool done = !myTask->getHeadingFlag();
  if (!done) {
    myHeading = c->goal.getTh();
    c->headingMode = true;
    done = std::fabs(KvMath::fixAngle(c->robotPose.getTh() - c->goal.getTh())) <
               myTask->getGoalAngleTol() &&
           std::fabs(c->rotVel) < 5;
  }
  if (!done) return true;
  myEndMove = false;
  // The planning lock is released before goalDone runs the goal callbacks.
  myTask->unlock();
  myTask->goalDone(c->goal);
  c->result = stopMotion(c->obsDist, c->vel, c->rotVel, c->decel);
  return false;
}

// Called with the planning lock held; releases it before reporting the failure.
KvActionDesired* KvActionPlanAndMoveToGoal::failGoal(Cycle* c, double obstacleDist) {
  myTask->unlock();
  myTask->goalFailed(c->goal, FailText);
  return stopMotion(obstacleDist, c->vel, c->rotVel, c->decel);
}

// format must take one integer, which receives the ordinal number of this replan. The no-plan
// count restarts so the replan gets a full span of cycles.
void KvActionPlanAndMoveToGoal::requestReplan(const char* format) {
  myTask->callGlobalReplanCBs();
  myTask->setGlobalReplanFlag(true);
  myTask->setPlanDoneFlag(false);
  KvLog::log(KvLog::Normal, format, myReplanCount + 1);
  if (myTask->getLocalPathPlanningFlag()) myTask->setLocalPathPlanningFlag(false);
  myNoPlanCount = 0;
  myReplanCount++;
}

// False when the cycle ends here (c->result holds the answer, the planning
// lock released).
bool KvActionPlanAndMoveToGoal::checkFailures(Cycle* c) {
  auto giveUp = [&]() {
    myNoPlanCount = 0;
    myTask->clearCumulativeReadingsOlderThan(100);
    myEndMove = false;
    c->result = failGoal(c, c->obsDist);
    return false;
  };
  auto holdStill = [&]() {
    myTask->unlock();
    c->result = stopMotion(c->obsDist, c->vel, c->rotVel, c->decel);
    return false;
  };
  if (c->eStopped && myEndMove) {
    KvLog::log(KvLog::Normal, "PathPlanning: Estopped near goal");
    return giveUp();
  }
  bool replannable = myLocalPlanResult >= 0 && myLocalPlanResult <= 2;
  bool global = myTask->hasGlobalPlanningRangeDevices();
  int secsToFail = myTask->getSecsToFail();
  // Example: with 100 fail cycles, the hundredth failed cycle lands here. A plan failure with a
  // replannable code (0 to 2) and global devices asks once for a global replan. On the next such
  // failure the robot holds still. Any other case fails the goal.
  if (myNoPlanCount >= c->failCycles) {
    if (myReplanCount == 0) {
      if (myLocalPlanResult == 3)
        KvLog::log(KvLog::Normal, "PathPlanning: Goal is occupied");
      else if (myLocalPlanResult == 0)
        KvLog::log(KvLog::Normal, "PathPlanning: Goal fail distance reached");
      else if (myLocalPlanResult == 1)
        KvLog::log(KvLog::Normal, "PathPlanning: Local fail distance reached");
      else if (myLocalPlanResult == 5)
        KvLog::log(KvLog::Normal, "PathPlanning: Obstacles inside robot radius");
      else
        KvLog::log(KvLog::Normal, "PathPlanning: Local plans & moves failed for %d secs",
                   secsToFail);
    }
    bool canReplan = replannable && global && !myTask->getFailedFlag();
    if (canReplan && myReplanCount == 0) {
      requestReplan("PathPlanning: Going to replan with Global Range Sensors1 %d");
      return true;
    }
    if (canReplan && myReplanCount == 1) return holdStill();
    return giveUp();
  }
  // Held still for a relocalization, the robot is not stuck: the goal waits
  // for its outcome, and the time without motion does not run.
  if (myTask->isWaitingForRelocalization()) return true;
  double step = c->cycleTime / 1000;
  // Results 9 and 10 do not count as standing still. The stopped time grows by one cycle each
  // time, and the same replan, hold, then fail sequence follows once it reaches secsToFail.
  if (isStopped(c->vel, c->rotVel) && myLocalPlanResult != 9 && myLocalPlanResult != 10) {
    double still = myTask->getNoMoveSecs() + step;
    myTask->setNoMoveSecs(still);
    if (still < secsToFail || myTask->getFailedFlag()) return true;
    if (myReplanCount == 0) {
      KvLog::log(KvLog::Normal, "PathPlanning: No translation or rotation for %5.0f secs (end)",
                 still);
      if (myLocalPlanResult == 7)
        KvLog::log(KvLog::Normal, "PathPlanning: Action was to be Velocity - Heading");
      else if (myLocalPlanResult == 8)
        KvLog::log(KvLog::Normal, "PathPlanning: Action was to be Velocity - RotVelocity");
      else
        KvLog::log(KvLog::Normal, "PathPlanning: Local plan failed before move");
    }
    if (replannable && myReplanCount == 0) {
      if (global) requestReplan("PathPlanning: Going to replan with Global Range Sensors2 %d");
      return true;
    }
    if (replannable && global && myReplanCount == 1) return holdStill();
    return giveUp();
  }
  // Turning on the spot still counts against the goal, through its own timer.
  if (std::fabs(c->vel) < 10) {
    double still = myTask->getNoLinearMoveSecs() + step;
    myTask->setNoLinearMoveSecs(still);
    if (still < secsToFail) return true;
    KvLog::log(KvLog::Normal, "PathPlanning: No linear motion for %5.0f secs", still);
    return giveUp();
  }
  // Any real translation resets both timers.
  myTask->setNoMoveSecs(0);
  myTask->setNoLinearMoveSecs(0);
  return true;
}

// In heading mode the heading is set. Otherwise the rotation is clamped to myMaxRotVel. A
// decelRatio above 1 divides both velocities; for example, a ratio of 2 turns 400 into 200. A
// limited cycle overrides both velocities with zero.
KvActionDesired* KvActionPlanAndMoveToGoal::assemble(const Cycle& c) {
  const double full = KvActionDesired::MAX_STRENGTH;
  if (c.headingMode) {
    if (myEndMove && c.decelRatio <= 1)
      setGoalLimits();
    else if (!myEndMove)
      setHeadingLimits();
    myDesired.setHeading(myHeading, full);
  } else {
    if (std::fabs(myRotVel) > myMaxRotVel) myRotVel = myRotVel < 0 ? -myMaxRotVel : myMaxRotVel;
    if (c.decelRatio > 1) myRotVel /= c.decelRatio;
    myDesired.setRotVel(myRotVel, full);
  }
  if (std::fabs(myVel) > myMaxVel) myVel = myVel < 0 ? -myMaxVel : myMaxVel;
  if (c.decelRatio > 1) myVel /= c.decelRatio;
  myDesired.setVel(myVel, full);
  if (c.limited) {
    myDesired.setVel(0, full);
    myDesired.setRotVel(0, full);
  }
  return &myDesired;
}

// A resolved limit replaces the planner's own only when the base is at least 1 in magnitude, the
// resolved strength reaches MIN_STRENGTH, and the value is lower. Example: base 750 with resolved
// 500 gives 500, and resolved 900 keeps 750. The order is max speed, rotation speed, then
// acceleration and deceleration, translation before rotation.
void KvActionPlanAndMoveToGoal::setPlannerLimits(const KvActionDesired& resolved) {
  struct Limit {
    double base;
    double value;
    double strength;
  };
  Limit limits[6] = {
      {myTask->getMaxSpeed(), resolved.getMaxTransVel(), resolved.getMaxTransVelStrength()},
      {myTask->getMaxRotSpeed(), resolved.getMaxRotVel(), resolved.getMaxRotVelStrength()},
      {std::fabs(myRobot->getTransAccel()), resolved.getTransAccel(),
       resolved.getTransAccelStrength()},
      {std::fabs(myRobot->getRotAccel()), resolved.getRotAccel(), resolved.getRotAccelStrength()},
      {std::fabs(myRobot->getTransDecel()), resolved.getTransDecel(),
       resolved.getTransDecelStrength()},
      {std::fabs(myRobot->getRotDecel()), resolved.getRotDecel(), resolved.getRotDecelStrength()}};
  double out[6];
  for (int i = 0; i < 6; i++) {
    const Limit& l = limits[i];
    out[i] =
        std::fabs(l.base) >= 1 && l.strength >= KvActionDesired::MIN_STRENGTH && l.value < l.base
            ? l.value
            : l.base;
  }
  myTask->setMotionLimits(out[0], out[1], out[2], out[3], out[4], out[5]);
}

// A goal setting below 1 leaves that limit as it was.
void KvActionPlanAndMoveToGoal::setGoalLimits() {
  const double full = KvActionDesired::MAX_STRENGTH;
  if (myTask->getGoalSpeed() >= 1) myDesired.setMaxTransVel(myTask->getGoalSpeed(), full, true);
  if (myTask->getGoalRotSpeed() >= 1) myDesired.setMaxRotVel(myTask->getGoalRotSpeed(), full, true);
  if (myTask->getGoalTransAccel() >= 1)
    myDesired.setTransAccel(myTask->getGoalTransAccel(), full, true);
  if (myTask->getGoalRotAccel() >= 1) myDesired.setRotAccel(myTask->getGoalRotAccel(), full, true);
  if (myTask->getGoalTransDecel() >= 1)
    myDesired.setTransDecel(myTask->getGoalTransDecel(), full, true);
  if (myTask->getGoalRotDecel() >= 1) myDesired.setRotDecel(myTask->getGoalRotDecel(), full, true);
}

void KvActionPlanAndMoveToGoal::setHeadingLimits() {
  const double full = KvActionDesired::MAX_STRENGTH;
  if (myTask->getHeadingRotSpeed() >= 1)
    myDesired.setMaxRotVel(myTask->getHeadingRotSpeed(), full, true);
  if (myTask->getHeadingRotAccel() >= 1)
    myDesired.setRotAccel(myTask->getHeadingRotAccel(), full, true);
  if (myTask->getHeadingRotDecel() >= 1)
    myDesired.setRotDecel(myTask->getHeadingRotDecel(), full, true);
}

// super never exceeds absolute. cap lies between super and absolute, and an emergency value of 0
// means absolute. Example: absolute 2000, super 1000 and emergency 0 give a cap of 2000; with
// emergency 1500 the cap is 1500.
void KvActionPlanAndMoveToGoal::guardDecels(double* absolute, double* super, double* cap) {
  *absolute = myRobot->getAbsoluteMaxTransDecel();
  *super = std::min(myTask->getSuperMaxTransDecel(), *absolute);
  double emergency = std::fabs(myTask->getEmergencyMaxTransDecel());
  if (emergency == 0) emergency = *absolute;
  *cap = std::min(std::max(emergency, *super), *absolute);
}

// A room or an obstacle distance of 0 or less takes the strongest allowed
// deceleration, never a negative one.
double KvActionPlanAndMoveToGoal::eStop(double obstacleDist, double vel, double, double decel,
                                        bool* eStopped, bool* limited) {
  double front, side;
  myTask->computeClearances(vel, &front, &side);
  double absolute, super, cap;
  guardDecels(&absolute, &super, &cap);
  // The room is the obstacle distance plus the speed-dependent front clearance, minus the fixed
  // front clearance. Example: vel 1000 gives a half of 500000. With a cap of 2000 that needs 250
  // of room, so any less sends an e-stop when e-stops are enabled. Below that, the needed
  // deceleration is bounded by the cap, then by super.
  double avail = obstacleDist + front - myTask->getFrontClearance();
  double half = vel * vel / 2;
  if (cap > 0 && half / cap > avail && myTask->getUseEStop()) {
    KvPose pose = myRobot->getPose();
    KvLog::log(KvLog::Normal, "PathPlanning: KvActionPlanAndMoveToGoal: eStop at %5.0f %5.0f",
               pose.getX(), pose.getY());
    myRobot->comInt(kvcommand::ESTOP, 1);
    *limited = true;
    *eStopped = true;
    return decel;
  }
  if (super > 0 && half / super > avail) {
    *limited = true;
    return avail > 0 ? std::min(vel * vel / avail / 2, cap) : cap;
  }
  if (decel > 0 && half / decel > obstacleDist) {
    *limited = true;
    return obstacleDist > 0 ? std::min(vel * vel / obstacleDist / 2, super) : super;
  }
  *limited = false;
  return decel;
}

// With no reading in the corridor the given distance stands. Takes no
// planning lock: the clearances it writes into the planner's settings record
// are written only under the robot's lock, which the cycle holds.
KvActionDesired* KvActionPlanAndMoveToGoal::stopMotion(double obstacleDist, double vel,
                                                       double rotVel, double decel) {
  double front, side;
  myTask->computeClearances(vel, &front, &side);
  double frontReach = myRobot->getRobotLength() / 2 + front;
  double sideReach = myRobot->getRobotWidth() / 2 + side;
  double closest = myRobot->checkRangeDevicesCurrentBox(0, -sideReach, frontReach + 10000,
                                                        sideReach, nullptr, nullptr, true);
  double x = closest >= 0 ? std::min(obstacleDist, closest) : obstacleDist;
  bool eStopped = false, limited = false;
  double r = eStop(x, vel, rotVel, decel, &eStopped, &limited);
  myDesired.reset();
  const double full = KvActionDesired::MAX_STRENGTH;
  if (r > 0) myDesired.setTransDecel(r, full, true);
  myDesired.setVel(0, full);
  myDesired.setRotVel(0, full);
  myVel = myRotVel = 0;
  return &myDesired;
}
