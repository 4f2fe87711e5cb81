/*
 * Holds the construction helpers that the ready-made groups share: each one creates actions with
 * fixed settings and adds them to the given group, which registers them with its robot. The drive
 * helpers return the action that the group keeps for its own setters.
 */
#include "KvActionGroupParts.h"

#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionJoydrive.h"
#include "Lumo/KvActionKeydrive.h"
#include "Lumo/KvActionLimiterBackwards.h"
#include "Lumo/KvActionLimiterForwards.h"
#include "Lumo/KvActionLimiterTableSensor.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvRatioInputJoydrive.h"
#include "Lumo/KvRatioInputKeydrive.h"
#include "Lumo/KvRatioInputRobotJoydrive.h"

void kvAddLimiters(KvActionGroup* group) {
  group->addAction(new KvActionLimiterTableSensor("TableSensorLimiter"), 100);
  group->addAction(new KvActionLimiterForwards("Speed Limiter Near", 300, 600, 250, 1.0), 90);
  group->addAction(new KvActionLimiterForwards("Speed Limiter Far", 300, 1100, 400, 1.0), 89);
  // Backwards limiter: stop at -250 mm, slow from -600 mm, fastest reverse 250 mm/sec, checking an
  // area 1.5 times the robot's width.
  group->addAction(new KvActionLimiterBackwards("speed limiter", -250, -600, -250, 1.5), 80);
}

KvActionJoydrive* kvAddDriveActions(KvActionGroup* group) {
  // The arguments are 400 mm/sec top speed, a 15 deg turn, stop-if-no-button on, and OS
  // calibration on; the next line turns the stop flag back off.
  KvActionJoydrive* joydrive = new KvActionJoydrive("joydrive", 400, 15, true, true);
  joydrive->setStopIfNoButtonPressed(false);
  group->addAction(joydrive, 70);
  // Keyboard drive caps speed at 400 mm/sec and turn at 24 deg, stepping 25 mm/sec and 8 deg per
  // keypress, so three left presses reach the 24 deg cap.
  group->addAction(new KvActionKeydrive("keydrive", 400, 24, 25, 8), 69);
  return joydrive;
}

KvActionRatioInput* kvAddRatioInput(KvActionGroup* group) {
  KvActionRatioInput* input = new KvActionRatioInput("RatioInput");
  group->addAction(input, 50);
  return input;
}

// Results are written through the three out-pointers; callers pass the addresses of their member
// fields, so the inputs live until that group's destructor.
void kvMakeRatioDriveInputs(KvRobot* robot, KvActionRatioInput* input,
                            KvRatioInputKeydrive** keydrive, KvRatioInputJoydrive** joydrive,
                            KvRatioInputRobotJoydrive** robotJoydrive) {
  *keydrive = new KvRatioInputKeydrive(robot, input, 25, 5);
  *joydrive = new KvRatioInputJoydrive(robot, input, 50, false, true);
  *robotJoydrive = new KvRatioInputRobotJoydrive(robot, input, 75, true);
}

void kvDeleteRatioDriveInputs(KvRatioInputKeydrive* keydrive, KvRatioInputJoydrive* joydrive,
                              KvRatioInputRobotJoydrive* robotJoydrive) {
  delete keydrive;
  delete joydrive;
  delete robotJoydrive;
}
