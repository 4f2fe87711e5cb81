/*
 * Wandering behavior built from four actions: bumpers at 100, stall recovery at 90, front
 * avoidance at 79 and constant forward velocity at 50. The constructor's distance, speed and turn
 * arguments reach only the last two.
 */
#include "Lumo/KvActionGroupWander.h"

#include "Lumo/KvActionAvoidFront.h"
#include "Lumo/KvActionBumpers.h"
#include "Lumo/KvActionConstantVelocity.h"
#include "Lumo/KvActionStallRecover.h"

KvActionGroupWander::KvActionGroupWander(KvRobot* robot, int forwardVel, int avoidFrontDist,
                                         int avoidVel, int avoidTurnAmt)
    : KvActionGroup(robot) {
  addAction(new KvActionBumpers("bumpers", 100, 3000, 3000, false), 100);
  addAction(new KvActionStallRecover("stall recover", 225, 50, 150, 45), 90);
  addAction(new KvActionAvoidFront("Avoid Front", avoidFrontDist, avoidVel, avoidTurnAmt, true),
            79);
  addAction(new KvActionConstantVelocity("Constant Velocity", forwardVel), 50);
}

KvActionGroupWander::~KvActionGroupWander() {
  removeActions();
  actionsRemoved();
}
