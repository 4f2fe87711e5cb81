#pragma once

#include <memory>

#include "Lumo/KvActionDeceleratingLimiter.h"

class KvActionGroup;
class KvConfig;
class KvRobot;

// The decelerating limiters a mode guards its motion with: forward and
// backward always, the lateral pair only on a robot with lateral motion.
// They go into the mode's group at four consecutive priorities, forward
// highest. Callers outside the robot cycle hold the robot's lock.
class KvModeLimiters {
 public:
  KvModeLimiters() = default;
  KvModeLimiters(const KvModeLimiters&) = delete;
  KvModeLimiters& operator=(const KvModeLimiters&) = delete;

  // forwardPriority, then one less for each further limiter.
  void addTo(KvRobot* robot, KvActionGroup* group, int forwardPriority);
  // The parameters of the limiters addTo made (none before it), prefixed
  // "Forward", "Backward" and "Lateral".
  void addToConfig(KvConfig* config, const char* section);
  // Takes the robot's lock unless internal; true when the setting changed.
  bool setUseLocationDependentDevices(KvRobot* robot, bool use, bool internal);
  bool getUseLocationDependentDevices() const { return myUseLocationDependentDevices; }

 private:
  std::unique_ptr<KvActionDeceleratingLimiter> myForward;
  std::unique_ptr<KvActionDeceleratingLimiter> myBackward;
  std::unique_ptr<KvActionDeceleratingLimiter> myLateralLeft;
  std::unique_ptr<KvActionDeceleratingLimiter> myLateralRight;
  bool myUseLocationDependentDevices = true;
};
