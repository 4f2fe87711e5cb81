/*
 * Reacts to a bumper hit met in the direction of travel: it backs away at the back-off speed for
 * the back-off time, then turns in place to a heading derived from which bumpers were pressed, for
 * at most the turn time or until within 3 degrees of it. myFiring, myStartBack, mySpeed and
 * myHeading carry one reaction across fire calls; startReaction sets them and continueReaction
 * runs them down until it returns NULL.
 */
#include "Lumo/KvActionBumpers.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "robot/KvBumpBits.h"

namespace {

const double kSpread = 135;      // degrees the bumpers cover
const double kSpeedEpsilon = 5;  // mm/s: slower counts as standing
// Degrees: the turn phase ends once the heading is this close to myHeading.
const double kHeadingTolerance = 3;
// At most this many bumpers are looked at, on bits 1 to 8.
const int kCountedBumpers = 8;

}  // namespace

KvActionBumpers::KvActionBumpers(const char* name, double backOffSpeed, int backOffTime,
                                 int turnTime, bool setMaximums)
    : KvAction(name, "Reacts to the bumpers triggering"),
      mySetMaximums(setMaximums),
      myBackOffSpeed(backOffSpeed),
      myBackOffTime(backOffTime),
      myTurnTime(turnTime),
      myFiring(false),
      mySpeed(0),
      myHeading(0),
      myBumpMask(0x1FE) {
  setNextArgument(KvArg("back off speed", &myBackOffSpeed, "Speed at which to back away (mm/sec)"));
  // Times accept the full int range.
  setNextArgument(KvArg("back off time", &myBackOffTime, "Number of msec to back up for (msec)",
                        INT_MIN, INT_MAX));
  setNextArgument(
      KvArg("turn time", &myTurnTime, "Number of msec to allow for turn (msec)", INT_MIN, INT_MAX));
  setNextArgument(
      KvArg("set maximums", &mySetMaximums, "Whether to set maximum vels or not (bool)"));
}

// Bumper i, read from bit i+1, sits at i*width + width/2 - 67.5 across the 135-degree spread. The
// turn is 67.5 minus the absolute mean of the pressed centres, signed like the mean: with 5
// bumpers (width 27), bumper 0 alone sits at -54 and gives -13.5, the middle bumper at 0 gives
// 67.5, and bumper 4 at 54 gives 13.5.
double KvActionBumpers::findDegreesToTurn(int bumpBits, int numBumpers) {
  // Without bumpers to spread there is no side to turn from.
  if (numBumpers <= 0) return 0;
  const double width = kSpread / numBumpers;
  double sum = 0;
  int pressed = 0;
  for (int i = 0; i < std::min(numBumpers, kCountedBumpers); i++) {
    if ((bumpBits & (1 << (i + 1))) == 0) continue;
    sum += i * width + width / 2 - kSpread / 2;
    pressed++;
  }
  if (pressed == 0) return 0;
  const double mean = sum / pressed;
  return mean >= 0 ? kSpread / 2 - mean : -(kSpread / 2 + mean);
}

KvActionDesired* KvActionBumpers::fire(KvActionDesired) {
  if (myRobot == NULL) return NULL;
  const int frontBits = frontBumpBits(*myRobot, myBumpMask);
  const int rearBits = rearBumpBits(*myRobot, myBumpMask);
  if (frontBits != 0) KvLog::log(KvLog::Verbose, "########## Front bump %x\n", frontBits);
  if (rearBits != 0) KvLog::log(KvLog::Verbose, "########## Rear bump %x\n", rearBits);
  myDesired.reset();
  // A reaction in progress is continued first; when it has just ended, a new hit can start another
  // in the same cycle.
  if (myFiring) {
    KvActionDesired* going = continueReaction(frontBits, rearBits);
    if (going != NULL) return going;
  }
  return startReaction(frontBits, rearBits);
}

// NULL once the reaction is over.
KvActionDesired* KvActionBumpers::continueReaction(int frontBits, int rearBits) {
  const long elapsed = myStartBack.mSecSince();
  if (elapsed < myBackOffTime) {
    // Velocity drops to zero while the bump lies on the side the robot moves toward, e.g. backing
    // off with a rear bumper pressed.
    const bool backingIntoBump = (mySpeed < 0 && rearBits != 0) || (mySpeed > 0 && frontBits != 0);
    myDesired.setVel(backingIntoBump ? 0 : mySpeed, KvActionDesired::MAX_STRENGTH);
    myDesired.setDeltaHeading(0, KvActionDesired::MAX_STRENGTH);
    return &myDesired;
  }
  // The turn phase is bounded by back-off time plus turn time, with the sum taken as long.
  if (elapsed < static_cast<long>(myBackOffTime) + myTurnTime &&
      std::fabs(KvMath::subAngle(myRobot->getTh(), myHeading)) > kHeadingTolerance) {
    myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
    myDesired.setHeading(myHeading, KvActionDesired::MAX_STRENGTH);
    return &myDesired;
  }
  // Either the time ran out or the heading was reached.
  myFiring = false;
  KvLog::log(KvLog::Normal, "Bumpers: done");
  return NULL;
}

KvActionDesired* KvActionBumpers::startReaction(int frontBits, int rearBits) {
  const double vel = myRobot->getVel();
  // A front hit while going forward backs off with negative speed toward th + turn; a rear hit
  // while reversing moves forward toward th - turn.
  if (vel > kSpeedEpsilon && frontBits != 0) {
    const double turn =
        findDegreesToTurn(frontBits, static_cast<int>(myRobot->getNumFrontBumpers()));
    KvLog::log(KvLog::Normal, "Bumpers: Bumped a forward bumper while going forward, turning %.0f",
               turn);
    myHeading = KvMath::addAngle(myRobot->getTh(), turn);
    mySpeed = -myBackOffSpeed;
  } else if (vel < -kSpeedEpsilon && rearBits != 0) {
    const double turn = findDegreesToTurn(rearBits, static_cast<int>(myRobot->getNumRearBumpers()));
    KvLog::log(KvLog::Normal,
               "Bumpers: Bumped a rear bumper while going backwards, turning %.0f \n", turn);
    myHeading = KvMath::subAngle(myRobot->getTh(), turn);
    mySpeed = myBackOffSpeed;
  } else {
    // Standing, or bumped on the side away from travel: no reaction.
    return NULL;
  }
  myStartBack.setToNow();
  myFiring = true;
  myDesired.setVel(mySpeed, KvActionDesired::MAX_STRENGTH);
  myDesired.setHeading(myHeading, KvActionDesired::MAX_STRENGTH);
  // The speed limit is set on the side of motion: a positive speed caps forward velocity, a
  // negative one the backward limit, both overridable.
  if (mySetMaximums && mySpeed > 0)
    myDesired.setMaxTransVel(mySpeed, KvActionDesired::MAX_STRENGTH, true);
  else if (mySetMaximums)
    myDesired.setMaxTransNegVel(mySpeed, KvActionDesired::MAX_STRENGTH, true);
  return &myDesired;
}
