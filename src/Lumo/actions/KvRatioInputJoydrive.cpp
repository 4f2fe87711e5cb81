/*
 * Feeds a ratio-input action from a desktop joystick. The constructor registers fireCallback on
 * the action at the given priority, and the destructor removes it. On each fire, while a joystick
 * is present and button 1 is held, the stick sets the translation, rotation and throttle ratios.
 * Once the button is released, the ratios are zeroed. fireCallback also passes on any change to
 * myUseOSCal that the handler has not yet received.
 */
#include "Lumo/KvRatioInputJoydrive.h"

#include "KvDriveInputs.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvJoyHandler.h"

namespace {

const double kFullRatio = 100;  // percent

}  // namespace

KvRatioInputJoydrive::KvRatioInputJoydrive(KvRobot* robot, KvActionRatioInput* input, int priority,
                                           bool stopPressingButton, bool useOSCal)
    : myRobot(robot),
      myInput(input),
      myJoyHandler(kvEnsureJoyHandler()),
      myFiredLast(false),
      myStopPressingButton(stopPressingButton),
      myUseOSCal(useOSCal),
      myPreviousUseOSCal(useOSCal),
      myFireCB(this, &KvRatioInputJoydrive::fireCallback) {
  myFireCB.setName("Joydrive");
  // The destructor uses myInput, so the action must outlive this object.
  myInput->addFireCallback(priority, &myFireCB);
}

KvRatioInputJoydrive::~KvRatioInputJoydrive() {
  myInput->remFireCallback(&myFireCB);
}

void KvRatioInputJoydrive::setUseOSCal(bool useOSCal) {
  myUseOSCal = useOSCal;
  myPreviousUseOSCal = useOSCal;
  myJoyHandler->setUseOSCal(useOSCal);
}

bool KvRatioInputJoydrive::joyHandlerHasJoystick() const {
  return myJoyHandler->haveJoystick();
}

void KvRatioInputJoydrive::setRatios(double transRatio, double rotRatio, double throttleRatio) {
  myInput->setRatios(transRatio, rotRatio, throttleRatio, 0);
}

void KvRatioInputJoydrive::fireCallback() {
  if (myUseOSCal != myPreviousUseOSCal) {
    myJoyHandler->setUseOSCal(myUseOSCal);
    myPreviousUseOSCal = myUseOSCal;
  }
  // Reading the button refreshes the readings, and may find the joystick lost.
  const bool pressed = myJoyHandler->getButton(1);
  const bool haveJoystick = myJoyHandler->haveJoystick();
  if (haveJoystick && pressed) {
    double x, y;
    // Stick y drives translation; stick x is negated for rotation, so a push to the right gives
    // negative rotation.
    myJoyHandler->getNormalized(&x, &y);
    double throttle = 1;
    // A z axis in -1..1 maps to 0..1: -1 gives 0, 0 gives 0.5 and 1 gives 1.
    if (myJoyHandler->haveZAxis()) throttle = (myJoyHandler->getAxis(3) + 1) / 2;
    // Example: y 0.5, x -0.2 and no z axis give trans 50, rot 20 and throttle 100.
    setRatios(y * kFullRatio, x * -kFullRatio, throttle * kFullRatio);
    myFiredLast = true;
    return;
  }
  // A joystick lost while it drove stops the robot like a release would,
  // instead of leaving its last ratios in the action.
  if (myFiredLast || (haveJoystick && myStopPressingButton)) {
    myFiredLast = false;
    setRatios(0, 0, myInput->getThrottleRatio());
  }
}
