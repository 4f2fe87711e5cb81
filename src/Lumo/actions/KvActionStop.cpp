/*
 * Demands, at maximum strength every cycle, zero translational velocity and zero heading change,
 * plus zero lateral velocity on robots that have lateral motion.
 */
#include "Lumo/KvActionStop.h"

#include "Lumo/KvRobot.h"

KvActionStop::KvActionStop(const char* name) : KvAction(name, "Stops the robot") {}

KvActionDesired* KvActionStop::fire(KvActionDesired) {
  myDesired.reset();
  const double full = KvActionDesired::MAX_STRENGTH;
  myDesired.setVel(0, full);
  myDesired.setDeltaHeading(0, full);
  if (myRobot->hasLatVel()) myDesired.setLeftLatVel(0, full);
  return &myDesired;
}
