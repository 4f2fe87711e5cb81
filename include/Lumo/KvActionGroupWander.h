#pragma once

#include "Lumo/KvActionGroup.h"

// Drives ahead at a constant speed, turning away from what is in front,
// backing off bumps and recovering from stalls.
class KvActionGroupWander : public KvActionGroup {
 public:
  // forwardVel mm/s; avoidFrontDist mm, avoidVel mm/s and avoidTurnAmt
  // degrees for avoiding what is in front.
  KvActionGroupWander(KvRobot* robot, int forwardVel, int avoidFrontDist, int avoidVel,
                      int avoidTurnAmt);
  ~KvActionGroupWander() override;
};
