/*
 * Keeps a robot's host-side state and the plumbing around it: construction and reset of the state,
 * identity and connection accessors, callback lists, waits for connection and run exit, the
 * prioritized action map, and capped motion limits. Registration calls and list edits take
 * myMutex, so other threads can add handlers or actions while the cycle runs. The waits pair each
 * KvCondition with a predicate tested under that condition's own mutex, and the wake helpers
 * broadcast under it. Limits sent to the robot pass through setters that clamp them to the
 * matching absolute maximum.
 */
#include "Lumo/KvRobot.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "Lumo/KvAction.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvPriorityResolver.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvRobotModels.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/LumoCore.h"

// The obsolete flag is ignored. Every callback member is bound to this object before the body
// runs, because the body's reset() and init() already hand those callbacks to lists.
KvRobot::KvRobot(const char* name, bool /*obsolete*/, bool addToRobotList, bool doInit,
                 bool addExitCallback)
    : myMotorPacketCB(this, &KvRobot::processMotorPacket),
      myEncoderPacketCB(this, &KvRobot::processEncoderPacket),
      myIOPacketCB(this, &KvRobot::processIOPacket),
      myPacketHandlerCB(this, &KvRobot::packetHandler),
      myActionHandlerCB(this, &KvRobot::actionHandler),
      myStateReflectorCB(this, &KvRobot::stateReflector),
      myRobotLockerCB(this, &KvRobot::robotLocker),
      myRobotUnlockerCB(this, &KvRobot::robotUnlocker),
      myKeyHandlerExitCB(this, &KvRobot::keyHandlerExit),
      myKeyHandlerCB(NULL),
      myGetCycleWarningTimeCB(this, &KvRobot::getCycleWarningTime),
      myGetNoTimeWarningThisCycleCB(this, &KvRobot::getNoTimeWarningThisCycle),
      myOrigRobotConfig(NULL),
      myPtz(NULL),
      myNoTimeWarningThisCycle(false),
      myLogMovementSent(false),
      myLogMovementReceived(false),
      myPacketsReceivedTracking(false),
      myLogActions(false),
      myLogVelocitiesReceived(false),
      myLastVel(0),
      myLastRotVel(0),
      myLastHeading(0),
      myLastCalculatedRotVel(0),
      myLastLatVel(0),
      myTryingToMove(false),
      myPacketsReceivedTrackingCount(0),
      myPacketsSentTracking(false),
      mySyncTaskRoot(NULL),
      myEncoderCorrectionCB(NULL),
      myOwnTheResolver(false),
      myResolver(NULL),
      myNumSonar(0),
      myCounter(1),
      myIsConnected(false),
      myIsStabilizing(false),
      myBlockingConnectRun(false),
      myAsyncConnectFlag(false),
      myAsyncConnectState(-1),
      myAsyncConnectNoPacketCount(0),
      myAsyncConnectTimesTried(0),
      myAsyncConnectStartBaud(0),
      myAsyncConnectSentChangeBaud(false),
      myStabilizingTime(0),
      myLastActionTransVal(0),
      myMoveDoneDist(40),
      myLastActionRotVal(0),
      myHeadingDoneDiff(3),
      myLastActionLatVal(0),
      myLastSentTransVelMax(0),
      myLastSentTransAccel(0),
      myLastSentTransDecel(0),
      myLastSentRotVelMax(0),
      myLastSentRotAccel(0),
      myLastSentRotDecel(0),
      myLastSentLatVelMax(0),
      myLastSentLatAccel(0),
      myLastSentLatDecel(0),
      myAbsoluteMaxTransVel(0),
      myAbsoluteMaxTransAccel(0),
      myAbsoluteMaxTransDecel(0),
      myAbsoluteMaxRotVel(0),
      myAbsoluteMaxRotAccel(0),
      myAbsoluteMaxRotDecel(0),
      myAbsoluteMaxLatVel(0),
      myAbsoluteMaxLatAccel(0),
      myAbsoluteMaxLatDecel(0),
      myConn(NULL),
      mySender(0xFA, 0xFB),
      myReceiver(false, 0xFA, 0xFB),
      myParams(NULL),
      myInterpolation(100),
      myEncoderInterpolation(100),
      myKeyHandler(NULL),
      myKeyHandlerUseExitNotShutdown(false),
      myConnectWithNoParams(false),
      myWarnedAboutExtraSonar(false),
      myCycleTime(100),
      myCycleWarningTime(250),
      myConnectionCycleMultiplier(2),
      myCycleChained(true),
      myTimeoutTime(8000),
      myRequestedIOPackets(false),
      myRequestedEncoderPackets(false),
      myBatteryAverager(20),
      myRealBatteryAverager(20),
      myOverriddenChargeState(false),
      myDoNotSwitchBaud(false),
      myAddedLumoExitCB(false),
      myLumoExitCB(this, &KvRobot::lumoExitCallback),
      myControllerWaitTime(1000),
      myJoinCycleThread(false) {
  myMutex.setLogName("KvRobot::myMutex");
  myConnMutex.setLogName("KvRobot::myConnMutex");
  // When name is NULL, setName looks this robot up in the global robot list, but addRobot only
  // runs further down. So an unnamed robot is named from the list's current size: with two robots
  // already registered, it becomes "robot2".
  setName(name);
  myLumoExitCB.setName("KvRobotExit");
  myGlobalPose = KvPose(0, 0, 0);
  // myParams is owned here: the destructor deletes it.
  myParams = KvRobotModels::create(NULL);
  myMotorPacketCB.setName("KvRobot::motorPacket");
  myEncoderPacketCB.setName("KvRobot::encoderPacket");
  myIOPacketCB.setName("KvRobot::IOPacket");
  myPacketsReceivedTrackingStarted.setToNow();
  // reset() builds a config packet reader, whose handler is added LAST. init() then puts the motor
  // handler FIRST and the encoder and IO handlers LAST, so with doInit the handler order is motor,
  // config reader, encoder, IO.
  reset();
  if (doInit) init();
  mySyncLoop.setRobot(this);
  if (addToRobotList) Lumo::addRobot(this);
  // The flag is recorded so the destructor only removes an exit callback that was actually added.
  myAddedLumoExitCB = addExitCallback;
  if (addExitCallback) Lumo::addExitCallback(&myLumoExitCB, 0);
}

// The cycle is stopped and its thread joined before anything the cycle uses is freed. Sonars, the
// config reader, the params and the key-handler callback are owned and deleted. The resolver is
// deleted only when this robot created it. Actions are never deleted here; they are only detached
// with setRobot(NULL).
KvRobot::~KvRobot() {
  stopRunning(true);
  joinCycleThread();
  delete mySyncTaskRoot;
  mySyncTaskRoot = NULL;
  for (auto& sonar : mySonars) delete sonar.second;
  mySonars.clear();
  delete myOrigRobotConfig;
  myOrigRobotConfig = NULL;
  delete myParams;
  myParams = NULL;
  if (myOwnTheResolver) delete myResolver;
  myResolver = NULL;
  Lumo::delRobot(this);
  if (myAddedLumoExitCB) Lumo::remExitCallback(&myLumoExitCB);
  delete myKeyHandlerCB;
  myKeyHandlerCB = NULL;
  for (auto& entry : myActions) entry.second->setRobot(NULL);
}

// A resolver created here is owned and deleted later. setResolver replaces it and hands ownership
// back to the caller.
void KvRobot::init() {
  setUpPacketHandlers();
  setUpSyncList();
  myOwnTheResolver = true;
  myResolver = new KvPriorityResolver();
}

void KvRobot::setUpPacketHandlers() {
  addPacketHandler(&myMotorPacketCB, KvListPos::FIRST);
  addPacketHandler(&myEncoderPacketCB, KvListPos::LAST);
  addPacketHandler(&myIOPacketCB, KvListPos::LAST);
}

// Clears odometry, battery, IO, velocity and packet-count state, and direct-motion commands,
// without touching the connection, the callback lists or the absolute maxima.
void KvRobot::reset() {
  resetTripOdometer();
  myOdometerDistance = 0;
  myOdometerDegrees = 0;
  myOdometerStart.setToNow();
  myHaveStateOfCharge = false;
  myStateOfCharge = 0;
  myStateOfChargeLow = 0;
  myStateOfChargeShutdown = 0;
  myInterpolation.reset();
  myEncoderInterpolation.reset();
  // The old reader takes its handler out of the list; the new one goes last.
  delete myOrigRobotConfig;
  myOrigRobotConfig = new KvRobotConfigPacketReader(this, true, NULL);
  myFirstEncoderPose = true;
  myRotVelMax = myRotAccel = myRotDecel = 0;
  myTransVelMax = myTransAccel = myTransDecel = 0;
  myLatVelMax = myLatAccel = myLatDecel = 0;
  myRobotLengthFront = 0;
  myRobotLengthRear = 0;
  myLeftVel = 0;
  myRightVel = 0;
  myBatteryVoltage = 13;
  myBatteryAverager.clear();
  // Seeds the averager with the same 13 as myBatteryVoltage, so an average read before any packet
  // still matches the stored voltage.
  myBatteryAverager.add(13);
  myStallValue = 0;
  myControl = 0;
  myFlags = 0;
  myFaultFlags = 0;
  myHasFaultFlags = false;
  myCompass = 0;
  myAnalogPortSelected = 0;
  myAnalog = 0;
  myDigIn = 0;
  myDigOut = 0;
  myIOAnalogSize = 0;
  myIODigInSize = 0;
  myIODigOutSize = 0;
  myLastIOPacketReceivedTime.setSec(0);
  myLastIOPacketReceivedTime.setMSec(0);
  myVel = 0;
  myRotVel = 0;
  myLatVel = 0;
  myOverriddenChargeState = false;
  myChargeState = CHARGING_UNKNOWN;
  myLastX = 0;
  myLastY = 0;
  myLastTh = 0;
  myIsConnected = false;
  myIsStabilizing = false;
  // Zeroes every direct translation, rotation and lateral command and its last-sent copy. The sent
  // timestamps are set to now, so time since the last send counts from the reset.
  resetDirectMotion();
  myActionDesired.reset();
  myTimeLastMotorPacket = 0;
  myMotorPacCurrentCount = 0;
  myMotorPacCount = 0;
  myTimeLastSonarPacket = 0;
  mySonarPacCurrentCount = 0;
  mySonarPacCount = 0;
  myLeftEncoder = 0;
  myRightEncoder = 0;
  myWarnedAboutExtraSonar = false;
  myOdometryDelay = 0;
  myTemperature = -128;
}

void KvRobot::resetDirectMotion() {
  myTransVal = 0;
  myTransVal2 = 0;
  myTransType = TRANS_NONE;
  myLastTransType = TRANS_NONE;
  myLastTransVal = 0;
  myLastTransVal2 = 0;
  myLastTransSent.setToNow();
  myActionTransSet = false;
  myLastActionRotHeading = false;
  myLastActionRotStopped = false;
  myRotVal = 0;
  myLastRotVal = 0;
  myRotType = ROT_NONE;
  myLastRotType = ROT_NONE;
  myLastRotSent.setToNow();
  myActionRotSet = false;
  myLatVal = 0;
  myLatType = LAT_NONE;
  myLastLatVal = 0;
  myLastLatType = LAT_NONE;
  myLastLatSent.setToNow();
  myActionLatSet = false;
  myLastPulseSent.setToNow();
  myDirectPrecedenceTime = 0;
  myStateReflectionRefreshTime = 500;
}

// ---- Identity ----

const char* KvRobot::getName() const {
  return myName.c_str();
}

// A non-NULL name is copied. Otherwise the name comes from this robot's 1-based place in the
// global list: first gives "robot", third gives "robot3". If the robot is not in the list, the
// list's size is used instead.
void KvRobot::setName(const char* name) {
  if (name != NULL) {
    myName = name;
    return;
  }
  std::list<KvRobot*>* robots = Lumo::getRobotList();
  int place = 0;
  int index = 1;
  for (KvRobot* robot : *robots) {
    if (robot == this) {
      place = index;
      break;
    }
    ++index;
  }
  if (place == 1)
    myName = "robot";
  else
    myName = "robot" + std::to_string(place > 1 ? place : static_cast<int>(robots->size()));
}

const char* KvRobot::getRobotName() const {
  return myRobotName.c_str();
}
const char* KvRobot::getRobotType() const {
  return myRobotType.c_str();
}
const char* KvRobot::getRobotSubType() const {
  return myRobotSubType.c_str();
}
double KvRobot::getRobotLengthFront() const {
  return myRobotLengthFront;
}
double KvRobot::getRobotLengthRear() const {
  return myRobotLengthRear;
}

// The sender and receiver are given the same connection, so packets go out and come in on one
// device. NULL is passed through to both unchanged.
void KvRobot::setDeviceConnection(KvDeviceConnection* connection) {
  myConn = connection;
  mySender.setDeviceConnection(connection);
  myReceiver.setDeviceConnection(connection);
}

KvDeviceConnection* KvRobot::getDeviceConnection() const {
  return myConn;
}
const KvRobotParams* KvRobot::getRobotParams() const {
  return myParams;
}
const KvRobotConfigPacketReader* KvRobot::getOrigRobotConfig() const {
  return myOrigRobotConfig;
}

// Negative values are stored as 0; for example, -5 becomes 0.
void KvRobot::setConnectionTimeoutTime(int ms) {
  myTimeoutTime = ms > 0 ? ms : 0;
}
int KvRobot::getConnectionTimeoutTime() const {
  return myTimeoutTime;
}
KvTime KvRobot::getLastPacketTime() const {
  return myLastPacketReceivedTime;
}
KvTime KvRobot::getLastOdometryTime() const {
  return myLastOdometryReceivedTime;
}
// Returns whatever myMutex.lock() returns. Callers outside the cycle, such as
// KvRobotConfig::processFile, hold it while they change limits.
int KvRobot::lock() {
  return myMutex.lock();
}
int KvRobot::unlock() {
  return myMutex.unlock();
}
void KvRobot::setLogMovementSent(bool logMovementSent) {
  myLogMovementSent = logMovementSent;
}
void KvRobot::setLogMovementReceived(bool logMovementReceived) {
  myLogMovementReceived = logMovementReceived;
}
void KvRobot::setLogVelocitiesReceived(bool logVelocitiesReceived) {
  myLogVelocitiesReceived = logVelocitiesReceived;
}
void KvRobot::setPacketsSentTracking(bool packetsSentTracking) {
  myPacketsSentTracking = packetsSentTracking;
}
void KvRobot::setLogActions(bool logActions) {
  myLogActions = logActions;
}
void KvRobot::setPTZ(KvPTZ* ptz) {
  myPtz = ptz;
}
KvPTZ* KvRobot::getPTZ() const {
  return myPtz;
}

// ---- Shortcuts to the parameters ----

bool KvRobot::hasLatVel() const {
  return myParams->hasLatVel();
}
bool KvRobot::hasTableSensingIR() const {
  return myParams->haveTableSensingIR();
}
double KvRobot::getRobotLength() const {
  return myParams->getRobotLength();
}
bool KvRobot::hasSettableVelMaxes() const {
  return myParams->hasSettableVelMaxes();
}
bool KvRobot::hasSettableAccsDecs() const {
  return myParams->hasSettableAccsDecs();
}
double KvRobot::getRobotRadius() const {
  return myParams->getRobotRadius();
}
double KvRobot::getRobotWidth() const {
  return myParams->getRobotWidth();
}
bool KvRobot::hasFrontBumpers() const {
  return myParams->haveFrontBumpers();
}
bool KvRobot::hasRearBumpers() const {
  return myParams->haveRearBumpers();
}
unsigned int KvRobot::getNumFrontBumpers() const {
  return myParams->getNumFrontBumpers();
}
unsigned int KvRobot::getNumRearBumpers() const {
  return myParams->getNumRearBumpers();
}

// ---- Callback lists ----

template <class List>
void KvRobot::addToList(List* list, typename List::value_type functor, KvListPos::Pos position,
                        const char* error) {
  // The list is edited under myMutex. Any position other than FIRST or LAST logs the given error
  // and adds nothing.
  std::lock_guard<KvMutex> lock(myMutex);
  if (position == KvListPos::FIRST)
    list->push_front(functor);
  else if (position == KvListPos::LAST)
    list->push_back(functor);
  else
    KvLog::logString(KvLog::Terse, error);
}

template <class List>
void KvRobot::remFromList(List* list, typename List::value_type functor) {
  std::lock_guard<KvMutex> lock(myMutex);
  list->remove(functor);
}

// Invokes the functors in list order without taking myMutex, so the caller decides what lock, if
// any, is held.
void KvRobot::callList(const CallbackList& list) {
  for (KvFunctor* functor : list) functor->invoke();
}

void KvRobot::addPacketHandler(KvRetFunctor1<bool, KvRobotPacket*>* functor,
                               KvListPos::Pos position) {
  addToList(&myPacketHandlerList, functor, position,
            "KvRobot::addPacketHandler: Invalid position.");
}
void KvRobot::remPacketHandler(KvRetFunctor1<bool, KvRobotPacket*>* functor) {
  remFromList(&myPacketHandlerList, functor);
}
void KvRobot::addConnectCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&myConnectCBList, functor, position, "KvRobot::addConnectCallback: Invalid position.");
}
void KvRobot::remConnectCB(KvFunctor* functor) {
  remFromList(&myConnectCBList, functor);
}
void KvRobot::addFailedConnectCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&myFailedConnectCBList, functor, position,
            "KvRobot::addFailedCallback: Invalid position.");
}
void KvRobot::remFailedConnectCB(KvFunctor* functor) {
  remFromList(&myFailedConnectCBList, functor);
}
void KvRobot::addDisconnectNormallyCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&myDisconnectNormallyCBList, functor, position,
            "KvRobot::addDisconnectNormallyCB: Invalid position.");
}
void KvRobot::remDisconnectNormallyCB(KvFunctor* functor) {
  remFromList(&myDisconnectNormallyCBList, functor);
}
void KvRobot::addDisconnectOnErrorCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&myDisconnectOnErrorCBList, functor, position,
            "KvRobot::addDisconnectOnErrorCB: Invalid position");
}
void KvRobot::remDisconnectOnErrorCB(KvFunctor* functor) {
  remFromList(&myDisconnectOnErrorCBList, functor);
}
void KvRobot::addRunExitCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&myRunExitCBList, functor, position, "KvRobot::addRunExitCB: Invalid position");
}
void KvRobot::remRunExitCB(KvFunctor* functor) {
  remFromList(&myRunExitCBList, functor);
}
void KvRobot::addStabilizingCB(KvFunctor* functor, KvListPos::Pos position) {
  addToList(&myStabilizingCBList, functor, position,
            "KvRobot::addStabilizingCB: Invalid position.");
}
void KvRobot::remStabilizingCB(KvFunctor* functor) {
  remFromList(&myStabilizingCBList, functor);
}

// The copy is allocated with new, and the caller owns it and must delete it. Unlike the add and
// remove calls, the copy is taken without myMutex.
KvRobot::CallbackList* KvRobot::getRunExitListCopy() {
  return new CallbackList(myRunExitCBList);
}

// ---- Waits and wakes ----
// A waker takes the condition's mutex to broadcast, and a waiter tests its
// predicate holding that mutex, so a wake-up between test and wait is never
// lost.

void KvRobot::wake(KvCondition* cond) {
  cond->getMutex()->lock();
  cond->broadcast();
  cond->getMutex()->unlock();
}

// Returns true when done() already held, and then leaves *result untouched. Otherwise it waits
// once and stores the condition's code in *result. A msecs of 0 waits with no time limit.
template <class Predicate>
bool KvRobot::waitOnce(KvCondition* cond, unsigned int msecs, Predicate done, int* result) {
  cond->getMutex()->lock();
  bool atOnce = done();
  if (!atOnce) *result = msecs == 0 ? cond->wait() : cond->timedWait(msecs);
  cond->getMutex()->unlock();
  return atOnce;
}

// Maps a condition code to a wait state. A code of 0 returns wokenState, 4 returns WAIT_TIMEDOUT,
// 5 returns WAIT_INTR, and anything else returns WAIT_FAIL.
KvRobot::WaitState KvRobot::woken(int conditionResult, WaitState wokenState) {
  switch (conditionResult) {
    case 0:
      return wokenState;
    case 4:
      return WAIT_TIMEDOUT;
    case 5:
      return WAIT_INTR;
    default:
      return WAIT_FAIL;
  }
}

// After a wake-up, the connection is checked again. A broadcast that came from a failure, rather
// than a connect, then reports WAIT_FAILED_CONN.
KvRobot::WaitState KvRobot::waitForConnect(unsigned int msecs) {
  int result = 0;
  if (waitOnce(
          &myConnectCond, msecs, [this] { return isConnected(); }, &result))
    return WAIT_CONNECTED;
  return woken(result, isConnected() ? WAIT_CONNECTED : WAIT_FAILED_CONN);
}

// Has the same predicate as waitForConnect, but waits on myConnOrFailCond.
// wakeAllConnOrFailWaitingThreads wakes only this condition, without waking plain connect waiters.
KvRobot::WaitState KvRobot::waitForConnectOrConnFail(unsigned int msecs) {
  int result = 0;
  if (waitOnce(
          &myConnOrFailCond, msecs, [this] { return isConnected(); }, &result))
    return WAIT_CONNECTED;
  return woken(result, isConnected() ? WAIT_CONNECTED : WAIT_FAILED_CONN);
}

// Waits for the loop to leave its last cycle, not only for the running flag
// to drop: a caller may then free what that cycle still uses. The loop's own
// thread cannot wait for itself, so the flag is enough there.
KvRobot::WaitState KvRobot::waitForRunExit(unsigned int msecs) {
  auto exited = [this] {
    return !isRunning() && (!mySyncLoop.isRunUnderWay() || mySyncLoop.isLoopThread());
  };
  const KvTime start;
  int result = 0;
  // Unlike waitOnce, this loops, so a wake-up before the loop has really exited goes back to
  // waiting.
  myRunExitCond.getMutex()->lock();
  while (result == 0 && !exited()) {
    if (msecs == 0) {
      result = myRunExitCond.wait();
      continue;
    }
    // The time left is recomputed from start on every pass. With msecs 500 and 300 ms already
    // gone, the next wait is 200 ms. Once nothing is left, the code 4 ends the loop and maps to
    // WAIT_TIMEDOUT.
    const long left = static_cast<long>(msecs) - start.mSecSince();
    result = left > 0 ? myRunExitCond.timedWait(static_cast<unsigned int>(left)) : 4;
  }
  // The predicate is tested once more under the mutex, so an exit that happened just as the time
  // ran out still reports WAIT_RUN_EXIT.
  const bool done = exited();
  myRunExitCond.getMutex()->unlock();
  return done ? WAIT_RUN_EXIT : woken(result, WAIT_RUN_EXIT);
}

void KvRobot::wakeAllWaitingThreads() {
  wakeAllConnWaitingThreads();
  wakeAllRunExitWaitingThreads();
}

// Wakes both connect conditions, so waiters of either kind wake up and test isConnected().
void KvRobot::wakeAllConnWaitingThreads() {
  wake(&myConnectCond);
  wake(&myConnOrFailCond);
}

void KvRobot::wakeAllConnOrFailWaitingThreads() {
  wake(&myConnOrFailCond);
}
void KvRobot::wakeAllRunExitWaitingThreads() {
  wake(&myRunExitCond);
}

// ---- Actions and resolver ----

bool KvRobot::addAction(KvAction* action, int priority) {
  // A NULL action is logged and rejected before the map is touched.
  if (action == NULL) {
    KvLog::log(KvLog::Terse,
               "KvRobot::addAction: an attempt was made to add a NULL action pointer");
    return false;
  }
  // Start-up code adds actions while the cycle already runs.
  std::lock_guard<KvMutex> lock(myMutex);
  action->setRobot(this);
  // The action is keyed by its priority. findAction and logActions walk the map from the highest
  // key down.
  myActions.insert(std::make_pair(priority, action));
  return true;
}

// Removes only the first entry holding this pointer, and does not delete the action or reset its
// robot.
bool KvRobot::remAction(KvAction* action) {
  std::lock_guard<KvMutex> lock(myMutex);
  for (auto it = myActions.begin(); it != myActions.end(); ++it) {
    if (it->second == action) {
      myActions.erase(it);
      return true;
    }
  }
  return false;
}

// Removes the first entry whose name matches, in ascending priority order. A NULL name never
// matches, so the call returns false.
bool KvRobot::remAction(const char* actionName) {
  std::lock_guard<KvMutex> lock(myMutex);
  for (auto it = myActions.begin(); it != myActions.end(); ++it) {
    if (actionName != NULL && strcmp(it->second->getName(), actionName) == 0) {
      myActions.erase(it);
      return true;
    }
  }
  return false;
}

// Searches from the highest priority down, without myMutex, and returns the first action whose
// name matches.
KvAction* KvRobot::findAction(const char* actionName) {
  for (auto it = myActions.rbegin(); it != myActions.rend(); ++it) {
    if (actionName != NULL && strcmp(it->second->getName(), actionName) == 0) return it->second;
  }
  return NULL;
}

KvRobot::ActionMap* KvRobot::getActionMap() {
  return &myActions;
}

void KvRobot::deactivateActions() {
  for (auto& entry : myActions) entry.second->deactivate();
}

// Lists actions from the highest priority down. The priority header is printed only when the key
// changes, so actions that share a priority sit under one header. Without logDeactivated, inactive
// actions are skipped and their priorities print no header.
void KvRobot::logActions(bool logDeactivated) {
  if (logDeactivated)
    KvLog::log(KvLog::Terse, "The action list (%d total):", static_cast<int>(myActions.size()));
  else
    KvLog::log(KvLog::Terse, "The active action list:");
  bool first = true;
  int lastPriority = 0;
  for (auto it = myActions.rbegin(); it != myActions.rend(); ++it) {
    if (!logDeactivated && !it->second->isActive()) continue;
    if (first || it->first != lastPriority) KvLog::log(KvLog::Terse, "Priority %d:", it->first);
    first = false;
    lastPriority = it->first;
    it->second->log(false);
  }
}

KvResolver* KvRobot::getResolver() {
  return myResolver;
}

// Deletes the resolver only if this robot created it. The new resolver stays owned by the caller
// and is never deleted here.
void KvRobot::setResolver(KvResolver* resolver) {
  if (myOwnTheResolver) delete myResolver;
  myOwnTheResolver = false;
  myResolver = resolver;
}

// ---- Motion maxima ----

void KvRobot::setCapped(double* field, double value, double absoluteMax, const char* error) {
  if (value > absoluteMax) {
    KvLog::log(KvLog::Terse, error, value, absoluteMax);
    value = absoluteMax;
  }
  *field = value;
}

// The limit is checked on the magnitude, and the magnitude is stored. A value of -300 with a
// maximum of 400 stores 300; -500 is logged and stores 400.
void KvRobot::setDecelCapped(double* field, double value, double absoluteMax, const char* error) {
  if (fabs(value) > absoluteMax) {
    KvLog::log(KvLog::Terse, error, value, absoluteMax);
    value = absoluteMax;
  }
  *field = fabs(value);
}

void KvRobot::setTransVelMax(double vel) {
  setCapped(&myTransVelMax, vel, myAbsoluteMaxTransVel,
            "KvRobot: setTransVelMax of %g is over the absolute max of %g, capping it");
}
void KvRobot::setTransAccel(double acc) {
  setCapped(&myTransAccel, acc, myAbsoluteMaxTransAccel,
            "KvRobot: setTransAccel of %g is over the absolute max of %g, capping it");
}
void KvRobot::setTransDecel(double decel) {
  setDecelCapped(&myTransDecel, decel, myAbsoluteMaxTransDecel,
                 "KvRobot: setTransDecel of %g is over the absolute max of %g, capping it");
}
void KvRobot::setRotVelMax(double vel) {
  setCapped(&myRotVelMax, vel, myAbsoluteMaxRotVel,
            "KvRobot: rotVelMax of %g is over the absolute max of %g, capping it");
}
void KvRobot::setRotAccel(double acc) {
  setCapped(&myRotAccel, acc, myAbsoluteMaxRotAccel,
            "KvRobot: setRotAccel of %g is over the absolute max of %g, capping it");
}
void KvRobot::setRotDecel(double decel) {
  setDecelCapped(&myRotDecel, decel, myAbsoluteMaxRotDecel,
                 "KvRobot: setRotDecel of %g is over the absolute max of %g, capping it");
}
void KvRobot::setLatVelMax(double vel) {
  setCapped(&myLatVelMax, vel, myAbsoluteMaxLatVel,
            "KvRobot: setLatVelMax of %g is over the absolute max of %g, capping it");
}
void KvRobot::setLatAccel(double acc) {
  setCapped(&myLatAccel, acc, myAbsoluteMaxLatAccel,
            "KvRobot: setLatAccel of %g is over the absolute max of %g, capping it");
}
void KvRobot::setLatDecel(double decel) {
  setDecelCapped(&myLatDecel, decel, myAbsoluteMaxLatDecel,
                 "KvRobot: setLatDecel of %g is over the absolute max of %g, capping it");
}

double KvRobot::getTransVelMax() const {
  return myTransVelMax;
}
double KvRobot::getTransAccel() const {
  return myTransAccel;
}
double KvRobot::getTransDecel() const {
  return myTransDecel;
}
double KvRobot::getRotVelMax() const {
  return myRotVelMax;
}
double KvRobot::getRotAccel() const {
  return myRotAccel;
}
double KvRobot::getRotDecel() const {
  return myRotDecel;
}
double KvRobot::getLatVelMax() const {
  return myLatVelMax;
}
double KvRobot::getLatAccel() const {
  return myLatAccel;
}
double KvRobot::getLatDecel() const {
  return myLatDecel;
}
