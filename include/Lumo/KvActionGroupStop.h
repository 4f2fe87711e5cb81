#pragma once

#include "Lumo/KvActionGroup.h"

// Holds the robot still.
class KvActionGroupStop : public KvActionGroup {
 public:
  explicit KvActionGroupStop(KvRobot* robot);
  ~KvActionGroupStop() override;
};
