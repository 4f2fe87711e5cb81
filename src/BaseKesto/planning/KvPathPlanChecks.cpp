// Where the robot is on a path, how far ahead it may look, which cells the
// path spans and whether the sensor grid blocks it.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvMath.h"

// Readers of the paths call it without the planning lock, while a plan may
// replace the grid and the value iteration.
bool KvPathPlan::isValidPoint(const KvPose& point) {
  // The grid lock is taken before the value-iteration lock. A point counts as valid only when the
  // main value iteration gives its cell a positive utility.
  std::lock_guard<KvMutex> gridLock(myGridMutex);
  std::lock_guard<KvMutex> viLock(myVIMutex);
  // If the grid or the value iteration is missing, every point is invalid, so the path searches
  // below skip all points and return their not-found results.
  if (myGrid == nullptr || myVI == nullptr) return false;
  return myVI->getUtil(myGrid->getXIndex(point.getX()), myGrid->getYIndex(point.getY())) > 0;
}

// Without a sensor grid every location reads 0, so checkPathBlocked sees nothing blocked whenever
// its threshold is 0 or more.
double KvPathPlan::sensorValue(double x, double y) {
  std::lock_guard<KvMutex> lock(mySenMutex);
  return mySenGrid != nullptr ? mySenGrid->getValue(x, y) : 0;
}

// Scans from start for the valid path point nearest to pose. It returns -1 when no point is valid
// or every valid point is 100000 or more away, and on ties it keeps the earlier index because the
// comparison is strict.
int KvPathPlan::findClosestPathIndex(KvPose pose, const std::vector<KvPose>& path, int start) {
  int best = -1;
  double bestDistance = 100000;
  for (int i = std::max(0, start); i < static_cast<int>(path.size()); i++) {
    if (!isValidPoint(path[i])) continue;
    double distance = path[i].findDistanceTo(pose);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

// Walks forward over valid points and returns the first valid index past start + maxAhead, or the
// last valid one if the path ends sooner. E.g. start 5, maxAhead 3, all valid: it stops at 9. With
// no valid point at or after start it returns start itself, even a negative one.
int KvPathPlan::findLookAheadIndex(int start, int maxAhead, const std::vector<KvPose>& path) {
  int result = start;
  for (int i = std::max(0, start); i < static_cast<int>(path.size()); i++) {
    if (!isValidPoint(path[i])) continue;
    result = i;
    if (i > start + maxAhead) break;
  }
  return result;
}

// Widens the caller's cell box in place, so the four outputs must already hold a box. It adds the
// cells of points from..to-1 after clamping both ends to the path; the point at `to` is left out,
// and from >= to adds nothing.
void KvPathPlan::getPathCellBounds(const std::vector<KvPose>& path, int from, int to, int* minX,
                                   int* minY, int* maxX, int* maxY) {
  if (myGrid == nullptr || path.empty()) return;
  int last = static_cast<int>(path.size()) - 1;
  int begin = std::min(std::max(from, 0), last);
  int end = std::min(std::max(to, 0), last);
  for (int i = begin; i < end; i++) {
    int x = myGrid->getXIndex(path[i].getX());
    int y = myGrid->getYIndex(path[i].getY());
    *minX = std::min(*minX, x);
    *minY = std::min(*minY, y);
    *maxX = std::max(*maxX, x);
    *maxY = std::max(*maxY, y);
  }
}

// Grows the cell box by the cells of readings within maxDist of pose that lie closer than
// clearance to an edge of the box. The edges come from the box as given, so growth from one
// reading never changes the test for the next.
void KvPathPlan::growBoundsByReadings(std::list<KvPose>* readings, KvPose pose, double maxDist,
                                      double clearance, int* minX, int* minY, int* maxX,
                                      int* maxY) {
  if (myGrid == nullptr || readings == nullptr) return;
  const KvPose corners[4] = {
      myGrid->cellToPose(KvPose(*minX, *minY)), myGrid->cellToPose(KvPose(*maxX, *minY)),
      myGrid->cellToPose(KvPose(*maxX, *maxY)), myGrid->cellToPose(KvPose(*minX, *maxY))};
  std::vector<KvLineSegment> edges;
  for (int e = 0; e < 4; e++) edges.push_back(KvLineSegment(corners[e], corners[(e + 1) % 4]));
  int boxMinX = *minX, boxMinY = *minY, boxMaxX = *maxX, boxMaxY = *maxY;
  for (const KvPose& reading : *readings) {
    if (reading.findDistanceTo(pose) > maxDist) continue;
    double nearest = -1;
    for (const KvLineSegment& edge : edges) {
      // Only edges whose perpendicular foot lies on them count.
      double distance = edge.getPerpDist(reading);
      if (distance > 0 && (nearest < 0 || distance < nearest)) nearest = distance;
    }
    // A reading whose perpendicular foot falls on no edge keeps nearest at -1 and is skipped, as
    // is one at clearance or beyond.
    if (nearest < 0 || nearest >= clearance) continue;
    int x = myGrid->getXIndex(reading.getX());
    int y = myGrid->getYIndex(reading.getY());
    boxMinX = std::min(boxMinX, x);
    boxMinY = std::min(boxMinY, y);
    boxMaxX = std::max(boxMaxX, x);
    boxMaxY = std::max(boxMaxY, y);
  }
  *minX = boxMinX;
  *minY = boxMinY;
  *maxX = boxMaxX;
  *maxY = boxMaxY;
}

// The test is strict on all four sides, so a cell on the border is outside. The corners may be
// given in either order.
bool KvPathPlan::isStrictlyInside(int x, int y, int x1, int y1, int x2, int y2) {
  return std::min(x1, x2) < x && x < std::max(x1, x2) && std::min(y1, y2) < y &&
         y < std::max(y1, y2);
}

// Returns the first valid path index at or after start whose cell is on or outside the box border;
// it returns -1 when there is none or no grid.
int KvPathPlan::findPathExitIndex(int x1, int y1, int x2, int y2, int start,
                                  const std::vector<KvPose>& path) {
  if (myGrid == nullptr) return -1;
  for (int i = std::max(0, start); i < static_cast<int>(path.size()); i++) {
    int x = myGrid->getXIndex(path[i].getX());
    int y = myGrid->getYIndex(path[i].getY());
    if (isValidPoint(path[i]) && !isStrictlyInside(x, y, x1, y1, x2, y2)) return i;
  }
  return -1;
}

// Looks for the first point inside the box whose whole 3x3 neighbourhood is Blocked in the local
// value iteration, and returns the index before it, or start if that point is start. It returns
// end when no such point exists or the check can't run.
int KvPathPlan::findLastUnblockedIndex(int x1, int y1, int x2, int y2, int start, int end,
                                       int offsetX, int offsetY, int sizeX, int sizeY,
                                       const std::vector<KvPose>& path) {
  if (myGrid == nullptr || myLocalVI == nullptr || sizeX <= 0 || sizeY <= 0) return end;
  int last = std::min(end, static_cast<int>(path.size()) - 1);
  for (int i = std::max(0, start); i <= last; i++) {
    int x = myGrid->getXIndex(path[i].getX());
    int y = myGrid->getYIndex(path[i].getY());
    if (!isStrictlyInside(x, y, x1, y1, x2, y2)) continue;
    int blocked = 0;
    {
      std::lock_guard<KvMutex> lock(myLocalVIMutex);
      for (int a = -1; a <= 1; a++)
        for (int b = -1; b <= 1; b++) {
          // Grid cells are shifted into the local grid by the offset and clamped to its size, so
          // neighbours past the edge reuse border cells.
          int cx = std::min(std::max(x + a - offsetX, 0), sizeX - 1);
          int cy = std::min(std::max(y + b - offsetY, 0), sizeY - 1);
          if (myLocalVI->getCost(cx, cy) == KvValueIteration::Blocked) blocked++;
        }
    }
    if (blocked == 9) return i == start ? start : i - 1;
  }
  return end;
}

// Scans points from..to against the sensor grid and stops at the first blocked one; blockedIndex
// stays `to` if none is found. distance adds the segment lengths up to that point, starting from
// minus half the robot length rounded to cells: length 600, res 100 gives -300.
bool KvPathPlan::checkPathBlocked(int from, int to, int* blockedIndex, int* lastFreeIndex,
                                  double* distance, const std::vector<KvPose>& path) {
  *blockedIndex = to;
  *lastFreeIndex = from;
  if (myGrid == nullptr || myParams == nullptr) return false;
  double res = myGrid->getResolution();
  double half = myParams->getRobotWidth() / 2;
  // The blocking threshold is capped at 0.3 even when the configured obstacle threshold is higher.
  double threshold = std::min(0.3, myParams->getObsThreshold());
  *distance = -KvMath::roundInt(myParams->getRobotLength() / res / 2) * res;
  // Samples are spread evenly across the full width so both edges are hit: half width 300 and res
  // 100 give 3 steps of 100, so 7 samples from -300 to 300.
  int steps = KvMath::roundInt(half / res);
  double stride = steps > 0 ? half / steps : 0;
  // Samples across the robot's width at (x, y), perpendicular to (dx, dy).
  auto blockedAcross = [&](double x, double y, double dx, double dy) {
    // When the half width rounds to zero cells, only the centre point is checked.
    if (stride <= 0) return sensorValue(x, y) > threshold;
    // (-dy, dx) is the left normal of the unit direction, so t runs across the path.
    for (double t = -half; t <= half + 1e-9; t += stride)
      if (sensorValue(x - t * dy, y + t * dx) > threshold) return true;
    return false;
  };
  bool blocked = false;
  int first = std::max(0, from);
  int last = std::min(to, static_cast<int>(path.size()) - 1);
  for (int i = first; i <= last && !blocked; i++) {
    const KvPose& p = path[i];
    if (sensorValue(p.getX(), p.getY()) > threshold) blocked = true;
    // Each segment adds its length to distance even when its end point is blocked. The width sweep
    // is checked at the point and at the segment midpoint.
    if (i > first) {
      const KvPose& q = path[i - 1];
      double length = p.findDistanceTo(q);
      *distance += length;
      if (!blocked && length > 0) {
        double dx = (p.getX() - q.getX()) / length;
        double dy = (p.getY() - q.getY()) / length;
        blocked = blockedAcross(p.getX(), p.getY(), dx, dy) ||
                  blockedAcross(p.getX() - dx * length / 2, p.getY() - dy * length / 2, dx, dy);
      }
    }
    // The last free index then backs off two points from the blocking one but never before from;
    // with no block it becomes to - 2, or from.
    if (blocked) *blockedIndex = i;
  }
  *lastFreeIndex = std::max(*blockedIndex - 2, from);
  return blocked;
}
