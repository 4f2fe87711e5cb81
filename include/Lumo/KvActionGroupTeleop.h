#pragma once

#include "Lumo/KvActionGroup.h"

class KvActionJoydrive;

// Driving by joystick and keyboard behind the table-sensor limiter and the
// speed limiters.
class KvActionGroupTeleop : public KvActionGroup {
 public:
  explicit KvActionGroupTeleop(KvRobot* robot);
  ~KvActionGroupTeleop() override;

  // mm/s at the throttle's two ends.
  void setThrottleParams(int lowSpeed, int highSpeed);

 protected:
  KvActionJoydrive* myJoydrive;
};
