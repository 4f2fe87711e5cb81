#pragma once

#include <list>
#include <vector>

#include "KvPathPlanParams.h"
#include "KvPlanningGrid.h"
#include "KvRunningStats.h"
#include "KvValueIteration.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTransform.h"

class KvMapInterface;
class KvRangeDevice;
class KvRobot;

// The planner core: the map grid and the sensor grid (the map grid plus
// stamped range readings), the main and local value iterations, the planned
// path and the path being followed, and the working state of local planning.
// World coordinates in mm, headings in degrees.
//
// Threads: the planning thread and the robot cycle do their planner work
// under the path planning task's planning lock, so they never overlap; the
// mutexes below keep other readers (the server thread) consistent. Each
// mutex guards the members listed beside it. Mutexes are held together only
// in these orders: myGridMutex then mySenMutex; myGridMutex or mySenMutex then
// myVIMutex; myGridMutex, then myLocalVIMutex, then myDisplayMutex;
// mySenMutex then myLocalObsMutex.
class KvPathPlan {
 public:
  // Range devices of this name are lasers for the unmapped-reading count.
  static constexpr const char* LaserName = "laser";

  // None of the three is owned. A new planner has no grids.
  KvPathPlan(KvRobot* robot, KvPathPlanParams* params, KvMapInterface* map);
  ~KvPathPlan();
  KvPathPlan(const KvPathPlan&) = delete;
  KvPathPlan& operator=(const KvPathPlan&) = delete;

  KvMapInterface* getMap() const { return myMap; }
  std::list<KvPose>* getObstaclePoints() { return &myObstaclePoints; }
  // Copies, taken under myMaPaMutex.
  std::vector<KvPose> getMainPath();
  std::vector<KvPose> getPath();

  // Builds the grids (anew when rebuild or the resolution changed) and the
  // main value iteration; restores the sensor grid from the map grid. False
  // when the map gives no grid with cells.
  bool initializeGridsAndVI(bool rebuild, bool useOneWaySectors, short restrictiveValue);
  // Costs and utilities of the main value iteration with no goal: every cell
  // the robot may occupy becomes valid for the path checks.
  bool initializeMainVI(bool useSensorGrid);
  // The number of points of the new path, or -1 (the paths stay as they were).
  int planGlobalPath(KvPose from, KvPose to, bool useSensorGrid);
  int planStraightPath(KvPose from, KvPose to, bool);
  bool dumpPathNodes(const char* fileName, const std::vector<KvVINode*>& nodes, int goalX,
                     int goalY, KvValueIteration* vi);
  bool dumpArray(const char* fileName, int rows, int cols, double** values);

  // Range readings.
  bool incorporateRangeDevice(KvRangeDevice* device, double maxRange, KvPose robotPose,
                              bool useSensorGrid, bool current);
  bool collectRangeReadings(KvRangeDevice* device, std::vector<KvPose>* out, bool current);
  void resetSensorGrid();
  double getUnmappedReadingRatio();
  void setUnmappedReadingRatio(double ratio);

  // Path checks. A valid point is one whose cell has a positive utility in
  // the main value iteration.
  int findClosestPathIndex(KvPose pose, const std::vector<KvPose>& path, int start);
  int findLookAheadIndex(int start, int maxAhead, const std::vector<KvPose>& path);
  void getPathCellBounds(const std::vector<KvPose>& path, int from, int to, int* minX, int* minY,
                         int* maxX, int* maxY);
  void growBoundsByReadings(std::list<KvPose>* readings, KvPose pose, double maxDist,
                            double clearance, int* minX, int* minY, int* maxX, int* maxY);
  static bool isStrictlyInside(int x, int y, int x1, int y1, int x2, int y2);
  int findPathExitIndex(int x1, int y1, int x2, int y2, int start, const std::vector<KvPose>& path);
  int findLastUnblockedIndex(int x1, int y1, int x2, int y2, int start, int end, int offsetX,
                             int offsetY, int sizeX, int sizeY, const std::vector<KvPose>& path);
  bool checkPathBlocked(int from, int to, int* blockedIndex, int* lastFreeIndex, double* distance,
                        const std::vector<KvPose>& path);
  static bool allocateLocalSearchMemory(double*** array, int rows, int cols, double initial);
  static bool allocateLocalResistanceMemory(short*** array, int rows, int cols, short initial);
  static bool freeLocalSearchMemory(double** array, int rows);
  static bool freeLocalResistanceMemory(short** array, int rows);

  // Smoothing of the local planner's cell path (cells of myLocalVI).
  void smoothPath(std::vector<KvPose>* cellPath, std::vector<KvPose>* out, int spacing, bool);
  int thinPath(const std::vector<KvPose>& in, std::vector<KvPose>* out, double minDist);

  // Clearance of the robot's padded rectangle along a trajectory, on the
  // local obstacle set built by updateLocalObstacles.
  void updateLocalObstacles(double vel, double rotVel, KvPose pose, double range);
  double findClearance(double vel, double rotVel, double x, double y, double th, double range,
                       bool draw);
  double findStraightClearance(double vel, double rotVel, double x, double y, double th,
                               double range, bool draw);
  double findArcClearance(double vel, double rotVel, double x, double y, double th, double range,
                          bool draw);
  bool checkFootprintCollision();
  bool checkObstaclesInsideRadius();
  static bool pointInPolygon(const std::vector<KvPose>& polygon, KvPose point);
  std::vector<KvPose> getCollisionPoints();
  std::vector<KvPose> getClearanceDisplay();

  // How well a trajectory follows a path (cumulative distances beside it).
  double matchPath(double vel, double rotVel, double x, double y, double th, double matchLength,
                   const std::vector<KvPose>& path, const std::vector<double>& cumulative,
                   bool draw);
  double matchStraightPath(double vel, double rotVel, double x, double y, double th,
                           double matchLength, const std::vector<KvPose>& path,
                           const std::vector<double>& cumulative, bool draw);
  double matchArcPath(double vel, double rotVel, double x, double y, double th, double matchLength,
                      const std::vector<KvPose>& path, const std::vector<double>& cumulative,
                      bool draw);
  KvPose getPathPointAt(double distance, int* index, const std::vector<KvPose>& path,
                        const std::vector<double>& cumulative);

  // For the planner's readers (the task, drawings and tests); use under the
  // guarding mutex while others plan.
  KvPlanningGrid* getGrid() const { return myGrid; }
  KvPlanningGrid* getSenGrid() const { return mySenGrid; }
  KvValueIteration* getVI() const { return myVI; }

 private:
  // Builds a grid from the map at the planning resolution; NULL when the
  // map gives none with cells.
  KvPlanningGrid* makeGrid(double resolution, bool useOneWaySectors, short restrictiveValue);
  static void copyCells(const KvPlanningGrid* from, KvPlanningGrid* to);
  // Whether the grid has the main value iteration's size.
  bool sameSize(const KvPlanningGrid* grid) const;
  bool isValidPoint(const KvPose& point);
  double sensorValue(double x, double y);
  // The robot rectangle: rear half length, padded front and padded half width.
  void getFootprint(double* halfLength, double* front, double* sideWidth) const;
  void drawClearance(const std::vector<KvPose>& points);

  KvPlanningGrid* myGrid;
  KvPlanningGrid* mySenGrid;
  KvValueIteration* myVI;
  KvValueIteration* myLocalVI;
  KvRobot* myRobot;
  KvMapInterface* myMap;
  KvMutex myVIMutex;        // myVI
  KvMutex myGridMutex;      // myGrid
  KvMutex mySenMutex;       // mySenGrid, myUnmappedReadings, myUnmappedReadingRatio
  KvMutex myMaPaMutex;      // myMainPath, myPath, myLocalPath, myLastLocalGoal
  KvMutex myDisplayMutex;   // the display vectors
  KvMutex myLocalVIMutex;   // myLocalVI
  KvMutex myLocalObsMutex;  // myLocalObstacles, myCollisionPoints, myLocalToGlobal
  std::vector<KvPose> myLocalPath;
  // Followed: the planned path, its first stretch replaced by the local path.
  std::vector<KvPose> myPath;
  // As planned; what clients get as the current path.
  std::vector<KvPose> myMainPath;
  // Share (0..1) of the last incorporation's laser readings on free map cells.
  double myUnmappedReadingRatio;
  KvPose myLastLocalGoal;
  std::vector<KvPose> myUnmappedReadings;
  KvPose myLocalAreaMin;
  KvPose myLocalAreaMax;
  int myNforLinVelIncrements;
  int myNforRotVelIncrements;
  // Candidate velocities (mm/s, degrees/s) and the velocity search's tables
  // [lin][rot], lin = 2 * NforLinVelIncrements + 1, rot likewise.
  double* myLinVels;
  double* myRotVels;
  double** myClearanceTable;
  double** myHeadingTable;
  double** myVelocityTable;
  double** myPathMatchTable;
  double** myObjectiveTable;
  KvPathPlanParams* myParams;
  // Every range reading gathered since the local planner last cleared it;
  // kept apart from other users by the task's planning lock.
  std::list<KvPose> myObstaclePoints;
  std::vector<KvPose> myCollisionPoints;
  // Robot-local obstacle points; myLocalToGlobal is the transform they were
  // made with.
  std::list<KvPose> myLocalObstacles;
  KvTransform myLocalToGlobal;
  KvRunningStats* myCurvatureStats;
  std::vector<KvPose> myTrajectoryDisplay;
  std::vector<KvPose> myRobotOutlineDisplay;
  std::vector<KvPose> myClearanceDisplay;
};
