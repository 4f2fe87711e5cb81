#pragma once

#include <initializer_list>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "Lumo/KvAction.h"
#include "Lumo/KvActionDesired.h"
#include "Lumo/KvCallbackPasses.h"
#include "Lumo/KvListPos.h"

class KvConfig;
class KvFunctor;

// The behaviour through which every hand-driving input moves the robot.
// Inputs register fire callbacks; each cycle these run lowest priority
// first and set the translation, rotation and lateral ratios (percent of
// full scale, -100..100) and the throttle (0..100), which the action turns
// into velocities. Rotation and lateral speed shrink as the robot drives
// faster; reversing an input asks for harder braking.
//
// Runs in the robot cycle under the robot's lock, and so do the callbacks.
// The callbacks are not owned; inputs add and remove theirs from any thread,
// also while the cycle runs them. A removal that returns true has removed:
// the functor runs on no other thread and is never invoked again, so the
// input may destroy it. It waits while another thread runs that functor
// (never for its own thread: a callback may remove itself or others), so
// the remover must not hold a lock that the callbacks take; the robot's lock
// is fine, since the cycle runs them under it. False, with a log line, when
// it cannot wait because the thread running the functor waits for this one
// (see KvCallbackPasses): the functor stays listed and the caller keeps it
// (it may retry once outside its pass), unless the line says another
// thread's removal took it out. The fire callbacks run in the robot
// cycle; the activate and deactivate callbacks in the thread that activates
// or deactivates, which holds the robot's lock.
// myCallbacksMutex guards the three lists and myFireAdds; no callback is
// invoked while it is held.
class KvActionRatioInput : public KvAction {
 public:
  explicit KvActionRatioInput(const char* name);

  // Needs the robot (the action added to it), to know about lateral motion.
  void addToConfig(KvConfig* config, const char* section);
  // mm/s and deg/s; a value below 1 means one derived from the robot's maxima.
  void setParameters(double fullThrottleForwards, double fullThrottleBackwards,
                     double rotAtFullForwards, double rotAtFullBackwards, double rotAtStopped,
                     double latAtFullForwards = 0, double latAtFullBackwards = 0,
                     double latAtStopped = 0);
  // A ratio that is not a finite number is refused: all ratios go to 0.
  void setRatios(double transRatio, double rotRatio, double throttleRatio, double latRatio = 0);
  void setTransRatio(double transRatio);
  void setRotRatio(double rotRatio);
  void setLatRatio(double latRatio);
  void setThrottleRatio(double throttleRatio);
  // The ratios last given (after clamping).
  double getTransRatio() const { return myTransRatio; }
  double getRotRatio() const { return myRotRatio; }
  double getThrottleRatio() const { return myThrottleRatio; }

  // Equal priorities run in the order added.
  void addFireCallback(int priority, KvFunctor* functor);
  // Takes out the functor's first entry (inputs add theirs once), so true
  // means "never invoked again" only for a functor added once. An entry of
  // it added while the removal waits for a pass is the removed one come
  // back and goes too; entries it had before the removal began stay. False:
  // refused (see the class). True also for a functor that was not listed
  // (logged).
  bool remFireCallback(KvFunctor* functor);
  void addActivateCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  // False: refused (see the class).
  bool remActivateCallback(KvFunctor* functor);
  void addDeactivateCallback(KvFunctor* functor, KvListPos::Pos position = KvListPos::LAST);
  // False: refused (see the class).
  bool remDeactivateCallback(KvFunctor* functor);

  // Both clear the four ratios on a change of state and then run their callbacks.
  void activate() override;
  void deactivate() override;
  // Never NULL.
  KvActionDesired* fire(KvActionDesired currentDesired) override;
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

 protected:
  // A fire callback; added tells entries of one functor apart.
  struct FireEntry {
    KvFunctor* functor;
    unsigned long added;  // this entry was the added-th add
  };

  // The speeds full ratios give in one driving situation.
  struct Limits {
    double trans;  // mm/s
    double rot;    // deg/s
    double lat;    // mm/s
  };

  void clearRatios();
  // False, with the ratios cleared, when one of them is not a finite number.
  bool acceptRatios(std::initializer_list<double> ratios, const char* operation);
  void addCallback(std::list<KvFunctor*>* list, KvFunctor* functor, KvListPos::Pos position,
                   const char* error);
  bool remCallback(std::list<KvFunctor*>* list, KvFunctor* functor);
  // Erases the functor's fire entries added after the first adds ones.
  void eraseFireAddedAfter(KvFunctor* functor, unsigned long adds);
  // The functor of an entry of one of the lists.
  static KvFunctor* functorOf(const std::pair<const int, FireEntry>& entry) {
    return entry.second.functor;
  }
  static KvFunctor* functorOf(KvFunctor* functor) { return functor; }
  // Invokes the list's functors in its order; an exception from one ends
  // the pass and goes on to the caller.
  template <typename List>
  void runPass(const List& list);
  // The parameter, or the fallback when it is below 1.
  static double orDerived(double parameter, double fallback);
  void setMotion(double transVel, double speedRatio, const Limits& atFull, const Limits& stopped);
  void askForBraking();

  std::mutex myCallbacksMutex;
  KvCallbackPasses myPasses;  // the removals from the three lists
  std::multimap<int, FireEntry> myFireCallbacks;
  unsigned long myFireAdds;  // fire entries ever added; numbers them
  std::list<KvFunctor*> myActivateCallbacks;
  std::list<KvFunctor*> myDeactivateCallbacks;
  double myTransDeadZone;          // percent; within plus or minus this there is no translation
  double myRotDeadZone;            // percent; below this magnitude there is no rotation
  double myLatDeadZone;            // percent; below this magnitude there is no lateral motion
  double myFullThrottleForwards;   // mm/s
  double myFullThrottleBackwards;  // mm/s
  double myRotAtFullForwards;      // deg/s
  double myRotAtFullBackwards;     // deg/s
  double myRotAtStopped;           // deg/s
  double myLatAtFullForwards;      // mm/s
  double myLatAtFullBackwards;     // mm/s
  double myLatAtStopped;           // mm/s
  double myTransRatio;
  double myRotRatio;
  double myThrottleRatio;
  double myLatRatio;
  bool myRefusing;  // the last ratios given were refused
  KvActionDesired myDesired;
};
