#pragma once

#include <algorithm>
#include <cmath>

#include "Lumo/KvRobot.h"

namespace kvmode {

// The largest of the robot's translational (mm/s) and rotational (deg/s)
// speeds and, when asked and the robot has it, its lateral speed (mm/s);
// 0 without a robot. The modes judge "at rest" by it.
inline double fastestSpeed(const KvRobot* robot, bool withLateral) {
  if (robot == nullptr) return 0;
  double fastest = std::max(std::fabs(robot->getVel()), std::fabs(robot->getRotVel()));
  if (withLateral && robot->hasLatVel()) fastest = std::max(fastest, std::fabs(robot->getLatVel()));
  return fastest;
}

}  // namespace kvmode
