/*
 * Makes a mode's decelerating limiters and puts them in its action group. It then binds their
 * parameters and passes on the location-dependent-devices setting, both of which skip limiters
 * that were never made.
 */
#include "KvModeLimiters.h"

#include <utility>

#include "Lumo/KvActionGroup.h"
#include "Lumo/KvRobot.h"

// Example: forwardPriority 50 gives forward 50, backward 49, lateral left 48 and lateral right 47.
// Without a robot, or on one without lateral velocity, only the first two are made.
void KvModeLimiters::addTo(KvRobot* robot, KvActionGroup* group, int forwardPriority) {
  myForward.reset(new KvActionDeceleratingLimiter("DeceleratingLimiterForward",
                                                  KvActionDeceleratingLimiter::FORWARDS));
  group->addAction(myForward.get(), forwardPriority);
  myBackward.reset(new KvActionDeceleratingLimiter("DeceleratingLimiterBackward",
                                                   KvActionDeceleratingLimiter::BACKWARDS));
  group->addAction(myBackward.get(), forwardPriority - 1);
  if (robot == nullptr || !robot->hasLatVel()) return;
  myLateralLeft.reset(new KvActionDeceleratingLimiter("DeceleratingLimiterLateralLeft",
                                                      KvActionDeceleratingLimiter::LATERAL_LEFT));
  group->addAction(myLateralLeft.get(), forwardPriority - 2);
  myLateralRight.reset(new KvActionDeceleratingLimiter("DeceleratingLimiterLateralRight",
                                                       KvActionDeceleratingLimiter::LATERAL_RIGHT));
  group->addAction(myLateralRight.get(), forwardPriority - 3);
}

// Only the limiters made: a mode without a robot has none, and so no
// parameters to bind.
void KvModeLimiters::addToConfig(KvConfig* config, const char* section) {
  // Both lateral limiters take the "Lateral" prefix.
  const std::pair<KvActionDeceleratingLimiter*, const char*> limiters[] = {
      {myForward.get(), "Forward"},
      {myBackward.get(), "Backward"},
      {myLateralLeft.get(), "Lateral"},
      {myLateralRight.get(), "Lateral"}};
  for (const auto& limiter : limiters)
    if (limiter.first != nullptr) limiter.first->addToConfig(config, section, limiter.second);
}

bool KvModeLimiters::setUseLocationDependentDevices(KvRobot* robot, bool use, bool internal) {
  // Internal callers already hold the lock, and without a robot there is nothing to lock.
  const bool lock = !internal && robot != nullptr;
  if (lock) robot->lock();
  const bool changed = use != myUseLocationDependentDevices;
  // Stored whether or not it changed; only a change reaches the limiters, and limiters not made
  // are skipped.
  myUseLocationDependentDevices = use;
  for (auto* limiter :
       {myForward.get(), myBackward.get(), myLateralLeft.get(), myLateralRight.get()})
    if (changed && limiter != nullptr) limiter->setUseLocationDependentDevices(use);
  if (lock) robot->unlock();
  return changed;
}
