// Free travel of the robot's padded rectangle along a trajectory, on the
// robot-local obstacle set, and the checks for obstacles inside the robot.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"

namespace {

// Degrees per radian. Headings and rotational velocities here are in degrees and are converted
// before each trig call.
const double RadToDeg = 57.29577951;
// Turning radii (mm) beyond this count as straight travel.
const double StraightRadius = 20000;

}  // namespace

// Footprint in robot coordinates with x forward. The back edge is at -halfLength, the front edge
// is pushed out by the front clearance, and the sides sit at ±sideWidth including side clearance.
// Callers check myParams first.
void KvPathPlan::getFootprint(double* halfLength, double* front, double* sideWidth) const {
  *halfLength = myParams->getRobotLength() / 2;
  *front = *halfLength + myParams->getFrontClearance();
  *sideWidth = myParams->getRobotWidth() / 2 + myParams->getSideClearance();
}

// Rebuilds the robot-local obstacle list from myObstaclePoints within a range of at least stopping
// distance + footprint front + one cycle of travel. E.g. vel 1000, decel 500, front 400 and a 100
// ms cycle give 1000 + 400 + 100 = 1500.
void KvPathPlan::updateLocalObstacles(double vel, double, KvPose pose, double range) {
  if (myParams == nullptr) return;
  double halfLength, front, sideWidth;
  getFootprint(&halfLength, &front, &sideWidth);
  // The cycle time is in milliseconds; without a robot, 100 is used.
  double dt = (myRobot != nullptr ? myRobot->getCycleTime() : 100) / 1000.0;
  double decel = myParams->getTransDecel();
  double stop = (decel > 0 ? vel * vel / (2 * decel) : 0) + front + vel * dt;
  range = std::max(range, stop);
  // Without a robot the given pose is where the robot stands.
  KvTransform toLocal = myRobot != nullptr ? myRobot->getToLocalTransform() : KvTransform(pose);
  KvTransform toGlobal = myRobot != nullptr ? myRobot->getToGlobalTransform() : KvTransform(pose);
  std::lock_guard<KvMutex> lock(myLocalObsMutex);
  myLocalObstacles.clear();
  // With a robot, its to-local transform is applied forward. Without one, the pose's own transform
  // is inverted to map world points into the robot frame.
  for (const KvPose& point : myObstaclePoints)
    if (point.findDistanceTo(pose) <= range)
      myLocalObstacles.push_back(myRobot != nullptr ? toLocal.doTransform(point)
                                                    : toLocal.doInvTransform(point));
  // The transform is stored under the same lock as the list, so drawings and collision checks map
  // each local point back with the transform from its own update.
  myLocalToGlobal = toGlobal;
}

// The turning radius is vel/rotVel, scaled by RadToDeg because rotVel is in degrees. Beyond 20000,
// or with no rotation, the straight model is used: vel 500 and rotVel 1 give about 28648, so
// straight.
double KvPathPlan::findClearance(double vel, double rotVel, double x, double y, double th,
                                 double range, bool draw) {
  if (rotVel == 0 || std::fabs(vel / rotVel * RadToDeg) > StraightRadius)
    return findStraightClearance(vel, rotVel, x, y, th, range, draw);
  return findArcClearance(vel, rotVel, x, y, th, range, draw);
}

// Appends to the shared display list rather than replacing it.
void KvPathPlan::drawClearance(const std::vector<KvPose>& points) {
  std::lock_guard<KvMutex> lock(myDisplayMutex);
  myClearanceDisplay.insert(myClearanceDisplay.end(), points.begin(), points.end());
}

// Among local obstacles in the corridor (|y| within sideWidth, x from the back edge up to range,
// and inside the range radius), the smallest x - front is the free distance. It is range when no
// obstacle counts.
double KvPathPlan::findStraightClearance(double, double, double x, double y, double th,
                                         double range, bool draw) {
  if (myParams == nullptr) return 0;
  double halfLength, front, sideWidth;
  getFootprint(&halfLength, &front, &sideWidth);
  double free = range;
  KvPose obstacle, contact;
  {
    std::lock_guard<KvMutex> lock(myLocalObsMutex);
    for (const KvPose& p : myLocalObstacles) {
      double px = p.getX(), py = p.getY();
      bool counts = std::hypot(px, py) < range && px > -halfLength && px <= range &&
                    std::fabs(py) <= sideWidth;
      // An obstacle already inside the front margin gives a negative value, which is clamped to 0
      // on return.
      if (counts && px - front < free) {
        free = px - front;
        obstacle = p;
        contact = KvPose(front, py);
      }
    }
  }
  if (draw && free < range) {
    std::vector<KvPose> points;
    // Nine evenly spaced copies of the contact point along the heading, then the obstacle itself,
    // all in world coordinates.
    double step = free / 9;
    for (double d = 0; step > 0 && d < free; d += step)
      points.push_back(
          KvTransform(KvPose(x + d * std::cos(th / RadToDeg), y + d * std::sin(th / RadToDeg), th))
              .doTransform(contact));
    points.push_back(KvTransform(KvPose(x, y, th)).doTransform(obstacle));
    drawClearance(points);
  }
  return std::max(0.0, free);
}

// The robot turns about the centre (0, radius) in its own frame. For each obstacle P, the circle
// through P about that centre is cut with the four footprint edges. Each crossing Q is a footprint
// point that will sweep into P, and the arc from Q to P is a candidate; the shortest one under
// range is returned.
double KvPathPlan::findArcClearance(double vel, double rotVel, double x, double y, double th,
                                    double range, bool draw) {
  if (myParams == nullptr || rotVel == 0) return 0;
  double halfLength, front, sideWidth;
  getFootprint(&halfLength, &front, &sideWidth);
  double radius = vel / rotVel * RadToDeg;
  double best = range;
  KvPose bestP, bestQ;
  {
    std::lock_guard<KvMutex> lock(myLocalObsMutex);
    for (const KvPose& p : myLocalObstacles) {
      double px = p.getX(), py = p.getY();
      if (px < -halfLength || !(std::hypot(px, py) < range)) continue;
      // rho is P's distance from the turning centre; only footprint points on that circle can meet
      // P.
      double rho = std::hypot(px, py - radius);
      double rho2 = rho * rho;
      // The rectangle's points that pass through P while the robot turns.
      std::vector<KvPose> crossings;
      // Finds the points of one edge at distance rho from the centre. offset is the edge's
      // distance from the centre across it, s is the half chord, and only crossings strictly
      // within the edge's extent are kept.
      auto across = [&](double edge, double offset, bool alongY) {
        double arg = rho2 - offset * offset;
        if (arg < 0) return;
        double s = std::sqrt(arg);
        for (double sign : {1.0, -1.0}) {
          if (alongY) {
            double qy = radius + sign * s;
            if (-sideWidth < qy && qy < sideWidth) crossings.push_back(KvPose(edge, qy));
          } else {
            double qx = sign * s;
            if (-halfLength < qx && qx < front) crossings.push_back(KvPose(qx, edge));
          }
        }
      };
      // Edges in order: front (x = front), left side (y = sideWidth), back (x = -halfLength),
      // right side (y = -sideWidth).
      across(front, front, true);
      across(sideWidth, sideWidth - radius, false);
      across(-halfLength, halfLength, true);
      across(-sideWidth, sideWidth + radius, false);
      for (const KvPose& q : crossings) {
        double qx = q.getX(), qy = q.getY();
        // P must lie ahead of Q in the direction of rotation.
        if (((py - radius) * qx - (qy - radius) * px) * rotVel < 0) continue;
        // The arc length is the radius times the angle between P and Q as seen from the centre.
        // With vel 0 the radius is 0 and the robot spins in place, so the angle is taken about the
        // origin and scaled by rho.
        double d =
            radius != 0
                ? std::fabs(radius * std::acos((px * qx + (py - radius) * (qy - radius)) / rho2))
                : std::fabs(rho * std::acos((px * qx + py * qy) / rho2));
        if (d < best) {
          best = d;
          bestP = p;
          bestQ = q;
        }
      }
    }
  }
  if (draw && best < range) {
    std::vector<KvPose> points;
    KvPose pose(x, y, th);
    // For the drawing the pose is stepped in nine equal pieces of the arc; when spinning in place,
    // the angle between P and Q is split instead.
    double turn = KvMath::subAngle(std::atan2(bestP.getY(), bestP.getX()) * RadToDeg,
                                   std::atan2(bestQ.getY(), bestQ.getX()) * RadToDeg);
    for (int i = 0; i < 9; i++) {
      points.push_back(KvTransform(pose).doTransform(bestQ));
      if (vel != 0)
        pose = KvPose(pose.getX() + std::cos(pose.getTh() / RadToDeg) * best / 9,
                      pose.getY() + std::sin(pose.getTh() / RadToDeg) * best / 9,
                      pose.getTh() + (best / 9) / vel * rotVel);
      else
        pose.setTh(pose.getTh() + (rotVel > 0 ? 1 : -1) * std::fabs(turn) / 9);
    }
    points.push_back(KvTransform(pose).doTransform(bestP));
    drawClearance(points);
  }
  return best;
}

// The padded rectangle is used as a polygon. The first local obstacle inside it is recorded in
// world coordinates and ends the check.
bool KvPathPlan::checkFootprintCollision() {
  if (myParams == nullptr) return false;
  double halfLength, front, sideWidth;
  getFootprint(&halfLength, &front, &sideWidth);
  const std::vector<KvPose> polygon = {KvPose(front, sideWidth), KvPose(-halfLength, sideWidth),
                                       KvPose(-halfLength, -sideWidth), KvPose(front, -sideWidth)};
  std::lock_guard<KvMutex> lock(myLocalObsMutex);
  for (const KvPose& p : myLocalObstacles)
    if (pointInPolygon(polygon, p)) {
      myCollisionPoints.push_back(myLocalToGlobal.doTransform(p));
      return true;
    }
  return false;
}

// Runs only when enabled and a robot exists. The first local obstacle closer to the robot origin
// than its radius is recorded.
bool KvPathPlan::checkObstaclesInsideRadius() {
  if (myParams == nullptr || !myParams->getCheckInsideRadius() || myRobot == nullptr) return false;
  double radius = myRobot->getRobotRadius();
  std::lock_guard<KvMutex> lock(myLocalObsMutex);
  for (const KvPose& p : myLocalObstacles)
    if (std::hypot(p.getX(), p.getY()) < radius) {
      myCollisionPoints.push_back(myLocalToGlobal.doTransform(p));
      return true;
    }
  return false;
}

// Even-odd ray cast toward +x: each edge that straddles the point's y, crossing at or right of the
// point, flips the state. The half-open y test counts a shared vertex once and skips horizontal
// edges, so the division never sees a zero.
bool KvPathPlan::pointInPolygon(const std::vector<KvPose>& polygon, KvPose point) {
  bool inside = false;
  double px = point.getX(), py = point.getY();
  size_t n = polygon.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    double xi = polygon[i].getX(), yi = polygon[i].getY();
    double xj = polygon[j].getX(), yj = polygon[j].getY();
    if ((yi <= py && py < yj) || (yj <= py && py < yi)) {
      double xc = xi + (xj - xi) * (py - yi) / (yj - yi);
      if (xc >= px) inside = !inside;
    }
  }
  return inside;
}

// Copied under myLocalObsMutex, the lock the collision checks use when appending.
std::vector<KvPose> KvPathPlan::getCollisionPoints() {
  std::lock_guard<KvMutex> lock(myLocalObsMutex);
  return myCollisionPoints;
}

std::vector<KvPose> KvPathPlan::getClearanceDisplay() {
  std::lock_guard<KvMutex> lock(myDisplayMutex);
  return myClearanceDisplay;
}
