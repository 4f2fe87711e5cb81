#pragma once

#include <vector>

#include "Lumo/KvFunctor.h"

class KvActionRatioInput;
class KvRobot;
struct KvKeyBinding;

// Feeds a ratio-input action from the keyboard through the process-wide key
// handler: up and down step the translation ratio for good, left and right
// turn at full rate for one cycle, z and x step the lateral ratio (robots
// with lateral motion only), space stops. The keys are bound at the first
// fire of the action, released when it is deactivated and bound again at
// the next fire.
//
// Everything runs in the robot cycle thread (the key functors from the key
// handler's task); other threads hold the robot's lock.
class KvRatioInputKeydrive {
 public:
  // priority: of the fire callback on input; velIncrement: percent per key press.
  KvRatioInputKeydrive(KvRobot* robot, KvActionRatioInput* input, int priority,
                       double velIncrement);
  virtual ~KvRatioInputKeydrive();
  KvRatioInputKeydrive(const KvRatioInputKeydrive&) = delete;
  KvRatioInputKeydrive& operator=(const KvRatioInputKeydrive&) = delete;

  void up();
  void down();
  void left();
  void right();
  void z();
  void x();
  void space();

  void activate();
  void deactivate();
  void fireCallback();
  void takeKeys();
  void giveUpKeys();

 protected:
  bool hasLateral() const;
  // Lateral keys only when the robot has lateral motion; when binding,
  // both cases of z and x.
  std::vector<KvKeyBinding> keyBindings(bool bothCases);
  static double stepped(double ratio, double step);

  KvFunctorC<KvRatioInputKeydrive> myUpCB;
  KvFunctorC<KvRatioInputKeydrive> myDownCB;
  KvFunctorC<KvRatioInputKeydrive> myLeftCB;
  KvFunctorC<KvRatioInputKeydrive> myRightCB;
  KvFunctorC<KvRatioInputKeydrive> myZCB;
  KvFunctorC<KvRatioInputKeydrive> myXCB;
  KvFunctorC<KvRatioInputKeydrive> mySpaceCB;
  double myTransRatio;  // percent
  double myRotRatio;    // percent; cleared after every fire
  double myThrottle;    // percent
  double myLatRatio;    // percent
  KvRobot* myRobot;
  bool myHaveKeys;
  double myTransIncrement;  // percent per key press
  double myLatIncrement;    // percent per key press
  KvActionRatioInput* myInput;
  KvFunctorC<KvRatioInputKeydrive> myFireCB;
  KvFunctorC<KvRatioInputKeydrive> myActivateCB;
  KvFunctorC<KvRatioInputKeydrive> myDeactivateCB;
};
