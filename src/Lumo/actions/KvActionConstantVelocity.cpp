/*
 * Drives straight at one configured velocity: each fire asks for it and for no heading change at
 * full strength. The velocity is argument 0, bound by address, so an edit takes effect on the next
 * fire.
 */
#include "Lumo/KvActionConstantVelocity.h"

KvActionConstantVelocity::KvActionConstantVelocity(const char* name, double velocity)
    : KvAction(name, "Sets the robot to travel straight at a constant velocity."),
      myVelocity(velocity) {
  setNextArgument(
      KvArg("velocity", &myVelocity, "The velocity to make the robot travel at. (mm/sec)"));
}

KvActionDesired* KvActionConstantVelocity::fire(KvActionDesired) {
  myDesired.reset();
  myDesired.setVel(myVelocity, KvActionDesired::MAX_STRENGTH);
  myDesired.setDeltaHeading(0, KvActionDesired::MAX_STRENGTH);
  return &myDesired;
}
