#pragma once

#include <map>
#include <random>
#include <string>
#include <vector>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvPose.h"

namespace kvtest {

// A world of line segments that the fake controller's sonar ring sees: each
// transducer reads the distance to the nearest line it can echo from across
// its cone (coneHalfAngle either side of its axis, as a real transducer's
// beam spreads), from the robot's true pose, with Gaussian range noise when
// noiseStd is above 0. The true pose is the fake's reported (odometry) pose
// carried into the world by odometryToTrue, so a test can start the robot's
// odometry away from where the robot really stands. Millimetres and degrees.
struct FakeSonarWorld {
  std::vector<KvLineSegment> lines;
  std::map<int, KvPose> mounts;  // transducer number -> its pose on the robot
  KvPose odometryToTrue;
  double noEchoRange = 5000;  // reported when no line lies within it
  double coneHalfAngle = 12;  // 0: the axis only
  double noiseStd = 0;        // mm, on every echo
  unsigned noiseSeed = 1;     // seeds the noise, so runs repeat
};

// Where a robot whose odometry reads odometryPose truly stands.
KvPose trueRobotPose(const FakeSonarWorld& world, const KvPose& odometryPose);

// The odometryToTrue that carries odometryPose onto truePose.
KvPose odometryToTrueFor(const KvPose& odometryPose, const KvPose& truePose);

// Distance (mm) from (x, y) along heading th (degrees) to the nearest line,
// or maxRange when none is nearer.
double castRay(const std::vector<KvLineSegment>& lines, double x, double y, double th,
               double maxRange);

// Each transducer's range, rounded to the millimetre, with the robot at
// truePose: the nearest echo across its cone, plus noise drawn from noise
// when the world has noise and noise is given.
std::map<int, int> castSonarRanges(const FakeSonarWorld& world, const KvPose& truePose,
                                   std::mt19937* noise = nullptr);

// Sixteen transducers on a ring of 200 mm radius, facing outwards about
// every 22.5 degrees (whole millimetres and degrees), number 0 facing ahead.
std::map<int, KvPose> sonarRing16();

// A robot parameter file's text that gives the robot these transducers.
std::string sonarParamText(const std::map<int, KvPose>& mounts);

}  // namespace kvtest
