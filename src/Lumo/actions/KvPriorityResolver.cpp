#include "Lumo/KvPriorityResolver.h"

#include "Lumo/KvAction.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

namespace {

// Folds a finished priority level into the resolved motion and starts the next.
void closeLevel(KvActionDesired* level, KvActionDesired* resolved) {
  level->endAverage();
  resolved->merge(level);
  level->reset();
  level->startAverage();
}

}  // namespace

KvPriorityResolver::KvPriorityResolver()
    : KvResolver("KvPriorityResolver",
                 "Resolves strictly by using priority, the highest priority action to act is the "
                 "one that gets to go.  Does no mixing of any variety.") {}

KvPriorityResolver::~KvPriorityResolver() {}

KvActionDesired* KvPriorityResolver::resolve(std::multimap<int, KvAction*>* actions,
                                             KvRobot* robot, bool logActions) {
  if (actions == nullptr) return nullptr;
  KvActionDesired level;
  bool firstLevel = true;
  bool firstLog = true;
  int lastPriority = 0;
  int lastLoggedPriority = 0;
  myResolvedDesired.reset();
  level.reset();
  level.startAverage();

  // Highest priority first; equal priorities newest first.
  for (auto it = actions->rbegin(); it != actions->rend(); ++it) {
    const int priority = it->first;
    KvAction* action = it->second;
    if (action == nullptr || !action->isActive()) continue;
    KvActionDesired* result = action->fire(myResolvedDesired);
    // An absolute heading becomes a heading change before it is averaged.
    if (robot != nullptr && result != nullptr) result->accountForRobotHeading(robot->getTh());

    // A level closes after the fire, so the first action of a level sees the
    // resolved motion without the level just above it.
    if (firstLevel || priority != lastPriority) {
      closeLevel(&level, &myResolvedDesired);
      firstLevel = false;
      lastPriority = priority;
    }
    level.addAverage(result);
    if (logActions && result != nullptr && result->isAnythingDesired()) {
      if (firstLog || priority != lastLoggedPriority) {
        KvLog::log(KvLog::Terse, "Priority %d:", priority);
        lastLoggedPriority = priority;
        firstLog = false;
      }
      KvLog::log(KvLog::Terse, "Action: %s", action->getName());
      result->log();
    }
  }
  level.endAverage();
  myResolvedDesired.merge(&level);
  return &myResolvedDesired;
}
