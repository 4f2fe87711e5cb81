/*
 * An action wanting one fixed speed straight ahead; both getDesired forms return its own myDesired
 * record, which the KvAction contract makes the record fire returns.
 */
#pragma once

#include "Lumo/KvAction.h"

// Drives straight on at a fixed speed (mm/s).
class KvActionConstantVelocity : public KvAction {
 public:
  KvActionConstantVelocity(const char* name = "Constant Velocity", double velocity = 400);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 private:
  double myVelocity;
  KvActionDesired myDesired;
};
