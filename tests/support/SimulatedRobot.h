#pragma once

#include <string>
#include <vector>

#include "Lumo/KvPose.h"

namespace kvtest {

class FakeRobotController;

// Where the simulated robot stands and how its sonar reads.
struct SimulatedRobotOptions {
  bool placed = false;    // true: the robot stands at truePose
  KvPose truePose;        // otherwise at the map's home, or its origin without one
  double sonarNoise = 0;  // mm, Gaussian, on every echo
  unsigned seed = 1;      // seeds the noise and the first status packet's phase
  // A robot that turns at up to 200 deg/s, accelerating and slowing at
  // 300 deg/s^2 (otherwise the model's 100 deg/s and 100 deg/s^2).
  bool fastTurning = false;
};

// The navServer options that let it turn a fast-turning robot that fast.
std::vector<std::string> fastTurningNavServerOptions();

// Sets the fake controller up as a simulated robot standing in a map: it
// reports itself a simulator (serial number "SIM"), moves as it is
// commanded, and the sonar ring of the robot model it reports (its built-in
// parameters, as the robot reads them) sees the map's line segments across
// each transducer's cone. Its odometry starts at 0 0 0 wherever it truly
// stands, and its first status packet comes at a random phase after the
// open, as a real controller's do. Call before the fake starts. False, with
// the reason on standard error, when the map cannot be read.
bool simulateRobotInMap(FakeRobotController* robot, const std::string& mapFile,
                        const SimulatedRobotOptions& options = SimulatedRobotOptions());

}  // namespace kvtest
