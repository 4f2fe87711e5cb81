// The local planner: once per robot cycle, a value iteration over a small
// window of the sensor grid around the robot and the path ahead, and a local
// path from the robot to a local goal on the followed path.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "planning/KvCellCount.h"

namespace {

// Degrees per radian, as in the clearance code.
const double RadToDeg = 57.29577951;

// Compares poses by their truncated integer coordinates; it is used on window cell indexes.
bool sameCell(const KvPose& a, const KvPose& b) {
  return static_cast<int>(a.getX()) == static_cast<int>(b.getX()) &&
         static_cast<int>(a.getY()) == static_cast<int>(b.getY());
}

}  // namespace

// In 64 bits: a box from a cell far off the grid must not overflow the sums.
KvPathPlan::Window KvPathPlan::windowAround(int minX, int minY, int maxX, int maxY,
                                            int margin) const {
  using Wide = long long;
  // The window is the box span plus a margin on each side plus 2 cells, centred on the box middle,
  // with an exclusive high corner. E.g. x 10..20, margin 3: width 18, centre 15, x0 = 6, x1 = 25.
  Wide w = std::llabs(Wide(maxX) - minX) + 2 * Wide(margin) + 2;
  Wide h = std::llabs(Wide(maxY) - minY) + 2 * Wide(margin) + 2;
  Wide cx = (Wide(minX) + maxX) / 2;
  Wide cy = (Wide(minY) + maxY) / 2;
  // low clamps to 0..INT_MAX and high to INT_MIN..grid length, so an inverted window is possible;
  // the caller rejects it as a negative size.
  auto low = [](Wide v) { return static_cast<int>(std::min<Wide>(std::max<Wide>(v, 0), INT_MAX)); };
  auto high = [](Wide v, int length) {
    return static_cast<int>(std::max<Wide>(std::min<Wide>(v, length), INT_MIN));
  };
  return Window{low(cx - w / 2), low(cy - h / 2), high(cx + w / 2 + 1, myGrid->getLengthX()),
                high(cy + h / 2 + 1, myGrid->getLengthY())};
}

// Maps a world point to a window cell, clamped into the window so outside points land on its
// border; the heading is 0.
KvPose KvPathPlan::localCell(const KvPlanningGrid* grid, const Window& w, const KvPose& point) {
  int x = std::min(std::max(grid->getXIndex(point.getX()) - w.x0, 0), w.x1 - w.x0 - 1);
  int y = std::min(std::max(grid->getYIndex(point.getY()) - w.y0, 0), w.y1 - w.y0 - 1);
  return KvPose(x, y, 0);
}

// Allocates window-sized cost arrays, plus direction and resistance arrays only when the sensor
// grid has those layers, then copies the window out of the sensor grid. On any allocation failure
// it frees what it has and returns false.
bool KvPathPlan::copyLocalArrays(const Window& w, double*** costs, double*** directions,
                                 short*** resistances) {
  int lenX = w.x1 - w.x0, lenY = w.y1 - w.y0;
  *costs = nullptr;
  *directions = nullptr;
  *resistances = nullptr;
  bool ok = allocateLocalSearchMemory(costs, lenX, lenY, 0.0);
  if (!ok)
    KvLog::log(KvLog::Normal, "PathPlan: searchForLocalGoal: Cannot allocate for local plan");
  // The assignment inside the condition records a failure in ok, which skips later allocations and
  // leads to the cleanup below.
  if (ok && mySenGrid->getOneWayGrid() != nullptr &&
      !(ok = allocateLocalSearchMemory(directions, lenX, lenY, 360.0)))
    KvLog::log(KvLog::Normal, "PathPlan: searchForLocalGoal: Cannot allocate for local direction");
  if (ok && mySenGrid->getRestrictiveGrid() != nullptr &&
      !(ok = allocateLocalResistanceMemory(resistances, lenX, lenY, 1)))
    KvLog::log(KvLog::Normal, "PathPlan: searchForLocalGoal: Cannot allocate for local resistance");
  if (!ok) {
    freeLocalSearchMemory(*costs, lenX);
    freeLocalArrays(w, *directions, *resistances);
    return false;
  }
  // The left-hand index is window-relative and the right-hand one grid-absolute, so the window
  // must lie inside the grid, as windowAround's clamps and the slow-robot clamps keep it.
  std::lock_guard<KvMutex> lock(mySenMutex);
  for (int x = w.x0; x < w.x1; x++)
    for (int y = w.y0; y < w.y1; y++) {
      (*costs)[x - w.x0][y - w.y0] = mySenGrid->getGrid()[x][y];
      if (*directions != nullptr)
        (*directions)[x - w.x0][y - w.y0] = mySenGrid->getOneWayGrid()[x][y];
      if (*resistances != nullptr)
        (*resistances)[x - w.x0][y - w.y0] = mySenGrid->getRestrictiveGrid()[x][y];
    }
  return true;
}

// The local value iteration borrows the two arrays; it forgets them here, so
// later readers of it never see freed memory.
void KvPathPlan::freeLocalArrays(const Window& w, double** directions, short** resistances) {
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    if (myLocalVI != nullptr) {
      myLocalVI->setOneWayGrid(nullptr);
      myLocalVI->setRestrictiveGrid(nullptr);
    }
  }
  // Both frees take the window width as the first-dimension count.
  freeLocalSearchMemory(directions, w.x1 - w.x0);
  freeLocalResistanceMemory(resistances, w.x1 - w.x0);
}

// The cells are found under the grid's locks first: myLocalObsMutex comes
// after mySenMutex, which itself comes after myGridMutex.
void KvPathPlan::collectBlockedCells() {
  // The cells replace the collision points rather than being added to them.
  std::vector<KvPose> cells = getBlockedLocalCells();
  std::lock_guard<KvMutex> lock(myLocalObsMutex);
  myCollisionPoints.swap(cells);
}

// Works on a snapshot of myPath: find the robot on it, choose the look-ahead index and local goal
// index q, size a window, and run the local value iteration to a target cell. It then either
// returns a failure code or hands the cells to finishLocalPath, which rewrites myPath.
int KvPathPlan::searchForLocalGoal(KvPose robotPose, KvPose goal, KvPose* headingPose,
                                   KvPose* lookAheadPose, double* curvature, double* clearance,
                                   double vel, double rotVel, double lookAheadFactor, double,
                                   double, bool alwaysUseLocalPath) {
  std::vector<KvPose> path;
  KvPose lastLocalGoal;
  {
    std::lock_guard<KvMutex> lock(myMaPaMutex);
    // A copy is taken so the search runs without holding myMaPaMutex; the previous local path is
    // cleared here.
    path = myPath;
    myLocalPath.clear();
    lastLocalGoal = myLastLocalGoal;
  }
  int n = static_cast<int>(path.size());
  if (n == 0) return NO_PATH_POINTS;
  if (myParams == nullptr || myGrid == nullptr || mySenGrid == nullptr) return OFF_PATH;

  const double res = myGrid->getResolution();
  const double width = myParams->getRobotWidth();
  const double halfWidth = width / 2;
  const double side = myParams->getSideClearance();
  // The speed used for sizing is at least min(50, max speed), so a stopped robot still searches.
  // Length 600, vel 0 and max speed 300 give baseDist = 1200 + 100 = 1300.
  const double vs = std::max(std::min(50.0, myParams->getMaxSpeed()), vel);
  const double baseDist = 2 * myParams->getRobotLength() + 2 * vs;
  double searchDist = baseDist;
  if (myParams->getUseCollisionRangeForPlanning() && myParams->getCollisionRange() > baseDist)
    searchDist = myParams->getCollisionRange();

  int t = findClosestPathIndex(robotPose, path, 0);
  if (t < 0) return OFF_PATH;
  double offPath = robotPose.findDistanceTo(path[t]);
  // A robot more than ten search distances from its nearest path point counts as off the path.
  if (offPath > 10 * searchDist) return OFF_PATH;
  // The look-ahead is counted in path points: the search distance scaled by lookAheadFactor, in
  // cells.
  int count = clampToCells(searchDist * lookAheadFactor / res, 1, MaxCellCount);
  int la = findLookAheadIndex(t, count, path);
  if (la < 0) return OFF_PATH;

  double remaining = getDistanceAlongPath(robotPose);
  // With less than five robot widths left, the look-ahead jumps to the last point. Otherwise,
  // being within a cell or the goal tolerance of the end returns as done.
  if (10 * halfWidth > remaining)
    la = n - 1;
  else if (remaining <= res || myParams->getGoalDistanceTol() > remaining)
    return GOT_LOCAL_PATH;

  int rx = myGrid->getXIndex(robotPose.getX()), ry = myGrid->getYIndex(robotPose.getY());
  int gx = myGrid->getXIndex(goal.getX()), gy = myGrid->getYIndex(goal.getY());
  // The box starts at the robot's cell and grows with the path cells from t up to la.
  int bx0 = rx, by0 = ry, bx1 = rx, by1 = ry;
  getPathCellBounds(path, t, la, &bx0, &by0, &bx1, &by1);
  // The margin is half the padded width times lookAheadFactor, in cells, at most half the shorter
  // grid side.
  int m = clampToCells(std::floor(lookAheadFactor * (2 * side + width) / 2 / res), 0,
                       std::min(myGrid->getLengthX() / 2, myGrid->getLengthY() / 2));
  Window w = windowAround(bx0, by0, bx1, by1, m);

  // The goal is targeted directly only when its cell is strictly inside the window and its
  // straight-line distance exceeds half the remaining path length.
  bool goalInside = isStrictlyInside(gx, gy, w.x0, w.y0, w.x1, w.y1) &&
                    2 * robotPose.findDistanceTo(goal) > remaining;
  // The exit test uses the window shrunk by the margin. A -1 result is lifted to la, since q is
  // raised to at least la, and q becomes n - 1 when the goal is inside.
  int q = findPathExitIndex(w.x0 + m, w.y0 + m, w.x1 - m - 1, w.y1 - m - 1, t, path);
  int exitIndex = q;
  if (goalInside) q = n - 1;
  q = std::max(q, la);

  // The local goal never falls behind the last one.
  int prev = findClosestPathIndex(lastLocalGoal, path, 0);
  // q is set to prev, and the box is regrown up to prev minus the amount q had run past la.
  if (prev >= 0 && q < prev) {
    getPathCellBounds(path, t, prev + la - q, &bx0, &by0, &bx1, &by1);
    q = prev;
    w = windowAround(bx0, by0, bx1, by1, m);
  }

  // Readings are added within reach: the larger of baseDist and the box diagonal plus the inflated
  // half width.
  double inflate = (2 * side + width) / 2 + myParams->getPlanFreeSpace();
  double reach = std::max(baseDist, std::hypot(bx1 - bx0, by1 - by0) * res + inflate);
  growBoundsByReadings(&myObstaclePoints, robotPose, reach, inflate, &bx0, &by0, &bx1, &by1);
  w = windowAround(bx0, by0, bx1, by1, m);

  // A slow robot keeps the last area, within the grid: a robot off the map
  // left one reaching past it.
  if (vel < std::min(50.0, myParams->getMaxSpeed())) {
    w.x0 = std::max(std::min(w.x0, myGrid->getXIndex(myLocalAreaMin.getX())), 0);
    w.y0 = std::max(std::min(w.y0, myGrid->getYIndex(myLocalAreaMin.getY())), 0);
    w.x1 = std::min(std::max(w.x1, myGrid->getXIndex(myLocalAreaMax.getX())), myGrid->getLengthX());
    w.y1 = std::min(std::max(w.y1, myGrid->getYIndex(myLocalAreaMax.getY())), myGrid->getLengthY());
  }
  // A negative size means an inverted window. Zero sizes pass here and then fail when the value
  // iteration is allocated below.
  int lenX = w.x1 - w.x0, lenY = w.y1 - w.y0;
  if (lenX < 0 || lenY < 0) {
    KvLog::log(KvLog::Normal, "PathPlan: Negative local plan sizes");
    return BAD_LOCAL_AREA;
  }
  // The window's world corners are kept for the next slow cycle.
  myLocalAreaMin = KvPose(w.x0 * res + myGrid->getMinX(), w.y0 * res + myGrid->getMinY(), 0);
  myLocalAreaMax = KvPose(w.x1 * res + myGrid->getMinX(), w.y1 * res + myGrid->getMinY(), 0);

  int blockedIndex = 0, lastFreeIndex = 0;
  double blockDist = 0;
  // Blocking is checked only between t and la; blockedNear means the block lies within the local
  // path fail distance.
  bool blocked = checkPathBlocked(t, la, &blockedIndex, &lastFreeIndex, &blockDist, path);
  bool blockedNear = blocked && myParams->getLocalPathFailDistance() >= blockDist;

  *lookAheadPose = path[la];
  *headingPose = path[la];
  {
    std::lock_guard<KvMutex> lock(myMaPaMutex);
    myLastLocalGoal = path[q];
  }
  KvPose R = localCell(myGrid, w, robotPose);
  KvPose Q = localCell(myGrid, w, path[q]);
  KvPose G = localCell(myGrid, w, goal);
  KvPose B = Q;
  std::vector<KvPose> oldCells;
  // Path cells from t up to q in window coordinates. markPath uses them only when the path is not
  // blocked.
  for (int i = t; i < q; i++) {
    int x = myGrid->getXIndex(path[i].getX()), y = myGrid->getYIndex(path[i].getY());
    if (x >= w.x0 && x < w.x1 && y >= w.y0 && y < w.y1)
      oldCells.push_back(KvPose(x - w.x0, y - w.y0, 0));
  }

  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    // The local value iteration is rebuilt every cycle; the nothrow new leaves it null on failure.
    delete myLocalVI;
    myLocalVI = nullptr;
    if (lenX > 0 && lenY > 0) myLocalVI = new (std::nothrow) KvValueIteration(lenX, lenY);
  }
  if (myLocalVI == nullptr) {
    KvLog::log(KvLog::Normal, "PathPlan: Cannot allocate Local value iteration class");
    return BAD_LOCAL_AREA;
  }
  double** costs;
  double** directions;
  short** resistances;
  // costs is needed only to initialise and is freed right after. directions and resistances stay
  // lent to the value iteration until freeLocalArrays.
  if (!copyLocalArrays(w, &costs, &directions, &resistances)) return NO_LOCAL_MEMORY;
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    myLocalVI->initializeCosts(costs, myParams->getObsThreshold(), halfWidth, res,
                               myParams->getPlanFreeSpace());
    if (!blocked) myLocalVI->markPath(oldCells, myParams->getMarkOldPathFactor());
    myLocalVI->setOneWayGrid(directions);
    myLocalVI->setRestrictiveGrid(resistances);
  }
  freeLocalSearchMemory(costs, lenX);
  {
    std::lock_guard<KvMutex> lock(myDisplayMutex);
    // The centre is the middle cell's centre in world units, and getBlockedLocalCells inverts it:
    // x0 6 and x1 25 give centre cell 15, width 19, origin 15 - 9 = 6.
    mySearchCenter = KvPose(((w.x1 + w.x0) / 2) * res + myGrid->getMinX() + res / 2,
                            ((w.y1 + w.y0) / 2) * res + myGrid->getMinY() + res / 2, 0);
    mySearchSize = KvPose(lenX * res, lenY * res, 0);
  }
  double goalCost;
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    goalCost = myLocalVI->getCost(G.getX(), G.getY());
  }

  // The target cell of the local search.
  KvPose T = Q;
  const double occupiedFail = myParams->getGoalOccupiedFailDistance();
  // The goal cell is the target when it is inside, free and the path is unblocked. A blocked goal
  // fails as GOAL_OCCUPIED if near the robot; further out the target moves to the last free point
  // (or q) and fails as GOAL_OCCUPIED_NEAR only if that point is near. A blocked path keeps Q but
  // sets a fallback target B.
  if (goalInside && goalCost != KvValueIteration::Blocked && !blocked) {
    T = G;
  } else if (goalInside && goalCost == KvValueIteration::Blocked) {
    KvPose failPoint = goal;
    int result = GOAL_OCCUPIED;
    if (robotPose.findDistanceTo(goal) >= occupiedFail) {
      int pos = blocked ? lastFreeIndex : q;
      T = localCell(myGrid, w, path[pos]);
      q = pos;
      failPoint = path[pos];
      // -1 means the search goes on with the new target.
      result = robotPose.findDistanceTo(path[pos]) < occupiedFail ? GOAL_OCCUPIED_NEAR : -1;
    }
    if (result >= 0) {
      freeLocalArrays(w, directions, resistances);
      std::lock_guard<KvMutex> lock(myLocalObsMutex);
      myCollisionPoints.push_back(failPoint);
      return result;
    }
  } else if (blocked) {
    B = localCell(myGrid, w, path[lastFreeIndex]);
    exitIndex = lastFreeIndex;
  }

  std::vector<KvVINode*> nodes;
  bool foundT = false, foundB = false, atTarget = false;
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    int sx = R.getX(), sy = R.getY();
    // R takes the start cell as findNearestFreeCell leaves it.
    myLocalVI->findNearestFreeCell(&sx, &sy, std::max(width / res, 2.0));
    R = KvPose(sx, sy, 0);
    myLocalVI->iterateValues(T.getX(), T.getY(), myParams->getCenterAwayCost(), -1, -1);
    // A start without positive utility extracts nothing and ends below as NO_LOCAL_PATH.
    if (myLocalVI->getUtil(sx, sy) > 0) {
      if (sameCell(R, T)) {
        atTarget = true;
      } else {
        myLocalVI->extractPath(sx, sy, T.getX(), T.getY(), &nodes);
        foundT = myLocalVI->getState() == KvValueIteration::PATH_FOUND;
        // Only a blocked path gets a second try, toward B at the last free point before the block.
        if (blocked && !foundT) {
          myLocalVI->deleteNodes(nodes);
          nodes.clear();
          myLocalVI->iterateValues(B.getX(), B.getY(), myParams->getCenterAwayCost(), -1, -1);
          myLocalVI->extractPath(sx, sy, B.getX(), B.getY(), &nodes);
          foundB = myLocalVI->getState() == KvValueIteration::PATH_FOUND;
        }
      }
    }
  }
  if (atTarget) {
    *curvature = 0;
    *clearance = 0;
    freeLocalArrays(w, directions, resistances);
    return GOT_LOCAL_PATH;
  }
  int failure = -1;
  // Failure order: nothing found at all; only B found with the block near; otherwise, with only B
  // found, the kept path resumes from exitIndex.
  if (!foundT && !foundB)
    failure = NO_LOCAL_PATH;
  else if (!foundT && blockedNear)
    failure = PATH_BLOCKED_NEAR;
  else if (!foundT)
    q = exitIndex;
  if (failure >= 0) {
    {
      std::lock_guard<KvMutex> lock(myLocalVIMutex);
      myLocalVI->deleteNodes(nodes);
    }
    *curvature = 0;
    *clearance = 0;
    collectBlockedCells();
    freeLocalArrays(w, directions, resistances);
    return failure;
  }

  // Route choice: the global path's cells where they keep clear, or the
  // value iteration's nodes.
  bool useGlobal = true;
  std::vector<KvPose> localCells;
  double minD = 100000;
  const double freeSpace = myParams->getPlanFreeSpace();
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    std::vector<KvPose> globalCells;
    // The near stretch runs from t for count/2 points, but at least one step and at most ten steps
    // of half a robot length in cells.
    int step = clampToCells(std::max(myParams->getRobotLength() / 2, res) / res, 1, MaxCellCount);
    int nearIndex = t + std::max(std::min(count / 2, 10 * step), step);
    if (alwaysUseLocalPath) useGlobal = false;
    for (int i = t; useGlobal && i <= q && i < n; i++) {
      KvPose cell = localCell(myGrid, w, path[i]);
      double cost = myLocalVI->getCost(cell.getX(), cell.getY());
      double room = myLocalVI->getDistanceFromCost(cell.getX(), cell.getY(), halfWidth, res, 1.0,
                                                   freeSpace / res) *
                    res;
      // A Blocked cell, or less room than the front clearance, inside the near stretch switches to
      // the value iteration's nodes; tight cells beyond it are kept.
      if ((cost == KvValueIteration::Blocked || myParams->getFrontClearance() > room) &&
          i < nearIndex) {
        useGlobal = false;
        break;
      }
      globalCells.push_back(cell);
    }
    // A robot more than half a width off the path also uses the local nodes.
    if (offPath > halfWidth) useGlobal = false;
    if (useGlobal) {
      localCells.push_back(R);
      localCells.insert(localCells.end(), globalCells.begin(), globalCells.end());
    } else {
      for (size_t i = 0; i < nodes.size(); i++) {
        // Headings come from successive node cells; the first node gets 0.
        double th = i == 0 ? 0
                           : KvMath::atan2(nodes[i]->getY() - nodes[i - 1]->getY(),
                                           nodes[i]->getX() - nodes[i - 1]->getX());
        localCells.push_back(KvPose(nodes[i]->getX(), nodes[i]->getY(), th));
      }
    }
    myLocalVI->deleteNodes(nodes);
    for (const KvPose& cell : localCells)
      minD = std::min(minD, myLocalVI->getDistanceFromCost(cell.getX(), cell.getY(), halfWidth, res,
                                                           1.0, freeSpace / res));
  }
  // Clearance is 1 when the tightest cell is under a quarter width away, otherwise the reciprocal
  // of its distance in cells. Width 600 and res 100 give 1 below 1.5 cells, and 0.25 at 4 cells.
  if (localCells.empty())
    *clearance = 0;
  else if (minD >= 0 && halfWidth / 2 > minD * res)
    *clearance = 1.0;
  else
    *clearance = 1 / minD;

  int found;
  {
    std::lock_guard<KvMutex> lock(myLocalVIMutex);
    // This reads the state of the last extraction, which may be the second try toward B.
    found = myLocalVI->getState() == KvValueIteration::PATH_FOUND;
  }
  int result = NO_LOCAL_PATH;
  if (!localCells.empty() && found) {
    finishLocalPath(localCells, w, path, q, useGlobal, baseDist, robotPose, headingPose,
                    lookAheadPose, curvature, vel, rotVel);
    result = blocked ? GOT_BLOCKED_LOCAL_PATH : GOT_LOCAL_PATH;
  } else {
    *curvature = 0;
    *clearance = 0;
    collectBlockedCells();
  }
  freeLocalArrays(w, directions, resistances);
  return result;
}

// Smooths and thins the local cells, maps them to world cell centres, appends the followed path
// from q, and replaces myPath and myLocalPath. It then sets the heading and look-ahead poses, the
// curvature profile and the curvature output, and returns the new path's size.
int KvPathPlan::finishLocalPath(const std::vector<KvPose>& localCells, const Window& w,
                                const std::vector<KvPose>& path, int q, bool useGlobal,
                                double baseDist, KvPose robotPose, KvPose* headingPose,
                                KvPose* lookAheadPose, double* curvature, double vel,
                                double rotVel) {
  const double res = myGrid->getResolution();
  const double minX = myGrid->getMinX(), minY = myGrid->getMinY();
  auto toWorld = [&](const KvPose& c) {
    return KvPose((c.getX() + w.x0) * res + minX + res / 2,
                  (c.getY() + w.y0) * res + minY + res / 2, c.getTh());
  };
  int points = static_cast<int>(localCells.size());
  // spacing is the number of cells between spline points, cut to half the cell count when there
  // are too few cells. baseDist 1300, 10 spline points and res 100 give floor(1.3) = 1.
  int spacing =
      clampToCells(std::floor(baseDist / myParams->getNumSplinePoints() / res), 1, MaxCellCount);
  if (points < spacing) spacing = std::max(points / 2, 1);
  std::vector<KvPose> cells = localCells;
  std::vector<KvPose> smoothed;
  smoothPath(&cells, &smoothed, spacing, useGlobal);
  std::vector<KvPose> localWorld;
  for (const KvPose& c : localCells) localWorld.push_back(toWorld(c));

  std::vector<KvPose> thin;
  thinPath(smoothed, &thin, 1.0);
  std::vector<KvPose> newPath;
  auto append = [&newPath](KvPose p) {
    // Points within 1 of the last kept point are dropped. Each kept point's heading is the
    // direction from the previous one in degrees; the first gets 0.
    if (!newPath.empty() && newPath.back().findDistanceTo(p) <= 1) return;
    if (!newPath.empty())
      p.setTh(RadToDeg *
              std::atan2(p.getY() - newPath.back().getY(), p.getX() - newPath.back().getX()));
    else
      p.setTh(0);
    newPath.push_back(p);
  };
  for (const KvPose& c : thin) append(toWorld(c));
  for (size_t i = q; i < path.size(); i++) append(path[i]);
  {
    std::lock_guard<KvMutex> lock(myMaPaMutex);
    myPath = newPath;
    myLocalPath = localWorld;
  }
  // The look-ahead distance is the largest of half the robot length, one cell and three times the
  // speed.
  myLookAhead = std::max({myParams->getRobotLength() / 2, res, 3 * std::fabs(vel)});

  int start = std::max(findClosestPathIndex(robotPose, newPath, 0), 0);
  int size = static_cast<int>(newPath.size());
  // The heading pose projects the first new segment's direction from the robot by the look-ahead
  // distance; a path of three or fewer points uses the look-ahead pose instead.
  if (smoothed.size() > 1 && start + 1 < size) {
    double dir = std::atan2(newPath[start + 1].getY() - newPath[start].getY(),
                            newPath[start + 1].getX() - newPath[start].getX());
    *headingPose = KvPose(robotPose.getX() + std::cos(dir) * myLookAhead,
                          robotPose.getY() + std::sin(dir) * myLookAhead, dir * RadToDeg);
  }
  if (size <= 3) *headingPose = *lookAheadPose;

  // Entries are (length along path, accumulated turn, turn per unit length), after a zero entry.
  // The walk stops once past the thinned cell count times res.
  myCurvatureProfile.assign(1, KvPose(0, 0, 0));
  double length = 0, turn = 0, previousHeading = 0;
  double thinLength = thin.size() * res;
  for (int i = start + 1; i < size; i++) {
    const KvPose& a = newPath[i - 1];
    const KvPose& b = newPath[i];
    double heading = KvMath::atan2(b.getY() - a.getY(), b.getX() - a.getX());
    double segment = a.findDistanceTo(b);
    length += segment;
    if (segment > 0) {
      // previousHeading starts at 0, so the first segment's turn is measured from heading 0; the
      // average below skips it by starting at index 2.
      double dTheta = KvMath::fixAngle(heading - previousHeading);
      turn += dTheta;
      myCurvatureProfile.push_back(KvPose(length, turn, dTheta / segment));
    }
    previousHeading = heading;
    // The look-ahead pose is the end of the last segment within myLookAhead, and at least the
    // first segment's end.
    if (i == start + 1 || length <= myLookAhead)
      *lookAheadPose = KvPose(b.getX(), b.getY(), heading);
    if (length > thinLength) break;
  }
  computeRotationalDemand(vel, rotVel);
  if (length > 0) {
    double sum = 0;
    int used = 0;
    for (size_t i = 2; i < myCurvatureProfile.size(); i++)
      if (myCurvatureProfile[i].getX() < myLookAhead / 2) {
        sum += myCurvatureProfile[i].getTh();
        used++;
      }
    *curvature = used > 0 ? sum / used : 0;
  }
  return size;
}

// Demand is vel times the change in curvature per unit time. Steps that ask for more rotation in
// the current turn direction update the largest signed acceleration; the rest update the largest
// deceleration magnitude. With vel 0 the time is a large constant, so every demand is 0, and the
// step from the zero entry is skipped.
void KvPathPlan::computeRotationalDemand(double vel, double rotVel) {
  myMaxRotAccelNeeded = 0;
  myMaxRotDecelNeeded = 0;
  for (size_t i = 1; i < myCurvatureProfile.size(); i++) {
    const KvPose& e = myCurvatureProfile[i];
    const KvPose& p = myCurvatureProfile[i - 1];
    double dt = vel > 0 ? (e.getX() - p.getX()) / vel : 1000000;
    double demand = vel * (e.getTh() - p.getTh()) / dt;
    if (i < 2) continue;
    double want = vel * e.getTh();
    double diff = want - rotVel;
    bool harder = (diff > 0 && want > 0 && rotVel > 0) || (diff < 0 && want < 0 && rotVel < 0);
    if (harder && std::fabs(demand) > std::fabs(myMaxRotAccelNeeded))
      myMaxRotAccelNeeded = demand;
    else if (!harder && std::fabs(demand) > myMaxRotDecelNeeded)
      myMaxRotDecelNeeded = std::fabs(demand);
  }
}

// Lists the world centres of cells that the local value iteration marks Blocked but whose main
// grid value is under 0.1. It locks grid, then local value iteration, then display.
std::vector<KvPose> KvPathPlan::getBlockedLocalCells() {
  std::vector<KvPose> cells;
  std::lock_guard<KvMutex> gridLock(myGridMutex);
  std::lock_guard<KvMutex> viLock(myLocalVIMutex);
  if (myGrid == nullptr || myLocalVI == nullptr || myGrid->getGrid() == nullptr) return cells;
  KvPose center;
  {
    std::lock_guard<KvMutex> displayLock(myDisplayMutex);
    center = mySearchCenter;
  }
  const double res = myGrid->getResolution();
  int sX, sY;
  myLocalVI->getSize(&sX, &sY);
  // Recovers the window origin from the search centre and size, inverting the centre computed in
  // searchForLocalGoal.
  int ox = static_cast<int>((center.getX() - res / 2 - myGrid->getMinX()) / res) - sX / 2;
  int oy = static_cast<int>((center.getY() - res / 2 - myGrid->getMinY()) / res) - sY / 2;
  for (int i = 0; i < sX; i++)
    for (int j = 0; j < sY; j++) {
      int x = i + ox, y = j + oy;
      if (myLocalVI->getCost(i, j) != KvValueIteration::Blocked || x < 0 || y < 0 ||
          x >= myGrid->getLengthX() || y >= myGrid->getLengthY() || myGrid->getGrid()[x][y] >= 0.1)
        continue;
      cells.push_back(
          KvPose(x * res + myGrid->getMinX() + res / 2, y * res + myGrid->getMinY() + res / 2, 0));
    }
  return cells;
}

void KvPathPlan::getSearchArea(KvPose* center, KvPose* size) {
  std::lock_guard<KvMutex> lock(myDisplayMutex);
  *center = mySearchCenter;
  *size = mySearchSize;
}
