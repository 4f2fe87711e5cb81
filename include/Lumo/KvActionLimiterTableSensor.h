#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

// Stops forward motion while a table-sensing infrared sensor sees a drop;
// a no-op on a robot without them. Runs in the robot cycle under the
// robot's lock.
class KvActionLimiterTableSensor : public KvAction {
 public:
  explicit KvActionLimiterTableSensor(const char* name);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  KvActionDesired myDesired;
};
