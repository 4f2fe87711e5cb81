#pragma once

#include "Lumo/KvFunctor.h"

class KvActionRatioInput;
class KvJoyHandler;
class KvRobot;

// Feeds a ratio-input action from the computer joystick (the process-wide
// KvJoyHandler) while button 1 is held. On release, or when the joystick is
// lost while it drove, it zeroes the ratios once; with stopPressingButton it
// zeroes them every cycle the button is up.
//
// Runs in the robot cycle thread; other threads hold the robot's lock.
class KvRatioInputJoydrive {
 public:
  // priority: of the fire callback on input; useOSCal: the operating
  // system's joystick calibration instead of the handler's own.
  KvRatioInputJoydrive(KvRobot* robot, KvActionRatioInput* input, int priority,
                       bool stopPressingButton, bool useOSCal);
  virtual ~KvRatioInputJoydrive();
  KvRatioInputJoydrive(const KvRatioInputJoydrive&) = delete;
  KvRatioInputJoydrive& operator=(const KvRatioInputJoydrive&) = delete;

  void setStopPressingButton(bool stopPressingButton) { myStopPressingButton = stopPressingButton; }
  bool getStopPressingButton() const { return myStopPressingButton; }
  void setUseOSCal(bool useOSCal);
  bool getUseOSCal() const { return myUseOSCal; }
  bool joyHandlerHasJoystick() const;

  void fireCallback();

 protected:
  void setRatios(double transRatio, double rotRatio, double throttleRatio);

  KvRobot* myRobot;
  KvActionRatioInput* myInput;
  KvJoyHandler* myJoyHandler;
  bool myFiredLast;  // the last fire drove from the joystick
  bool myStopPressingButton;
  bool myUseOSCal;
  bool myPreviousUseOSCal;  // the value last handed to the joystick handler
  KvFunctorC<KvRatioInputJoydrive> myFireCB;
};
