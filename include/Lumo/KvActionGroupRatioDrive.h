#pragma once

#include "Lumo/KvActionGroup.h"

class KvActionDeceleratingLimiter;
class KvActionRatioInput;
class KvConfig;
class KvRatioInputJoydrive;
class KvRatioInputKeydrive;
class KvRatioInputRobotJoydrive;

// Hand driving by ratios from the keyboard (fire priority 25), the computer
// joystick (50), the robot's joystick (75) and whatever else feeds the
// ratio input, behind decelerating limiters forwards, backwards and, on a
// robot with lateral motion, to both sides.
class KvActionGroupRatioDrive : public KvActionGroup {
 public:
  explicit KvActionGroupRatioDrive(KvRobot* robot);
  // Deletes the three inputs; the actions stay allocated.
  ~KvActionGroupRatioDrive() override;

  KvActionRatioInput* getActionRatioInput() { return myRatioInput; }
  // The ratio input's keys and the forward and backward limiters' keys
  // (prefixes "Forward" and "Backward") in section.
  void addToConfig(KvConfig* config, const char* section);

 protected:
  KvActionRatioInput* myRatioInput;
  KvRatioInputKeydrive* myKeydriveInput;
  KvRatioInputJoydrive* myJoydriveInput;
  KvRatioInputRobotJoydrive* myRobotJoydriveInput;
  KvActionDeceleratingLimiter* myDecelLimiterForward;
  KvActionDeceleratingLimiter* myDecelLimiterBackward;
  // NULL on a robot without lateral motion.
  KvActionDeceleratingLimiter* myDecelLimiterLateral;
  KvActionDeceleratingLimiter* myDecelLimiterLateralRight;
};
