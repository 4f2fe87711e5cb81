#pragma once

#include <cmath>
#include <vector>

#include "KvVINode.h"
#include "Lumo/KvPose.h"

// Costs, utilities and best-first searches over a rectangle of grid cells,
// indexed [x][y]. Costs come from the distance to the nearest obstacle (a
// cell the robot may not enter costs Blocked); utilities spread outward from
// a goal by a wavefront in which every step costs the target cell's cost, and
// a path climbs them from a start. One-way sectors and restrictive areas (the
// planning grid's arrays, borrowed) bend both.
//
// No lock: the owner guards an instance. Every accessor checks its cell, so
// no cell outside the rectangle is ever read or written.
class KvValueIteration {
 public:
  enum State { NO_COSTS = 0, PATH_FOUND = 2, NO_PATH = 3, NO_MEMORY = 4, STUCK = 5 };

  // The cost of a cell the robot may not enter, the goal's utility and the
  // start value of the nearest-free search.
  static constexpr double Blocked = 1000000;
  // A utility that marks a cell blocked by a one-way sector; utilities above
  // it mark cells already reached.
  static constexpr double OneWayBlocked = 100000;
  // The utility of a cell no wavefront reached.
  static constexpr double NoUtility = -1;

  KvValueIteration(int sizeX, int sizeY);
  ~KvValueIteration();
  KvValueIteration(const KvValueIteration&) = delete;
  KvValueIteration& operator=(const KvValueIteration&) = delete;

  // occupancy: sizeX x sizeY grid values; cells at or above obsThreshold
  // (0.01 when it is not positive) are obstacles. Cells within halfWidth of
  // an obstacle are Blocked, costs fall with the distance up to halfWidth +
  // freeSpace, and beyond it every cell costs 0.1. Lengths in mm.
  bool initializeCosts(double** occupancy, double obsThreshold, double halfWidth, double resolution,
                       double freeSpace);
  // Writes value into every cell of restrictive within halfWidth of a cell
  // whose value is not 1.
  bool growRestrictiveCells(short** restrictive, double halfWidth, double resolution, short value);
  bool initializeUtils();
  // Spreads utilities from the goal; stops once the start is expanded
  // (startX = startY = -1 spreads over everything reachable). False for a
  // goal outside the rectangle.
  bool iterateValues(int goalX, int goalY, double centerAwayCost, int startX, int startY);
  // Moves a Blocked start cell to the nearest cell the robot may occupy,
  // within maxCells; otherwise false with x, y unchanged.
  bool findNearestFreeCell(int* x, int* y, double maxCells);
  // Climbs the utilities from the start; appends the nodes (value: their
  // index) to path, which the caller frees with deleteNodes. The number of
  // nodes, 0 when the start has no utility; see getState.
  int extractPath(int startX, int startY, int goalX, int goalY, std::vector<KvVINode*>* path);
  bool findBestNeighbour(int x, int y, int* nextX, int* nextY);
  // Multiplies the cost of each cell (x and y of the poses) by factor.
  bool markPath(const std::vector<KvPose>& cells, double factor);
  double getDistanceFromCost(int x, int y, int, int, double scale, double span);
  bool relaxUtils();
  // Sobel gradient of the utilities: angle in degrees, magnitude / 1000000.
  double getUtilGradient(int x, int y, double* angle, double* magnitude);
  bool dumpCosts(const char* fileName);
  bool dumpUtils(const char* fileName);
  bool dumpDirections(const char* fileName);
  // Deletes the nodes; the vector keeps its (now dangling) entries.
  void deleteNodes(std::vector<KvVINode*>& nodes);

  int getState() const { return myState; }
  int getExpandCount() const { return myExpandCount; }
  double getCost(int x, int y) const;
  void setCost(int x, int y, double cost);
  double getUtil(int x, int y) const;
  void setUtil(int x, int y, double util);
  double getSearchValue(int x, int y) const;
  void setSearchValue(int x, int y, double value);
  // The allowed direction (whole degrees) of a one-way cell; 360 elsewhere.
  // Inline, like the resistance: the wavefront asks both of every cell.
  int getDirection(int x, int y) const {
    if (!inside(x, y) || myOneWayGrid == nullptr) return 360;
    return static_cast<int>(std::floor(myOneWayGrid[x][y]));
  }
  // 0 on a sector's centre line, 1 at its edge; 0 outside sectors.
  double getCenterAwayFraction(int x, int y) const;
  int getResistance(int x, int y) const {
    return inside(x, y) && myRestrictiveGrid != nullptr ? myRestrictiveGrid[x][y] : 1;
  }
  void getSize(int* sizeX, int* sizeY) const;
  int** getNeighbours() const { return myNeighbours; }
  int getNumNeighbours() const { return myNumNeighbours; }
  void setOneWayGrid(double** grid) { myOneWayGrid = grid; }
  void setRestrictiveGrid(short** grid) { myRestrictiveGrid = grid; }

 private:
  bool inside(int x, int y) const { return x >= 0 && x < mySizeX && y >= 0 && y < mySizeY; }
  double stepFactor(int n) const;
  // Allocates (when absent) and fills a utility-like array; logs on failure.
  bool prepareArray(double*** array, double value);
  // Values the neighbours of a node of the wavefront; the new nodes go to out.
  void expand(const KvVINode& node, double centerAwayCost, std::vector<KvVINode>* out);
  bool hasOneWayBlockedAround(int x, int y, int dx, int dy) const;
  // The neighbours of a node of the nearest-free search; true when a free
  // cell was reached (it is the last node of out).
  bool expandToFree(const KvVINode& node, std::vector<KvVINode>* out);
  bool dump(const char* fileName, double (*value)(const KvValueIteration&, int, int)) const;

  int myState;
  int myExpandCount;
  double** myCosts;
  double** myUtils;
  double** mySearch;
  // Borrowed from the planning grid; NULL when the map has none.
  double** myOneWayGrid;
  short** myRestrictiveGrid;
  int mySizeX;
  int mySizeY;
  int** myNeighbours;
  int myNumNeighbours;
  double myLowestUtil;
};
