/*
 * Caps reverse speed by how close obstacles are behind the robot. It takes the nearest range
 * reading in a box behind the robot, less the robot's radius. It then sets a maximum negative
 * velocity that is zero inside the stop distance, full reverse speed beyond the slow distance, and
 * linear between the two.
 */
#include "Lumo/KvActionLimiterBackwards.h"

#include <algorithm>
#include <cmath>

#include "Lumo/KvArg.h"
#include "Lumo/KvRobot.h"

KvActionLimiterBackwards::KvActionLimiterBackwards(const char* name, double stopDistance,
                                                   double slowDistance, double maxBackwardSpeed,
                                                   double widthRatio)
    : KvAction(name, "Slows the robot down so as not to hit anything in front of it."),
      myStopDistance(stopDistance),
      mySlowDistance(slowDistance),
      myMaxBackwardSpeed(maxBackwardSpeed),
      myWidthRatio(widthRatio) {
  setNextArgument(KvArg("stop distance", &myStopDistance, "Distance at which to stop. (mm)"));
  setNextArgument(KvArg("slow distance", &mySlowDistance, "Distance at which to slow down. (mm)"));
  setNextArgument(
      KvArg("maximum backwards speed", &myMaxBackwardSpeed,
            "Maximum backwards speed, scales from this to 0 at stopDistance (-mm/sec)"));
  setNextArgument(KvArg("width ratio", &myWidthRatio,
                        "The ratio of robot width to how wide an area to check (ratio)"));
}

KvActionDesired* KvActionLimiterBackwards::fire(KvActionDesired) {
  // With the usual negative distances this is the stop distance, the nearer one.
  const double reach = std::max(myStopDistance, mySlowDistance);
  myDesired.reset();
  const double length = myRobot->getRobotLength();
  const double halfWidth = myRobot->getRobotWidth() / 2 * myWidthRatio;
  // The box runs from the rear edge at -length/2 back to reach - length. For example, a 500 mm
  // robot with a reach of -250 checks from -250 to -750 mm.
  const double dist = myRobot->checkRangeDevicesCurrentBox(-length / 2, -halfWidth, reach - length,
                                                           halfWidth, nullptr, nullptr, true) -
                      myRobot->getRobotRadius();
  // The sign of the configured speed does not matter; the limit is always zero or negative.
  const double fullSpeed = -std::fabs(myMaxBackwardSpeed);
  double limit = 0;
  // With stop -250, slow -600 and speed 250: dist 100 gives 0, dist 700 gives -250, and dist 425
  // gives -250 * (-425 + 250) / (-600 + 250) = -125.
  if (dist < -myStopDistance)
    limit = 0;
  else if (dist > -mySlowDistance)
    limit = fullSpeed;
  else
    limit = fullSpeed * (-dist - myStopDistance) / (mySlowDistance - myStopDistance);
  myDesired.setMaxTransNegVel(limit, KvActionDesired::MAX_STRENGTH, true);
  return &myDesired;
}
