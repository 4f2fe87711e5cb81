#include "KvActionLost.h"

#include <mutex>

#include "KvBaseLocalizationTask.h"
#include "KvNetworking/KvServerMode.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

KvActionLost::KvActionLost(KvBaseLocalizationTask* task, KvPathPlanningTask* pathTask,
                           KvServerMode* mode, const char* name)
    : KvAction(name, "Stops the robot and fails the goal if losts occur"),
      myTask(task),
      myPathTask(pathTask),
      myMode(mode),
      myEnabled(true),
      myEnableCB(this, &KvActionLost::enable),
      myDisableCB(this, &KvActionLost::disable) {
  myDataMutex.setLogName("KvActionLost::myDataMutex");
}

void KvActionLost::enable() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myEnabled = true;
}

void KvActionLost::disable() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myEnabled = false;
}

bool KvActionLost::isEnabled() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  return myEnabled;
}

void KvActionLost::failGoal(bool idle, bool initializing, bool lost) {
  if (myPathTask == nullptr || !myPathTask->getGoingToGoalFlag()) return;
  if (idle) KvLog::log(KvLog::Terse, "Localization idle, failing");
  if (initializing) KvLog::log(KvLog::Terse, "Localization initializing, failing");
  if (lost) KvLog::log(KvLog::Terse, "Localization lost (not initialized), failing");
  myPathTask->goalFailed(myPathTask->getCurrentGoal(), "Robot lost",
                         KvPathPlanningTask::FAILED_MOVE);
}

KvActionDesired* KvActionLost::fire(KvActionDesired) {
  if (!isEnabled() || myTask == nullptr) return nullptr;
  const KvBaseLocalizationTask::LocalizationState state = myTask->getState();
  const bool lost = myTask->getRobotIsLostFlag();
  const bool idle = state == KvBaseLocalizationTask::LOCALIZATION_IDLE;
  const bool initializing = state == KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING;
  if (!lost && !idle && !initializing) return nullptr;
  failGoal(idle, initializing, lost);
  if (myMode != nullptr) myMode->setStatus("Robot lost");
  myDesired.reset();
  myDesired.setMaxTransVel(0, KvActionDesired::MAX_STRENGTH, true);
  myDesired.setMaxTransNegVel(0, KvActionDesired::MAX_STRENGTH, true);
  if (myRobot != nullptr && myRobot->hasLatVel()) {
    myDesired.setMaxLeftLatVel(0, KvActionDesired::MAX_STRENGTH, true);
    myDesired.setMaxRightLatVel(0, KvActionDesired::MAX_STRENGTH, true);
  }
  return &myDesired;
}
