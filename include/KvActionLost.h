#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvBaseLocalizationTask;
class KvPathPlanningTask;
class KvServerMode;

// Holds the robot still while its localization is lost, idle or still
// initializing, fails the goal the planner is following ("Robot lost") and
// shows "Robot lost" as the given mode's status. While a relocalization a
// client asked for runs, it holds the robot still, turning too, and the
// goal waits: it is planned from the pose given, again from the pose found
// once the relocalization succeeds, and fails as above when it does not.
//
// Threads: fire runs in the robot cycle under the robot's lock; enable and
// disable may come from any thread (myDataMutex guards the flag). The wait
// belongs to the planner's goal, so its group's activations leave it be.
class KvActionLost : public KvAction {
 public:
  KvActionLost(KvBaseLocalizationTask* task, KvPathPlanningTask* pathTask, KvServerMode* mode,
               const char* name = "lost");

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }
  void enable();
  void disable();
  KvFunctor* getEnableCB() { return &myEnableCB; }
  KvFunctor* getDisableCB() { return &myDisableCB; }

 private:
  bool isEnabled();
  void failGoal(bool idle, bool initializing, bool lost);
  KvActionDesired* holdStill();

  KvBaseLocalizationTask* myTask;
  KvPathPlanningTask* myPathTask;
  KvServerMode* myMode;
  KvActionDesired myDesired;
  bool myEnabled;
  KvMutex myDataMutex;
  KvFunctorC<KvActionLost> myEnableCB;
  KvFunctorC<KvActionLost> myDisableCB;
};
