#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"
#include "Lumo/KvPose.h"

class KvPathPlanningTask;
class KvRangeDevice;

// Drives the robot along the path planned by its path planning task: each
// robot cycle it refreshes the planner's sensor grid, tracks the path with
// the local planner and the velocity search, makes the final approach to the
// goal ("end move"), guards against obstacles with a raised deceleration or
// the software emergency stop, and ends the goal through the task.
//
// Threads: fire runs in the robot cycle with the robot's lock held; it holds
// the task's planning lock while it works and releases it before any goal
// callback. It never waits for that lock: while another thread holds it (a
// global plan), the cycle stops the robot. The setters run in the planning
// thread under the planning lock; deactivate runs in whichever thread
// switches the action group.
class KvActionPlanAndMoveToGoal : public KvAction {
 public:
  // maxVel mm/s and maxRotVel deg/s: the robot's absolute maxima.
  KvActionPlanAndMoveToGoal(double maxVel, double maxRotVel, KvPathPlanningTask* task,
                            KvRangeDevice* laser, KvRangeDevice* sonar);
  ~KvActionPlanAndMoveToGoal() override;

  void deactivate() override;
  KvActionDesired* fire(KvActionDesired currentDesired) override;
  KvActionDesired* getDesired() override { return &myDesired; }
  const KvActionDesired* getDesired() const override { return &myDesired; }

  void setLocalPlanResult(int result) { myLocalPlanResult = result; }
  void setLookAheadFactor(double factor) { myLookAheadFactor = factor; }
  void setReplanCount(int count) { myReplanCount = count; }
  int getReplanCount() const { return myReplanCount; }
  void setNoPlanCount(int count) { myNoPlanCount = count; }
  void setEndMoveFlag(bool endMove) { myEndMove = endMove; }
  void setMaxVelocities(double maxVel, double maxRotVel);
  int getLocalPlanResult() const { return myLocalPlanResult; }
  double getLookAheadFactor() const { return myLookAheadFactor; }
  bool getEndMoveFlag() const { return myEndMove; }

  // The obstacle deceleration guard: the deceleration (mm/s²) for an
  // obstacle obstacleDist mm ahead; may send the emergency stop.
  double eStop(double obstacleDist, double vel, double rotVel, double decel, bool* eStopped,
               bool* limited);
  // Velocity 0 and rotational velocity 0, braking for the nearest obstacle.
  KvActionDesired* stopMotion(double obstacleDist, double vel, double rotVel, double decel);
  void setGoalLimits();
  void setHeadingLimits();
  void setPlannerLimits(const KvActionDesired& resolved);

 private:
  // What one fire works with.
  struct Cycle;
  // The decelerations of the guard: robot absolute A, super S, cap M.
  void guardDecels(double* absolute, double* super, double* cap);
  KvActionDesired* abortCycle(Cycle* cycle);
  void sense(Cycle* cycle);
  void trackPath(Cycle* cycle);
  // False when the goal ended (c->result holds the answer).
  bool endMove(Cycle* cycle);
  bool checkFailures(Cycle* cycle);
  void requestReplan(const char* format);
  // Unlocks, fails the goal, answers stopMotion.
  KvActionDesired* failGoal(Cycle* cycle, double obstacleDist);
  KvActionDesired* assemble(const Cycle& cycle);
  KvActionDesired* assembleAndUnlock(const Cycle& cycle);
  void trace(bool on, const char* format, ...) __attribute__((format(printf, 3, 4)));
  double cycleSeconds() const;

  KvRangeDevice* myLaser;
  KvRangeDevice* mySonar;
  KvActionDesired myDesired;
  double myMaxVel;
  double myMaxRotVel;
  double myVel;
  double myRotVel;
  double myHeading;
  KvPathPlanningTask* myTask;
  int myNoPlanCount;
  double myLookAheadFactor;
  bool myEndMove;
  KvPose myEncoderGoal;
  int myLocalPlanResult;
  int myReplanCount;
};
