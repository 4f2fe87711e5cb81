/*
 * Feeds a ratio-input action from the joystick connected to the robot. It reads the stick through
 * the process-wide KvRobotJoyHandler, which is created here when none exists. On each fire, unless
 * the deadman button is required and not held, it scales the stick values to percent. Without the
 * deadman requirement, an axis inside the dead zone counts as zero. A fully centred stick sets
 * zero ratios once, and again only after the stick has left the dead zone.
 */
#include "Lumo/KvRatioInputRobotJoydrive.h"

#include <cmath>

#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobotJoyHandler.h"
#include "Lumo/LumoCore.h"

namespace {

const double kFullRatio = 100;  // percent
const double kDeadZone = 33;    // percent; deflections up to this count as none

// The process-wide robot joystick handler, made for robot when there is none.
KvRobotJoyHandler* ensureRobotJoyHandler(KvRobot* robot) {
  KvRobotJoyHandler* handler = Lumo::getRobotJoyHandler();
  if (handler != NULL) return handler;
  if (robot == NULL) {
    KvLog::log(KvLog::Terse,
               "KvRatioInputRobotJoydrive: No robot and no robot joystick handler, the robot's "
               "joystick will not drive.");
    return NULL;
  }
  // The new handler is handed to Lumo and is not deleted by this file.
  handler = new KvRobotJoyHandler(robot);
  Lumo::setRobotJoyHandler(handler);
  return handler;
}

}  // namespace

KvRatioInputRobotJoydrive::KvRatioInputRobotJoydrive(KvRobot* robot, KvActionRatioInput* input,
                                                     int priority, bool requireDeadmanPushed)
    : myRobot(robot),
      myInput(input),
      myRequireDeadmanPushed(requireDeadmanPushed),
      myDeadZoneLast(false),
      myRobotJoyHandler(ensureRobotJoyHandler(robot)),
      myFireCB(this, &KvRatioInputRobotJoydrive::fireCallback) {
  myFireCB.setName("RobotJoydrive");
  myInput->addFireCallback(priority, &myFireCB);
}

KvRatioInputRobotJoydrive::~KvRatioInputRobotJoydrive() {
  myInput->remFireCallback(&myFireCB);
}

void KvRatioInputRobotJoydrive::fireCallback() {
  // Without a handler, this object never touches the action.
  if (myRobotJoyHandler == NULL) return;
  // While the deadman is released, nothing is set. Clearing myDeadZoneLast makes the next centred
  // reading send zeros again.
  if (myRequireDeadmanPushed && !myRobotJoyHandler->getButton1()) {
    myDeadZoneLast = false;
    return;
  }
  double x, y, throttle;
  myRobotJoyHandler->getValues(&x, &y, &throttle);
  x *= kFullRatio;
  y *= kFullRatio;
  throttle *= kFullRatio;
  // Example without the deadman: y 0.2 becomes 20, which is not above 33, so translation is
  // ignored. With the deadman required, both axes always count.
  const bool transCounts = myRequireDeadmanPushed || std::fabs(y) > kDeadZone;
  const bool rotCounts = myRequireDeadmanPushed || std::fabs(x) > kDeadZone;
  if (transCounts || rotCounts) {
    myDeadZoneLast = false;
    // Example: y 50 and x 10 without the deadman give trans 50 and rot 0.
    myInput->setRatios(transCounts ? y : 0, rotCounts ? x : 0, throttle, 0);
    return;
  }
  // Zeros go out only on the first centred fire, so a centred stick does not keep overwriting the
  // ratios.
  if (myDeadZoneLast) return;
  myInput->setRatios(0, 0, throttle, 0);
  myDeadZoneLast = true;
}
