#pragma once

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"

class KvConfig;

// Imposes configured maxima of velocity, acceleration and deceleration. A
// value whose magnitude is below 1 leaves the robot's own value in force.
// Runs in the robot cycle under the robot's lock; its values change under
// that lock too.
class KvActionMovementParameters : public KvAction {
 public:
  // reserved has no effect.
  KvActionMovementParameters(const char* name, bool reserved, bool addLatVelIfAvailable);

  // mm/s, mm/s², deg/s and deg/s².
  void setParameters(double maxVel = 0, double maxNegVel = 0, double transAccel = 0,
                     double transDecel = 0, double maxRotVel = 0, double rotAccel = 0,
                     double rotDecel = 0, double maxLatVel = 0, double latAccel = 0,
                     double latDecel = 0);
  // Prefix (NULL counts as empty) followed by each suffix, between two
  // separators; the lateral ones only when asked for at construction and the
  // action already belongs to a robot with lateral motion.
  void addToConfig(KvConfig* config, const char* section, const char* prefix);

  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  bool myAddLatVelIfAvailable;
  double myMaxVel;
  double myMaxNegVel;
  double myTransAccel;
  double myTransDecel;
  double myMaxRotVel;
  double myRotAccel;
  double myRotDecel;
  double myMaxLatVel;
  double myLatAccel;
  double myLatDecel;
  KvActionDesired myDesired;
};
