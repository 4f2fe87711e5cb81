/*
 * Plans robot paths over occupancy grids built from the map. initializeGridsAndVI builds a map
 * grid, a sensor grid of the same layout and a value-iteration solver. planGlobalPath then turns a
 * start and a goal into costs, iterates values and extracts a cell path, which it stores as world
 * poses. Separate mutexes guard the map grid, the sensor grid, the solver and the paths; where
 * several are held, they are taken in the order map grid, sensor grid, solver. The constructor
 * also allocates velocity search tables indexed by linear and rotational increments.
 */
#include "KvPathPlan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"
#include "planning/KvCellArray.h"

namespace {

const double RadToDeg = 57.29577951;
// Cycle time (ms) assumed for a planner without a robot.
const unsigned int DefaultCycleTime = 100;

}  // namespace

KvPathPlan::KvPathPlan(KvRobot* robot, KvPathPlanParams* params, KvMapInterface* map)
    : myGrid(nullptr),
      mySenGrid(nullptr),
      myVI(nullptr),
      myLocalVI(nullptr),
      myRobot(robot),
      myMap(map),
      myUnmappedReadingRatio(0),
      myNforLinVelIncrements(params != nullptr ? params->getNforLinVelIncrements() : 0),
      myNforRotVelIncrements(params != nullptr ? params->getNforRotVelIncrements() : 0),
      myLinVels(nullptr),
      myRotVels(nullptr),
      myClearanceTable(nullptr),
      myHeadingTable(nullptr),
      myVelocityTable(nullptr),
      myPathMatchTable(nullptr),
      myObjectiveTable(nullptr),
      myParams(params),
      myCurvatureStats(nullptr),
      myLookAhead(0),
      myMaxRotAccelNeeded(0),
      myMaxRotDecelNeeded(0),
      myDrawingPackets(NUM_DRAWINGS, KvNetPacket(DrawingPacketSize)) {
  myVIMutex.setLogName("KvPathPlan::myVIMutex");
  myGridMutex.setLogName("KvPathPlan::myGridMutex");
  mySenMutex.setLogName("KvPathPlan::mySenMutex");
  myMaPaMutex.setLogName("KvPathPlan::myMaPaMutex");
  myDisplayMutex.setLogName("KvPathPlan::myDisplayMutex");
  myLocalVIMutex.setLogName("KvPathPlan::myLocalVIMutex");
  myLocalObsMutex.setLogName("KvPathPlan::myLocalObsMutex");
  unsigned int cycleTime = myRobot != nullptr ? myRobot->getCycleTime() : DefaultCycleTime;
  // Built with the number of cycles in one second: a 100 ms cycle gives 10, and a cycle time of 0
  // gives 1000.
  myCurvatureStats = new KvRunningStats(cycleTime > 0 ? 1000 / cycleTime : 1000);

  // With 5 linear and 3 rotational increments, each table is 11 by 7.
  int lin = 2 * myNforLinVelIncrements + 1;
  int rot = 2 * myNforRotVelIncrements + 1;
  myLinVels = new (std::nothrow) double[lin]();
  myRotVels = new (std::nothrow) double[rot]();
  for (double*** table :
       {&myClearanceTable, &myHeadingTable, &myVelocityTable, &myPathMatchTable, &myObjectiveTable})
    *table = allocateCellArray(lin, rot, 0.0);
  // A failed allocation is only logged; the destructor accepts the null pointers left behind.
  if (myLinVels == nullptr || myRotVels == nullptr || myObjectiveTable == nullptr ||
      myClearanceTable == nullptr || myHeadingTable == nullptr || myVelocityTable == nullptr ||
      myPathMatchTable == nullptr)
    KvLog::log(KvLog::Normal, "KvPathPlan: cannot allocate the velocity search tables");
}

KvPathPlan::~KvPathPlan() {
  delete myGrid;
  delete mySenGrid;
  delete myVI;
  delete myLocalVI;
  delete[] myLinVels;
  delete[] myRotVels;
  for (double*** table :
       {&myClearanceTable, &myHeadingTable, &myVelocityTable, &myPathMatchTable, &myObjectiveTable})
    freeCellArray(*table);
  delete myCurvatureStats;
}

std::list<KvPose> KvPathPlan::getMainPath() {
  // The copy is made under the path lock, so a reader does not see a path midway through an update
  // by the planning methods.
  std::lock_guard<KvMutex> lock(myMaPaMutex);
  return std::list<KvPose>(myMainPath.begin(), myMainPath.end());
}

std::vector<KvPose> KvPathPlan::getPath() {
  std::lock_guard<KvMutex> lock(myMaPaMutex);
  return myPath;
}

KvPlanningGrid* KvPathPlan::makeGrid(double resolution, bool useOneWaySectors,
                                     short restrictiveValue) {
  // When the map yields no grid, this logs and returns null, and the caller is then left with no
  // grid.
  KvPlanningGrid* grid = new KvPlanningGrid;
  if (!grid->setUpGrid(resolution, myMap, useOneWaySectors, restrictiveValue) ||
      grid->getGrid() == nullptr) {
    KvLog::log(KvLog::Normal, "KvPathPlan::initializeGridsAndVI: the map gives no planning grid");
    delete grid;
    return nullptr;
  }
  return grid;
}

void KvPathPlan::copyCells(const KvPlanningGrid* from, KvPlanningGrid* to) {
  // Only the overlapping area is copied, one row of contiguous doubles at a time.
  int rows = std::min(from->getLengthX(), to->getLengthX());
  int cols = std::min(from->getLengthY(), to->getLengthY());
  for (int i = 0; i < rows; i++)
    memcpy(to->getGrid()[i], from->getGrid()[i], sizeof(double) * cols);
}

bool KvPathPlan::initializeGridsAndVI(bool rebuild, bool useOneWaySectors, short restrictiveValue) {
  if (myParams == nullptr) return false;
  double res = myParams->getPlanRes();
  // A changed plan resolution forces a full rebuild of both grids and the solver.
  if (myGrid != nullptr && myGrid->getResolution() != res) rebuild = true;
  if (myGrid == nullptr || rebuild) {
    std::lock_guard<KvMutex> lock(myGridMutex);
    delete myGrid;
    myGrid = makeGrid(res, useOneWaySectors, restrictiveValue);
    // On failure myGrid stays null, so plans return -1 until a later call succeeds.
    if (myGrid == nullptr) return false;
  }
  {
    std::lock_guard<KvMutex> gridLock(myGridMutex);
    std::lock_guard<KvMutex> senLock(mySenMutex);
    // Without a rebuild, the sensor grid is reset to the map grid's cells, and any changes made to
    // it are lost.
    if (mySenGrid != nullptr && !rebuild) copyCells(myGrid, mySenGrid);
  }
  if (mySenGrid == nullptr || rebuild) {
    std::lock_guard<KvMutex> lock(mySenMutex);
    delete mySenGrid;
    mySenGrid = makeGrid(res, useOneWaySectors, restrictiveValue);
    if (mySenGrid == nullptr) return false;
  }
  std::lock_guard<KvMutex> gridLock(myGridMutex);
  std::lock_guard<KvMutex> senLock(mySenMutex);
  std::lock_guard<KvMutex> viLock(myVIMutex);
  if (myVI == nullptr || rebuild) {
    delete myVI;
    // The solver is sized to the map grid; sameSize later turns away any source grid of another
    // size.
    myVI = new KvValueIteration(myGrid->getLengthX(), myGrid->getLengthY());
    myVI->setOneWayGrid(myGrid->getOneWayGrid());
    myVI->setRestrictiveGrid(myGrid->getRestrictiveGrid());
    // Restrictive cells are grown by half the robot width at the plan resolution.
    if (myGrid->getRestrictiveGrid() != nullptr)
      myVI->growRestrictiveCells(myGrid->getRestrictiveGrid(), myParams->getRobotWidth() / 2, res,
                                 static_cast<short>(myParams->getResistance()));
  }
  return true;
}

bool KvPathPlan::initializeMainVI(bool useSensorGrid) {
  if (myParams == nullptr || myGrid == nullptr || myVI == nullptr) return false;
  // Costs come from the sensor grid when useSensorGrid is set, and from the map grid otherwise,
  // under that grid's lock and the solver lock. Utilities are then reset with the solver lock
  // alone.
  KvPlanningGrid* source = useSensorGrid ? mySenGrid : myGrid;
  KvMutex& sourceMutex = useSensorGrid ? mySenMutex : myGridMutex;
  {
    std::lock_guard<KvMutex> sourceLock(sourceMutex);
    std::lock_guard<KvMutex> viLock(myVIMutex);
    if (source == nullptr || !sameSize(source) ||
        !myVI->initializeCosts(source->getGrid(), myParams->getObsThreshold(),
                               myParams->getRobotWidth() / 2, myGrid->getResolution(),
                               myParams->getPlanFreeSpace())) {
      KvLog::log(KvLog::Normal, "PathPlan: Cannot initialize costs");
      return false;
    }
  }
  std::lock_guard<KvMutex> viLock(myVIMutex);
  if (!myVI->initializeUtils()) {
    KvLog::log(KvLog::Normal, "PathPlan: Cannot initialize main util map");
    return false;
  }
  return true;
}

bool KvPathPlan::sameSize(const KvPlanningGrid* grid) const {
  int sizeX, sizeY;
  myVI->getSize(&sizeX, &sizeY);
  return grid->getLengthX() == sizeX && grid->getLengthY() == sizeY;
}

int KvPathPlan::planGlobalPath(KvPose from, KvPose to, bool useSensorGrid) {
  if (myParams == nullptr || myGrid == nullptr || myVI == nullptr) return -1;
  double halfWidth = myParams->getRobotWidth() / 2;
  double freeSpace = myParams->getPlanFreeSpace();
  double threshold = myParams->getObsThreshold();
  double res = myGrid->getResolution();
  if (res <= 0) {
    KvLog::log(KvLog::Normal, "PathPlan: Bad plan resolution");
    return -1;
  }
  KvPlanningGrid* source = useSensorGrid ? mySenGrid : myGrid;
  KvMutex& sourceMutex = useSensorGrid ? mySenMutex : myGridMutex;
  if (source == nullptr) return -1;
  double originX = source->getMinX();
  double originY = source->getMinY();
  int sx = source->getXIndex(from.getX());
  int sy = source->getYIndex(from.getY());
  int gx = source->getXIndex(to.getX());
  int gy = source->getYIndex(to.getY());
  auto inside = [source](int x, int y) {
    return x >= 0 && x < source->getLengthX() && y >= 0 && y < source->getLengthY();
  };
  if (!inside(sx, sy) || !inside(gx, gy) || source->getGrid() == nullptr) {
    KvLog::log(KvLog::Normal, "PathPlan: Bad from and/or to points for plan");
    return -1;
  }
  {
    std::lock_guard<KvMutex> sourceLock(sourceMutex);
    std::lock_guard<KvMutex> viLock(myVIMutex);
    // The robot stands on its start cell, whatever the readings there say.
    source->getGrid()[sx][sy] = threshold - 0.001;
    // The start-cell write above stays in the source grid after planning.
    if (!sameSize(source) ||
        !myVI->initializeCosts(source->getGrid(), threshold, halfWidth, res, freeSpace)) {
      KvLog::log(KvLog::Normal, "PathPlan: Cannot initialize costs");
      return -1;
    }
  }
  std::vector<KvVINode*> nodes;
  int n;
  {
    std::lock_guard<KvMutex> viLock(myVIMutex);
    // The start moves to the nearest free cell within max(2·halfWidth/res, 2) cells: a width of
    // 500 at resolution 100 searches 5 cells.
    myVI->findNearestFreeCell(&sx, &sy, std::max(2 * halfWidth / res, 2.0));
    if (!myVI->iterateValues(gx, gy, myParams->getCenterAwayCost(), sx, sy)) {
      KvLog::log(KvLog::Normal, "PathPlan: Cannot iterate values");
      return -1;
    }
    n = myVI->extractPath(sx, sy, gx, gy, &nodes);
    // A failed extraction still frees the nodes it produced before returning -1.
    if (n == 0 || myVI->getState() != KvValueIteration::PATH_FOUND) {
      KvLog::log(KvLog::Normal, "PathPlan: Cannot find main path");
      myVI->deleteNodes(nodes);
      return -1;
    }
  }
  {
    std::lock_guard<KvMutex> lock(myMaPaMutex);
    myMainPath.clear();
    myPath.clear();
    for (int i = 0; i < n; i++) {
      // Cells become world points at their centres: index 3 with res 100 and minX -5000 gives
      // -5000+300+50 = -4650.
      double x = nodes[i]->getX() * res + originX + res / 2;
      double y = nodes[i]->getY() * res + originY + res / 2;
      // Each heading points from the previous point and is in degrees; the first point has heading
      // 0.
      double th = i == 0 ? 0
                         : std::atan2(y - myMainPath.back().getY(), x - myMainPath.back().getX()) *
                               RadToDeg;
      myMainPath.push_back(KvPose(x, y, th));
    }
    myPath = myMainPath;
    // The local goal and the local area restart at the start pose. The return value is the number
    // of poses.
    myLastLocalGoal = from;
  }
  {
    std::lock_guard<KvMutex> viLock(myVIMutex);
    myVI->deleteNodes(nodes);
  }
  myLocalAreaMin = from;
  myLocalAreaMax = from;
  return n;
}

int KvPathPlan::planStraightPath(KvPose from, KvPose to, bool) {
  if (myParams == nullptr || myGrid == nullptr) return -1;
  double res = myGrid->getResolution();
  if (res <= 0) {
    KvLog::log(KvLog::Normal, "PathPlan: Bad plan resolution");
    return -1;
  }
  // Example: two points 1000 apart at resolution 100 give n=10 steps and 11 poses. A distance
  // under half a cell gives 0 and leaves the paths as they were.
  int n = KvMath::roundInt(from.findDistanceTo(to) / res);
  if (n <= 0) return 0;
  // A straight path longer than the grid's sides together leaves it.
  if (n > myGrid->getLengthX() + myGrid->getLengthY()) {
    KvLog::log(KvLog::Normal, "PathPlan: Bad from and/or to points for plan");
    return -1;
  }
  double dx = (to.getX() - from.getX()) / n;
  double dy = (to.getY() - from.getY()) / n;
  std::vector<KvPose> path;
  path.push_back(from);
  double x = from.getX(), y = from.getY();
  for (int i = 1; i <= n; i++) {
    x += dx;
    y += dy;
    // Only the first pose keeps the start heading; the others get heading 0.
    path.push_back(KvPose(x, y, 0));
  }
  std::lock_guard<KvMutex> lock(myMaPaMutex);
  myMainPath = path;
  myPath = path;
  myLastLocalGoal = from;
  myLocalAreaMin = from;
  myLocalAreaMax = from;
  return n + 1;
}

bool KvPathPlan::dumpPathNodes(const char* fileName, const std::vector<KvVINode*>& nodes, int goalX,
                               int goalY, KvValueIteration* vi) {
  FILE* file = KvUtil::fopen(fileName, "w");
  if (file == nullptr) return false;
  auto line = [&](int x, int y) {
    // Cell coordinates are written one-based, followed by the solver's utility and direction at
    // that cell.
    fprintf(file, "%5.2f %5.2f %5.2f %5.2f\n", x + 1.0, y + 1.0, vi->getUtil(x, y),
            static_cast<double>(vi->getDirection(x, y)));
  };
  {
    std::lock_guard<KvMutex> viLock(myVIMutex);
    for (const KvVINode* node : nodes) {
      // A node with a negative coordinate ends the list.
      if (node->getX() < 0 || node->getY() < 0) break;
      line(node->getX(), node->getY());
    }
  }
  // The goal cell is always written last.
  line(goalX, goalY);
  fclose(file);
  return true;
}

bool KvPathPlan::dumpArray(const char* fileName, int rows, int cols, double** values) {
  // Overwrites the file with one line per row, and returns false only when the file cannot be
  // opened.
  FILE* file = KvUtil::fopen(fileName, "w");
  if (file == nullptr) return false;
  for (int i = 0; i < rows; i++) {
    for (int j = 0; j < cols; j++) fprintf(file, "%5.2f ", values[i][j]);
    fprintf(file, "\n");
  }
  fclose(file);
  return true;
}
