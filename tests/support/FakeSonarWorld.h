#pragma once

#include <map>
#include <string>
#include <vector>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvPose.h"

namespace kvtest {

// A world of line segments that the fake controller's sonar ring sees: each
// transducer reads the distance along its axis to the nearest line, from the
// robot's true pose. The true pose is the fake's reported (odometry) pose
// carried into the world by odometryToTrue, so a test can start the robot's
// odometry away from where the robot really stands. Millimetres and degrees.
struct FakeSonarWorld {
  std::vector<KvLineSegment> lines;
  std::map<int, KvPose> mounts;  // transducer number -> its pose on the robot
  KvPose odometryToTrue;
  double noEchoRange = 5000;  // reported when no line lies within it
};

// Where a robot whose odometry reads odometryPose truly stands.
KvPose trueRobotPose(const FakeSonarWorld& world, const KvPose& odometryPose);

// Distance (mm) from (x, y) along heading th (degrees) to the nearest line,
// or maxRange when none is nearer.
double castRay(const std::vector<KvLineSegment>& lines, double x, double y, double th,
               double maxRange);

// Each transducer's range, rounded to the millimetre, with the robot at
// truePose.
std::map<int, int> castSonarRanges(const FakeSonarWorld& world, const KvPose& truePose);

// Sixteen transducers on a ring of 200 mm radius, facing outwards about
// every 22.5 degrees (whole millimetres and degrees), number 0 facing ahead.
std::map<int, KvPose> sonarRing16();

// A robot parameter file's text that gives the robot these transducers.
std::string sonarParamText(const std::map<int, KvPose>& mounts);

}  // namespace kvtest
