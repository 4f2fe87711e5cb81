#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KvSettingsTable.h"
#include "Lumo/KvASyncTask.h"
#include "Lumo/KvCallbackList.h"
#include "Lumo/KvCallbackListGuard.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvPoseWithTime.h"

class KvActionGroup;
class KvActionMovementParameters;
class KvActionPlanAndMoveToGoal;
class KvActionStallRecover;
class KvConfig;
class KvConfigArg;
class KvMapInterface;
class KvNetPacket;
class KvPathPlan;
class KvPathPlanParams;
class KvRangeDevice;
class KvRobot;
class KvServerClient;

// The navigation library's goal keeper: accepts a goal (a pose or a goal of
// the map), plans a path to it in its own thread, hands the path to the
// plan-and-move action that follows it in the robot cycle, and reports the
// end of every goal to callbacks. Owns the planner core, its settings
// record, the plan-and-move action and the action group it runs in.
//
// Threads: the server thread gives goals and reads; the robot cycle runs
// robotCallBack and the action (goalDone, goalFailed); the planning thread
// plans; the configuration's parse runs reconfigurePathPlanning. Locks, in
// this order: the robot's lock, the map's lock, the planning lock (this
// thread object's own lock, lock()/unlock()), the planner's mutexes; the
// planning thread only tries the map's and the planning lock under the
// robot's (lockForPlanning), so the robot cycle never waits for a plan; it
// ends each plan under the robot's lock alone (finishPlan), where cancels,
// lost robots and mode switches come too, so a plan is driven only while
// its goal is wanted. The
// settings' configuration entries, the actions' movement-parameter and
// stall-recovery entries among them, write staged values, which the parsing
// thread takes whole under the robot's lock and myMutex once a parse is in;
// an action's value that a setter changed since is left to it; the taken values are
// copied in under the robot's lock and the planning lock, as the actions
// hold them while they read them: at once when the planning lock is free,
// else by the planning thread once its plan is over; no thread waits for a
// plan to apply settings. myMutex
// guards the flags, goal, state, text, timers, progress, "UseLaser",
// "UseSonar", "Resistance" and the one-way-sectors flag; it is held for
// single reads and writes only, never while callbacks run. Goal callbacks run
// in the thread that ended the goal, with no lock of the task held.
class KvPathPlanningTask : public KvASyncTask {
 public:
  enum PathPlanningState {
    NOT_INITIALIZED = 0,
    PLANNING_PATH = 1,
    MOVING_TO_GOAL = 2,
    REACHED_GOAL = 3,
    FAILED_PLAN = 4,
    FAILED_MOVE = 5,
    ABORTED_PATHPLAN = 6
  };
  // Which readings of a range device the planner takes.
  enum RangeType { CURRENT = 1, CUMULATIVE = 2, BOTH = 3 };

  KvPathPlanningTask(KvRobot* robot, KvRangeDevice* laser, KvRangeDevice* sonar,
                     KvMapInterface* map);
  KvPathPlanningTask(KvRobot* robot, KvRangeDevice* sonar, KvMapInterface* map);
  ~KvPathPlanningTask() override;
  KvPathPlanningTask(const KvPathPlanningTask&) = delete;
  KvPathPlanningTask& operator=(const KvPathPlanningTask&) = delete;

  // Goals. Both return at once; the planning thread plans. The goal given
  // replaces the goal in hand, under the robot's lock.
  bool pathPlanToPose(KvPose goal, bool headingFlag, bool printFlag = true);
  bool pathPlanToGoal(const char* goalName, bool strict = false);
  // A goal ends once: reached, failed, cancelled, lost or replaced, whichever
  // comes first. goalDone, goalFailed and goalInterrupted end the goal in
  // hand; once it has ended they change nothing and call no callback, so
  // the first reason stands. goal is the pose the callbacks are given.
  void goalFailed(KvPose goal, const char* failureText = "Failed going to goal",
                  PathPlanningState state = FAILED_MOVE);
  void goalDone(KvPose goal);
  void goalInterrupted(KvPose goal);
  // A cancel and a lost robot end the goal too: a plan for it is dropped
  // (never driven, no goal callback), whichever wait of the planning thread
  // it is in; the state stays what the cancel set.
  void cancelPathPlan();
  void trackingFailed(int lostLevel);
  // For a mode whose goal is no longer wanted (it is left for another, or a
  // goal it was given was refused): cancels the goal in hand unless it has
  // ended.
  void cancelUnfinishedPathPlan();
  // A client's relocalization holds the robot: the goal in hand, unless it
  // has ended, is planned afresh from the pose given, once for the goal
  // however often this is called; when the relocalization has succeeded,
  // relocalizationDone plans it once more, from the pose found. A plan made
  // or being made for it before is dropped; no goal callback runs.
  void waitForRelocalization();
  void relocalizationDone();
  // Whether the goal in hand waits for a relocalization (from
  // waitForRelocalization until relocalizationDone or the goal's end).
  bool isWaitingForRelocalization();
  std::list<KvPose> getCurrentPath(KvPose from, bool local = false);
  std::list<KvPose> getPathFromTo(KvPose from, KvPose to);

  // Local planning mode: plans within the local area only.
  bool startPathPlanToLocalPose(bool printFlag);
  bool pathPlanToLocalPose(KvPose goal, bool headingFlag, bool printFlag);
  bool endPathPlanToLocalPose(bool printFlag);

  KvPose getCurrentGoal();
  bool getGoingToGoalFlag();
  PathPlanningState getState();
  void setState(PathPlanningState state, const char* text);
  // Copies the status text into buf, always terminated within len bytes.
  void getStatusString(char* buf, size_t len);
  KvMapInterface* getMap();
  KvActionGroup* getPathPlanActionGroup() { return myPathPlanActionGroup; }
  KvActionPlanAndMoveToGoal* getPathPlanAction() { return myPathPlanAction; }
  void setPathPlanActionGroup(KvActionGroup* group, bool ownGroup);
  // The planner core, for the drawings and tests; use under the planning lock.
  KvPathPlan* getPathPlan() { return myPathPlan.get(); }
  KvPathPlanParams* getPathPlanParams() { return myPathPlanParams; }

  // Callbacks; none is owned. Each is appended to its list. A goal callback
  // runs in the thread that ended the goal, with no lock of the task held:
  // the robot cycle (holding the robot's lock) for a goal reached or failed
  // on the way, the planning thread (holding the robot's lock) for a failed
  // plan, a goal giver's thread
  // or the cycle for an interrupted goal. The state-change and new-goal
  // callbacks run likewise in the thread that changed the state; the replan
  // callbacks in the robot cycle, holding the robot's lock and the planning
  // lock. None may wait for the planning thread. Any thread adds and removes
  // them. A removal that returns true has removed: the functor runs on no
  // other thread and is never invoked again, so the remover may destroy it
  // (it waits while another thread runs that functor; see myCallbackGuard).
  // False: refused, as the thread running the functor waits for this one;
  // it is still listed and the caller keeps it (it may retry once outside
  // its pass), unless the log line says another thread's removal took it
  // out.
  void addPlainGoalFinishedCB(KvFunctor* functor);
  void addStateChangeCB(KvFunctor* functor);
  void addGoalDoneCB(KvFunctor1<KvPose>* functor);
  void addGoalFailedCB(KvFunctor1<KvPose>* functor);
  void addGoalInterruptedCB(KvFunctor1<KvPose>* functor);
  void addNewGoalCB(KvFunctor1<KvPose>* functor);
  void addGlobalReplanCB(KvFunctor1<std::list<KvPose>*>* functor);
  bool remPlainGoalFinishedCB(KvFunctor* functor);
  bool remStateChangeCB(KvFunctor* functor);
  bool remGoalDoneCB(KvFunctor1<KvPose>* functor);
  bool remGoalFailedCB(KvFunctor1<KvPose>* functor);
  bool remGoalInterruptedCB(KvFunctor1<KvPose>* functor);
  bool remNewGoalCB(KvFunctor1<KvPose>* functor);
  bool remGlobalReplanCB(KvFunctor1<std::list<KvPose>*>* functor);
  KvCallbackList* getNewGoalCallbacks() { return &myNewGoalCallbacks; }
  KvCallbackList* getGoalFinishedCallbacks() { return &myGoalFinishedCallbacks; }
  KvCallbackList* getGoalDoneCallbacks() { return &myGoalDoneCallbacks; }
  KvCallbackList* getGoalFailedCallbacks() { return &myGoalFailedCallbacks; }
  KvCallbackList* getGoalInterruptedCallbacks() { return &myGoalInterruptedCallbacks; }

  // Range devices whose readings the local planning (or, for the global
  // lists, a global plan) takes in; the last added comes first.
  void addRangeDevice(KvRangeDevice* device, RangeType type);
  void remRangeDevice(KvRangeDevice* device, RangeType type);
  void remRangeDevice(const char* name, RangeType type);
  void addGlobalPlanningRangeDevice(KvRangeDevice* device, RangeType type);
  void remGlobalPlanningRangeDevice(KvRangeDevice* device, RangeType type);
  void remGlobalPlanningRangeDevice(const char* name, RangeType type);
  std::list<KvRangeDevice*> getRangeDeviceList();
  std::list<KvRangeDevice*> getCumulativeRangeDeviceList();

  // Callbacks the task registers itself.
  void robotCallBack();
  void mapChanged();
  bool reconfigurePathPlanning();
  bool configureLaser() { return true; }
  bool loadParamFile(const char* fileName);

  // Settings (the section "Path planning settings").
  void computeClearances(double vel, double* front, double* side);
  double getLookAheadDistance();
  double getMaxSpeed() const { return myMaxSpeed; }
  double getMaxRotSpeed() const { return myMaxRotSpeed; }
  double getPlanRes() const { return myPlanRes; }
  double getFrontClearance() const { return myFrontClearance; }
  double getSuperMaxTransDecel() const { return mySuperMaxTransDecel; }
  double getEmergencyMaxTransDecel() const { return myEmergencyMaxTransDecel; }
  bool getUseEStop() const { return myUseEStop; }
  bool getClearOnFail() const { return myClearOnFail; }
  bool getUseLaser();
  bool getUseSonar();
  int getSecsToFail() const { return mySecsToFail; }
  double getGoalSpeed() const { return myGoalSpeed; }
  double getGoalRotSpeed() const { return myGoalRotSpeed; }
  double getGoalTransAccel() const { return myGoalTransAccel; }
  double getGoalTransDecel() const { return myGoalTransDecel; }
  double getGoalRotAccel() const { return myGoalRotAccel; }
  double getGoalRotDecel() const { return myGoalRotDecel; }
  double getGoalSwitchTime() const { return myGoalSwitchTime; }
  bool getGoalUseEncoder() const { return myGoalUseEncoder; }
  double getGoalDistanceTol() const { return myGoalDistanceTol; }
  double getGoalAngleTol() const { return myGoalAngleTol; }
  double getGoalOccupiedFailDistance() const { return myGoalOccupiedFailDistance; }
  double getHeadingRotSpeed() const { return myHeadingRotSpeed; }
  double getHeadingRotAccel() const { return myHeadingRotAccel; }
  double getHeadingRotDecel() const { return myHeadingRotDecel; }
  bool getLogFlag() const { return myLogFlag; }
  int getLogLevel() const { return myLogLevel; }
  bool getAlwaysUseLocalPath() const { return myAlwaysUseLocalPath; }
  double getLookAheadCap() const { return myLookAheadCap; }
  short getResistance();
  bool getUseOneWaySectors();

  // The thread and the per-cycle operations of the plan-and-move action.
  void* runThread(void* arg) override;
  bool PlanAndSetupAction(KvPose startPose, bool replan);
  int computeLocalMotion(KvPose robotPose, KvPose goal, double* transVel, double* rotVel,
                         double* heading, double lookAheadFactor, bool alwaysUseLocalPath,
                         double slowDownDistance);
  void clearCurrentReadings();
  void clearCumulativeReadingsOlderThan(int ms);
  void clearGlobalCurrentReadings();
  void clearGlobalCumulativeReadingsOlderThan(int ms);
  bool hasGlobalPlanningRangeDevices();
  bool incorporateGlobalRangeDevices(KvPose robotPose);
  void callGlobalReplanCBs();

  // Forwarders to the planner core; the neutral value without one.
  bool resetSensedCells(double range, KvPose pose);
  bool incorporateRangeDevice(KvRangeDevice* device, double range, KvPose pose, bool useSensorGrid,
                              bool current);
  bool checkPathAgainstResolution();
  double getPathProgress(KvPose pose);
  double getTimeToGoal(KvPose pose);
  double getDistanceAlongPath(KvPose pose);
  void updateLocalObstacles(double vel, double rotVel, KvPose pose);
  double getArcLimit(double vel, double rotVel, KvPose pose);
  std::list<KvPose>* getObstaclePoints();
  bool isObstacleInRobotArea();
  bool isObstacleInsideRadius();
  double getCostAtRobot();
  double getUtilAtRobot();
  void setMotionLimits(double maxVel, double maxRotVel, double transAccel, double rotAccel,
                       double transDecel, double rotDecel);
  void setPathPlanParams();

  // Drawing handlers (server thread).
  void drawSearchRectangle(KvServerClient* client, KvNetPacket* packet);
  void drawUnmappedReadings(KvServerClient* client, KvNetPacket* packet);
  void drawBlockedCells(KvServerClient* client, KvNetPacket* packet);
  void drawLocalObstacles(KvServerClient* client, KvNetPacket* packet);
  void drawCollisionPoints(KvServerClient* client, KvNetPacket* packet);
  void drawTrajectory(KvServerClient* client, KvNetPacket* packet);
  void drawRobotOutline(KvServerClient* client, KvNetPacket* packet);
  void drawClearance(KvServerClient* client, KvNetPacket* packet);
  void sendCurrentPath(KvServerClient* client);

  // Flag and timer accessors, each under myMutex.
  bool getPathFollowFlag();
  void setPathFollowFlag(bool value);
  bool getRobotCycleFlag();
  void setRobotCycleFlag(bool value);
  bool getGoalDoneFlag();
  void setGoalDoneFlag(bool value);
  bool getFailedFlag();
  void setFailedFlag(bool value);
  bool getNewGoalFlag();
  void setNewGoalFlag(bool value);
  bool getPlanDoneFlag();
  void setPlanDoneFlag(bool value);
  bool getHeadingFlag();
  bool getResetFlag();
  void setResetFlag(bool value);
  bool getMapChangedFlag();
  void setMapChangedFlag(bool value);
  bool getGlobalReplanFlag();
  void setGlobalReplanFlag(bool value);
  bool getLocalPathPlanningFlag();
  void setLocalPathPlanningFlag(bool value);
  void setGoingToGoalFlag(bool value);
  double getNoMoveSecs();
  void setNoMoveSecs(double secs);
  double getNoLinearMoveSecs();
  void setNoLinearMoveSecs(double secs);
  KvPoseWithTime getProgress();
  void setProgress(double progress);
  int getLocalSearchResult();
  int getVelocitySearchResult();
  // The robot's velocity as the last robot cycle saw it.
  double getCycleRobotVel();

 private:
  using Setting = KvSettingsTable<KvPathPlanningTask>::Setting;
  static const std::vector<Setting>& settings();
  void basicInitialization(KvRobot* robot, KvMapInterface* map);
  void setupPathPlanningParams();
  void setParamDefaults();
  // Run by the configuration after a parse that stored values in the
  // settings, on the parsing thread.
  void applyStagedSettings();
  // Applies the pending settings if the planning lock is free; any thread,
  // with no lock of the task held (the robot's lock may be). False when a
  // plan holds the lock: they are left for the planning thread.
  bool applyPendingSettings();
  // The planning thread, between plans: applies what was left.
  void applyLeftSettings();
  bool tryApplyPending();
  void applyPendingUnderLocks();
  // Reads the robot's size and limits and fills the planner's record; with
  // the robot's lock and the planning lock held.
  void applySettings();
  void readRobotValues();
  // Caps GoalSpeed and AlignSpeed at MaxSpeed in the configuration.
  void checkSpeeds();
  void capAtMaxSpeed(const char* name, double KvPathPlanningTask::*member);
  void writeParamsRecord();
  bool setFlag(bool* flag, bool value);
  bool readFlag(const bool* flag);
  // Removes the device (or the first of that name) from the list.
  static void removeFrom(std::list<KvRangeDevice*>* list, KvRangeDevice* device, const char* name);
  void addToLists(KvRangeDevice* device, RangeType type, std::list<KvRangeDevice*>* current,
                  std::list<KvRangeDevice*>* cumulative);
  void remFromLists(KvRangeDevice* device, const char* name, RangeType type,
                    std::list<KvRangeDevice*>* current, std::list<KvRangeDevice*>* cumulative);
  static void clearDevices(const std::list<KvRangeDevice*>& devices, bool current, int ms);
  // Calls the goal's functors, then the plain ones, then the callback lists.
  void callGoalCallbacks(const std::list<KvFunctor1<KvPose>*>& list, KvCallbackList* callbacks,
                         KvPose goal);
  void logGoal(const char* what, KvPose goal);
  // A goalDone or goalFailed that came once the goal had ended.
  void logEndAfterEnd(const char* what, KvPose goal);
  // Ends the goal in hand with its flags, entering state with text; false
  // when it had ended.
  bool finishGoal(PathPlanningState state, const char* text);
  // The goal being followed was superseded: it ends, with the interrupted
  // callbacks.
  void interruptFollowedGoal();
  void reportInterrupted(KvPose goal);
  // Under the robot's lock, while goal number is wanted: activates the
  // group with myGoingToGoal kept across the action's deactivation; after
  // the planning and map locks are released. False when not wanted.
  bool activateActionGroup(unsigned int number);
  void resetActionForPlan(bool newGoal);
  // Stores a new goal and enters "Planning a path"; returns its number.
  unsigned int acceptGoal(KvPose goal, bool headingFlag, bool planDone);
  // Under myMutex: sets the state and its text, returns the state before.
  PathPlanningState exchangeState(PathPlanningState state, const char* text);
  // Under myMutex: the plan numbered so is for the goal in hand, which has
  // not ended.
  bool isWanted(unsigned int number) const;
  // Under myMutex: ends the goal in hand; false when it had ended already.
  // Every way a goal ends comes through here, so it ends once.
  bool endGoalInHand();
  // The goal in hand, unless it has ended, is planned afresh from where the
  // robot now is.
  void planGoalAgain();
  // Sets the state only while goal number is wanted; false otherwise.
  bool setStateWhileWanted(unsigned int number, PathPlanningState state, const char* text);
  // Ends the goal in hand without a goal callback, entering NOT_INITIALIZED
  // with text; the caller holds the robot's lock.
  void withdrawGoal(const char* text, bool failed);
  // The planning thread: whether a goal waits for a plan; its number.
  bool goalWaitsForPlan(unsigned int* number);
  // The planning thread, in a plan: takes the wanted goal (and its number)
  // and enters "Planning main path"; false when it has ended. sameGoal:
  // the goal is the one planned for before.
  bool takeGoalForPlan(KvPose* goal, bool* sameGoal);
  // The planning thread, the locks of the plan released: drives the plan,
  // fails the goal or drops the plan, decided under the robot's lock.
  void finishPlan(bool ok);
  // Without a lock of the task: the callbacks of a change of state.
  void announceState(PathPlanningState old, PathPlanningState state);
  void logGoalPose(const char* what, KvPose goal, bool headingFlag);
  // A path was found: the state and flags of following it, while goal
  // number is wanted and being planned for; false otherwise.
  bool startMovingToGoal(unsigned int number);
  // Under the robot's lock, with no lock of the task held.
  KvPose lockedRobotPose();
  // The planning thread's way into a plan: the map's lock (when there is a
  // map) and the planning lock, and the robot's pose read once both are held.
  KvPose lockForPlanning(KvMapInterface* map);
  void stopThread();
  static bool sameGoal(KvPose a, KvPose b);
  KvPathPlan* makePlanner(KvMapInterface* map);
  // Under the planning lock: a new planner on map.
  void replacePlanner(KvMapInterface* map);
  std::shared_ptr<KvPathPlan> sharedPlanner();
  void drawWith(void (KvPathPlan::*draw)(KvServerClient*, KvNetPacket*, bool),
                KvServerClient* client, KvNetPacket* packet);

  bool myPathFollowFlag;
  bool myGoingToGoal;
  bool myRobotCycleFlag;
  bool myGoalDoneFlag;
  bool myFailedFlag;
  bool myNewGoalFlag;
  bool myPlanDoneFlag;
  bool myHeadingFlag;
  bool myResetFlag;
  KvPose myGoal;
  bool myUseLaser;
  bool myUseSonar;
  bool myMapChangedFlag;
  bool myGlobalReplanFlag;
  // Under myMutex: every goal accepted, and every fresh plan asked for it
  // (planGoalAgain), takes the next number; myGoalEnded tells that the goal
  // in hand has ended (there is none at first). A plan is driven only while
  // it is for the goal in hand and that has not ended.
  unsigned int myGoalNumber = 0;
  bool myGoalEnded = true;
  // The goal in hand waits for a relocalization (a new goal or its end
  // clears it); under myMutex.
  bool myGoalWaitsForRelocalization = false;
  // The goal in hand was driven to before it was planned again: it is still
  // the goal followed, its plan done or not; under myMutex.
  bool myGoalFollowedBeforeReplan = false;
  // The goal the planning thread plans for; written under myMutex, read by
  // the planning thread.
  unsigned int myPlannedGoalNumber = 0;
  // Whether the plan is a replan of its goal; the planning thread's own.
  bool myPlannedAsReplan = false;
  PathPlanningState myState;
  std::string myStatusString;
  int myLocalSearchResult;
  int myVelocitySearchResult;
  double myNoMoveSecs;
  double myNoLinearMoveSecs;
  KvPoseWithTime myProgress;
  // Under myMutex: the robot cycle writes it, the planning thread reads it.
  double myRobotVel;
  KvRobot* myRobot;
  KvRangeDevice* myLaser;
  KvRangeDevice* mySonar;
  KvMutex myMutex;
  // Replaced under the planning lock and myMutex; the drawings hold a copy
  // of it under myMutex, so a replaced planner outlives a drawing in progress.
  std::shared_ptr<KvPathPlan> myPathPlan;
  KvPathPlanParams* myPathPlanParams;
  KvConfig* myConfig;
  KvFunctorC<KvPathPlanningTask>* myRobotCB;
  KvRetFunctorC<bool, KvPathPlanningTask>* myConfigureLaserCB;
  KvRetFunctorC<bool, KvPathPlanningTask>* myConnectCB;
  KvRetFunctorC<bool, KvPathPlanningTask>* myProcessFileCB;
  KvFunctorC<KvPathPlanningTask>* myMapChangedCB;
  KvActionPlanAndMoveToGoal* myPathPlanAction;
  KvActionMovementParameters* myMovementParameters;
  KvActionStallRecover* myStallRecover;
  KvActionGroup* myPathPlanActionGroup;
  bool myOwnActionGroup;
  // The seven callback lists below are added to and removed from by any
  // thread (the services and modes at start-up and in their destructors)
  // while the robot cycle, the planning thread or a goal giver's thread runs
  // them. myCallbackGuard's mutex guards them all; it is taken alone, never
  // with myMutex, and no callback runs while it is held. A removal waits
  // while another thread runs the removed functor; a callback may remove
  // itself or others. As the modes' goal callbacks take the robot's lock, a
  // remover holds neither the robot's lock nor the planning lock.
  KvCallbackListGuard myCallbackGuard;
  std::list<KvFunctor1<KvPose>*> myNewGoalCBList;
  std::list<KvFunctor*> myPlainGoalFinishedCBList;
  std::list<KvFunctor1<KvPose>*> myGoalDoneCBList;
  std::list<KvFunctor1<KvPose>*> myGoalFailedCBList;
  std::list<KvFunctor1<KvPose>*> myGoalInterruptedCBList;
  std::list<KvFunctor*> myStateChangeCBList;
  std::list<KvFunctor1<std::list<KvPose>*>*> myGlobalReplanCBList;
  std::list<KvRangeDevice*> myRangeDeviceList;
  std::list<KvRangeDevice*> myCumulativeRangeDeviceList;
  std::list<KvRangeDevice*> myGlobalRangeDeviceList;
  std::list<KvRangeDevice*> myGlobalCumulativeRangeDeviceList;
  KvCallbackList myNewGoalCallbacks;
  KvCallbackList myGoalFinishedCallbacks;
  KvCallbackList myGoalDoneCallbacks;
  KvCallbackList myGoalFailedCallbacks;
  KvCallbackList myGoalInterruptedCallbacks;

  // Settings: one member per key of "Path planning settings".
  double myMaxSpeed;
  double myMaxRotSpeed;
  double myPlanRes;
  double myPlanFreeSpace;
  double myCollisionRange;
  bool myUseCollisionRangeForPlanning;
  bool myClearOnFail;
  double myFrontClearance;
  double mySlowSpeed;
  double mySideClearanceAtSlowSpeed;
  double myFrontPaddingAtSlowSpeed;
  double myFastSpeed;
  double mySideClearanceAtFastSpeed;
  double myFrontPaddingAtFastSpeed;
  double mySuperMaxTransDecel;
  double myEmergencyMaxTransDecel;
  bool myUseEStop;
  int mySecsToFail;
  double myLocalPathFailDistance;
  double myMarkOldPathFactor;
  double myGoalDistanceTol;
  double myGoalAngleTol;
  double myGoalOccupiedFailDistance;
  double myGoalSpeed;
  double myGoalRotSpeed;
  double myGoalTransAccel;
  double myGoalTransDecel;
  double myGoalRotAccel;
  double myGoalRotDecel;
  double myGoalSwitchTime;
  bool myGoalUseEncoder;
  double myAlignAngle;
  double myAlignSpeed;
  double myHeadingRotSpeed;
  double myHeadingRotAccel;
  double myHeadingRotDecel;
  double myHeadingWt;
  double myDistanceWt;
  double myVelocityWt;
  double mySmoothingWt;
  int myNforLinVelIncrements;
  int myNforRotVelIncrements;
  int mySmoothWindow;
  double myObsThreshold;
  double myMatchLengths;
  bool myCheckInsideRadius;
  int mySplineDegree;
  int myNumSplinePoints;
  double myCenterAwayCost;
  short myResistance;
  bool myLogFlag;
  int myLogLevel;
  // Fixed at construction, no key.
  bool myUseOneWaySectors;
  bool myAlwaysUseLocalPath;
  double myLookAheadCap;
  double myCurvatureFactor;
  // The robot's values, read at set-up and at every reconfiguration.
  double myRobotWidth;
  double myRobotLength;
  double myRobotTransVelMax;
  double myRobotRotVelMax;
  double myRobotTransAccel;
  double myRobotTransDecel;
  double myRobotRotAccel;
  double myRobotRotDecel;
  unsigned int myRobotCycleTime;
  // The entries this task added to the configuration, taken back on
  // destruction.
  KvSettingsTable<KvPathPlanningTask> mySettings;

  bool myLocalPathPlanningFlag;
  bool myThreadCreated;
  // Under myMutex: values taken from a parse (held in mySettings' taken
  // copy), and the reconfiguration a parse or the robot's connect asks for,
  // not yet applied; left for the planning thread because a plan held the
  // planning lock.
  bool myPendingValues = false;
  bool myPendingReconfiguration = false;
  bool myPendingLeft = false;
};
