#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvStagedEntries.h"

class KvBaseLocalizationTask;
class KvConfigArg;
class KvRobot;

// Limits the robot's speeds by how sure the localization is: below the
// lower threshold to the minima, above the upper to the maxima, in between
// by the score raised to a power. Off until "SlowDownEnableFlag" is set.
//
// Threads: fire runs in the robot cycle under the robot's lock, and every
// limit and threshold is read and written under it. A parse writes the
// configuration's own entries, which the staged entries hand over after it;
// then reconfigureAction reads the planner's speed limits; both on the
// parsing thread, taking the robot's lock.
class KvActionSlowDownWhenNotCertain : public KvAction {
 public:
  explicit KvActionSlowDownWhenNotCertain(KvBaseLocalizationTask* task);
  // Takes its parameters and its process-file callback off the configuration.
  ~KvActionSlowDownWhenNotCertain() override;

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  // Adds the parameters to the global configuration.
  void setRobot(KvRobot* robot) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }
  bool reconfigureAction();

 private:
  // The limits for score s by the thresholds; false when s compares with
  // neither threshold.
  bool limitsFor(double score, double* trans, double* rot, double* lat) const;
  void addParam(const KvConfigArg& arg, const char* section);
  void addSpeedParams();

  KvBaseLocalizationTask* myTask;
  KvActionDesired myDesired;
  double myTransVelMax = 0;  // mm/s
  double myTransVelMin = 0;  // mm/s
  double myRotVelMax = 0;    // deg/s
  double myRotVelMin = 0;    // deg/s
  double myLatVelMax = 0;    // mm/s
  double myLatVelMin = 0;    // mm/s
  double myPower = 1;
  double myUpperThreshold = 0.9;  // score 0..1
  double myLowerThreshold = 0.1;  // score 0..1
  bool myEnableFlag = false;
  KvRetFunctorC<bool, KvActionSlowDownWhenNotCertain>* myProcessFileCB = nullptr;
  // The parameters added here, handed over under the robot's lock.
  KvStagedEntries<KvRobot> myStagedEntries;
};
