#pragma once

#include <map>

#include "Lumo/KvActionDesired.h"
#include "Lumo/KvResolver.h"

// The robot's default resolver. Fires the active actions from the highest
// priority down; the actions of one priority are averaged by strength, and
// each level is merged into the levels above it, so that a full-strength
// wish of a higher level decides its channel.
class KvPriorityResolver : public KvResolver {
 public:
  KvPriorityResolver();
  ~KvPriorityResolver() override;

  KvActionDesired* resolve(std::multimap<int, KvAction*>* actions, KvRobot* robot,
                           bool logActions) override;

 protected:
  KvActionDesired myResolvedDesired;
};
