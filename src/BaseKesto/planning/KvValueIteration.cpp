/*
 * Plans on a grid by value iteration: initializeCosts turns occupancy into per-cell step costs
 * from a chamfer distance to obstacles, iterateValues spreads utilities outward from the goal with
 * a max-heap wavefront, and extractPath climbs from the start to ever higher utility until it
 * reaches the goal. The costs, utilities and search arrays are mySizeX by mySizeY, shared by these
 * methods and refilled on each run. The goal holds the highest utility (Blocked), and each step
 * lowers it by the cost times the step length times the cell resistance. One-way sectors, from
 * getDirection and myOneWayGrid, bar steps against their direction. findNearestFreeCell can first
 * move a start or goal that lies in a blocked cell.
 */
#include "KvValueIteration.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "planning/KvCellArray.h"
#include "planning/KvVINodeHeap.h"

namespace {

const double Sqrt2 = 1.4142135623730951;
const double DegToRad = 0.017453293;
// The search value of the free cell that ends the nearest-free search.
const double FoundFree = -2000000;

// The order decides ties between equal neighbours.
const int NeighbourTable[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                  {0, 1},   {1, -1}, {1, 0},  {1, 1}};
// Length factor of each step of the table: diagonal steps are longer.
const double StepFactors[8] = {Sqrt2, 1, Sqrt2, 1, 1, Sqrt2, 1, Sqrt2};

// Two-pass 8-neighbour chamfer transform: each cell takes the largest of its
// value and a neighbour's value less the step length (mm). Seeded with
// Blocked on obstacles and 0 elsewhere, Blocked - value is afterwards the
// distance to the nearest obstacle.
void chamferTransform(double** cells, int sizeX, int sizeY, double resolution) {
  // Worked example with resolution 100: an obstacle seeded with Blocked leaves Blocked-100 on a
  // straight neighbour, Blocked-141.4 on a diagonal and Blocked-300 three straight cells away.
  const double straight = resolution;
  const double diagonal = resolution * Sqrt2;
  auto relax = [&](int x, int y) {
    double best = cells[x][y];
    for (const auto& n : NeighbourTable) {
      int nx = x + n[0];
      int ny = y + n[1];
      if (nx < 0 || nx >= sizeX || ny < 0 || ny >= sizeY) continue;
      best = std::max(best, cells[nx][ny] - (n[0] != 0 && n[1] != 0 ? diagonal : straight));
    }
    cells[x][y] = best;
  };
  // The forward pass carries values from lower x and y, which are already relaxed, and the
  // backward pass from the other side; without the second pass, cells before an obstacle in scan
  // order would never learn of it.
  for (int x = 0; x < sizeX; x++)
    for (int y = 0; y < sizeY; y++) relax(x, y);
  for (int x = sizeX - 1; x >= 0; x--)
    for (int y = sizeY - 1; y >= 0; y--) relax(x, y);
}

}  // namespace

KvValueIteration::KvValueIteration(int sizeX, int sizeY)
    : myState(NO_COSTS),
      myExpandCount(0),
      myCosts(nullptr),
      myUtils(nullptr),
      mySearch(nullptr),
      myOneWayGrid(nullptr),
      myRestrictiveGrid(nullptr),
      mySizeX(sizeX),
      mySizeY(sizeY),
      myNeighbours(nullptr),
      myNumNeighbours(8),
      myLowestUtil(1e10) {
  // A negative size leaves an empty grid with every array null, and later calls fail on their null
  // checks.
  if (sizeX < 0 || sizeY < 0) {
    KvLog::log(KvLog::Normal, "KvValueIteration: Negative array size");
    mySizeX = mySizeY = 0;
    return;
  }
  myNeighbours = allocateCellArray(myNumNeighbours, 2, 0);
  // Until initializeCosts every cell is one the robot may not enter.
  myCosts = allocateCellArray(sizeX, sizeY, Blocked);
  // A zero-sized grid may have null costs, but the neighbour table must exist.
  if (myNeighbours == nullptr || (myCosts == nullptr && sizeX > 0 && sizeY > 0)) {
    KvLog::log(KvLog::Normal, "KvValueIteration: No memory");
    freeCellArray(myCosts);
    mySizeX = mySizeY = 0;
    return;
  }
  for (int n = 0; n < myNumNeighbours; n++) {
    myNeighbours[n][0] = NeighbourTable[n][0];
    myNeighbours[n][1] = NeighbourTable[n][1];
  }
}

// myOneWayGrid and myRestrictiveGrid are not freed here.
KvValueIteration::~KvValueIteration() {
  freeCellArray(myCosts);
  freeCellArray(myUtils);
  freeCellArray(mySearch);
  freeCellArray(myNeighbours);
}

double KvValueIteration::stepFactor(int n) const {
  return StepFactors[n];
}

bool KvValueIteration::initializeCosts(double** occupancy, double obsThreshold, double halfWidth,
                                       double resolution, double freeSpace) {
  // h is the half width in cells and n is the cost span in cells; span only ever exceeds halfWidth
  // through a positive freeSpace.
  int h = KvMath::roundInt(halfWidth / resolution);
  double span = std::max(halfWidth, halfWidth + freeSpace);
  int n = KvMath::roundInt(span / resolution);
  if (myCosts == nullptr || occupancy == nullptr || !(resolution > 0) || !(span >= 0) || n < 0)
    return false;

  // The cost of step i of the n + 1 over the span, computed as needed: a
  // wide free space must not size a table (n may be as large as an int).
  const double m = std::ceil(halfWidth / resolution);
  // Example with resolution 100, halfWidth 300 and freeSpace 700: h = 3, m = 3, span = 1000, n =
  // 10; d = 350 gives i = 3 and cost 1, d = 500 gives i = 5 and cost 0.1*1000/500 = 0.2, and d =
  // 1000 gives 0.1. Cells with d up to 300 are Blocked.
  auto costAt = [&](int i) {
    if (span == halfWidth) return i < n ? 1.0 : 0.1;
    return i <= m ? 1.0 : 0.1 * span / (i * resolution);
  };

  // With a threshold of 0 or below, any occupancy of 0.01 or more counts as an obstacle.
  double threshold = obsThreshold > 0 ? obsThreshold : 0.01;
  for (int x = 0; x < mySizeX; x++)
    for (int y = 0; y < mySizeY; y++) myCosts[x][y] = occupancy[x][y] < threshold ? 0 : Blocked;
  chamferTransform(myCosts, mySizeX, mySizeY, resolution);

  for (int x = 0; x < mySizeX; x++)
    for (int y = 0; y < mySizeY; y++) {
      // d is the chamfer distance to the nearest obstacle; on a grid with no obstacle it is
      // Blocked itself, so every cell costs 0.1.
      double d = Blocked - myCosts[x][y];
      if (d <= h * resolution)
        myCosts[x][y] = Blocked;
      else if (d <= span)
        myCosts[x][y] = costAt(static_cast<int>(n * d / span));
      else
        myCosts[x][y] = 0.1;
    }
  return true;
}

// Cells holding 1 are the seeds of the transform; every cell within the rounded half width of a
// cell that is not 1, that cell included, is set to value, and only 1-cells farther in keep 1.
// With halfWidth 200 and resolution 100, 1-cells one or two straight steps, or one diagonal step,
// from a non-1 cell take value.
bool KvValueIteration::growRestrictiveCells(short** restrictive, double halfWidth,
                                            double resolution, short value) {
  if (restrictive == nullptr || !(resolution > 0)) return false;
  if (mySizeX <= 0 || mySizeY <= 0) return true;
  double** scratch = allocateCellArray(mySizeX, mySizeY, 0.0);
  if (scratch == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate temp R memory");
    return false;
  }
  for (int x = 0; x < mySizeX; x++)
    for (int y = 0; y < mySizeY; y++) scratch[x][y] = restrictive[x][y] != 1 ? Blocked : 0;
  chamferTransform(scratch, mySizeX, mySizeY, resolution);
  double reach = Blocked - resolution * KvMath::roundInt(halfWidth / resolution);
  for (int x = 0; x < mySizeX; x++)
    for (int y = 0; y < mySizeY; y++)
      if (scratch[x][y] >= reach) restrictive[x][y] = value;
  freeCellArray(scratch);
  return true;
}

// The array is allocated once and refilled on later calls, so it must still be mySizeX by mySizeY;
// failure leaves the state NO_MEMORY.
bool KvValueIteration::prepareArray(double*** array, double value) {
  if (*array == nullptr) *array = allocateCellArray(mySizeX, mySizeY, value);
  if (*array == nullptr) {
    KvLog::log(KvLog::Normal, "Out of memory");
    myState = NO_MEMORY;
    return false;
  }
  fillCellArray(*array, mySizeX, mySizeY, value);
  return true;
}

bool KvValueIteration::initializeUtils() {
  if (myCosts == nullptr) {
    KvLog::log(KvLog::Normal, "Costs not initialized");
    myState = NO_COSTS;
    return false;
  }
  if (!prepareArray(&myUtils, NoUtility)) return false;
  for (int x = 0; x < mySizeX; x++)
    for (int y = 0; y < mySizeY; y++)
      myUtils[x][y] = myCosts[x][y] != Blocked ? Blocked : NoUtility;
  return true;
}

bool KvValueIteration::iterateValues(int goalX, int goalY, double centerAwayCost, int startX,
                                     int startY) {
  // A negative centre-away cost would make off-centre cells cheaper, so it is raised to 0.
  centerAwayCost = std::max(0.0, centerAwayCost);
  myLowestUtil = 1e10;
  if (myCosts == nullptr) {
    KvLog::log(KvLog::Normal, "Costs not initialized");
    myState = NO_COSTS;
    return false;
  }
  if (!inside(goalX, goalY)) {
    KvLog::log(KvLog::Normal, "KvValueIteration::iterateValues: goal %d %d outside the grid", goalX,
               goalY);
    return false;
  }
  if (!prepareArray(&myUtils, NoUtility)) return false;

  // Nodes are values in one heap array: each cell enters it at most once,
  // when the wavefront first values it, and no node is allocated on its own.
  std::vector<KvVINode> heap;
  heap.reserve(4 * static_cast<size_t>(mySizeX + mySizeY));
  // The goal starts the wavefront with the top value, so it is the first node popped.
  heap.emplace_back(goalX, goalY, Blocked);
  myUtils[goalX][goalY] = Blocked;
  myExpandCount = 0;
  while (!heap.empty()) {
    // Pops the largest utility first, so each cell is expanded only after every cell above it; the
    // loop stops when the start is popped, which can leave lower cells without a utility, and if
    // the start is never reached it runs until the heap is empty.
    popVINodeHeap(heap.data(), heap.data() + heap.size());
    KvVINode node = heap.back();
    heap.pop_back();
    // The new nodes go onto the heap in neighbour order.
    size_t before = heap.size();
    expand(node, centerAwayCost, &heap);
    myExpandCount++;
    // Each node expand appended is pushed one by one, in neighbour order, to match successive
    // std::push_heap calls and so their tie order.
    for (size_t i = before; i < heap.size(); i++) pushVINodeHeap(heap.data(), heap.data() + i + 1);
    if (node.getX() == startX && node.getY() == startY) break;
  }
  return true;
}

bool KvValueIteration::hasOneWayBlockedAround(int x, int y, int dx, int dy) const {
  // For a straight step these are the two side cells and the cell beyond; e.g. dx = 1, dy = 0
  // checks (x, y+1), (x, y-1) and (x+1, y).
  return getUtil(x + dy, y + dx) == OneWayBlocked || getUtil(x - dy, y - dx) == OneWayBlocked ||
         getUtil(x + dx, y + dy) == OneWayBlocked;
}

void KvValueIteration::expand(const KvVINode& node, double centerAwayCost,
                              std::vector<KvVINode>* out) {
  int x = node.getX();
  int y = node.getY();
  double u = myUtils[x][y];
  // Resistance below 1 counts as 1, so it can only raise a step's cost.
  double r = std::max(1, getResistance(x, y));
  int dir = getDirection(x, y);
  double c = 0, s = 0;
  if (dir != 360) {
    c = KvMath::cos(dir);
    s = KvMath::sin(dir);
  }
  // Away from the border every neighbour is inside. The arrays are single
  // blocks (see KvCellArray.h), so a cell is one offset from the first row.
  bool interior = x > 0 && y > 0 && x < mySizeX - 1 && y < mySizeY - 1;
  double* utils = myUtils[0];
  const double* costs = myCosts[0];
  for (int n = 0; n < 8; n++) {
    int dx = NeighbourTable[n][0];
    int dy = NeighbourTable[n][1];
    int nx = x + dx;
    int ny = y + dy;
    if (!interior && !inside(nx, ny)) continue;
    size_t cell = static_cast<size_t>(nx) * mySizeY + ny;
    double& util = utils[cell];
    double cost = costs[cell];
    // Cells that already carry a value, and blocked cells, are never revalued.
    if (util > OneWayBlocked || cost == Blocked) continue;
    double factor = StepFactors[n];
    // Example: cost 0.2, a diagonal step and resistance 1 give k = 0.2 * 1.414 = 0.283, so the
    // neighbour gets u - 0.283.
    double k = cost * factor * r;
    if (dir != 360) {
      k *= 1 + centerAwayCost * getCenterAwayFraction(nx, ny);
      // The robot would go from the neighbour to this cell: against the
      // sector when the step from here points along it.
      if ((dx * c + dy * s) / factor > 0.1) {
        util = OneWayBlocked;
        continue;
      }
      // A cell marked OneWayBlocked can still be reached from another side, but at twice the cost;
      // a cell next to one is itself marked and not queued.
      if (util == OneWayBlocked) {
        k *= 2;
      } else if (hasOneWayBlockedAround(nx, ny, dx, dy)) {
        util = OneWayBlocked;
        continue;
      }
    }
    double v = u - k;
    if (v < myLowestUtil) myLowestUtil = v;
    // A negative value leaves the cell without a utility, though myLowestUtil still records how
    // low it went.
    if (v >= 0) {
      util = v;
      out->emplace_back(nx, ny, v);
    }
  }
}

bool KvValueIteration::expandToFree(const KvVINode& node, std::vector<KvVINode>* out) {
  for (int n = 0; n < myNumNeighbours; n++) {
    int nx = node.getX() + myNeighbours[n][0];
    int ny = node.getY() + myNeighbours[n][1];
    if (!inside(nx, ny)) continue;
    // The first free neighbour in table order ends the search at once; blocked neighbours not yet
    // visited (-1) are queued with the node's value less the step length, so the max-heap pops the
    // cells fewest step lengths away first.
    if (myCosts[nx][ny] != Blocked) {
      mySearch[nx][ny] = FoundFree;
      out->emplace_back(nx, ny, FoundFree);
      return true;
    }
    if (mySearch[nx][ny] == -1) {
      mySearch[nx][ny] = node.getValue() - stepFactor(n);
      out->emplace_back(nx, ny, mySearch[nx][ny]);
    }
  }
  return false;
}

bool KvValueIteration::findNearestFreeCell(int* x, int* y, double maxCells) {
  if (!inside(*x, *y) || myCosts == nullptr) return false;
  // A start that is already free is returned unmoved and counts as found.
  if (myCosts[*x][*y] != Blocked) return true;
  if (!prepareArray(&mySearch, -1)) return false;

  auto order = [](const KvVINode& a, const KvVINode& b) { return compareVINodes(a, b); };
  std::vector<KvVINode> heap;
  std::vector<KvVINode> fresh;
  heap.emplace_back(*x, *y, Blocked);
  mySearch[*x][*y] = Blocked;
  bool found = false;
  int foundX = 0, foundY = 0;
  while (!heap.empty() && !found) {
    std::pop_heap(heap.begin(), heap.end(), order);
    KvVINode node = heap.back();
    heap.pop_back();
    fresh.clear();
    // When a free cell is found, it is the last node in fresh; the nodes before it are still
    // pushed before the loop ends.
    found = expandToFree(node, &fresh);
    for (const KvVINode& n : fresh) {
      if (n.getValue() == FoundFree) {
        foundX = n.getX();
        foundY = n.getY();
        break;
      }
      heap.push_back(n);
      std::push_heap(heap.begin(), heap.end(), order);
    }
  }
  // maxCells limits the straight-line distance in cells; on failure *x and *y are unchanged.
  if (!found || std::hypot(foundX - *x, foundY - *y) > maxCells) return false;
  *x = foundX;
  *y = foundY;
  return true;
}

int KvValueIteration::extractPath(int startX, int startY, int goalX, int goalY,
                                  std::vector<KvVINode*>* path) {
  // A start without a utility means the wavefront never reached it: no path, and path is cleared.
  if (getUtil(startX, startY) == NoUtility) {
    myState = NO_PATH;
    path->clear();
    return 0;
  }
  long limit = static_cast<long>(mySizeX) * mySizeY;
  int x = startX, y = startY;
  int count = 0;
  bool moved = true;
  bool limitReached = false;
  // Nodes are heap-allocated and appended to path, with their index along the path as value; the
  // caller frees them with deleteNodes, including those already added when NO_MEMORY cuts the walk
  // short.
  KvVINode* node = new (std::nothrow) KvVINode(x, y, 0);
  if (node == nullptr) {
    myState = NO_MEMORY;
    return 0;
  }
  path->push_back(node);
  count++;
  while (moved && !(x == goalX && y == goalY)) {
    moved = findBestNeighbour(x, y, &x, &y);
    if (!moved) break;
    node = new (std::nothrow) KvVINode(x, y, count);
    if (node == nullptr) {
      myState = NO_MEMORY;
      return 0;
    }
    path->push_back(node);
    count++;
    // The walk can take at most as many steps as the grid has cells; when it hits that limit the
    // state is left as it was.
    if (count >= limit) {
      KvLog::log(KvLog::Normal, "%d nodes beyond mapsize", count);
      limitReached = true;
      break;
    }
  }
  if (getUtil(x, y) == NoUtility) {
    myState = NO_PATH;
    return 0;
  }
  if (x == goalX && y == goalY)
    myState = PATH_FOUND;
  else if (!limitReached)
    myState = STUCK;
  return count;
}

// Only a neighbour strictly higher than the current cell and than the best so far wins, so among
// equal neighbours the first in table order is kept and the walk cannot loop on a flat area.
bool KvValueIteration::findBestNeighbour(int x, int y, int* nextX, int* nextY) {
  double best = getUtil(x, y);
  int dir = getDirection(x, y);
  bool oneWay = dir <= 359;
  double c = std::cos(dir * DegToRad);
  double s = std::sin(dir * DegToRad);
  bool found = false;
  int bestX = x, bestY = y;
  for (int n = 0; n < myNumNeighbours; n++) {
    int dx = myNeighbours[n][0];
    int dy = myNeighbours[n][1];
    double util = getUtil(x + dx, y + dy);
    if (!inside(x + dx, y + dy) || !(util > best)) continue;
    int nextDir = getDirection(x + dx, y + dy);
    // Inside a one-way sector, a step whose component against the direction is above 0.1 is
    // refused when the next cell has the same direction.
    if (oneWay && nextDir < 360 && nextDir == dir && (dx * c + dy * s) / stepFactor(n) < -0.1)
      continue;
    found = true;
    best = util;
    bestX = x + dx;
    bestY = y + dy;
  }
  if (found) {
    *nextX = bestX;
    *nextY = bestY;
  }
  return found;
}

// Cells are the poses' truncated coordinates; each listed free cell's cost is multiplied by
// factor, so a cell listed twice is multiplied twice.
bool KvValueIteration::markPath(const std::vector<KvPose>& cells, double factor) {
  for (const KvPose& cell : cells) {
    int x = static_cast<int>(cell.getX());
    int y = static_cast<int>(cell.getY());
    double cost = getCost(x, y);
    if (inside(x, y) && cost != Blocked) setCost(x, y, cost * factor);
  }
  return true;
}

double KvValueIteration::getDistanceFromCost(int x, int y, int, int, double scale, double span) {
  if (myCosts == nullptr || !inside(x, y) || myCosts[x][y] == Blocked) return 0;
  double k = myCosts[x][y] * scale;
  // Inverts the 0.1*span/d rule of initializeCosts: cost 0.2 with scale 1 and span 1000 gives 500.
  return k > 0 ? 0.1 * span / k : 0;
}

// The vector keeps its now freed pointers, so the caller must clear it before using it again.
void KvValueIteration::deleteNodes(std::vector<KvVINode*>& nodes) {
  for (KvVINode* node : nodes) delete node;
}

double KvValueIteration::getCost(int x, int y) const {
  // Outside the grid, costs read as Blocked, utilities as NoUtility and search values as -1
  // (unvisited).
  return inside(x, y) && myCosts != nullptr ? myCosts[x][y] : Blocked;
}

void KvValueIteration::setCost(int x, int y, double cost) {
  if (inside(x, y) && myCosts != nullptr) myCosts[x][y] = cost;
}

double KvValueIteration::getUtil(int x, int y) const {
  return inside(x, y) && myUtils != nullptr ? myUtils[x][y] : NoUtility;
}

void KvValueIteration::setUtil(int x, int y, double util) {
  if (inside(x, y) && myUtils != nullptr) myUtils[x][y] = util;
}

double KvValueIteration::getSearchValue(int x, int y) const {
  return inside(x, y) && mySearch != nullptr ? mySearch[x][y] : -1;
}

void KvValueIteration::setSearchValue(int x, int y, double value) {
  if (inside(x, y) && mySearch != nullptr) mySearch[x][y] = value;
}

double KvValueIteration::getCenterAwayFraction(int x, int y) const {
  if (!inside(x, y) || myOneWayGrid == nullptr) return 0;
  double value = myOneWayGrid[x][y];
  double whole = std::floor(value);
  // The whole part holds the direction and the fraction holds the centre-away share in
  // thousandths: 90.25 gives 250, and a direction of 360 gives 0.
  return whole != 360 ? (value - whole) * 1000 : 0;
}

void KvValueIteration::getSize(int* sizeX, int* sizeY) const {
  *sizeX = mySizeX;
  *sizeY = mySizeY;
}
