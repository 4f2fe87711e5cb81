/*
 * An action that, while enabled, checks the localization task's flags and state on every fire.
 * During a relocalization it stops translation and rotation and tells the path task to wait. When
 * localization is lost, idle or initializing, it fails the current goal, sets the server mode's
 * status and stops translation. Otherwise it reports relocalization done and asks for nothing.
 * enable and disable, also bound to callbacks, switch it under myDataMutex.
 */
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
  // Nothing fails unless the path task is driving to a goal; each reason that holds is logged
  // before the goal fails.
  if (myPathTask == nullptr || !myPathTask->getGoingToGoalFlag()) return;
  if (idle) KvLog::log(KvLog::Terse, "Localization idle, failing");
  if (initializing) KvLog::log(KvLog::Terse, "Localization initializing, failing");
  if (lost) KvLog::log(KvLog::Terse, "Localization lost (not initialized), failing");
  myPathTask->goalFailed(myPathTask->getCurrentGoal(), "Robot lost",
                         KvPathPlanningTask::FAILED_MOVE);
}

// The relocalizing flag is read first: a relocalization's outcome is in the
// state and the lost flag before the flag clears, so one that just failed is
// never taken for a localization lost on its own.
KvActionDesired* KvActionLost::fire(KvActionDesired) {
  if (!isEnabled() || myTask == nullptr) return nullptr;
  const bool relocalizing = myTask->getRelocalizingFlag();
  const KvBaseLocalizationTask::LocalizationState state = myTask->getState();
  const bool lost = myTask->getRobotIsLostFlag();
  const bool idle = state == KvBaseLocalizationTask::LOCALIZATION_IDLE;
  const bool initializing = state == KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING;
  if (relocalizing) {
    if (myPathTask != nullptr) myPathTask->waitForRelocalization();
    holdStill();
    // Nor does it turn, toward a path it may drive no more.
    myDesired.setRotVel(0, KvActionDesired::MAX_STRENGTH);
    return &myDesired;
  }
  if (!lost && !idle && !initializing) {
    // This runs on every fire while localized, not only right after a relocalization.
    if (myPathTask != nullptr) myPathTask->relocalizationDone();
    return nullptr;
  }
  failGoal(idle, initializing, lost);
  if (myMode != nullptr) myMode->setStatus("Robot lost");
  // Here rotation is left free and only translation is stopped.
  return holdStill();
}

// Clears every earlier demand, then caps forward and backward translation at 0 with full strength,
// and lateral motion too when the robot has it; rotation is left to other actions.
KvActionDesired* KvActionLost::holdStill() {
  myDesired.reset();
  myDesired.setMaxTransVel(0, KvActionDesired::MAX_STRENGTH, true);
  myDesired.setMaxTransNegVel(0, KvActionDesired::MAX_STRENGTH, true);
  if (myRobot != nullptr && myRobot->hasLatVel()) {
    myDesired.setMaxLeftLatVel(0, KvActionDesired::MAX_STRENGTH, true);
    myDesired.setMaxRightLatVel(0, KvActionDesired::MAX_STRENGTH, true);
  }
  return &myDesired;
}
