/*
 * Guarded teleoperation: the shared limiters at 80 to 100 sit above joystick and keyboard drive at
 * 70 and 69, and the joystick action is kept for throttle settings.
 */
#include "Lumo/KvActionGroupTeleop.h"

#include "KvActionGroupParts.h"
#include "Lumo/KvActionJoydrive.h"

KvActionGroupTeleop::KvActionGroupTeleop(KvRobot* robot) : KvActionGroup(robot) {
  kvAddLimiters(this);
  myJoydrive = kvAddDriveActions(this);
}

KvActionGroupTeleop::~KvActionGroupTeleop() {
  removeActions();
  actionsRemoved();
}

void KvActionGroupTeleop::setThrottleParams(int lowSpeed, int highSpeed) {
  myJoydrive->setThrottleParams(lowSpeed, highSpeed);
}
