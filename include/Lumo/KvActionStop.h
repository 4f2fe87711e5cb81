#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

// Asks for a standstill: no translation, no turning and, on a robot with
// lateral motion, no sideways motion. Runs in the robot cycle under the
// robot's lock.
class KvActionStop : public KvAction {
 public:
  explicit KvActionStop(const char* name);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  KvActionDesired myDesired;
};
