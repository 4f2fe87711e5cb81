#pragma once

#include <atomic>
#include <ctime>
#include <list>
#include <map>
#include <string>

#include "Lumo/KvActionDesired.h"
#include "Lumo/KvCondition.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvInterpolation.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvOdometryJump.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvPoseWithTime.h"
#include "Lumo/KvRobotPacketReceiver.h"
#include "Lumo/KvRobotPacketSender.h"
#include "Lumo/KvRunningAverage.h"
#include "Lumo/KvSyncLoop.h"
#include "Lumo/KvSyncTask.h"
#include "Lumo/KvTime.h"
#include "Lumo/KvTransform.h"

class KvAction;
class KvDeviceConnection;
class KvKeyHandler;
class KvLaser;
class KvLogFileConnection;
class KvPTZ;
class KvRangeDevice;
class KvResolver;
class KvRobotConfigPacketReader;
class KvRobotPacket;
class KvRobotParams;
class KvSensorReading;
class KvSerialConnection;

// One robot and the link to its controller: packet sender and receiver over
// a device connection, the cycle thread with its task tree, the connection
// handshake, the callback lists, the action registry with its resolver, and
// the state the controller's packets report.
//
// Thread rules: myMutex (lock/unlock, recursive) is the robot's lock and
// guards everything here. The cycle thread holds it at the start of each
// cycle and from "Robot Locker" to "Robot Unlocker"; "Packet Handler" takes it
// per packet; blockingConnect holds it for the whole attempt. Any other thread
// takes it around every use of the robot. Without the lock any thread may
// call: isConnected, isStabilizing, isRunning, the waits and wakes,
// stopRunning, disconnect and lumoExitCallback. What attaches to or detaches
// from the robot takes the lock itself, so that objects made or destroyed
// while the cycle runs never change a list the cycle walks: the add and
// remove methods of the packet handlers, the callback lists, the actions,
// the tasks, the range devices and the lasers. The run-exit callbacks run in
// the cycle thread without the lock. The conditions' own mutexes are only
// ever taken innermost.
//
// myConnMutex serialises the reads "Packet Handler" makes without the robot's
// lock with every close of the connection the robot makes, so a disconnect
// from another thread never closes (and frees for reuse) the descriptor under
// a running read. Order: myMutex, then myConnMutex; nothing is called out to
// while it is held.
class KvRobot {
 public:
  enum WaitState {
    WAIT_CONNECTED = 0,
    WAIT_FAILED_CONN = 1,
    WAIT_RUN_EXIT = 2,
    WAIT_TIMEDOUT = 3,
    WAIT_INTR = 4,
    WAIT_FAIL = 5
  };
  enum ChargeState {
    CHARGING_UNKNOWN = -1,
    CHARGING_NOT = 0,
    CHARGING_BULK = 1,
    CHARGING_OVERCHARGE = 2,
    CHARGING_FLOAT = 3
  };
  enum TransDesired {
    TRANS_NONE = 0,
    TRANS_IGNORE = 1,
    TRANS_VEL = 2,
    TRANS_VEL2 = 3,
    TRANS_DIST = 4,
    TRANS_DIST_NEW = 5
  };
  enum RotDesired { ROT_NONE = 0, ROT_IGNORE = 1, ROT_HEADING = 2, ROT_VEL = 3 };
  enum LatDesired { LAT_NONE = 0, LAT_IGNORE = 1, LAT_VEL = 2 };

  typedef std::multimap<int, KvAction*> ActionMap;
  typedef std::list<KvRetFunctor1<bool, KvRobotPacket*>*> PacketHandlerList;
  typedef std::list<KvFunctor*> CallbackList;

  // The second flag is accepted and ignored. A NULL name names the robot
  // after its place in the library's robot list.
  KvRobot(const char* name = NULL, bool obsolete = true, bool addToRobotList = true,
          bool doInit = true, bool addExitCallback = true);
  KvRobot(const KvRobot&) = delete;
  KvRobot& operator=(const KvRobot&) = delete;
  // Stops the cycle (disconnecting) and joins its thread first.
  ~KvRobot();

  // ---- Construction and identity ----
  void init();
  void reset();
  const char* getName() const;
  void setName(const char* name);
  const char* getRobotName() const;
  const char* getRobotType() const;
  const char* getRobotSubType() const;
  double getRobotLengthFront() const;
  double getRobotLengthRear() const;
  // Not owned; not opened here.
  void setDeviceConnection(KvDeviceConnection* connection);
  KvDeviceConnection* getDeviceConnection() const;
  // Never NULL after construction.
  const KvRobotParams* getRobotParams() const;
  const KvRobotConfigPacketReader* getOrigRobotConfig() const;
  // ms of silence after which the connection is dropped; 0 never.
  void setConnectionTimeoutTime(int ms);
  int getConnectionTimeoutTime() const;
  KvTime getLastPacketTime() const;
  KvTime getLastOdometryTime() const;
  int lock();
  int unlock();
  void setLogMovementSent(bool logMovementSent);
  void setLogMovementReceived(bool logMovementReceived);
  void setLogVelocitiesReceived(bool logVelocitiesReceived);
  void setPacketsSentTracking(bool packetsSentTracking);
  void setLogActions(bool logActions);
  // Not owned.
  void setPTZ(KvPTZ* ptz);
  KvPTZ* getPTZ() const;

  // ---- Shortcuts to the parameters ----
  bool hasLatVel() const;
  bool hasTableSensingIR() const;
  double getRobotLength() const;
  bool hasSettableVelMaxes() const;
  bool hasSettableAccsDecs() const;
  double getRobotRadius() const;
  double getRobotWidth() const;
  bool hasFrontBumpers() const;
  bool hasRearBumpers() const;
  unsigned int getNumFrontBumpers() const;
  unsigned int getNumRearBumpers() const;

  // ---- Callback lists (not owned; remove takes out every entry) ----
  // Every list is changed under the robot's lock and walked as it stands:
  // no callback adds to or removes from the list that runs it, and none
  // waits for a thread that takes the robot's lock.
  // Packet handlers: the cycle, per packet, holding the robot's lock (and
  // blockingConnect's caller, which holds it).
  void addPacketHandler(KvRetFunctor1<bool, KvRobotPacket*>* functor, KvListPos::Pos position);
  void remPacketHandler(KvRetFunctor1<bool, KvRobotPacket*>* functor);
  // Connect, failed-connect and stabilizing callbacks: the thread that
  // connects (the cycle, or blockingConnect's caller), holding the robot's lock.
  void addConnectCB(KvFunctor* functor, KvListPos::Pos position);
  void remConnectCB(KvFunctor* functor);
  void addFailedConnectCB(KvFunctor* functor, KvListPos::Pos position);
  void remFailedConnectCB(KvFunctor* functor);
  // The thread that calls disconnect, holding the robot's lock when that
  // caller does.
  void addDisconnectNormallyCB(KvFunctor* functor, KvListPos::Pos position);
  void remDisconnectNormallyCB(KvFunctor* functor);
  // The cycle, when the controller falls silent, holding the robot's lock.
  void addDisconnectOnErrorCB(KvFunctor* functor, KvListPos::Pos position);
  void remDisconnectOnErrorCB(KvFunctor* functor);
  // The cycle thread as it ends, from a copy taken under the robot's lock
  // and run without it.
  void addRunExitCB(KvFunctor* functor, KvListPos::Pos position);
  void remRunExitCB(KvFunctor* functor);
  void addStabilizingCB(KvFunctor* functor, KvListPos::Pos position);
  void remStabilizingCB(KvFunctor* functor);
  // A new list; the caller deletes it.
  CallbackList* getRunExitListCopy();

  // ---- Waits (ms; 0 waits without limit) and wakes ----
  WaitState waitForConnect(unsigned int msecs);
  WaitState waitForConnectOrConnFail(unsigned int msecs);
  WaitState waitForRunExit(unsigned int msecs);
  void wakeAllWaitingThreads();
  void wakeAllConnWaitingThreads();
  void wakeAllConnOrFailWaitingThreads();
  void wakeAllRunExitWaitingThreads();

  // ---- Running the cycle ----
  void run(bool stopRunIfNotConnected);
  void runAsync(bool stopRunIfNotConnected);
  bool isRunning() const;
  void stopRunning(bool doDisconnect);
  void lumoExitCallback();

  // ---- Tasks ----
  // Run every cycle in the cycle thread, holding the robot's lock; a task
  // may not wait for a thread that takes it.
  bool addUserTask(const char* name, int priority, KvFunctor* functor, KvTaskState::State* state);
  bool addSensorInterpTask(const char* name, int priority, KvFunctor* functor,
                           KvTaskState::State* state);
  void remUserTask(const char* name);
  void remUserTask(KvFunctor* functor);
  void remSensorInterpTask(const char* name);
  void remSensorInterpTask(KvFunctor* functor);
  KvSyncTask* findUserTask(const char* name);
  KvSyncTask* findUserTask(KvFunctor* functor);
  KvSyncTask* findTask(const char* name);
  KvSyncTask* findTask(KvFunctor* functor);
  void logUserTasks();
  void logAllTasks();
  KvSyncTask* getSyncTaskRoot();

  // ---- Actions and resolver ----
  bool addAction(KvAction* action, int priority);
  bool remAction(KvAction* action);
  bool remAction(const char* actionName);
  KvAction* findAction(const char* actionName);
  ActionMap* getActionMap();
  void deactivateActions();
  void logActions(bool logDeactivated);
  KvResolver* getResolver();
  // Not owned; deletes the resolver the robot made itself.
  void setResolver(KvResolver* resolver);

  // ---- Motion maxima, capped by the absolute maxima ----
  void setTransVelMax(double vel);
  void setTransAccel(double acc);
  void setTransDecel(double decel);
  void setRotVelMax(double vel);
  void setRotAccel(double acc);
  void setRotDecel(double decel);
  void setLatVelMax(double vel);
  void setLatAccel(double acc);
  void setLatDecel(double decel);
  double getTransVelMax() const;
  double getTransAccel() const;
  double getTransDecel() const;
  double getRotVelMax() const;
  double getRotAccel() const;
  double getRotDecel() const;
  double getLatVelMax() const;
  double getLatAccel() const;
  double getLatDecel() const;

  // ---- The cycle ----
  void setUpSyncList();
  void setUpPacketHandlers();
  void setCycleTime(unsigned int ms);
  unsigned int getCycleTime() const;
  // 0 turns the time warnings off.
  void setCycleWarningTime(unsigned int ms);
  unsigned int getCycleWarningTime();
  void setConnectionCycleMultiplier(unsigned int multiplier);
  unsigned int getConnectionCycleMultiplier() const;
  void setCycleChained(bool cycleChained);
  bool isCycleChained() const;
  void setNoTimeWarningThisCycle(bool noTimeWarningThisCycle);
  bool getNoTimeWarningThisCycle();
  void incCounter();
  unsigned int getCounter() const;
  // Runs the tree once without lock, timing or warnings.
  void loopOnce();
  void robotLocker();
  void robotUnlocker();

  // ---- Connection ----
  bool blockingConnect();
  bool asyncConnect();
  // 0 not finished, 1 connected, 2 failed.
  int asyncConnectHandler(bool tryHarderToConnect);
  bool isConnected() const;
  bool isStabilizing() const;
  void setStabilizingTime(int ms);
  int getStabilizingTime() const;
  void setConnectWithNoParams(bool connectWithNoParams);
  void setDoNotSwitchBaud(bool doNotSwitchBaud);
  bool getDoNotSwitchBaud() const;
  bool madeConnection();
  void processParamFile();
  bool loadParamFile(const char* file);
  // Owned by the robot from then on.
  void setRobotParams(KvRobotParams* params);
  void startStabilization();
  void finishedConnection();
  void failedConnect();
  bool disconnect();
  void dropConnection();
  void cancelConnection();
  void requestEncoderPackets();
  void stopEncoderPackets();
  void requestIOPackets();
  void stopIOPackets();
  // ms the handshake waits for each synchronisation echo and for the CONFIG
  // packet, and disconnect waits after the close command; 1000.
  void setControllerWaitTime(unsigned int ms);
  unsigned int getControllerWaitTime() const;

  // ---- Packet handling ----
  void packetHandler();
  bool handlePacket(KvRobotPacket* packet);
  bool processMotorPacket(KvRobotPacket* packet);
  void processNewSonar(char sonarNumber, int range, KvTime timeReceived);
  bool processEncoderPacket(KvRobotPacket* packet);
  bool processIOPacket(KvRobotPacket* packet);

  // ---- State the packets report ----
  KvPose getPose() const;
  double getX() const;
  double getY() const;
  double getTh() const;
  KvPose getEncoderPose() const;
  double getVel() const;
  double getRotVel() const;
  double getLatVel() const;
  int getLeftEncoder() const;
  int getRightEncoder() const;
  int getStallValue() const;
  bool isLeftMotorStalled() const;
  bool isRightMotorStalled() const;
  int getFaultFlags() const;
  double getBatteryVoltage() const;
  double getRealBatteryVoltage() const;
  int getTemperature() const;
  ChargeState getChargeState() const;
  void setChargeState(ChargeState chargeState);
  void setStateOfCharge(double stateOfCharge);
  bool haveStateOfCharge() const;
  double getStateOfCharge() const;
  double getStateOfChargeLow() const;
  double getStateOfChargeShutdown() const;
  void setOdometryDelay(int msec);
  int getOdometryDelay() const;
  unsigned char getDigIn() const;
  int getIOAnalogSize() const;
  int getIODigInSize() const;
  int getIODigOutSize() const;
  unsigned char getIODigIn(int num) const;
  unsigned char getIODigOut(int num) const;
  int getIOAnalog(int num) const;
  double getIOAnalogVoltage(int num) const;
  int getMotorPacCount() const;
  int getSonarPacCount() const;
  int getNumSonar() const;
  KvSensorReading* getSonarReading(int num) const;
  int getSonarRange(int num) const;
  bool isSonarNew(int num) const;
  int getClosestSonarNumber(double startAngle, double endAngle) const;
  int getClosestSonarRange(double startAngle, double endAngle) const;
  // Not owned; NULL turns the correction off.
  void setEncoderCorrectionCallback(KvRetFunctor1<double, KvPoseWithTime>* functor);
  KvRetFunctor1<double, KvPoseWithTime>* getEncoderCorrectionCallback() const;
  void setPacketsReceivedTracking(bool packetsReceivedTracking);
  void resetTripOdometer();
  bool isLeftTableSensingIRTriggered() const;
  bool isRightTableSensingIRTriggered() const;
  bool isLeftBreakBeamTriggered() const;
  bool isRightBreakBeamTriggered() const;

  // ---- Direct motion and state reflection ----
  void setVel(double velocity);
  void setVel2(double leftVelocity, double rightVelocity);
  void move(double distance);
  // A delta below 0.001 in magnitude means the default margin.
  bool isMoveDone(double delta = 0.0);
  void setHeading(double heading);
  void setDeltaHeading(double deltaHeading);
  void setRotVel(double velocity);
  bool isHeadingDone(double delta = 0.0) const;
  void setLatVel(double latVelocity);
  void stop();
  void clearDirectMotion();
  bool isDirectMotion() const;
  void stopStateReflection();
  void setDirectMotionPrecedenceTime(int mSec);
  unsigned int getDirectMotionPrecedenceTime() const;
  void setStateReflectionRefreshTime(int msec);
  int getStateReflectionRefreshTime() const;
  bool isTryingToMove() const;
  void forceTryingToMove();
  void enableMotors();
  void disableMotors();
  void enableSonar();
  void disableSonar();
  bool setAbsoluteMaxTransVel(double maxVel);
  bool setAbsoluteMaxTransAccel(double maxAccel);
  bool setAbsoluteMaxTransDecel(double maxDecel);
  bool setAbsoluteMaxRotVel(double maxVel);
  bool setAbsoluteMaxRotAccel(double maxAccel);
  bool setAbsoluteMaxRotDecel(double maxDecel);
  bool setAbsoluteMaxLatVel(double maxVel);
  bool setAbsoluteMaxLatAccel(double maxAccel);
  bool setAbsoluteMaxLatDecel(double maxDecel);
  double getAbsoluteMaxTransVel() const;
  double getAbsoluteMaxTransAccel() const;
  double getAbsoluteMaxTransDecel() const;
  double getAbsoluteMaxRotVel() const;
  double getAbsoluteMaxRotAccel() const;
  double getAbsoluteMaxRotDecel() const;
  double getAbsoluteMaxLatVel() const;
  double getAbsoluteMaxLatAccel() const;
  double getAbsoluteMaxLatDecel() const;
  bool com(unsigned char command);
  bool comInt(unsigned char command, short argument);
  bool com2Bytes(unsigned char command, char high, char low);
  bool comStr(unsigned char command, const char* argument);
  bool comStrN(unsigned char command, const char* str, int size);
  bool comDataN(unsigned char command, const char* data, int size);
  void actionHandler();
  void stateReflector();

  // ---- Range devices, lasers, frames, key handler ----
  void addRangeDevice(KvRangeDevice* device);
  void remRangeDevice(const char* name);
  void remRangeDevice(KvRangeDevice* device);
  KvRangeDevice* findRangeDevice(const char* name, bool ignoreCase = false);
  const KvRangeDevice* findRangeDevice(const char* name, bool ignoreCase = false) const;
  std::list<KvRangeDevice*>* getRangeDeviceList();
  bool hasRangeDevice(KvRangeDevice* device) const;
  double checkRangeDevicesCurrentPolar(double startAngle, double endAngle, double* angle,
                                       const KvRangeDevice** rangeDevice,
                                       bool useLocationDependentDevices);
  double checkRangeDevicesCumulativePolar(double startAngle, double endAngle, double* angle,
                                          const KvRangeDevice** rangeDevice,
                                          bool useLocationDependentDevices);
  double checkRangeDevicesCurrentBox(double x1, double y1, double x2, double y2, KvPose* readingPos,
                                     const KvRangeDevice** rangeDevice,
                                     bool useLocationDependentDevices);
  double checkRangeDevicesCumulativeBox(double x1, double y1, double x2, double y2,
                                        KvPose* readingPos, const KvRangeDevice** rangeDevice,
                                        bool useLocationDependentDevices);
  bool addLaser(KvLaser* laser, int laserNumber, bool addAsRangeDevice);
  bool remLaser(KvLaser* laser, bool removeAsRangeDevice);
  bool remLaser(int laserNumber, bool removeAsRangeDevice);
  KvLaser* findLaser(int laserNumber);
  const KvLaser* findLaser(int laserNumber) const;
  std::map<int, KvLaser*>* getLaserMap();
  const std::map<int, KvLaser*>* getLaserMap() const;
  bool hasLaser(KvLaser* laser) const;
  KvTransform getEncoderTransform() const;
  KvTransform getToGlobalTransform() const;
  KvTransform getToLocalTransform() const;
  void moveTo(KvPose pose, bool doCumulative);
  void moveTo(KvPose poseTo, KvPose poseFrom, bool doCumulative);
  void setEncoderTransform(KvPose deadReconPos, KvPose globalPos);
  void setEncoderTransform(KvPose transformPos);
  void setDeadReconPose(KvPose pose);
  // A simulator was sent to pose (mm, mm, degrees in the map), where it
  // stands from then on with its odometry reading that pose: among the next
  // packets status packets, whenever they come, the one whose counters
  // jumped there is no motion but what the robot drove since. Only the raw
  // encoder pose follows the jump; the encoder pose takes the motion since,
  // and the robot is put where the simulator stands, the pose carried on
  // by that motion. Of poses sent one after another, each one's jump is no
  // motion and puts the robot where the simulator then stands. The caller
  // holds the robot's lock.
  void expectOdometryJump(KvPose pose, unsigned int packets);
  // Whether a jump announced is still to come. Under the robot's lock.
  bool isExpectingOdometryJump() const;
  void applyTransform(KvTransform trans, bool doCumulative);
  int getPoseInterpPosition(KvTime timeStamp, KvPose* position);
  int getEncoderPoseInterpPosition(KvTime timeStamp, KvPose* position);
  void attachKeyHandler(KvKeyHandler* keyHandler, bool exitOnEscape, bool useExitNotShutdown);
  KvKeyHandler* getKeyHandler() const;
  void keyHandlerExit();

 protected:
  KvRetFunctor1C<bool, KvRobot, KvRobotPacket*> myMotorPacketCB;
  KvRetFunctor1C<bool, KvRobot, KvRobotPacket*> myEncoderPacketCB;
  KvRetFunctor1C<bool, KvRobot, KvRobotPacket*> myIOPacketCB;

  KvFunctorC<KvRobot> myPacketHandlerCB;
  KvFunctorC<KvRobot> myActionHandlerCB;
  KvFunctorC<KvRobot> myStateReflectorCB;
  KvFunctorC<KvRobot> myRobotLockerCB;
  KvFunctorC<KvRobot> myRobotUnlockerCB;
  KvFunctorC<KvRobot> myKeyHandlerExitCB;

  KvFunctorC<KvKeyHandler>* myKeyHandlerCB;

  KvRetFunctorC<unsigned int, KvRobot> myGetCycleWarningTimeCB;
  KvRetFunctorC<bool, KvRobot> myGetNoTimeWarningThisCycleCB;

  KvRobotConfigPacketReader* myOrigRobotConfig;

  // deg/s and deg/s² for rotation, mm/s and mm/s² otherwise; 0 until set.
  double myRotVelMax;
  double myRotAccel;
  double myRotDecel;
  double myTransVelMax;
  double myTransAccel;
  double myTransDecel;
  double myLatVelMax;
  double myLatAccel;
  double myLatDecel;

  KvPTZ* myPtz;

  std::atomic<bool> myNoTimeWarningThisCycle;

  int myLeftEncoder;
  int myRightEncoder;
  bool myFirstEncoderPose;
  KvPoseWithTime myRawEncoderPose;
  KvTransform myEncoderTransform;

  bool myLogMovementSent;
  bool myLogMovementReceived;
  std::atomic<bool> myPacketsReceivedTracking;  // read by the cycle without the lock
  bool myLogActions;
  bool myLogVelocitiesReceived;

  double myLastVel;
  double myLastRotVel;
  double myLastHeading;
  double myLastCalculatedRotVel;
  double myLastLatVel;
  bool myTryingToMove;

  int myPacketsReceivedTrackingCount;
  KvTime myPacketsReceivedTrackingStarted;
  bool myPacketsSentTracking;

  KvMutex myMutex;
  KvMutex myConnMutex;

  KvSyncTask* mySyncTaskRoot;

  PacketHandlerList myPacketHandlerList;

  KvSyncLoop mySyncLoop;

  CallbackList myStabilizingCBList;
  CallbackList myConnectCBList;
  CallbackList myFailedConnectCBList;
  CallbackList myDisconnectNormallyCBList;
  CallbackList myDisconnectOnErrorCBList;
  CallbackList myRunExitCBList;

  KvRetFunctor1<double, KvPoseWithTime>* myEncoderCorrectionCB;

  std::list<KvRangeDevice*> myRangeDeviceList;
  std::map<int, KvLaser*> myLaserMap;

  KvCondition myConnectCond;
  KvCondition myConnOrFailCond;
  KvCondition myRunExitCond;

  ActionMap myActions;
  bool myOwnTheResolver;
  KvResolver* myResolver;

  std::map<int, KvSensorReading*> mySonars;
  int myNumSonar;

  std::atomic<unsigned int> myCounter;  // read by other threads without the lock

  // Atomic: plain flags that other threads read and clear without the lock.
  std::atomic<bool> myIsConnected;
  std::atomic<bool> myIsStabilizing;
  std::atomic<bool> myBlockingConnectRun;
  std::atomic<bool> myAsyncConnectFlag;
  int myAsyncConnectState;
  int myAsyncConnectNoPacketCount;
  int myAsyncConnectTimesTried;
  KvTime myAsyncStartedConnection;
  int myAsyncConnectStartBaud;
  KvTime myAsyncConnectStartedChangeBaud;
  bool myAsyncConnectSentChangeBaud;
  KvTime myStartedStabilizing;
  int myStabilizingTime;  // ms

  double myTransVal;
  double myTransVal2;
  int myLastTransVal;
  int myLastTransVal2;
  TransDesired myTransType;
  TransDesired myLastTransType;
  KvTime myTransSetTime;
  KvTime myLastTransSent;
  int myLastActionTransVal;
  bool myActionTransSet;
  KvPose myTransDistStart;
  double myMoveDoneDist;
  double myRotVal;
  int myLastRotVal;
  RotDesired myRotType;
  RotDesired myLastRotType;
  KvTime myRotSetTime;
  KvTime myLastRotSent;
  int myLastActionRotVal;
  bool myLastActionRotHeading;
  bool myLastActionRotStopped;
  bool myActionRotSet;
  double myHeadingDoneDiff;
  double myLatVal;
  int myLastLatVal;
  LatDesired myLatType;
  LatDesired myLastLatType;
  KvTime myLatSetTime;
  KvTime myLastLatSent;
  int myLastActionLatVal;
  bool myActionLatSet;
  double myLastSentTransVelMax;
  double myLastSentTransAccel;
  double myLastSentTransDecel;
  double myLastSentRotVelMax;
  double myLastSentRotAccel;
  double myLastSentRotDecel;
  double myLastSentLatVelMax;
  double myLastSentLatAccel;
  double myLastSentLatDecel;
  KvTime myLastPulseSent;
  int myDirectPrecedenceTime;        // ms; 0 for ever
  int myStateReflectionRefreshTime;  // ms

  KvActionDesired myActionDesired;

  std::string myName;
  std::string myRobotName;
  std::string myRobotType;
  std::string myRobotSubType;  // lower-cased

  double myAbsoluteMaxTransVel;
  double myAbsoluteMaxTransAccel;
  double myAbsoluteMaxTransDecel;
  double myAbsoluteMaxRotVel;
  double myAbsoluteMaxRotAccel;
  double myAbsoluteMaxRotDecel;
  double myAbsoluteMaxLatVel;
  double myAbsoluteMaxLatAccel;
  double myAbsoluteMaxLatDecel;

  KvDeviceConnection* myConn;
  KvRobotPacketSender mySender;
  KvRobotPacketReceiver myReceiver;
  KvRobotParams* myParams;

  double myRobotLengthFront;  // mm from the centre of rotation
  double myRobotLengthRear;

  KvInterpolation myInterpolation;
  KvInterpolation myEncoderInterpolation;

  KvKeyHandler* myKeyHandler;
  bool myKeyHandlerUseExitNotShutdown;

  bool myConnectWithNoParams;
  bool myWarnedAboutExtraSonar;

  time_t myTimeLastMotorPacket;
  int myMotorPacCurrentCount;
  int myMotorPacCount;
  time_t myTimeLastSonarPacket;
  int mySonarPacCurrentCount;
  int mySonarPacCount;

  // Atomic: the cycle reads them outside the lock.
  std::atomic<unsigned int> myCycleTime;         // ms
  std::atomic<unsigned int> myCycleWarningTime;  // ms
  unsigned int myConnectionCycleMultiplier;
  std::atomic<bool> myCycleChained;

  KvTime myLastPacketReceivedTime;
  KvTime myLastOdometryReceivedTime;
  // expectOdometryJump's, under the robot's lock.
  KvOdometryJump myOdometryJump;
  std::atomic<int> myTimeoutTime;  // ms; read by the cycle without the lock

  bool myRequestedIOPackets;
  bool myRequestedEncoderPackets;

  KvPoseWithTime myEncoderPose;
  KvPose myGlobalPose;
  double myLeftVel;   // mm/s
  double myRightVel;  // mm/s
  double myBatteryVoltage;
  KvRunningAverage myBatteryAverager;
  double myRealBatteryVoltage;
  KvRunningAverage myRealBatteryAverager;
  bool myHaveStateOfCharge;
  double myStateOfCharge;
  KvTime myStateOfChargeSetTime;
  double myStateOfChargeLow;
  double myStateOfChargeShutdown;
  int myStallValue;
  double myControl;
  int myFlags;
  int myFaultFlags;
  bool myHasFaultFlags;
  double myCompass;
  int myAnalogPortSelected;
  unsigned char myAnalog;
  unsigned char myDigIn;
  unsigned char myDigOut;
  int myIOAnalog[128];
  unsigned char myIODigIn[255];
  unsigned char myIODigOut[255];
  int myIOAnalogSize;
  int myIODigInSize;
  int myIODigOutSize;
  KvTime myLastIOPacketReceivedTime;
  double myVel;     // mm/s
  double myRotVel;  // deg/s
  double myLatVel;  // mm/s
  int myLastX;
  int myLastY;
  int myLastTh;
  ChargeState myChargeState;
  bool myOverriddenChargeState;
  signed char myTemperature;
  double myTripOdometerDistance;
  double myTripOdometerDegrees;
  KvTime myTripOdometerStart;
  double myOdometerDistance;
  double myOdometerDegrees;
  KvTime myOdometerStart;
  int myOdometryDelay;  // ms

  bool myDoNotSwitchBaud;

  bool myAddedLumoExitCB;
  KvFunctorC<KvRobot> myLumoExitCB;

  unsigned int myControllerWaitTime;  // ms
  // runAsync started a thread that is not joined yet.
  bool myJoinCycleThread;

 private:
  // Adds functor at position; logs error (Terse) and adds nothing for a bad
  // position. Both take the robot's lock.
  template <class List>
  void addToList(List* list, typename List::value_type functor, KvListPos::Pos position,
                 const char* error);
  template <class List>
  void remFromList(List* list, typename List::value_type functor);
  static void callList(const CallbackList& list);
  static void wake(KvCondition* cond);
  // Waits once on cond unless done holds at once (then true); the
  // condition's result goes to result.
  template <class Predicate>
  static bool waitOnce(KvCondition* cond, unsigned int msecs, Predicate done, int* result);
  static WaitState woken(int conditionResult, WaitState wokenState);
  static void setCapped(double* field, double value, double absoluteMax, const char* error);
  static void setDecelCapped(double* field, double value, double absoluteMax, const char* error);
  void resetDirectMotion();
  // Offers packet to the handler list in order until one takes it (true),
  // rewinding it after each that does not.
  bool offerToHandlers(KvRobotPacket* packet);
  // Removes one entry of the laser map, with its log line.
  bool removeLaserEntry(std::map<int, KvLaser*>::iterator entry, bool removeAsRangeDevice);

  KvSyncTask* findBranch(const char* name);
  template <class Key>
  void remTaskUnder(const char* branchName, Key key);
  template <class Key>
  KvSyncTask* findTaskUnder(const char* branchName, Key key);
  void joinCycleThread();
  // Refuses (false, logged) while the cycle runs; otherwise releases an
  // ended cycle thread and sets the loop up for the next run.
  bool prepareRun(bool stopRunIfNotConnected);

  // The handshake's steps; each returns what asyncConnectHandler returns
  // unless said otherwise.
  int connectStart(const KvTime& endTime);
  int connectReplay(KvLogFileConnection* logFile);
  int connectSync(const KvTime& endTime, bool tryHarderToConnect);
  bool connectNoAnswer();
  void sweepCloseOldConnection(KvSerialConnection* serial);
  void closeOpenController(const KvTime& endTime);
  int connectIdentified(KvRobotPacket* packet, bool tryHarderToConnect);
  void readIdentity(KvRobotPacket* packet);
  void dropWaitingPackets();
  bool connectLimits();
  void applyConfigLimits();
  void applyFallbackLimits();
  void applyParamOverrides(bool haveConfig);
  bool connectBaud();
  void sendBaudSwitch(KvSerialConnection* serial);
  int connectStabilize();
  bool readParamFile(const std::string& baseName);
  void installParams(KvRobotParams* params);

  // Packet handling (KvRobotPackets.cpp, KvRobotState.cpp).
  // True when a status packet came.
  bool drainPackets(const KvTime& start);
  void waitForStatusPacket(const KvTime& start);
  // The cycle's read of the next packet, never under a close of myConn.
  KvRobotPacket* receiveCyclePacket(unsigned int msWait);
  // Closes myConn (not NULL), never under a read of the cycle.
  bool closeConnection();
  void trackReceivedPacket(const char* kind, KvRobotPacket* packet, const KvTime& start);
  void dropWhenSilent();
  KvRobotConversionFactors conversionFactors() const;
  void startEncoderPose(const KvRobotStatusFields& status);
  KvOdometryJump::Reach reachSinceLastStatus(const KvRobotStatusFields& status,
                                             KvTime received) const;
  void followOdometryJump(const KvRobotOdometryStep& step, KvRobotOdometryStep* sinceJump,
                          const KvPose& stands, KvTime received);
  void applyStatusFields(const KvRobotStatusFields& status, KvTime received);
  void advancePoses(KvRobotOdometryStep rawStep, KvRobotOdometryStep* step, KvTime received);
  void logReceivedMotion(const KvRobotStatusFields& status, const KvRobotOdometryStep& step);
  bool isTableSensorTriggered(int ioPacketBit, int statusBit) const;

  // Direct motion and state reflection (KvRobotMotion.cpp, KvRobotReflector.cpp).
  struct AccelLimit;
  void ignoreWheelVelocities();
  void forgetActionMotion();
  bool directHolds(int type, const KvTime& setTime) const;
  bool refreshDue(const KvTime& lastSent) const;
  void reflectDirectTrans();
  int reflectTransVel(int v);
  void reflectWheelVels(int* v, int* w);
  void reflectMoveCommand(int v);
  int reflectMoveHelper(int v);
  void reflectActionTrans();
  int controllerHeading(double heading, double* encoderHeading) const;
  void reflectDirectRot();
  int reflectHeading();
  void reflectRotVel(int r);
  void reflectActionRot();
  void reflectLatVelMax();
  void reflectDirectLat();
  void reflectActionLat();
  void logMovementSent(int indent, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void sendLimitIfChanged(unsigned char command, double value, double* lastSent, int sign,
                          int indent, const char* format);
  void sendOwnAccel(const AccelLimit& limit, int sign, double value, double* lastSent,
                    const char* format);
  void sendActionAccel(const AccelLimit& limit, int sign, double strength, double desired,
                       double own, double* lastSent, const char* actionFormat,
                       const char* robotFormat);
  void sendPulseWhenQuiet();

  // The controller has no command for the maximum lateral velocity; said once.
  bool myLoggedNoLatVelMaxCommand = false;
};
