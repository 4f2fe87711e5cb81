/*
 * Ray-casts the fake sonar readings. A robot's odometry pose is carried into the world by
 * odometryToTrue, each transducer's mount is placed on that true pose, and rays fanned across its
 * cone are intersected with the world's lines; the nearest hit becomes the reading. Helpers build
 * the standard sixteen-transducer ring and the parameter-file text that gives the robot those
 * transducers.
 */
#include "FakeSonarWorld.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "Lumo/KvMath.h"
#include "Lumo/KvTransform.h"

namespace kvtest {

namespace {

// Rays this far apart cover a transducer's cone.
const double kConeStepDegrees = 1;

}  // namespace

KvPose trueRobotPose(const FakeSonarWorld& world, const KvPose& odometryPose) {
  // Treats odometryToTrue as a rigid transform and applies it to the odometry pose.
  return KvTransform(world.odometryToTrue).doTransform(odometryPose);
}

KvPose odometryToTrueFor(const KvPose& odometryPose, const KvPose& truePose) {
  // The heading difference first turns the odometry pose about the origin, and the offset is what
  // then moves the turned position onto the true one: odometry (1000, 0, 0) and truth (0, 1000,
  // 90) give th 90 and a turned point (0, 1000), so the result is (0, 0, 90).
  const double th = KvMath::subAngle(truePose.getTh(), odometryPose.getTh());
  const KvPose turned = KvTransform(KvPose(0, 0, th)).doTransform(odometryPose);
  return KvPose(truePose.getX() - turned.getX(), truePose.getY() - turned.getY(), th);
}

// Solves origin + t * direction = p1 + u * (p2 - p1) with t >= 0 and u in
// [0, 1]; independent of the library's own intersection code, which the
// localization under test uses.
double castRay(const std::vector<KvLineSegment>& lines, double x, double y, double th,
               double maxRange) {
  const double dx = std::cos(KvMath::degToRad(th));
  const double dy = std::sin(KvMath::degToRad(th));
  double nearest = maxRange;
  for (const KvLineSegment& line : lines) {
    const double ex = line.getX2() - line.getX1();
    const double ey = line.getY2() - line.getY1();
    // This is the cross product of the ray direction and the segment; near zero they are parallel
    // and never meet at one point.
    const double denominator = dx * ey - dy * ex;
    if (std::fabs(denominator) < 1e-12) continue;  // parallel
    const double wx = line.getX1() - x;
    const double wy = line.getY1() - y;
    // By Cramer's rule, t is the distance along the unit-length ray and u the fraction along the
    // segment.
    const double t = (wx * ey - wy * ex) / denominator;
    const double u = (wx * dy - wy * dx) / denominator;
    // Requiring t < nearest also drops hits at or beyond maxRange, which then stands as the
    // result.
    if (t >= 0 && u >= 0 && u <= 1 && t < nearest) nearest = t;
  }
  return nearest;
}

std::map<int, int> castSonarRanges(const FakeSonarWorld& world, const KvPose& truePose,
                                   std::mt19937* noise) {
  const KvTransform toWorld(truePose);
  // Rays go every kConeStepDegrees from -steps to +steps: a 12 degree half angle casts 25 rays,
  // and 0 casts the axis alone.
  const int steps = static_cast<int>(std::floor(world.coneHalfAngle / kConeStepDegrees));
  std::map<int, int> ranges;
  for (const auto& mount : world.mounts) {
    // The mount carried onto the true pose gives the transducer's origin; the ray axis is the
    // robot's heading plus the mount's.
    const KvPose origin = toWorld.doTransform(mount.second);
    const double axis = truePose.getTh() + mount.second.getTh();
    double range = world.noEchoRange;
    for (int step = -steps; step <= steps; ++step)
      range = std::min(range, castRay(world.lines, origin.getX(), origin.getY(),
                                      axis + step * kConeStepDegrees, world.noEchoRange));
    // Noise is added only to real echoes, so a no-echo reading stays exactly noEchoRange, and the
    // result is clamped at 0. Each call draws one value per echoing transducer, so the drawn
    // sequence depends on the order of calls.
    if (range < world.noEchoRange && world.noiseStd > 0 && noise != nullptr)
      range = std::max(0.0, range + std::normal_distribution<double>(0, world.noiseStd)(*noise));
    // Every mount is reported, whether or not it echoes.
    ranges[mount.first] = static_cast<int>(std::lround(range));
  }
  return ranges;
}

std::map<int, KvPose> sonarRing16() {
  std::map<int, KvPose> mounts;
  for (int n = 0; n < 16; ++n) {
    // Whole numbers, as a parameter file holds them.
    const double th = std::round(KvMath::fixAngle(n * 22.5));
    mounts[n] = KvPose(std::round(200 * KvMath::cos(th)), std::round(200 * KvMath::sin(th)), th);
  }
  return mounts;
}

std::string sonarParamText(const std::map<int, KvPose>& mounts) {
  std::ostringstream text;
  // The count line is the map's size, so it matches the SonarUnit lines that follow, one per
  // transducer in number order, with x, y and heading rounded.
  text << "Section Sonar parameters\nSonarNum " << mounts.size() << "\n";
  for (const auto& mount : mounts)
    text << "SonarUnit " << mount.first << " " << std::lround(mount.second.getX()) << " "
         << std::lround(mount.second.getY()) << " " << std::lround(mount.second.getTh()) << "\n";
  return text.str();
}

}  // namespace kvtest
