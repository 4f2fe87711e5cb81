// How well the trajectory of a velocity pair follows the path ahead: ten
// samples over the match length, each paired with the path point at the same
// distance along the path.
#include <cmath>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvMath.h"

namespace {

// Rates one velocity pair by walking its trajectory in ten equal steps and pairing each sample
// with the path point at the same distance along the path. matchPath picks between two walkers by
// turning radius: matchStraightPath for near-straight motion and matchArcPath for arcs. Both
// walkers look up path points through getPathPointAt and pass the same index forward, so each
// lookup resumes where the last one stopped. When draw is set, each step appends a from/to pair to
// myTrajectoryDisplay under myDisplayMutex.
const double DegToRad = 0.017453293;
const double RadToDeg = 57.29577951;
const double StraightRadius = 20000;
// The score of a trajectory that cannot be rated against the path.
const double Unrated = 1e10;

// The angle (radians) from a to b; 0 when either is the zero vector.
double angleBetween(double ax, double ay, double bx, double by) {
  if ((ax == 0 && ay == 0) || (bx == 0 && by == 0)) return 0;
  return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
}

}  // namespace

double KvPathPlan::matchPath(double vel, double rotVel, double x, double y, double th,
                             double matchLength, const std::vector<KvPose>& path,
                             const std::vector<double>& cumulative, bool draw) {
  // rotVel is in degrees, so the division is scaled to radians. For example, vel 500 and rotVel 10
  // give 2865, which is under StraightRadius and goes to the arc walker. rotVel 0 yields 1e10,
  // which always goes to the straight walker.
  double radius = rotVel == 0 ? 1e10 : vel / rotVel * RadToDeg;
  // Tested after the radius is computed, but before either walker can use it.
  if (vel <= 0 || path.size() < 2) return 0;
  if (std::fabs(radius) > StraightRadius)
    return matchStraightPath(vel, rotVel, x, y, th, matchLength, path, cumulative, draw);
  return matchArcPath(vel, rotVel, x, y, th, matchLength, path, cumulative, draw);
}

// Finds the last point whose cumulative distance is at or below distance and the first point above
// it, then interpolates between them. With cumulative {0, 100, 300} and distance 200, lo is 1, hi
// is 2 and f is 0.5. *index is left at lo so the next, larger distance scans on from there. The
// returned heading is always 0.
KvPose KvPathPlan::getPathPointAt(double distance, int* index, const std::vector<KvPose>& path,
                                  const std::vector<double>& cumulative) {
  int count = static_cast<int>(std::min(path.size(), cumulative.size()));
  if (count == 0) return KvPose();
  // A lookup that found no path point starts at the first.
  int start = std::min(std::max(*index, 0), count - 1);
  int lo = start, hi = start;
  for (int k = start; k < count; k++) {
    if (cumulative[k] > distance) {
      hi = k;
      break;
    }
    lo = k;
  }
  *index = lo;
  // Covers the case where no later point exceeds distance at the first step, which makes hi equal
  // lo. It also avoids dividing by zero between duplicate cumulative values.
  if (cumulative[hi] == cumulative[lo]) return path[hi];
  double f = (distance - cumulative[lo]) / (cumulative[hi] - cumulative[lo]);
  return KvPose(path[lo].getX() + (path[hi].getX() - path[lo].getX()) * f,
                path[lo].getY() + (path[hi].getY() - path[lo].getY()) * f, 0);
}

double KvPathPlan::matchStraightPath(double, double, double x, double y, double th,
                                     double matchLength, const std::vector<KvPose>& path,
                                     const std::vector<double>& cumulative, bool draw) {
  if (myParams == nullptr || mySenGrid == nullptr) return Unrated;
  double step = matchLength / 10;
  double c = std::cos(th * DegToRad);
  double s = std::sin(th * DegToRad);
  // Starts the lookups at the path point closest to the robot rather than at the path's start.
  int index = findClosestPathIndex(KvPose(x, y, th), path, 0);
  double prevTx = x, prevTy = y, prevPx = x, prevPy = y;
  double sum = 0;
  // The step > 0 test keeps a zero or negative matchLength from looping forever.
  for (double d = 0; step > 0 && d < matchLength; d += step) {
    double tx = x + d * c, ty = y + d * s;
    KvPose p = getPathPointAt(d, &index, path, cumulative);
    double gap = std::hypot(p.getX() - tx, p.getY() - ty);
    // At d = 0 the trajectory step is the zero vector, so angleBetween returns 0 and the term is
    // simply -gap.
    double angle = angleBetween(p.getX() - prevPx, p.getY() - prevPy, tx - prevTx, ty - prevTy);
    // A sample scores higher when it is closer to its path point and when its step runs in the
    // same direction as the path's step.
    sum += std::cos(angle) * (d - gap);
    if (draw) {
      std::lock_guard<KvMutex> lock(myDisplayMutex);
      myTrajectoryDisplay.push_back(KvPose(prevTx, prevTy));
      myTrajectoryDisplay.push_back(KvPose(tx, ty));
    }
    prevTx = tx;
    prevTy = ty;
    prevPx = p.getX();
    prevPy = p.getY();
  }
  return sum;
}

double KvPathPlan::matchArcPath(double vel, double rotVel, double x, double y, double th,
                                double matchLength, const std::vector<KvPose>& path,
                                const std::vector<double>& cumulative, bool draw) {
  // Unlike matchStraightPath, this returns 0 rather than Unrated when the planner has no params or
  // sensor grid.
  if (myParams == nullptr || mySenGrid == nullptr || rotVel == 0) return 0;
  double t = th * DegToRad;
  double radius = vel / rotVel * RadToDeg;
  // The centre lies radius away at a right angle to the heading: to the left for a positive
  // radius, to the right for a negative one.
  double cx = x - radius * std::sin(t);
  double cy = y + radius * std::cos(t);
  double circumference = 2 * 3.141592653589793 * radius;
  double length = matchLength;
  double step = length / 10;
  double sum = 0;
  if (std::fabs(circumference) < matchLength) {
    // The arc would close on itself: one match length of penalty for each
    // step the circle cannot supply.
    length = std::fabs(circumference);
    step = length / 10;
    // For example, matchLength 1000 and circumference 600 give step 60. Then 400 / 60 rounds to 7,
    // so sum starts at -7000.
    if (step > 0) sum = -KvMath::roundInt((matchLength - length) / step) * matchLength;
  }
  // The angle from the centre to the robot, so the first sample lands exactly on (x, y).
  double phi = t - 1.5707963267948966;
  int index = findClosestPathIndex(KvPose(x, y, th), path, 0);
  double prevTx = x, prevTy = y, prevPx = x, prevPy = y;
  for (double d = 0; step > 0 && d < length; d += step) {
    double tx = cx + radius * std::cos(phi), ty = cy + radius * std::sin(phi);
    KvPose p = getPathPointAt(d, &index, path, cumulative);
    double gap = std::hypot(p.getX() - tx, p.getY() - ty);
    if (d > 0)
      sum +=
          std::cos(angleBetween(p.getX() - prevPx, p.getY() - prevPy, tx - prevTx, ty - prevTy)) *
          (d - gap);
    else
      sum += d - gap;
    if (draw) {
      std::lock_guard<KvMutex> lock(myDisplayMutex);
      myTrajectoryDisplay.push_back(KvPose(prevTx, prevTy));
      myTrajectoryDisplay.push_back(KvPose(tx, ty));
    }
    prevTx = tx;
    prevTy = ty;
    prevPx = p.getX();
    prevPy = p.getY();
    // Advances by step / radius radians, so consecutive samples are one step of arc length apart.
    phi += step / radius;
  }
  return sum;
}
