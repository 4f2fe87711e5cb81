/*
 * Turns the joystick into drive commands: while button 1 is held, the stick's normalized x sets a
 * turn and y sets a velocity, both at full strength. The speeds and flags are registered as
 * arguments by address, so they can change between cycles. Returning NULL leaves the cycle to
 * lower-priority actions.
 */
#include "Lumo/KvActionJoydrive.h"

#include "KvDriveInputs.h"
#include "Lumo/KvJoyHandler.h"

KvActionJoydrive::KvActionJoydrive(const char* name, double transVelMax, double turnAmountMax,
                                   bool stopIfNoButtonPressed, bool useOSCalForJoystick)
    : KvAction(name,
               "This action reads the joystick and sets the translational and rotational "
               "velocities based on this."),
      myUseThrottle(false),
      myLowThrottle(0),
      myHighThrottle(0),
      myJoyHandler(kvEnsureJoyHandler()),
      myTransVelMax(0),
      myTurnAmountMax(0),
      myStopIfNoButtonPressed(stopIfNoButtonPressed),
      myUseOSCal(useOSCalForJoystick),
      myPreviousUseOSCal(useOSCalForJoystick) {
  setSpeeds(transVelMax, turnAmountMax);
  setNextArgument(
      KvArg("trans vel max", &myTransVelMax,
            "The full speed to go when the joystick is maxed forwards/backwards (mm/sec)"));
  setNextArgument(
      KvArg("turn amount max", &myTurnAmountMax,
            "The full amount to turn if the joystick is pushed all the way right/left (deg)"));
  setNextArgument(KvArg("stop if no button pressed", &myStopIfNoButtonPressed,
                        "If this is true, then joydrive will stop the robot if there is no "
                        "button pressed, otherwise it will just let whatever lower priority "
                        "things go."));
  setNextArgument(KvArg("use os calibration for joystick", &myUseOSCal,
                        "If this is true then the os calibration for the joystick will be used, "
                        "otherwise autocalibration will be used."));
}

void KvActionJoydrive::setSpeeds(double transVelMax, double turnAmountMax) {
  myTransVelMax = transVelMax;
  myTurnAmountMax = turnAmountMax;
}

void KvActionJoydrive::setThrottleParams(double lowSpeed, double highSpeed) {
  myLowThrottle = lowSpeed;
  myHighThrottle = highSpeed;
  myUseThrottle = true;
}

void KvActionJoydrive::setUseOSCal(bool useOSCal) {
  myUseOSCal = useOSCal;
  myPreviousUseOSCal = useOSCal;
  myJoyHandler->setUseOSCal(useOSCal);
}

bool KvActionJoydrive::joystickInited() const {
  return myJoyHandler->haveJoystick();
}

KvActionDesired* KvActionJoydrive::fire(KvActionDesired) {
  myDesired.reset();
  // myPreviousUseOSCal holds the last value sent to the handler; a different myUseOSCal means the
  // argument was changed directly.
  if (myUseOSCal != myPreviousUseOSCal) setUseOSCal(myUseOSCal);
  // Reading the button refreshes the readings, and may find the joystick lost.
  const bool pressed = myJoyHandler->getButton(1);
  if (!myJoyHandler->haveJoystick()) return NULL;
  if (pressed) {
    double x, y;
    myJoyHandler->getNormalized(&x, &y);
    double fullSpeed = myTransVelMax;
    // Throttle scales linearly from low to high as axis 3 goes from -1 to 1. With low 200 and high
    // 800, a reading of 0 gives 200 + 600 * 1 / 2 = 500 mm/sec. It applies only after
    // setThrottleParams and on a stick with a Z axis.
    if (myUseThrottle && myJoyHandler->haveZAxis())
      fullSpeed =
          myLowThrottle + (myHighThrottle - myLowThrottle) * (myJoyHandler->getAxis(3) + 1) / 2;
    // Positive x gives a negative turn: x = 0.5 with a 15 deg maximum asks for -7.5 deg.
    myDesired.setDeltaHeading(-x * myTurnAmountMax, KvActionDesired::MAX_STRENGTH);
    myDesired.setVel(y * fullSpeed, KvActionDesired::MAX_STRENGTH);
    return &myDesired;
  }
  // With the button released, the action either steps aside or holds the robot still at full
  // strength.
  if (!myStopIfNoButtonPressed) return NULL;
  myDesired.setVel(0, KvActionDesired::MAX_STRENGTH);
  myDesired.setDeltaHeading(0, KvActionDesired::MAX_STRENGTH);
  return &myDesired;
}
