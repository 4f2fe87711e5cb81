/*
 * Decides from status texts whether a goal failed because the robot is lost, checking the mode's
 * status first, then the planner's status read into a fixed-size buffer.
 */
#include "KvGoalFailure.h"

#include "KvPathPlanningTask.h"
#include "Lumo/KvUtil.h"

namespace {
// Characters of the planner's status in a mode's status.
constexpr size_t PLANNER_STATUS_CHARS = 512;
}  // namespace

std::string kvPlannerStatus(KvPathPlanningTask* task) {
  char text[PLANNER_STATUS_CHARS + 1];
  task->getStatusString(text, sizeof(text));
  return text;
}

bool kvSaysRobotLost(const std::string& status) {
  return KvUtil::strcasecmp(status.c_str(), "Robot lost") == 0;
}

bool kvFailedAsLost(const std::string& modeStatus, KvPathPlanningTask* task) {
  return kvSaysRobotLost(modeStatus) || kvSaysRobotLost(kvPlannerStatus(task));
}
