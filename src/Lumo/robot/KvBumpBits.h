#pragma once

#include "Lumo/KvRobot.h"

// The bumper bits of the robot's stall word under mask: the front bumpers in
// its high byte, the rear ones in its low byte; 0 for bumpers the robot does
// not have. The stall word is signed: its high byte is masked before the
// shift, or bit 15 would come down as bit 8 too.
inline int frontBumpBits(const KvRobot& robot, int mask) {
  return robot.hasFrontBumpers() ? ((robot.getStallValue() & 0xFF00) >> 8) & mask : 0;
}

inline int rearBumpBits(const KvRobot& robot, int mask) {
  return robot.hasRearBumpers() ? robot.getStallValue() & mask & 0xFF : 0;
}
