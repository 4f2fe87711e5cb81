/*
 * Forces the maximum translational velocity to zero at full strength while either table-sensing IR
 * is triggered. Robots without those sensors, or with neither one triggered, get no request.
 */
#include "Lumo/KvActionLimiterTableSensor.h"

#include "Lumo/KvRobot.h"

KvActionLimiterTableSensor::KvActionLimiterTableSensor(const char* name)
    : KvAction(name, "Limits speed to 0 if a table is seen") {}

KvActionDesired* KvActionLimiterTableSensor::fire(KvActionDesired) {
  myDesired.reset();
  if (!myRobot->hasTableSensingIR()) return nullptr;
  if (!myRobot->isLeftTableSensingIRTriggered() && !myRobot->isRightTableSensingIRTriggered())
    return nullptr;
  myDesired.setMaxTransVel(0, KvActionDesired::MAX_STRENGTH, true);
  return &myDesired;
}
