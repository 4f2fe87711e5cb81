#include "FakeSonarWorld.h"

#include <cmath>
#include <sstream>

#include "Lumo/KvMath.h"
#include "Lumo/KvTransform.h"

namespace kvtest {

KvPose trueRobotPose(const FakeSonarWorld& world, const KvPose& odometryPose) {
  return KvTransform(world.odometryToTrue).doTransform(odometryPose);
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
    const double denominator = dx * ey - dy * ex;
    if (std::fabs(denominator) < 1e-12) continue;  // parallel
    const double wx = line.getX1() - x;
    const double wy = line.getY1() - y;
    const double t = (wx * ey - wy * ex) / denominator;
    const double u = (wx * dy - wy * dx) / denominator;
    if (t >= 0 && u >= 0 && u <= 1 && t < nearest) nearest = t;
  }
  return nearest;
}

std::map<int, int> castSonarRanges(const FakeSonarWorld& world, const KvPose& truePose) {
  const KvTransform toWorld(truePose);
  std::map<int, int> ranges;
  for (const auto& mount : world.mounts) {
    const KvPose origin = toWorld.doTransform(mount.second);
    const double range = castRay(world.lines, origin.getX(), origin.getY(),
                                 truePose.getTh() + mount.second.getTh(), world.noEchoRange);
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
  text << "Section Sonar parameters\nSonarNum " << mounts.size() << "\n";
  for (const auto& mount : mounts)
    text << "SonarUnit " << mount.first << " " << std::lround(mount.second.getX()) << " "
         << std::lround(mount.second.getY()) << " " << std::lround(mount.second.getTh()) << "\n";
  return text.str();
}

}  // namespace kvtest
