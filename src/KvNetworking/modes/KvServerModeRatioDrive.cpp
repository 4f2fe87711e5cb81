/*
 * Drives the robot from translation, rotation, throttle and lateral ratios that come from server
 * packets, a computer joystick or the robot's own joystick. Requests store the ratios in members,
 * and a fire callback copies them into the ratio input action when it fires. In safe driving that
 * action runs in a group with limiters and movement parameters; in unsafe driving it runs alone. A
 * joystick user task can take control from another mode and follows the robot's safety switch,
 * while userTask keeps the activity time and stops a moving robot when commands stop within the
 * timeout. Methods given internal=true expect the caller to already hold the robot lock.
 */
#include "KvNetworking/KvServerModeRatioDrive.h"

#include <cmath>
#include <mutex>
#include <string>

#include "KvModeLimiters.h"
#include "KvModeMotion.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerHandlerCommands.h"
#include "Lumo/KvActionMovementParameters.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvJoyHandler.h"
#include "Lumo/KvRatioInputJoydrive.h"
#include "Lumo/KvRatioInputRobotJoydrive.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotJoyHandler.h"
#include "Lumo/LumoCore.h"

namespace {
constexpr uint16_t REPLY_SIZE = 32005;
// The robot's safety switch in its fault flags: set means drive unsafely.
constexpr int SAFETY_SWITCH_BIT = 0x8000;

// All four ratios must be finite; a single NaN or infinity fails the whole set.
bool finiteRatios(double trans, double rot, double throttle, double lat) {
  return std::isfinite(trans) && std::isfinite(rot) && std::isfinite(throttle) &&
         std::isfinite(lat);
}

}  // namespace

KvServerModeRatioDrive::KvServerModeRatioDrive(KvServerBase* server, KvRobot* robot,
                                               bool takeControlOnJoystick, bool useComputerJoystick,
                                               bool useRobotJoystick, bool useServerCommands,
                                               const char* name, bool robotJoystickOverridesLocks)
    : KvServerMode(robot, server, name),
      myJoyHandler(nullptr),
      myRobotJoyHandler(nullptr),
      myTakeControlOnJoystick(takeControlOnJoystick),
      myUseComputerJoystick(useComputerJoystick),
      myUseRobotJoystick(useRobotJoystick),
      myUseServerCommands(useServerCommands),
      myRobotJoystickOverridesLocks(robotJoystickOverridesLocks),
      myTransRatio(0),
      myRotRatio(0),
      myThrottleRatio(0),
      myLatRatio(0),
      myTimeout(2),
      myServerCommandSeen(true),
      myTimedOut(false),
      myLimiters(new KvModeLimiters),
      myRatioInput(new KvActionRatioInput("RatioInput")),
      myMovementParameters(new KvActionMovementParameters("TeleopMovementParameters", false, true)),
      myDriveGroup(robot),
      myDriveSafely(true),
      mySafeDrivingChanged(false),
      myRobotJoystickSafeState(true),
      myHandlerCommands(nullptr),
      myServerRatioDriveCB(this, &KvServerModeRatioDrive::serverRatioDrive),
      myServerSetSafeDriveCB(this, &KvServerModeRatioDrive::serverSetSafeDrive),
      myServerGetSafeDriveCB(this, &KvServerModeRatioDrive::serverGetSafeDrive),
      myRatioFireCB(this, &KvServerModeRatioDrive::ratioFireCallback),
      myJoyUserTaskCB(this, &KvServerModeRatioDrive::joyUserTask),
      myServerSafeDrivingEnableCB(this, &KvServerModeRatioDrive::serverSafeDrivingEnable),
      myServerSafeDrivingDisableCB(this, &KvServerModeRatioDrive::serverSafeDrivingDisable) {
  // Group priorities: ratio input 50, limiters 40, movement parameters 1.
  myDriveGroup.addAction(myRatioInput.get(), 50);
  myLimiters->addTo(myRobot, &myDriveGroup, 40);
  myDriveGroup.addAction(myMovementParameters.get(), 1);
  myRatioFireCB.setName("KvServerModeRatioDrive");
  myRatioInput->addFireCallback(30, &myRatioFireCB);
  // Network commands are registered only when a server exists and server commands are enabled.
  if (myServer != nullptr && myUseServerCommands) {
    addModeData("ratioDrive", "drives the robot as with a joystick", &myServerRatioDriveCB,
                "double: transRatio; double: rotRatio; double: throttleRatio ", "none", "Movement",
                "RETURN_NONE");
    myServer->addData("setSafeDrive", "sets whether we drive the robot safely or not",
                      &myServerSetSafeDriveCB, "byte: 1 == drive safely, 0 == drive unsafely",
                      "none", "UnsafeMovement", "RETURN_NONE");
    myServer->addData(
        "getSafeDrive", "gets whether we drive the robot safely or not", &myServerGetSafeDriveCB,
        "none", "byte: 1 == driving safely, 0 == driving unsafely", "Movement", "RETURN_SINGLE");
  }
  // An existing global joystick handler is reused; otherwise one is created, initialised and
  // registered as the global handler.
  if (myUseComputerJoystick) {
    myJoydrive.reset(new KvRatioInputJoydrive(myRobot, myRatioInput.get(), 50, false, true));
    myJoyHandler = Lumo::getJoyHandler();
    if (myJoyHandler == nullptr) {
      myJoyHandler = new KvJoyHandler(true, false);
      myJoyHandler->init();
      Lumo::setJoyHandler(myJoyHandler);
    }
  }
  if (myUseRobotJoystick) {
    myRobotJoydrive.reset(new KvRatioInputRobotJoydrive(myRobot, myRatioInput.get(), 75, true));
    myRobotJoyHandler = Lumo::getRobotJoyHandler();
    if (myRobotJoyHandler == nullptr) {
      myRobotJoyHandler = new KvRobotJoyHandler(myRobot);
      Lumo::setRobotJoyHandler(myRobotJoyHandler);
    }
  }
  // The joystick task is added only when at least one joystick source is enabled.
  if (myUseComputerJoystick || myUseRobotJoystick) {
    const std::string taskName = myName + "::joyUserTask";
    myJoyUserTaskCB.setName(taskName.c_str());
    myRobot->addUserTask(taskName.c_str(), 75, &myJoyUserTaskCB, nullptr);
  }
}

// The cycle runs the actions, the joystick task and the fire callback under
// the robot's lock: all leave it before any member goes, so the cycle never
// reaches a part of the mode that is gone.
KvServerModeRatioDrive::~KvServerModeRatioDrive() {
  // Config entries are removed before the robot lock is taken.
  if (myConfig != nullptr) myConfigEntries.removeAll(myConfig);
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->remUserTask(&myJoyUserTaskCB);
  myDriveGroup.removeActions();
  myRatioInput->remFireCallback(&myRatioFireCB);
}

void KvServerModeRatioDrive::activate() {
  // Activation drives with zero translation and rotation at throttle 100, with activating set so
  // the base activation is attempted.
  ratioDrive(0, 0, 100, true, 0);
}

void KvServerModeRatioDrive::deactivate() {
  myDriveGroup.deactivate();
  baseDeactivate();
}

void KvServerModeRatioDrive::ratioDrive(double transRatio, double rotRatio, double throttleRatio,
                                        bool activating, double latRatio) {
  // Bad ratios zero the stored values and return without activating or changing the drive setup.
  if (!finiteRatios(transRatio, rotRatio, throttleRatio, latRatio)) {
    KvLog::log(KvLog::Normal, "%s: a ratio that is not a finite number is refused; stopping",
               myName.c_str());
    holdStill();
    return;
  }
  // The ratios are stored before activation is attempted, so they are kept even when the mode
  // stays inactive.
  const bool wasActive = isActive();
  myTransRatio = transRatio;
  myRotRatio = rotRatio;
  myThrottleRatio = throttleRatio;
  myLatRatio = latRatio;
  if (activating && !wasActive && !baseActivate()) return;
  // Without activating, an inactive mode only keeps the stored ratios and never drives.
  if (!isActive()) return;
  // The actions are rebuilt only on a fresh activation or after the safe setting changed; the flag
  // is cleared on every pass that gets here.
  if (!wasActive || mySafeDrivingChanged) setUpDriving();
  mySafeDrivingChanged = false;
  // The request's ratios are stored again, so they hold even if activation, setup or the drive
  // callbacks changed the members.
  myTransRatio = transRatio;
  myRotRatio = rotRatio;
  myThrottleRatio = throttleRatio;
  myLatRatio = latRatio;
  setActivityTimeToNow();
  // Fires on each request whose translation is below -0.1: -0.5 fires, -0.05 does not.
  if (transRatio < -0.1) myDriveBackwardsCallbacks.invoke();
}

// Zeroes all four ratios, throttle too, without changing which actions are active.
void KvServerModeRatioDrive::holdStill() {
  myTransRatio = 0;
  myRotRatio = 0;
  myThrottleRatio = 0;
  myLatRatio = 0;
}

void KvServerModeRatioDrive::setUpDriving() {
  myRobot->clearDirectMotion();
  if (myDriveSafely) {
    // Exclusive activation leaves only the drive group's actions running.
    myDriveGroup.activateExclusive();
    myMode = "Drive";
    KvLog::log(KvLog::Normal, "%s: Driving safely", myName.c_str());
    mySafeDriveCallbacks.invoke();
  } else {
    // All robot actions are deactivated and only the ratio input is switched back on, so limiters
    // and movement parameters no longer act.
    myRobot->deactivateActions();
    myRatioInput->activate();
    myMode = "UNSAFE Drive";
    KvLog::log(KvLog::Normal, "%s: Driving unsafely", myName.c_str());
    myUnsafeDriveCallbacks.invoke();
  }
}

void KvServerModeRatioDrive::setSafeDriving(bool safe, bool internal) {
  if (!internal) myRobot->lock();
  // Only a real change sets the flag that makes ratioDrive rebuild the actions.
  if (safe != myDriveSafely) {
    KvLog::log(KvLog::Normal, safe ? "%s: Driving safely again" : "%s: Driving UNSAFELY",
               myName.c_str());
    mySafeDrivingChanged = true;
  }
  myDriveSafely = safe;
  // An active mode reapplies the action's current ratios at once with lateral 0, so the new
  // setting takes effect without waiting for a request.
  if (isActive())
    ratioDrive(myRatioInput->getTransRatio(), myRatioInput->getRotRatio(),
               myRatioInput->getThrottleRatio(), false, 0);
  if (!internal) myRobot->unlock();
}

void KvServerModeRatioDrive::serverSafeDrivingEnable() {
  setSafeDriving(true);
}

void KvServerModeRatioDrive::serverSafeDrivingDisable() {
  setSafeDriving(false);
}

void KvServerModeRatioDrive::serverRatioDrive(KvServerClient* client, KvNetPacket* packet) {
  // The three doubles are read first; the packet reports whether there were enough bytes.
  const double trans = packet->bufToDouble();
  const double rot = packet->bufToDouble();
  const double throttle = packet->bufToDouble();
  // Ratios made up for missing fields would take the robot from its mode.
  if (!packet->isValid()) {
    KvLog::log(KvLog::Normal,
               "KvServerModeRatioDrive::serverRatioDrive: request from %s too short (%d bytes), "
               "ignored",
               client->logIPString().c_str(), packet->getDataLength());
    return;
  }
  // Lateral is optional and read only when bytes remain after the three required doubles;
  // otherwise it is 0.
  const double lat =
      packet->getDataReadLength() < packet->getDataLength() ? packet->bufToDouble() : 0;
  // "nan" and "inf" read as numbers; such a request neither takes over nor drives.
  if (!finiteRatios(trans, rot, throttle, lat)) {
    KvLog::log(KvLog::Normal,
               "KvServerModeRatioDrive::serverRatioDrive: request from %s with a ratio that is "
               "not a finite number refused; stopping",
               client->logIPString().c_str());
    myRobot->lock();
    holdStill();
    myRobot->unlock();
    return;
  }
  myRobot->lock();
  myServerCommandSeen = true;
  // A client without UnsafeMovement access who drives while driving is unsafe switches driving
  // back to safe first.
  if (!myDriveSafely && !client->hasGroupAccess("UnsafeMovement")) setSafeDriving(true, true);
  // Activation drives at zero ratios first; the following call then applies the request's ratios.
  if (!isActive()) activate();
  ratioDrive(trans, rot, throttle, false, lat);
  myRobot->unlock();
}

void KvServerModeRatioDrive::serverSetSafeDrive(KvServerClient*, KvNetPacket* packet) {
  // The byte is read before validity is checked; an empty packet leaves the setting unchanged.
  const bool safe = packet->bufToUByte() != 0;
  if (!packet->isValid()) {
    KvLog::log(KvLog::Normal, "KvServerModeRatioDrive::serverSetSafeDrive: empty request ignored");
    return;
  }
  setSafeDriving(safe, false);
}

void KvServerModeRatioDrive::serverGetSafeDrive(KvServerClient* client, KvNetPacket*) {
  // The reply holds one byte: 1 while driving safely, 0 otherwise.
  KvNetPacket reply(REPLY_SIZE);
  reply.uByteToBuf(myDriveSafely ? 1 : 0);
  client->sendPacketTcp(&reply);
}

bool KvServerModeRatioDrive::robotJoystickPressed() const {
  // The robot joystick counts only once its handler has received data and button 1 is down.
  return myUseRobotJoystick && myRobotJoyHandler != nullptr && myRobotJoyHandler->gotData() &&
         myRobotJoyHandler->getButton1();
}

bool KvServerModeRatioDrive::joystickDemandsControl() const {
  // The computer joystick counts only when it is present and button 1 is down.
  const bool computerPressed = myUseComputerJoystick && myJoyHandler != nullptr &&
                               myJoyHandler->haveJoystick() && myJoyHandler->getButton(1);
  return computerPressed || robotJoystickPressed();
}

void KvServerModeRatioDrive::joyUserTask() {
  // Control is taken only when that option is on, this mode is not active and a joystick button is
  // held.
  if (myTakeControlOnJoystick && !isActive() && joystickDemandsControl()) {
    KvServerMode* active = getActiveMode();
    if (active != nullptr)
      KvLog::log(KvLog::Normal, "%s: Activating instead of %s because of local joystick",
                 myName.c_str(), active->getName());
    else
      KvLog::log(KvLog::Normal, "%s: Activating because of local joystick", myName.c_str());
    // Only the robot joystick can break a locked mode, and only when the override is enabled;
    // motors are then enabled before activation.
    if (robotJoystickPressed() && myRobotJoystickOverridesLocks && active != nullptr &&
        ourActiveModeLocked) {
      KvLog::log(KvLog::Terse, "Robot joystick is overriding locked mode %s", active->getName());
      active->forceUnlock();
      myRobot->enableMotors();
    }
    activate();
  }
  // A clear safety switch bit means safe driving. The setting changes only when the switch flips,
  // so a client's own setSafeDrive holds until the switch moves.
  if (myUseRobotJoystick && myRobotJoyHandler != nullptr && myRobotJoyHandler->gotData()) {
    const bool wanted = (myRobot->getFaultFlags() & SAFETY_SWITCH_BIT) == 0;
    if (wanted != myRobotJoystickSafeState) {
      myRobotJoystickSafeState = wanted;
      setSafeDriving(wanted, true);
    }
  }
}

void KvServerModeRatioDrive::userTask() {
  myRobot->forceTryingToMove();
  // A held joystick button or any server command since the previous cycle counts as activity. The
  // flag is cleared each cycle, so one packet refreshes the time once; the constructor sets it, so
  // the first cycle counts.
  if (joystickDemandsControl() || (myUseServerCommands && myServerCommandSeen))
    setActivityTimeToNow();
  myServerCommandSeen = false;
  checkTimeout();
  updateStatus();
}

// The timeout's own stop is no driver's activity: it holds until the robot
// is at rest or a driver drives again, so a robot still braking a timeout
// later is not stopped and logged again.
void KvServerModeRatioDrive::checkTimeout() {
  const bool moving = kvmode::fastestSpeed(myRobot, true) > 0;
  if (myTimedOut && (!moving || myTimeoutStop.isAfter(getActivityTime()))) myTimedOut = false;
  // A timeout of 0 (anything up to 1e-7) disables this, and a robot at rest never expires. With a
  // timeout of 2 and 2500 ms since the last activity, 2.5 >= 2 expires.
  const bool expired =
      moving && myTimeout > 1e-7 && getActivityTime().mSecSince() / 1000.0 >= myTimeout;
  if (!expired || myTimedOut) return;
  KvLog::log(KvLog::Normal, "Stopping the robot since teleop timed out");
  myRobot->stop();
  myRobot->clearDirectMotion();
  // Zeroing the ratios, throttle included, keeps the next fire callback from restarting the
  // motion.
  ratioDrive(0, 0, 0, false, 0);
  myTimedOut = true;
  myTimeoutStop = getActivityTime();
}

void KvServerModeRatioDrive::updateStatus() {
  // Status set elsewhere during this cycle takes precedence over the computed one.
  if (takeStatusSetThisCycle()) return;
  // Checks run in order: a stalled motor, then a nonzero stall value, then speed under 2,
  // otherwise driving.
  if (myRobot->isLeftMotorStalled() || myRobot->isRightMotorStalled())
    myStatus = "Stalled";
  else if (myRobot->getStallValue() != 0)
    myStatus = "Bumped";
  else if (kvmode::fastestSpeed(myRobot, true) < 2)
    myStatus = "Stopped";
  else
    myStatus = "Driving";
}

void KvServerModeRatioDrive::ratioFireCallback() {
  // Copies the four stored ratios into the action whenever it fires, which is how every request
  // reaches the robot.
  myRatioInput->setRatios(myTransRatio, myRotRatio, myThrottleRatio, myLatRatio);
}

void KvServerModeRatioDrive::addControlCommands(KvServerHandlerCommands* handlerCommands) {
  // Commands are added only when server commands are enabled; otherwise nothing is stored.
  if (!myUseServerCommands) {
    KvLog::log(KvLog::Normal,
               "KvServerModeRatioDrive::addControlCommands: Tried to add control commands to a "
               "ratio drive not using the server");
    return;
  }
  myHandlerCommands = handlerCommands;
  myHandlerCommands->addCommand(
      "safeRatioDrivingEnable",
      "Enables safe driving with ratioDrive, which will attempt to prevent collisions (default)",
      &myServerSafeDrivingEnableCB, "UnsafeMovement");
  myHandlerCommands->addCommand(
      "safeRatioDrivingDisable",
      "Disables safe driving with ratioDrive, this is UNSAFE and will let you drive your robot "
      "into things or down stairs, use at your own risk",
      &myServerSafeDrivingDisableCB, "UnsafeMovement");
}

void KvServerModeRatioDrive::addToConfig(KvConfig* config, const char* section) {
  myConfig = config;
  myConfigEntries.setReadersLock(myRobot);
  // Entries added to the section after this count are recorded, so the destructor can remove them.
  const size_t before = myConfigEntries.sectionSize(config, section);
  // The timeout is in seconds, with 0 as its lower bound.
  config->addParam(KvConfigArg("Timeout", &myTimeout,
                               "If there are no commands for this period of time, then the robot "
                               "will stop.  0 Disables.  This is a double so you can do like .1 "
                               "seconds if you want.",
                               0),
                   section, KvPriority::ADVANCED);
  myRatioInput->addToConfig(config, section);
  myLimiters->addToConfig(config, section);
  myMovementParameters->addToConfig(config, section, "Teleop");
  myConfigEntries.stageSince(config, section, before);
}

void KvServerModeRatioDrive::setUseLocationDependentDevices(bool use, bool internal) {
  // Logs only when the limiters' call returns true.
  if (myLimiters->setUseLocationDependentDevices(myRobot, use, internal))
    KvLog::log(KvLog::Normal,
               use ? "%s: Using location dependent range devices"
                   : "%s: Not using location dependent range devices",
               myName.c_str());
}

bool KvServerModeRatioDrive::getUseLocationDependentDevices() const {
  return myLimiters->getUseLocationDependentDevices();
}

void KvServerModeRatioDrive::addSafeDriveCallback(KvFunctor* functor, int priority) {
  // Invoked each time setUpDriving turns on safe driving.
  mySafeDriveCallbacks.addCallback(functor, priority);
}

void KvServerModeRatioDrive::addUnsafeDriveCallback(KvFunctor* functor, int priority) {
  // Invoked each time setUpDriving turns on unsafe driving.
  myUnsafeDriveCallbacks.addCallback(functor, priority);
}

void KvServerModeRatioDrive::addDriveBackwardsCallback(KvFunctor* functor, int priority) {
  // Invoked by ratioDrive for each request with translation below -0.1.
  myDriveBackwardsCallbacks.addCallback(functor, priority);
}
