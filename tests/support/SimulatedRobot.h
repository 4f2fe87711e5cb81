#pragma once

#include <string>

namespace kvtest {

class FakeRobotController;

// Sets the fake controller up as a simulated robot standing at the origin of
// a map: it reports itself a simulator (serial number "SIM"), moves as it is
// commanded, and the sonar ring of the robot model it reports (its built-in
// parameters, as the robot reads them) sees the map's line segments. Call
// before the fake starts. False, with the reason on standard error, when the
// map cannot be read.
bool simulateRobotInMap(FakeRobotController* robot, const std::string& mapFile);

}  // namespace kvtest
