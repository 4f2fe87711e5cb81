#pragma once

#include "Lumo/KvAction.h"

class KvJoyHandler;

// Drives the robot from the computer joystick (the process-wide
// KvJoyHandler) while button 1 is held. Runs in the robot cycle thread.
class KvActionJoydrive : public KvAction {
 public:
  KvActionJoydrive(const char* name = "joydrive", double transVelMax = 400,
                   double turnAmountMax = 15, bool stopIfNoButtonPressed = true,
                   bool useOSCalForJoystick = true);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

  // mm/s at full deflection, degrees per cycle at full deflection.
  void setSpeeds(double transVelMax, double turnAmountMax);
  // With a third axis, the throttle sets the full speed between these (mm/s).
  void setThrottleParams(double lowSpeed, double highSpeed);
  void setStopIfNoButtonPressed(bool stop) { myStopIfNoButtonPressed = stop; }
  bool getStopIfNoButtonPressed() const { return myStopIfNoButtonPressed; }
  void setUseOSCal(bool useOSCal);
  bool getUseOSCal() const { return myUseOSCal; }
  bool joystickInited() const;

 private:
  bool myUseThrottle;
  double myLowThrottle;
  double myHighThrottle;
  KvActionDesired myDesired;
  KvJoyHandler* myJoyHandler;
  double myTransVelMax;
  double myTurnAmountMax;
  bool myStopIfNoButtonPressed;
  bool myUseOSCal;
  bool myPreviousUseOSCal;
};
