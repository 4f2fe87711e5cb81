/*
 * Caps forward translational speed from what the range devices report in a box ahead of the robot.
 * Inside the stop distance the cap is zero, between stop and slow distance it ramps linearly up to
 * the slow speed, and beyond the slow distance the action asks for nothing. The constructor
 * exposes the four parameters as arguments bound to the fields by pointer, so any later argument
 * change alters what fire reads.
 */
#include "Lumo/KvActionLimiterForwards.h"

#include <algorithm>

#include "Lumo/KvArg.h"
#include "Lumo/KvRobot.h"

KvActionLimiterForwards::KvActionLimiterForwards(const char* name, double stopDistance,
                                                 double slowDistance, double slowSpeed,
                                                 double widthRatio)
    : KvAction(name, "Slows the robot down so as not to hit anything in front of it.") {
  setParameters(stopDistance, slowDistance, slowSpeed, widthRatio);
  setNextArgument(KvArg("stop distance", &myStopDistance, "Distance at which to stop. (mm)"));
  setNextArgument(KvArg("slow distance", &mySlowDistance, "Distance at which to slow down. (mm)"));
  setNextArgument(KvArg("slow speed", &mySlowSpeed,
                        "Speed at which to slow to at the slow distance, (mm/sec)"));
  setNextArgument(
      KvArg("width ratio", &myWidthRatio,
            "Ratio of the width of the box to look at to the robot radius (multiplier)"));
}

void KvActionLimiterForwards::setParameters(double stopDistance, double slowDistance,
                                            double slowSpeed, double widthRatio) {
  myStopDistance = stopDistance;
  mySlowDistance = slowDistance;
  mySlowSpeed = slowSpeed;
  myWidthRatio = widthRatio;
}

KvActionDesired* KvActionLimiterForwards::fire(KvActionDesired) {
  myDesired.reset();
  // The box is widened by myWidthRatio; a ratio of 1 makes it exactly the robot's width.
  const double halfLength = myRobot->getRobotLength() / 2;
  const double halfWidth = myRobot->getRobotWidth() / 2 * myWidthRatio;
  const double reach = std::max(myStopDistance, mySlowDistance);
  // The box runs from the robot's centre to reach past its front edge, so subtracting halfLength
  // turns the reading into clearance measured from the front.
  const double dist = myRobot->checkRangeDevicesCurrentBox(0, -halfWidth, halfLength + reach,
                                                           halfWidth, nullptr, nullptr, true) -
                      halfLength;
  double limit = 0;
  if (dist < myStopDistance)
    limit = 0;
  else if (dist > mySlowDistance)
    return nullptr;
  else
    limit = mySlowSpeed * (dist - myStopDistance) / (mySlowDistance - myStopDistance);
  myDesired.setMaxTransVel(limit, KvActionDesired::MAX_STRENGTH, true);
  return &myDesired;
}
