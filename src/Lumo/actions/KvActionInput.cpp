/*
 * Holds a velocity and one rotation command set from outside, and replays them at full strength on
 * every fire until cleared. Velocity and rotation are independent. The three rotation setters
 * share one value and one regime tag, so the most recent setter replaces the others.
 */
#include "Lumo/KvActionInput.h"

#include "Lumo/KvLog.h"

KvActionInput::KvActionInput(const char* name)
    : KvAction(name, "Inputs vel and heading"),
      myRotRegime(NONE),
      myRotVal(0),
      myVelSet(false),
      myVel(0) {
  clear();
}

void KvActionInput::setVel(double vel) {
  myVel = vel;
  myVelSet = true;
}

void KvActionInput::setRotVel(double rotVel) {
  myRotRegime = ROTVEL;
  myRotVal = rotVel;
}

void KvActionInput::deltaHeadingFromCurrent(double delta) {
  myRotRegime = DELTAHEADING;
  myRotVal = delta;
}

void KvActionInput::setHeading(double heading) {
  myRotRegime = HEADING;
  myRotVal = heading;
}

void KvActionInput::clear() {
  // Only the flags are reset; the stored values stay but are ignored until a setter runs again.
  myVelSet = false;
  myRotRegime = NONE;
}

KvActionDesired* KvActionInput::fire(KvActionDesired) {
  myDesired.reset();
  const double full = KvActionDesired::MAX_STRENGTH;
  if (myVelSet) myDesired.setVel(myVel, full);
  switch (myRotRegime) {
    case ROTVEL:
      myDesired.setRotVel(myRotVal, full);
      break;
    case DELTAHEADING:
      // Asked once; later cycles hold the heading reached.
      myDesired.setDeltaHeading(myRotVal, full);
      myRotVal = 0;
      break;
    case HEADING:
      myDesired.setHeading(myRotVal, full);
      break;
    case NONE:
      break;
    default:
      KvLog::log(KvLog::Normal, "KvActionInput::fire: Bad rot regime %d", myRotRegime);
      break;
  }
  return &myDesired;
}
