#pragma once

#include "Lumo/KvFunctor.h"

class KvActionRatioInput;
class KvRobot;
class KvRobotJoyHandler;

// Feeds a ratio-input action from the joystick wired to the robot's
// controller (the process-wide KvRobotJoyHandler). With the dead-man button
// required it drives only while button 1 is held, with no dead zone;
// without it, deflections of a third or less count as none, and the first
// cycle inside that zone stops the robot once before lower priorities drive.
//
// Runs in the robot cycle thread; other threads hold the robot's lock.
class KvRatioInputRobotJoydrive {
 public:
  // priority: of the fire callback on input.
  KvRatioInputRobotJoydrive(KvRobot* robot, KvActionRatioInput* input, int priority,
                            bool requireDeadmanPushed);
  virtual ~KvRatioInputRobotJoydrive();
  KvRatioInputRobotJoydrive(const KvRatioInputRobotJoydrive&) = delete;
  KvRatioInputRobotJoydrive& operator=(const KvRatioInputRobotJoydrive&) = delete;

  void fireCallback();

 protected:
  KvRobot* myRobot;
  KvActionRatioInput* myInput;
  bool myRequireDeadmanPushed;
  bool myDeadZoneLast;  // the last fire already stopped for the dead zone
  // NULL only when there was neither a handler nor a robot to make one for.
  KvRobotJoyHandler* myRobotJoyHandler;
  KvFunctorC<KvRatioInputRobotJoydrive> myFireCB;
};
