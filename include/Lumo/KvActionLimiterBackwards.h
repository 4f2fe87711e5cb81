#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

// Caps the backward speed by what lies behind: the maximum backward speed
// past the slow distance, falling linearly to 0 at the stop distance, 0
// closer than that. The distances are given negative (behind the robot) and
// measured beyond its radius. Never makes the robot move. Runs in the robot
// cycle under the robot's lock.
class KvActionLimiterBackwards : public KvAction {
 public:
  // maxBackwardSpeed in mm/s, given negative; widthRatio: how wide a box to
  // look at, as a share of the robot's width.
  KvActionLimiterBackwards(const char* name, double stopDistance, double slowDistance,
                           double maxBackwardSpeed, double widthRatio);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  double myStopDistance;      // mm, negative
  double mySlowDistance;      // mm, negative
  double myMaxBackwardSpeed;  // mm/s, negative
  double myWidthRatio;
  KvActionDesired myDesired;
};
