/*
 * Runs the server mode that halts the robot. The network "stop" request locks the robot and
 * activates the mode. Activation stops the robot, clears direct motion and makes the stop group
 * the only active one. The limiters sit in that group and also carry the mode's configuration and
 * location-dependent device settings. userTask reports Stopping until the fastest speed drops
 * under 2.
 */
#include "KvNetworking/KvServerModeStop.h"

#include "KvModeLimiters.h"
#include "KvModeMotion.h"
#include "Lumo/KvRobot.h"

KvServerModeStop::KvServerModeStop(KvServerBase* server, KvRobot* robot)
    : KvServerMode(robot, server, "stop"),
      myLimiters(new KvModeLimiters),
      myStopAction("stop"),
      myStopGroup(robot),
      myNetStopCB(this, &KvServerModeStop::netStop) {
  if (myRobot != nullptr) myStopGroup.addAction(&myStopAction, 100);
  myMode = "Stop";
  if (myServer != nullptr)
    addModeData("stop", "stops the robot", &myNetStopCB, "none", "none", "Stop", "RETURN_NONE");
  if (myRobot != nullptr) myLimiters->addTo(myRobot, &myStopGroup, 150);
}

KvServerModeStop::~KvServerModeStop() = default;

void KvServerModeStop::activate() {
  // An already active mode returns at once, so a repeated stop request neither stops the robot
  // again nor resets the status.
  if (isActive() || !baseActivate()) return;
  setActivityTimeToNow();
  if (myRobot != nullptr) {
    myRobot->stop();
    myRobot->clearDirectMotion();
  }
  myStopGroup.activateExclusive();
  myStatus = "Stopping";
}

void KvServerModeStop::deactivate() {
  myStopGroup.deactivate();
  baseDeactivate();
}

void KvServerModeStop::netStop(KvServerClient*, KvNetPacket*) {
  setActivityTimeToNow();
  if (myRobot != nullptr) myRobot->lock();
  KvLog::log(KvLog::Verbose, "Stopping");
  activate();
  if (myRobot != nullptr) myRobot->unlock();
}

void KvServerModeStop::userTask() {
  // The lateral speed plays no part here.
  if (kvmode::fastestSpeed(myRobot, false) < 2) {
    myStatus = "Stopped";
  } else {
    // While the robot still moves, the activity time is refreshed on every call, so it tracks the
    // last moment of motion.
    setActivityTimeToNow();
    myStatus = "Stopping";
  }
}

void KvServerModeStop::addToConfig(KvConfig* config, const char* section) {
  myLimiters->addToConfig(config, section);
}

void KvServerModeStop::setUseLocationDependentDevices(bool use, bool internal) {
  myLimiters->setUseLocationDependentDevices(myRobot, use, internal);
}

bool KvServerModeStop::getUseLocationDependentDevices() const {
  return myLimiters->getUseLocationDependentDevices();
}
