/*
 * Builds the ratio-drive behavior: a RatioInput action at 50, the three hand-driving inputs that
 * feed it, and decelerating limiters at 40 and 39 for forward and backward travel. Two more
 * limiters, at 38 and 37, cover left and right travel on a robot with lateral velocity. The
 * destructor removes the actions from the robot first and then deletes the inputs, which were
 * never added as actions.
 */
#include "Lumo/KvActionGroupRatioDrive.h"

#include "KvActionGroupParts.h"
#include "Lumo/KvActionDeceleratingLimiter.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvRobot.h"

KvActionGroupRatioDrive::KvActionGroupRatioDrive(KvRobot* robot)
    : KvActionGroup(robot),
      myRatioInput(kvAddRatioInput(this)),
      myDecelLimiterForward(new KvActionDeceleratingLimiter("DeceleratingLimiterForward",
                                                            KvActionDeceleratingLimiter::FORWARDS)),
      myDecelLimiterBackward(new KvActionDeceleratingLimiter(
          "DeceleratingLimiterBackward", KvActionDeceleratingLimiter::BACKWARDS)),
      myDecelLimiterLateral(NULL),
      myDecelLimiterLateralRight(NULL) {
  kvMakeRatioDriveInputs(robot, myRatioInput, &myKeydriveInput, &myJoydriveInput,
                         &myRobotJoydriveInput);
  addAction(myDecelLimiterForward, 40);
  addAction(myDecelLimiterBackward, 39);
  // Without a robot, or on one without lateral velocity, the two lateral limiters stay NULL.
  if (robot == NULL || !robot->hasLatVel()) return;
  myDecelLimiterLateral = new KvActionDeceleratingLimiter(
      "DeceleratingLimiterLateral", KvActionDeceleratingLimiter::LATERAL_LEFT);
  addAction(myDecelLimiterLateral, 38);
  myDecelLimiterLateralRight = new KvActionDeceleratingLimiter(
      "DeceleratingLimiterLateralRight", KvActionDeceleratingLimiter::LATERAL_RIGHT);
  addAction(myDecelLimiterLateralRight, 37);
}

KvActionGroupRatioDrive::~KvActionGroupRatioDrive() {
  removeActions();
  actionsRemoved();
  kvDeleteRatioDriveInputs(myKeydriveInput, myJoydriveInput, myRobotJoydriveInput);
}

// Only the forward and backward limiters are added to the config, under the suffixes Forward and
// Backward; the lateral ones are not added.
void KvActionGroupRatioDrive::addToConfig(KvConfig* config, const char* section) {
  myRatioInput->addToConfig(config, section);
  myDecelLimiterForward->addToConfig(config, section, "Forward");
  myDecelLimiterBackward->addToConfig(config, section, "Backward");
}
