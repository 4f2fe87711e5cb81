/*
 * Drives from the arrow keys. Each key callback only adjusts pending velocity and heading steps;
 * once per cycle, fire folds them into a kept target speed and a turn, then zeroes them. The
 * callbacks are bound to the shared key handler when a robot is set or the action activates, and
 * unbound on deactivation. The destructor also removes them from the handler. Space zeroes the
 * target speed and the turn.
 */
#include "Lumo/KvActionKeydrive.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "KvDriveInputs.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/LumoCore.h"

KvActionKeydrive::KvActionKeydrive(const char* name, double transVelMax, double turnAmountMax,
                                   double velIncrement, double turnIncrement)
    : KvAction(name,
               "This action reads the keyboard arrow keys and sets the translational and "
               "rotational velocities based on this."),
      myUpCB(this, &KvActionKeydrive::up),
      myDownCB(this, &KvActionKeydrive::down),
      myLeftCB(this, &KvActionKeydrive::left),
      myRightCB(this, &KvActionKeydrive::right),
      mySpaceCB(this, &KvActionKeydrive::space),
      myTransVelMax(transVelMax),
      myTurnAmountMax(turnAmountMax),
      myVelIncrement(velIncrement),
      myTurnIncrement(turnIncrement),
      myDeltaVel(0),
      myDeltaHeading(0),
      myDesiredSpeed(0),
      mySpeedReset(true) {
  setNextArgument(KvArg("trans vel max", &myTransVelMax, "The maximum speed to go (mm/sec)"));
  setNextArgument(
      KvArg("turn amount max", &myTurnAmountMax, "The maximum amount to turn (deg/cycle)"));
  setNextArgument(KvArg("vel increment per keypress", &myVelIncrement,
                        "The amount to increment velocity by per keypress (mm/sec)"));
  setNextArgument(KvArg("turn increment per keypress", &myTurnIncrement,
                        "The amount to turn by per keypress (deg)"));
}

KvActionKeydrive::~KvActionKeydrive() {
  KvKeyHandler* handler = Lumo::getKeyHandler();
  // Without a handler there is nothing to remove the callbacks from.
  if (handler == NULL) return;
  for (KvFunctor* functor :
       std::vector<KvFunctor*>{&myUpCB, &myDownCB, &myLeftCB, &myRightCB, &mySpaceCB})
    handler->remKeyHandler(functor);
}

void KvActionKeydrive::setSpeeds(double transVelMax, double turnAmountMax) {
  myTransVelMax = transVelMax;
  myTurnAmountMax = turnAmountMax;
}

void KvActionKeydrive::setIncrements(double velIncrement, double turnIncrement) {
  myVelIncrement = velIncrement;
  myTurnIncrement = turnIncrement;
}

void KvActionKeydrive::setRobot(KvRobot* robot) {
  KvAction::setRobot(robot);
  if (robot == NULL) return;
  // The handler is made sure of first, so that takeKeys finds one to bind to.
  kvEnsureKeyHandler(robot);
  takeKeys();
}

void KvActionKeydrive::takeKeys() {
  KvKeyHandler* handler = Lumo::getKeyHandler();
  if (handler == NULL) {
    KvLog::log(KvLog::Terse,
               "KvActionKeydrive::takeKeys: There is no key handler, keydrive will not work.");
    return;
  }
  kvBindKeys(handler, kvArrowKeyBindings(&myUpCB, &myDownCB, &myLeftCB, &myRightCB, &mySpaceCB));
}

void KvActionKeydrive::giveUpKeys() {
  KvKeyHandler* handler = Lumo::getKeyHandler();
  if (handler == NULL) {
    KvLog::log(KvLog::Terse,
               "KvActionKeydrive::giveUpKeys: There is no key handler, something is probably "
               "horribly wrong .");
    return;
  }
  kvUnbindKeys(handler, kvArrowKeyBindings(&myUpCB, &myDownCB, &myLeftCB, &myRightCB, &mySpaceCB),
               "KvActionKeydrive");
}

void KvActionKeydrive::up() {
  // Velocity steps are not capped here; fire clamps the summed speed.
  myDeltaVel += myVelIncrement;
}

void KvActionKeydrive::down() {
  myDeltaVel -= myVelIncrement;
}

void KvActionKeydrive::left() {
  // Turn steps build up to the cap and never pass it, in either direction.
  myDeltaHeading = std::min(myDeltaHeading + myTurnIncrement, myTurnAmountMax);
}

void KvActionKeydrive::right() {
  myDeltaHeading = std::max(myDeltaHeading - myTurnIncrement, -myTurnAmountMax);
}

void KvActionKeydrive::space() {
  mySpeedReset = false;
  myDesiredSpeed = 0;
  myDeltaHeading = 0;
}

void KvActionKeydrive::activate() {
  // Keys are taken only on the change from inactive, so repeated activation binds once.
  if (!myIsActive) takeKeys();
  myIsActive = true;
}

void KvActionKeydrive::deactivate() {
  if (myIsActive) giveUpKeys();
  myIsActive = false;
  // Deactivation drops the kept target speed and turn, so reactivation starts again from zero.
  myDesiredSpeed = 0;
  myDeltaHeading = 0;
}

// Keeps the speed within what the robot does and what stronger actions allow.
void KvActionKeydrive::limitDesiredSpeed(const KvActionDesired& currentDesired) {
  // A velocity already set at a strength of 1.0 by a stronger action marks the kept speed to be
  // matched to the robot's real velocity.
  if (std::fabs(currentDesired.getVelStrength() - 1.0) < 1e-13) mySpeedReset = true;
  // The target is pulled toward the robot's real speed but never pushed away from zero. A target
  // of 300 with the robot at 120 becomes 120, while a robot at 350 leaves it at 300. mySpeedReset
  // starts true, so the first fire also does this.
  if (mySpeedReset && myRobot != NULL) {
    const double vel = myRobot->getVel();
    if ((myDesiredSpeed > 0 && vel < myDesiredSpeed) ||
        (myDesiredSpeed < 0 && vel > myDesiredSpeed))
      myDesiredSpeed = vel;
  }
  mySpeedReset = false;
  // Caps from stronger actions apply only when their strength is non-zero. A max trans vel of 250
  // cuts a 400 target to 250; the negative cap does the same below zero.
  if (currentDesired.getMaxTransVelStrength() != 0 &&
      currentDesired.getMaxTransVel() < myDesiredSpeed)
    myDesiredSpeed = currentDesired.getMaxTransVel();
  if (currentDesired.getMaxNegVelStrength() != 0 && currentDesired.getMaxNegVel() > myDesiredSpeed)
    myDesiredSpeed = currentDesired.getMaxNegVel();
}

KvActionDesired* KvActionKeydrive::fire(KvActionDesired currentDesired) {
  myDesired.reset();
  limitDesiredSpeed(currentDesired);
  // Pending steps are added after the limits, and the sum is clamped to plus or minus trans vel
  // max: 390 plus a 25 step gives 415, which is clamped to 400.
  myDesiredSpeed += myDeltaVel;
  myDesiredSpeed = std::max(-myTransVelMax, std::min(myDesiredSpeed, myTransVelMax));
  myDesired.setVel(myDesiredSpeed, KvActionDesired::MAX_STRENGTH);
  myDesired.setDeltaHeading(myDeltaHeading, KvActionDesired::MAX_STRENGTH);
  // The steps are used up here; the target speed carries over to the next cycle and the turn does
  // not.
  myDeltaVel = 0;
  myDeltaHeading = 0;
  return &myDesired;
}
