#pragma once

#include "Lumo/KvActionGroup.h"

class KvActionRatioInput;
class KvConfig;
class KvRatioInputJoydrive;
class KvRatioInputKeydrive;
class KvRatioInputRobotJoydrive;

// Hand driving by ratios from the same inputs as KvActionGroupRatioDrive,
// with no limiter at all.
class KvActionGroupRatioDriveUnsafe : public KvActionGroup {
 public:
  explicit KvActionGroupRatioDriveUnsafe(KvRobot* robot);
  // Deletes the three inputs; the action stays allocated.
  ~KvActionGroupRatioDriveUnsafe() override;

  KvActionRatioInput* getActionRatioInput() { return myRatioInput; }
  // The ratio input's keys in section.
  void addToConfig(KvConfig* config, const char* section);

 protected:
  KvActionRatioInput* myRatioInput;
  KvRatioInputKeydrive* myKeydriveInput;
  KvRatioInputJoydrive* myJoydriveInput;
  KvRatioInputRobotJoydrive* myRobotJoydriveInput;
};
