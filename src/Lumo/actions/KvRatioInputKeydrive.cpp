/*
 * Drives a ratio-input action from the keyboard. Key callbacks change stored ratios: up and down
 * step the translation, z and x step the lateral ratio, left and right set a full turn, and space
 * zeroes all three. Each fire copies the stored ratios into the action and then clears the
 * rotation. The first fire binds the keys to the process key handler. Activation zeroes the
 * motion, and deactivation unbinds the keys. myHaveKeys records whether a bind has been attempted.
 */
#include "Lumo/KvRatioInputKeydrive.h"

#include <algorithm>

#include "KvDriveInputs.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"
#include "Lumo/LumoCore.h"

namespace {

const double kFullRatio = 100;  // percent

}  // namespace

// Translation and lateral steps share velIncrement; myThrottle starts at 100 and nothing here
// changes it.
KvRatioInputKeydrive::KvRatioInputKeydrive(KvRobot* robot, KvActionRatioInput* input, int priority,
                                           double velIncrement)
    : myUpCB(this, &KvRatioInputKeydrive::up),
      myDownCB(this, &KvRatioInputKeydrive::down),
      myLeftCB(this, &KvRatioInputKeydrive::left),
      myRightCB(this, &KvRatioInputKeydrive::right),
      myZCB(this, &KvRatioInputKeydrive::z),
      myXCB(this, &KvRatioInputKeydrive::x),
      mySpaceCB(this, &KvRatioInputKeydrive::space),
      myTransRatio(0),
      myRotRatio(0),
      myThrottle(kFullRatio),
      myLatRatio(0),
      myRobot(robot),
      myHaveKeys(false),
      myTransIncrement(velIncrement),
      myLatIncrement(velIncrement),
      myInput(input),
      myFireCB(this, &KvRatioInputKeydrive::fireCallback),
      myActivateCB(this, &KvRatioInputKeydrive::activate),
      myDeactivateCB(this, &KvRatioInputKeydrive::deactivate) {
  myFireCB.setName("Keydrive");
  myInput->addFireCallback(priority, &myFireCB);
  myInput->addActivateCallback(&myActivateCB, KvListPos::LAST);
  // Activate and deactivate callbacks go last in their lists; the destructor removes all three
  // callbacks.
  myInput->addDeactivateCallback(&myDeactivateCB, KvListPos::LAST);
}

KvRatioInputKeydrive::~KvRatioInputKeydrive() {
  myInput->remFireCallback(&myFireCB);
  myInput->remActivateCallback(&myActivateCB);
  myInput->remDeactivateCallback(&myDeactivateCB);
  // Unbinding here keeps the key handler from calling member callbacks of a destroyed object.
  if (myHaveKeys) giveUpKeys();
}

// Clamps to -100..100: for example, 95 with a step of 10 gives 100, and -100 with a step of -10
// stays -100.
double KvRatioInputKeydrive::stepped(double ratio, double step) {
  return std::max(-kFullRatio, std::min(ratio + step, kFullRatio));
}

void KvRatioInputKeydrive::up() {
  myTransRatio = stepped(myTransRatio, myTransIncrement);
}

void KvRatioInputKeydrive::down() {
  myTransRatio = stepped(myTransRatio, -myTransIncrement);
}

// Left and right set a full turn instead of stepping, and fireCallback clears it after one fire,
// so each press turns for a single cycle.
void KvRatioInputKeydrive::left() {
  myRotRatio = kFullRatio;
}

void KvRatioInputKeydrive::right() {
  myRotRatio = -kFullRatio;
}

void KvRatioInputKeydrive::z() {
  myLatRatio = stepped(myLatRatio, myLatIncrement);
}

void KvRatioInputKeydrive::x() {
  myLatRatio = stepped(myLatRatio, -myLatIncrement);
}

void KvRatioInputKeydrive::space() {
  myTransRatio = 0;
  myRotRatio = 0;
  myLatRatio = 0;
}

void KvRatioInputKeydrive::activate() {
  // Zeroing first means a reactivated action does not resume the old motion.
  space();
  if (myHaveKeys) takeKeys();
}

void KvRatioInputKeydrive::deactivate() {
  if (myHaveKeys) giveUpKeys();
}

void KvRatioInputKeydrive::fireCallback() {
  myInput->setTransRatio(myTransRatio);
  myInput->setRotRatio(myRotRatio);
  myInput->setLatRatio(myLatRatio);
  myInput->setThrottleRatio(myThrottle);
  // One press of left or right turns for one cycle only.
  myRotRatio = 0;
  // Keys are bound lazily on the first fire. takeKeys sets myHaveKeys even when no handler exists,
  // so later fires do not retry.
  if (myHaveKeys) return;
  // This runs before takeKeys, which looks up the handler through Lumo::getKeyHandler.
  kvEnsureKeyHandler(myRobot);
  takeKeys();
}

bool KvRatioInputKeydrive::hasLateral() const {
  // Lateral keys exist only for a robot that reports lateral velocity; a null robot has none.
  return myRobot != NULL && myRobot->hasLatVel();
}

// Starts from the arrow and space bindings. With bothCases, the upper-case letters bind to the
// same functors as the lower-case ones.
std::vector<KvKeyBinding> KvRatioInputKeydrive::keyBindings(bool bothCases) {
  std::vector<KvKeyBinding> bindings =
      kvArrowKeyBindings(&myUpCB, &myDownCB, &myLeftCB, &myRightCB, &mySpaceCB);
  if (!hasLateral()) return bindings;
  bindings.push_back({'z', &myZCB, "z", false});
  if (bothCases) bindings.push_back({'Z', &myZCB, "Z", false});
  bindings.push_back({'x', &myXCB, "x", false});
  if (bothCases) bindings.push_back({'X', &myXCB, "x", false});
  return bindings;
}

void KvRatioInputKeydrive::takeKeys() {
  myHaveKeys = true;
  KvKeyHandler* handler = Lumo::getKeyHandler();
  if (handler == NULL) {
    KvLog::log(KvLog::Terse,
               "KvRatioInputKeydrive::takeKeys: There is no key handler, keydrive will not work.");
    return;
  }
  kvBindKeys(handler, keyBindings(true));
}

void KvRatioInputKeydrive::giveUpKeys() {
  // The flag is cleared before the lookup, so it is false even when no handler is found.
  myHaveKeys = false;
  KvKeyHandler* handler = Lumo::getKeyHandler();
  if (handler == NULL) {
    KvLog::log(KvLog::Terse,
               "KvRatioInputKeydrive::giveUpKeys: There is no key handler, something is probably "
               "horribly wrong .");
    return;
  }
  // Removal goes by functor, which takes both cases of a letter at once.
  kvUnbindKeys(handler, keyBindings(false), "KvRatioInputKeydrive");
}
