/*
 * Turns percentage ratios from drive inputs (translation, rotation, lateral and throttle) into
 * velocity requests. Inputs register fire callbacks that run at the start of each fire to set the
 * ratios for that cycle. Activate and deactivate callbacks run around state changes, and every
 * change of state clears the ratios. fire derives the forward, backward and stopped limits from
 * the parameters or from the robot's maxima, then blends the turn and lateral limits by how fast
 * the robot is already moving. All three callback lists share one mutex, and myPasses coordinates
 * removals made while a pass is running.
 */
#include "Lumo/KvActionRatioInput.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

namespace {

// percent: an input past this the other way reverses the motion.
const double kReversingRatio = 50;
// How much harder than the robot's own deceleration a reversal brakes.
const double kReversingBrakeFactor = 3;

// Bounds a ratio to the range low to 100. For example, (150, -100) gives 100 and (-30, 0) gives 0.
double clampRatio(double ratio, double low) {
  return std::min(100.0, std::max(low, ratio));
}

}  // namespace

KvActionRatioInput::KvActionRatioInput(const char* name)
    : KvAction(name, "RatioInputs vel and heading"),
      myPasses("KvActionRatioInput"),
      myFireAdds(0),
      myTransDeadZone(10),
      myRotDeadZone(5),
      myLatDeadZone(10),
      myFullThrottleForwards(0),
      myFullThrottleBackwards(0),
      myRotAtFullForwards(25),
      myRotAtFullBackwards(25),
      myRotAtStopped(50),
      myLatAtFullForwards(0),
      myLatAtFullBackwards(0),
      myLatAtStopped(0),
      myTransRatio(0),
      myRotRatio(0),
      myThrottleRatio(0),
      myLatRatio(0),
      myRefusing(false) {}

void KvActionRatioInput::addToConfig(KvConfig* config, const char* section) {
  const KvPriority::Priority priority = KvPriority::INTERMEDIATE;
  auto add = [&](const char* name, double* member, const char* description) {
    config->addParam(KvConfigArg(name, member, description, 0), section, priority);
  };
  config->addParam(KvConfigArg(KvConfigArg::SEPARATOR), section, priority);
  add("FullThrottleForwards", &myFullThrottleForwards,
      "The maximum forwards speed (0 means robot's TransVelMax) (mm/sec)");
  add("FullThrottleBackwards", &myFullThrottleBackwards,
      "The maximum backwards speed (0 means 1/4 robot's TransVelMax) (mm/sec)");
  add("RotAtFullForwards", &myRotAtFullForwards,
      "The maximum speed we turn at when going full forwards (0 means 1/2 robots RotVelMax) "
      "(deg/sec)");
  add("RotAtFullBackwards", &myRotAtFullBackwards,
      "The maximum speed we turn at when going full backwards (0 means 1/2 robots RotVelMax) "
      "(deg/sec)");
  add("RotAtStopped", &myRotAtStopped,
      "The maximum speed we turn at when stopped (0 means robot's RotVelMax) (deg/sec)");
  // As in addToConfig of the movement parameters, the lateral parameters are only registered when
  // a robot with lateral motion is already attached.
  if (myRobot != nullptr && myRobot->hasLatVel()) {
    add("LatAtFullForwards", &myLatAtFullForwards,
        "The maximum speed we turn at when going full forwards (0 means 1/2 robots LatVelMax) "
        "(mm/sec)");
    add("LatAtFullBackwards", &myLatAtFullBackwards,
        "The maximum speed we turn at when going full backwards (0 means 1/2 robots LatVelMax) "
        "(mm/sec)");
    add("LatAtStopped", &myLatAtStopped,
        "The maximum speed we turn at when stopped (0 means robot's LatVelMax) (mm/sec)");
  }
  config->addParam(KvConfigArg(KvConfigArg::SEPARATOR), section, priority);
}

void KvActionRatioInput::setParameters(double fullThrottleForwards, double fullThrottleBackwards,
                                       double rotAtFullForwards, double rotAtFullBackwards,
                                       double rotAtStopped, double latAtFullForwards,
                                       double latAtFullBackwards, double latAtStopped) {
  myFullThrottleForwards = fullThrottleForwards;
  myFullThrottleBackwards = fullThrottleBackwards;
  myRotAtFullForwards = rotAtFullForwards;
  myRotAtFullBackwards = rotAtFullBackwards;
  myRotAtStopped = rotAtStopped;
  myLatAtFullForwards = latAtFullForwards;
  myLatAtFullBackwards = latAtFullBackwards;
  myLatAtStopped = latAtStopped;
}

void KvActionRatioInput::setRatios(double transRatio, double rotRatio, double throttleRatio,
                                   double latRatio) {
  // The check covers all four values together, so a single non-finite ratio refuses the whole call
  // and clears every ratio.
  if (!acceptRatios({transRatio, rotRatio, throttleRatio, latRatio}, "setRatios")) return;
  myTransRatio = clampRatio(transRatio, -100);
  myRotRatio = clampRatio(rotRatio, -100);
  // Throttle cannot be negative: its range is 0 to 100.
  myThrottleRatio = clampRatio(throttleRatio, 0);
  myLatRatio = clampRatio(latRatio, -100);
}

void KvActionRatioInput::setTransRatio(double transRatio) {
  if (acceptRatios({transRatio}, "setTransRatio")) myTransRatio = clampRatio(transRatio, -100);
}

void KvActionRatioInput::setRotRatio(double rotRatio) {
  if (acceptRatios({rotRatio}, "setRotRatio")) myRotRatio = clampRatio(rotRatio, -100);
}

void KvActionRatioInput::setLatRatio(double latRatio) {
  if (acceptRatios({latRatio}, "setLatRatio")) myLatRatio = clampRatio(latRatio, -100);
}

void KvActionRatioInput::setThrottleRatio(double throttleRatio) {
  if (acceptRatios({throttleRatio}, "setThrottleRatio"))
    myThrottleRatio = clampRatio(throttleRatio, 0);
}

// Clamping would turn NaN into full reverse, and keeping the last ratios
// would drive on unasked: the robot stops instead. Logged once per run of
// refusals, since inputs set their ratios every cycle.
bool KvActionRatioInput::acceptRatios(std::initializer_list<double> ratios, const char* operation) {
  for (double ratio : ratios) {
    if (std::isfinite(ratio)) continue;
    if (!myRefusing)
      KvLog::log(KvLog::Normal,
                 "KvActionRatioInput::%s: ratio %g is not a finite number, refused; the ratios "
                 "are cleared",
                 operation, ratio);
    myRefusing = true;
    clearRatios();
    return false;
  }
  // Any fully finite call ends the run of refusals, so the next bad value is logged again.
  myRefusing = false;
  return true;
}

void KvActionRatioInput::addFireCallback(int priority, KvFunctor* functor) {
  std::lock_guard<std::mutex> hold(myCallbacksMutex);
  // myFireAdds gives every added entry a serial number, and eraseFireAddedAfter relies on it to
  // tell apart entries added after a removal started.
  myFireCallbacks.insert(std::make_pair(priority, FireEntry{functor, ++myFireAdds}));
}

// Only the first entry goes, as inputs add theirs once; the passes' later
// rounds also take the entries added while this removal waited.
bool KvActionRatioInput::remFireCallback(KvFunctor* functor) {
  std::unique_lock<std::mutex> hold(myCallbacksMutex);
  // This snapshot marks which entries already existed when the removal began; any entry numbered
  // higher was added while it waited.
  const unsigned long addsBefore = myFireAdds;
  const auto first =
      std::find_if(myFireCallbacks.begin(), myFireCallbacks.end(),
                   [functor](const auto& entry) { return functorOf(entry) == functor; });
  const bool listed = first != myFireCallbacks.end();
  bool firstRound = true;
  const bool removed = myPasses.remove(&hold, &myFireCallbacks, functor, [&] {
    // first is only erased in the first round, so the iterator taken before the wait is not used
    // again afterwards.
    if (firstRound && listed) myFireCallbacks.erase(first);
    firstRound = false;
    eraseFireAddedAfter(functor, addsBefore);
  });
  // Not finding the functor is only logged; the return value still comes from myPasses.
  if (!listed)
    KvLog::log(KvLog::Normal, "KvActionRatioInput::RemFireCallback: could not remove callback");
  return removed;
}

void KvActionRatioInput::eraseFireAddedAfter(KvFunctor* functor, unsigned long adds) {
  for (auto entry = myFireCallbacks.begin(); entry != myFireCallbacks.end();) {
    // For example, with adds 7, an entry for the functor numbered 9 is erased, while one numbered
    // 5 stays.
    if (entry->second.functor == functor && entry->second.added > adds)
      entry = myFireCallbacks.erase(entry);
    else
      ++entry;
  }
}

void KvActionRatioInput::addActivateCallback(KvFunctor* functor, KvListPos::Pos position) {
  addCallback(&myActivateCallbacks, functor, position,
              "KvActionRatioInput::addActivateCallback: Invalid position.");
}

bool KvActionRatioInput::remActivateCallback(KvFunctor* functor) {
  return remCallback(&myActivateCallbacks, functor);
}

void KvActionRatioInput::addDeactivateCallback(KvFunctor* functor, KvListPos::Pos position) {
  addCallback(&myDeactivateCallbacks, functor, position,
              "KvActionRatioInput::addDeactivateCallback: Invalid position.");
}

bool KvActionRatioInput::remDeactivateCallback(KvFunctor* functor) {
  return remCallback(&myDeactivateCallbacks, functor);
}

void KvActionRatioInput::addCallback(std::list<KvFunctor*>* list, KvFunctor* functor,
                                     KvListPos::Pos position, const char* error) {
  std::unique_lock<std::mutex> hold(myCallbacksMutex);
  if (position == KvListPos::FIRST) {
    list->push_front(functor);
  } else if (position == KvListPos::LAST) {
    list->push_back(functor);
  } else {
    // For an invalid position the lock is released before logging, and nothing is added to the
    // list.
    hold.unlock();
    KvLog::log(KvLog::Terse, "%s", error);
  }
}

bool KvActionRatioInput::remCallback(std::list<KvFunctor*>* list, KvFunctor* functor) {
  std::unique_lock<std::mutex> hold(myCallbacksMutex);
  // Every occurrence of the functor is removed from the list, not only the first one.
  return myPasses.remove(&hold, list, functor, [list, functor] { list->remove(functor); });
}

// Each functor runs only while it is still in the list when its turn comes,
// so one that an earlier functor of this pass removed is skipped.
template <typename List>
void KvActionRatioInput::runPass(const List& list) {
  // The functors are copied under the lock, so the pass walks a fixed order even when callbacks
  // change the list.
  std::vector<KvFunctor*> functors;
  {
    std::lock_guard<std::mutex> hold(myCallbacksMutex);
    for (const auto& entry : list) functors.push_back(functorOf(entry));
  }
  for (KvFunctor* functor : functors) {
    std::unique_lock<std::mutex> hold(myCallbacksMutex);
    if (std::none_of(list.begin(), list.end(),
                     [functor](const auto& entry) { return functorOf(entry) == functor; }))
      continue;
    // Invocation is built while the lock is still held and lives through invoke. The functor
    // itself runs unlocked, so it can add or remove callbacks without deadlocking on
    // myCallbacksMutex.
    KvCallbackPasses::Invocation invoking(&list, functor);
    hold.unlock();
    functor->invoke();
  }
}

void KvActionRatioInput::activate() {
  if (!isActive()) {
    // Clearing before the callbacks run means stale ratios from an earlier activation never carry
    // over, and the callbacks start from zero.
    clearRatios();
    runPass(myActivateCallbacks);
  }
  KvAction::activate();
}

void KvActionRatioInput::deactivate() {
  if (isActive()) {
    clearRatios();
    runPass(myDeactivateCallbacks);
  }
  KvAction::deactivate();
}

void KvActionRatioInput::clearRatios() {
  myTransRatio = 0;
  myRotRatio = 0;
  myThrottleRatio = 0;
  myLatRatio = 0;
}

KvActionDesired* KvActionRatioInput::fire(KvActionDesired) {
  // The fire callbacks run first, so inputs set this cycle's ratios before they are turned into
  // velocities.
  runPass(myFireCallbacks);
  myDesired.reset();

  const double transMax = myRobot->getTransVelMax();
  const double rotMax = myRobot->getRotVelMax();
  const double latMax = myRobot->getLatVelMax();
  // Example: with TransVelMax 1000 and both throttle parameters 0, forwards full is 1000 and
  // backwards full is 1000 / 4 = 250.
  const double fullForwards = orDerived(myFullThrottleForwards, transMax);
  const Limits forwards = {fullForwards, orDerived(myRotAtFullForwards, rotMax / 2),
                           orDerived(myLatAtFullForwards, latMax / 2)};
  const Limits backwards = {orDerived(myFullThrottleBackwards, transMax / 4),
                            orDerived(myRotAtFullBackwards, rotMax / 2),
                            orDerived(myLatAtFullBackwards, latMax / 2)};
  const Limits stopped = {0, orDerived(myRotAtStopped, rotMax), orDerived(myLatAtStopped, latMax)};

  // Both directions measure the speed against the forward full speed; a
  // robot without one counts as standing, never as NaN.
  const double speedRatio = fullForwards == 0 ? 0 : std::fabs(myRobot->getVel() / fullForwards);
  const double throttle = myThrottleRatio / 100;
  // The dead-zone test is strict, so a trans ratio of exactly 10 counts as stopped. Example: ratio
  // 50 and throttle 80 give 1000 * 0.5 * 0.8 = 400 mm/sec.
  if (myTransRatio > myTransDeadZone)
    setMotion(forwards.trans * (myTransRatio / 100) * throttle, speedRatio, forwards, stopped);
  else if (myTransRatio < -myTransDeadZone)
    setMotion((myTransRatio / 100) * backwards.trans * throttle, speedRatio, backwards, stopped);
  else
    setMotion(0, 0, stopped, stopped);
  askForBraking();
  return &myDesired;
}

double KvActionRatioInput::orDerived(double parameter, double fallback) {
  // Anything below 1, including negative values, takes the fallback. For example, 0.5 means
  // derived.
  return parameter < 1 ? fallback : parameter;
}

// With speedRatio 0 the stopped limits hold, with 1 those at full speed.
void KvActionRatioInput::setMotion(double transVel, double speedRatio, const Limits& atFull,
                                   const Limits& stopped) {
  const double full = KvActionDesired::MAX_STRENGTH;
  const double throttle = myThrottleRatio / 100;
  myDesired.setVel(transVel, full);
  double rotVel = 0;
  // The rotation dead zone uses >=, so a ratio of exactly 5 already turns; translation, by
  // contrast, uses a strict test.
  if (std::fabs(myRotRatio) >= myRotDeadZone)
    rotVel =
        (myRotRatio / 100) * (stopped.rot + (atFull.rot - stopped.rot) * speedRatio) * throttle;
  myDesired.setRotVel(rotVel, full);
  // Robots without lateral motion get no lateral request at all.
  if (!myRobot->hasLatVel()) return;
  double latVel = 0;
  if (std::fabs(myLatRatio) >= myLatDeadZone)
    latVel =
        (myLatRatio / 100) * (stopped.lat + speedRatio * (atFull.lat - stopped.lat)) * throttle;
  // The signed lateral velocity is given through setLeftLatVel alone.
  myDesired.setLeftLatVel(latVel, full);
}

// At minimal strength with override, so it only raises what others ask for.
void KvActionRatioInput::askForBraking() {
  const double weak = KvActionDesired::MIN_STRENGTH;
  auto reverses = [](double velocity, double ratio) {
    // Example: at a velocity of 300, a trans ratio of -60 counts as reversing, but -40 does not,
    // because the threshold is 50.
    return (velocity > 0 && ratio < -kReversingRatio) || (velocity < 0 && ratio > kReversingRatio);
  };
  if (reverses(myRobot->getVel(), myTransRatio))
    myDesired.setTransDecel(kReversingBrakeFactor * myRobot->getTransDecel(), weak, true);
  if (reverses(myRobot->getRotVel(), myRotRatio))
    myDesired.setRotDecel(kReversingBrakeFactor * myRobot->getRotDecel(), weak, true);
  if (myRobot->hasLatVel() && reverses(myRobot->getLatVel(), myLatRatio))
    myDesired.setLatDecel(kReversingBrakeFactor * myRobot->getLatDecel(), weak, true);
}
