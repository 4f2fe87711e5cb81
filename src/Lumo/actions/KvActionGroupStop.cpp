/*
 * Holds a single stop action at priority 100, the highest priority used by these groups.
 */
#include "Lumo/KvActionGroupStop.h"

#include "Lumo/KvActionStop.h"

KvActionGroupStop::KvActionGroupStop(KvRobot* robot) : KvActionGroup(robot) {
  addAction(new KvActionStop("stop"), 100);
}

KvActionGroupStop::~KvActionGroupStop() {
  removeActions();
  actionsRemoved();
}
