/*
 * Joystick and keyboard drive at 70 and 69, with no limiters added, so nothing in this group caps
 * their speed. The joystick action is kept for setThrottleParams.
 */
#include "Lumo/KvActionGroupUnguardedTeleop.h"

#include "KvActionGroupParts.h"
#include "Lumo/KvActionJoydrive.h"

KvActionGroupUnguardedTeleop::KvActionGroupUnguardedTeleop(KvRobot* robot)
    : KvActionGroup(robot), myJoydrive(kvAddDriveActions(this)) {}

KvActionGroupUnguardedTeleop::~KvActionGroupUnguardedTeleop() {
  removeActions();
  actionsRemoved();
}

void KvActionGroupUnguardedTeleop::setThrottleParams(int lowSpeed, int highSpeed) {
  myJoydrive->setThrottleParams(lowSpeed, highSpeed);
}
