// Questions about the followed path, and the reset of the sensed cells
// around the robot before new readings go in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvRobot.h"
#include "planning/KvCellCount.h"

namespace {

// Sums segment lengths from point from to point to, both included, stopping at the path's end. If
// from is at or past to, the result is 0. For example, from 0 to 2 adds two segments.
double pathLength(const std::vector<KvPose>& path, size_t from, size_t to) {
  double length = 0;
  for (size_t i = from + 1; i <= to && i < path.size(); i++)
    length += path[i].findDistanceTo(path[i - 1]);
  return length;
}

}  // namespace

// Overwrites the sensor grid with myGrid's cells over a square around pose, discarding sensed
// values there, then empties the reading and obstacle lists. The two grid locks are taken in the
// same order as in resetSensorGrid.
bool KvPathPlan::resetSensedCells(double range, KvPose pose) {
  if (myGrid == nullptr || mySenGrid == nullptr || myParams == nullptr) return false;
  {
    std::lock_guard<KvMutex> gridLock(myGridMutex);
    std::lock_guard<KvMutex> senLock(mySenMutex);
    double res = myGrid->getResolution();
    int sizeX = std::min(myGrid->getLengthX(), mySenGrid->getLengthX());
    int sizeY = std::min(myGrid->getLengthY(), mySenGrid->getLengthY());
    // Wide ranges and far poses are clamped before the sums, so nothing
    // overflows: a square that wide covers the grid from anywhere on it.
    const int limit = std::max(sizeX, sizeY) + 1;
    // The half-width is the larger of twice the robot length and range, in cells, plus one, capped
    // at limit. For example, range 3000 at resolution 100 gives 30 cells plus one.
    int half = std::min(
        clampToCells(std::max(2 * myParams->getRobotLength(), range) / res, 0, limit) + 1, limit);
    int cx = std::min(std::max(myGrid->getXIndex(pose.getX()), -2 * limit), 2 * limit);
    int cy = std::min(std::max(myGrid->getYIndex(pose.getY()), -2 * limit), 2 * limit);
    // Upper bounds are exclusive, matching the loops below.
    int x0 = std::max(cx - half, 0), x1 = std::min(cx + half, sizeX);
    int y0 = std::max(cy - half, 0), y1 = std::min(cy + half, sizeY);
    // A square entirely off the grid returns false and leaves every list uncleared.
    if (x0 >= x1 || y0 >= y1) return false;
    for (int x = x0; x < x1; x++)
      memcpy(&mySenGrid->getGrid()[x][y0], &myGrid->getGrid()[x][y0], sizeof(double) * (y1 - y0));
    myUnmappedReadings.clear();
  }
  myObstaclePoints.clear();
  std::lock_guard<KvMutex> lock(myLocalObsMutex);
  myLocalObstacles.clear();
  myCollisionPoints.clear();
  return true;
}

double KvPathPlan::getPathProgress(KvPose pose) {
  std::vector<KvPose> path;
  {
    // The path is copied under the lock so the length sums run without holding it.
    std::lock_guard<KvMutex> lock(myMaPaMutex);
    path = myMainPath;
  }
  if (path.empty()) return 0;
  // A single point, or two points under 1 apart, counts as complete.
  if (path.size() == 1 || (path.size() == 2 && path[0].findDistanceTo(path[1]) < 1)) return 1;
  int k = findClosestPathIndex(pose, path, 0);
  if (k < 0) return 0;
  double whole = pathLength(path, 0, path.size() - 1);
  return whole == 0 ? 1 : pathLength(path, 0, k) / whole;
}

// From a pose with no reachable path point, the whole path's length.
double KvPathPlan::getDistanceAlongPath(KvPose pose) {
  std::vector<KvPose> path = getPath();
  if (path.size() < 2) return 0;
  int k = findClosestPathIndex(pose, path, 0);
  if (k < 0) return pathLength(path, 0, path.size() - 1);
  // The straight distance to the closest point, plus the path's remaining length from that point.
  return pose.findDistanceTo(path[k]) + pathLength(path, k, path.size() - 1);
}

double KvPathPlan::getTimeToGoal(KvPose pose) {
  if (myParams == nullptr || myParams->getMaxSpeed() <= 0) return 0;
  double d = getDistanceAlongPath(pose);
  double v = myParams->getMaxSpeed();
  double accel = myParams->getTransAccel(), decel = myParams->getTransDecel();
  double da = accel > 0 ? v * v / (2 * accel) : 0;
  double dd = decel > 0 ? v * v / (2 * decel) : 0;
  // For example, v 600 with acceleration and deceleration of 600 gives da and dd of 300. For d =
  // 1000 the result is 0.25 + 0.25 + 400 / 600, about 1.17.
  if (d > da + dd) return da / v / 2 + dd / v / 2 + (d - da - dd) / v;
  return d / v / 2;
}

bool KvPathPlan::isPathStraight(double tolerance) {
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    // The lock is held only for this check and is released before the path is read.
    if (myLocalVI == nullptr) return false;
  }
  std::vector<KvPose> path = getPath();
  if (path.empty()) return false;
  if (path.size() == 1) return true;
  KvLineSegment segment(path.front(), path.back());
  for (size_t i = 0; i < path.size(); i++) {
    double distance = segment.getPerpDist(path[i]);
    bool end = i == 0 || i + 1 == path.size();
    // The end points are tested only against tolerance. A negative getPerpDist at any interior
    // point also fails.
    if (distance > tolerance || (!end && distance < 0)) return false;
  }
  return true;
}

double KvPathPlan::getCostAtRobot() {
  if (myRobot == nullptr || myGrid == nullptr) return 0;
  KvPose pose = myRobot->getPose();
  std::lock_guard<KvMutex> lock(myVIMutex);
  if (myVI == nullptr) return 0;
  // The robot's pose is read before myVIMutex is taken. A result of 0 also means no robot, grid or
  // myVI.
  return myVI->getCost(myGrid->getXIndex(pose.getX()), myGrid->getYIndex(pose.getY()));
}

double KvPathPlan::getUtilAtRobot() {
  if (myRobot == nullptr || myGrid == nullptr) return 0;
  KvPose pose = myRobot->getPose();
  std::lock_guard<KvMutex> lock(myVIMutex);
  if (myVI == nullptr) return 0;
  return myVI->getUtil(myGrid->getXIndex(pose.getX()), myGrid->getYIndex(pose.getY()));
}

std::list<KvPose> KvPathPlan::getPathFrom(KvPose from, bool local) {
  std::vector<KvPose> path;
  {
    std::lock_guard<KvMutex> lock(myMaPaMutex);
    path = local ? myLocalPath : myPath;
  }
  std::list<KvPose> result;
  int k = path.empty() ? -1 : findClosestPathIndex(from, path, 0);
  // Returns the points from the closest one to the end, or an empty list when there is no path or
  // no closest point.
  if (k >= 0) result.assign(path.begin() + k, path.end());
  return result;
}
