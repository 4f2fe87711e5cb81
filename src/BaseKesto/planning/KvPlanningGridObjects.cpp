// Other robots and reflectors on the planning grid.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KvPlanningGrid.h"
#include "Lumo/KvLine.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMath.h"
#include "planning/KvCellArray.h"
#include "planning/KvCellCount.h"

// Requires myGrid to exist first, then drops any earlier object grid and zero row and allocates a
// myLengthX by myLengthY short array plus one zero row of myLengthY shorts, all zeroed; on any
// allocation failure the new object grid is freed and false is returned.
bool KvPlanningGrid::allocateObjGrid() {
  if (myGrid == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate new obj memory 0");
    return false;
  }
  freeCellArray(myObjGrid);
  delete[] myObjZeroRow;
  // This zero row is what clearOtherRobots copies over each touched row of myObjGrid, so it must
  // be as long as a row (myLengthY).
  myObjZeroRow = new (std::nothrow) short[myLengthY]();
  myObjGrid = allocateCellArray(myLengthX, myLengthY, static_cast<short>(0));
  if (myObjZeroRow == nullptr || myObjGrid == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate new obj memory");
    freeCellArray(myObjGrid);
    return false;
  }
  return true;
}

bool KvPlanningGrid::addOtherRobots(std::list<KvMultiRobotPoseAndRadius>& robots) {
  // The touched range starts empty (min above max), so clearOtherRobots clears nothing if no robot
  // lands on the grid; it is reset even when the call then returns false.
  myObjMinX = myLengthX - 1;
  myObjMaxX = 0;
  if (myObjGrid == nullptr) return false;
  for (const KvMultiRobotPoseAndRadius& robot : robots) {
    // A radius wider than the grid covers no more of it.
    int r = clampToCells(std::ceil(robot.getRadius() / myResolution), -1,
                         std::max(myLengthX, myLengthY));
    int ci, cj;
    // A robot whose centre cell is off the grid is skipped whole, even if its disk would reach
    // onto the grid.
    if (!findCell(robot.getX(), robot.getY(), &ci, &cj)) continue;
    // Marks with 1 every in-grid cell within r cells (Euclidean) of the centre cell; with r = 2
    // that is 13 cells: the centre, four at 1, four diagonals at 1.41 and four at 2, while (1,2)
    // at 2.24 is left out.
    for (int di = -r; di <= r; di++) {
      int i = ci + di;
      if (i < 0 || i >= myLengthX) continue;
      // Every in-grid row i of the square widens the touched range, even when no cell of that row
      // passes the distance test.
      myObjMinX = std::min(myObjMinX, i);
      myObjMaxX = std::max(myObjMaxX, i);
      for (int dj = -r; dj <= r; dj++) {
        int j = cj + dj;
        if (std::hypot(di, dj) <= r && j >= 0 && j < myLengthY) myObjGrid[i][j] = 1;
      }
    }
  }
  return true;
}

bool KvPlanningGrid::clearOtherRobots() {
  if (myObjGrid == nullptr) return false;
  // Only rows myObjMinX..myObjMaxX from the latest addOtherRobots are zeroed, by copying the zero
  // row over each.
  for (int i = myObjMinX; i <= myObjMaxX; i++)
    memcpy(myObjGrid[i], myObjZeroRow, sizeof(short) * myLengthY);
  return true;
}

bool KvPlanningGrid::collectReflectors(KvMapInterface* map) {
  // With no Reflector object in the map, myReflectors keeps whatever it held before and the call
  // still reports success.
  if (map->findMapObject(nullptr, "Reflector", false) == nullptr) return true;
  myReflectors = objectsOfType(map, "Reflector");
  return true;
}

bool KvPlanningGrid::snapToReflector(KvPose from, KvPose* pose, double maxDist, double angle) {
  return snapTo(from, pose, maxDist, angle, false);
}

bool KvPlanningGrid::snapToReflectorCrossing(KvPose from, KvPose* pose, double maxDist,
                                             double angle) {
  return snapTo(from, pose, maxDist, angle, true);
}

// The reflector candidates facing the direction from *pose towards from:
// its middle, or its crossing with the line from-pose.
bool KvPlanningGrid::snapTo(KvPose from, KvPose* pose, double maxDist, double angle,
                            bool toCrossing) {
  if (myReflectors.empty()) return false;
  double span = from.findDistanceTo(*pose);
  if (!(span > 0)) return false;
  // Unit vector pointing from *pose towards from.
  double dx = (from.getX() - pose->getX()) / span;
  double dy = (from.getY() - pose->getY()) / span;
  // A reflector passes only if its normal is within this angle of that direction; snapping to the
  // middle allows twice the angle that snapping to a crossing does.
  double limit = KvMath::cos(toCrossing ? angle : 2 * angle);
  double best = 1e100;
  KvPose bestPoint;
  for (const KvMapObject* reflector : myReflectors) {
    KvPose f = reflector->getFromPose();
    KvPose t = reflector->getToPose();
    double len = f.findDistanceTo(t);
    if (!(len > 0)) continue;
    // The normal is the left-hand perpendicular of the from-to segment, so only reflectors whose
    // left side faces from can pass.
    double nx = -(t.getY() - f.getY()) / len;
    double ny = (t.getX() - f.getX()) / len;
    if (dx * nx + dy * ny < limit) continue;
    // The midpoint gets heading 0; in crossing mode it is replaced by the crossing point, clamped
    // to the reflector's ends, and reflectors the line does not meet are dropped.
    KvPose candidate((f.getX() + t.getX()) / 2, (f.getY() + t.getY()) / 2, 0);
    if (toCrossing && !segmentCrossing(&f, &t, &from, pose, &candidate)) continue;
    double distance = candidate.findDistanceTo(*pose);
    if (distance < best) {
      best = distance;
      bestPoint = candidate;
    }
  }
  // The candidate nearest to *pose wins; if none passed, best stays 1e100, which exceeds any
  // sensible maxDist, so *pose is left unchanged.
  if (best > maxDist) return false;
  *pose = bestPoint;
  return true;
}

// For each reflector, appends two points to what points already holds: its midpoint and a point
// 1000 along its normal; a zero-length reflector gets a zero normal, so its two points coincide.
bool KvPlanningGrid::getReflectorDrawing(std::vector<KvPose>& points) {
  if (myReflectors.empty()) return false;
  for (const KvMapObject* reflector : myReflectors) {
    KvPose f = reflector->getFromPose();
    KvPose t = reflector->getToPose();
    double len = f.findDistanceTo(t);
    double mx = (f.getX() + t.getX()) / 2;
    double my = (f.getY() + t.getY()) / 2;
    points.push_back(KvPose(mx, my, 0));
    double nx = len > 0 ? -(t.getY() - f.getY()) / len : 0;
    double ny = len > 0 ? (t.getX() - f.getX()) / len : 0;
    points.push_back(KvPose(mx + 1000 * nx, my + 1000 * ny, 0));
  }
  return true;
}

// The line crossing from KvLine is clamped onto segment a-b by its parameter t along the wider
// axis; e.g. a = (0,0), b = (100,0) and a crossing at (150,0) give t = 1.5, so b is returned. When
// both spans are equal the point is kept as found, and c-d is never clamped.
bool KvPlanningGrid::segmentCrossing(KvPose* a, KvPose* b, KvPose* c, KvPose* d, KvPose* out) {
  KvLine ab(a->getX(), a->getY(), b->getX(), b->getY());
  KvLine cd(c->getX(), c->getY(), d->getX(), d->getY());
  KvPose p;
  if (!ab.intersects(&cd, &p)) return false;
  double spanX = std::fabs(b->getX() - a->getX());
  double spanY = std::fabs(b->getY() - a->getY());
  if (spanX != spanY) {
    double t = spanX > spanY ? (p.getX() - a->getX()) / (b->getX() - a->getX())
                             : (p.getY() - a->getY()) / (b->getY() - a->getY());
    if (t > 1)
      p = KvPose(b->getX(), b->getY(), 0);
    else if (t < 0)
      p = KvPose(a->getX(), a->getY(), 0);
  }
  *out = p;
  return true;
}
