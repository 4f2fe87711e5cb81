#pragma once

#include "Lumo/KvActionGroup.h"

class KvActionJoydrive;

// Driving by joystick and keyboard without any limiter.
class KvActionGroupUnguardedTeleop : public KvActionGroup {
 public:
  explicit KvActionGroupUnguardedTeleop(KvRobot* robot);
  ~KvActionGroupUnguardedTeleop() override;

  // mm/s at the throttle's two ends.
  void setThrottleParams(int lowSpeed, int highSpeed);

 protected:
  KvActionJoydrive* myJoydrive;
};
