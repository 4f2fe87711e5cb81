/*
 * Keeps the robot stopped while the server has idle processing pending. Activation stops the
 * robot, clears direct motion and runs the stop action and limiters as the only active group. Each
 * user task cycle reports whether the robot is still slowing, and the mode deactivates itself once
 * the server stops reporting pending idle processing.
 */
#include "KvNetworking/KvServerModeIdle.h"

#include "KvModeLimiters.h"
#include "KvModeMotion.h"
#include "KvNetworking/KvServerBase.h"
#include "Lumo/KvRobot.h"

KvServerModeIdle::KvServerModeIdle(KvServerBase* server, KvRobot* robot)
    : KvServerMode(robot, server, "idle"),
      myLimiters(new KvModeLimiters),
      myStopAction("stop"),
      myStopGroup(robot),
      myModeInterrupted(nullptr) {
  // Without a robot, neither the stop action nor the limiters join the group.
  if (myRobot != nullptr) myStopGroup.addAction(&myStopAction, 100);
  myStatus = "Idle processing";
  myMode = "Idle";
  if (myRobot != nullptr) myLimiters->addTo(myRobot, &myStopGroup, 150);
}

KvServerModeIdle::~KvServerModeIdle() = default;

void KvServerModeIdle::activate() {
  if (isActive()) return;
  // A refused activation also drops any remembered interrupted mode.
  if (!baseActivate()) {
    myModeInterrupted = nullptr;
    return;
  }
  if (myRobot != nullptr) {
    myRobot->stop();
    myRobot->clearDirectMotion();
  }
  myStopGroup.activateExclusive();
  setActivityTimeToNow();
  KvLog::log(KvLog::Normal, "Idle processing mode activated");
}

void KvServerModeIdle::deactivate() {
  KvLog::log(KvLog::Normal, "Idle processing mode deactivating");
  myStopGroup.deactivate();
  baseDeactivate();
}

void KvServerModeIdle::userTask() {
  // Above 2 the robot still counts as stopping, and each such cycle refreshes the activity time.
  if (kvmode::fastestSpeed(myRobot, true) > 2) {
    myStatus = "Stopping";
    setActivityTimeToNow();
  } else {
    myStatus = "Idle processing";
  }
  // A missing server counts as nothing pending, so the mode leaves at once.
  if (myServer == nullptr || !myServer->idleProcessingPending()) deactivate();
}

void KvServerModeIdle::addToConfig(KvConfig* config, const char* section) {
  myLimiters->addToConfig(config, section);
}

void KvServerModeIdle::setUseLocationDependentDevices(bool use, bool internal) {
  myLimiters->setUseLocationDependentDevices(myRobot, use, internal);
}

bool KvServerModeIdle::getUseLocationDependentDevices() const {
  return myLimiters->getUseLocationDependentDevices();
}
