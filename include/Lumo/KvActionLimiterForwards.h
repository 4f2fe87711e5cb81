#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

// Caps the forward speed by what lies ahead: nothing past the slow
// distance, falling linearly from the slow speed to 0 between the slow and
// the stop distance (mm from the robot's front), 0 closer than that. Never
// makes the robot move. Runs in the robot cycle under the robot's lock.
class KvActionLimiterForwards : public KvAction {
 public:
  // widthRatio: how wide a box to look at, as a share of the robot's width.
  KvActionLimiterForwards(const char* name, double stopDistance, double slowDistance,
                          double slowSpeed, double widthRatio);
  void setParameters(double stopDistance, double slowDistance, double slowSpeed, double widthRatio);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  double myStopDistance;  // mm
  double mySlowDistance;  // mm
  double mySlowSpeed;     // mm/s
  double myWidthRatio;
  KvActionDesired myDesired;
};
