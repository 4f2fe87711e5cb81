/*
 * Steers away from anything that a range reading between -70 and 70 degrees puts closer than the
 * obstacle distance, or from a triggered table-sensing IR when that is enabled. While avoiding,
 * fire keeps the turn direction in myTurning and slows the robot in proportion to the distance;
 * once clear it sends a single stop-turning command. myQuadrants records the headings visited
 * during one avoidance, and a full sweep halves the turn amount so that the robot does not circle.
 * myTurnAmountParam is the configured amount and myTurnAmount its working copy.
 */
#include "Lumo/KvActionAvoidFront.h"

#include "Lumo/KvRobot.h"

KvActionAvoidFront::KvActionAvoidFront(const char* name, double obstacleDistance,
                                       double avoidVelocity, double turnAmount,
                                       bool useTableIRIfAvail)
    : KvAction(name, "Slows down and avoids obstacles in front of the robot."),
      myTurnAmount(turnAmount),
      myObsDist(obstacleDistance),
      myAvoidVel(avoidVelocity),
      myTurnAmountParam(turnAmount),
      myUseTableIRIfAvail(useTableIRIfAvail),
      myTurning(0),
      myQuadrants(8) {
  // Arguments are bound by address, so editing them changes the fields fire reads; the turn
  // argument edits myTurnAmountParam, which chooseTurn copies into myTurnAmount.
  setNextArgument(KvArg("obstacle distance", &myObsDist, "Distance at which to turn. (mm)"));
  setNextArgument(KvArg("avoid speed", &myAvoidVel,
                        "Speed at which to go while avoiding an obstacle. (mm/sec)"));
  setNextArgument(
      KvArg("turn ammount", &myTurnAmountParam,
            "Degrees to turn relative to current heading while avoiding obstacle (deg)"));
  setNextArgument(KvArg("use table IR", &myUseTableIRIfAvail,
                        "true to use table sensing IR for avoidance if the robot has them, false "
                        "otherwise"));
}

bool KvActionAvoidFront::tableSensorTriggered() const {
  // IR counts only when it is enabled and the robot has table-sensing IR.
  return myUseTableIRIfAvail && myRobot->hasTableSensingIR() &&
         (myRobot->isLeftTableSensingIRTriggered() || myRobot->isRightTableSensingIRTriggered());
}

void KvActionAvoidFront::chooseTurn(double obstacleAngle) {
  const bool tableIR = myUseTableIRIfAvail && myRobot->hasTableSensingIR();
  // IR sides win over the range angle: left IR gives +1, right IR gives -1; otherwise an obstacle
  // at -20 degrees gives +1.
  if (tableIR && myRobot->isLeftTableSensingIRTriggered())
    myTurning = 1;
  else if (tableIR && myRobot->isRightTableSensingIRTriggered())
    myTurning = -1;
  else
    myTurning = obstacleAngle < 0 ? 1 : -1;  // away from the obstacle's side
  // Each new avoidance starts again from the full turn amount and an empty quadrant record.
  myTurnAmount = myTurnAmountParam;
  myQuadrants.clear();
}

KvActionDesired* KvActionAvoidFront::fire(KvActionDesired currentDesired) {
  // A stronger action steers; the direction is chosen afresh later.
  if (currentDesired.getDeltaHeadingStrength() >= 1) myTurning = 0;
  myDesired.reset();
  if (myRobot == NULL) return NULL;
  double angle = 0;
  // The robot radius is subtracted so that dist is measured from the robot's edge; angle receives
  // the bearing of the reading.
  const double dist = myRobot->checkRangeDevicesCurrentPolar(-70, 70, &angle, NULL, true) -
                      myRobot->getRobotRadius();
  const bool tableIR = tableSensorTriggered();
  if (dist > myObsDist && !tableIR) {
    const bool wasTurning = myTurning != 0;
    myTurning = 0;
    // Only the first clear cycle after a turn sends a zero heading change at full strength to stop
    // turning; later clear cycles return NULL.
    if (!wasTurning) return NULL;
    myDesired.setDeltaHeading(0, KvActionDesired::MAX_STRENGTH);
    return &myDesired;
  }
  if (myTurning == 0) chooseTurn(angle);
  myQuadrants.update(myRobot->getTh());
  // A full sweep of headings means the robot is circling, so the turn halves, e.g. 15 to 7.5 to
  // 3.75 degrees.
  if (myQuadrants.didAll()) {
    myQuadrants.clear();
    myTurnAmount /= 2;
    // Once halving reaches zero, the configured amount is restored.
    if (myTurnAmount == 0) myTurnAmount = myTurnAmountParam;
  }
  myDesired.setDeltaHeading(myTurning * myTurnAmount, KvActionDesired::MAX_STRENGTH);
  // Speed scales with distance: obstacle distance 450, avoid speed 200, dist 300 gives about 133
  // mm/s; dist at or below 225, or a triggered IR, gives 0.
  const bool slowDown = dist > myObsDist / 2 && !tableIR;
  myDesired.setVel(slowDown ? dist * myAvoidVel / myObsDist : 0, KvActionDesired::MAX_STRENGTH);
  return &myDesired;
}
