#pragma once

#include <list>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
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
class KvServerClient;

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
  // Results of searchForLocalGoal (8 is never given).
  enum LocalSearchResult {
    NO_PATH_POINTS = 0,
    OFF_PATH = 1,
    GOAL_OCCUPIED = 2,
    BAD_LOCAL_AREA = 3,
    NO_LOCAL_MEMORY = 4,
    GOAL_OCCUPIED_NEAR = 5,
    PATH_BLOCKED_NEAR = 6,
    NO_LOCAL_PATH = 7,
    GOT_BLOCKED_LOCAL_PATH = 9,
    GOT_LOCAL_PATH = 10
  };
  // Results of searchForVelocities.
  enum VelocitySearchResult {
    GOT_VELOCITIES = 0,
    ROTATE_IN_PLACE = 1,
    OBSTACLE_INSIDE_RADIUS = 2,
    ALL_VELOCITIES_BLOCKED = 3,
    NOT_READY = 4
  };
  // The kept replies of the drawings, one per subject.
  enum Drawing {
    SEARCH_RECTANGLE = 0,
    UNMAPPED_READINGS,
    BLOCKED_CELLS,
    LOCAL_OBSTACLES,
    COLLISION_POINTS,
    TRAJECTORY,
    ROBOT_OUTLINE,
    CLEARANCE,
    NUM_DRAWINGS
  };
  // Buffer size of a drawing reply.
  static constexpr int DrawingPacketSize = 32005;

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
  std::list<KvPose> getMainPath();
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

  // The local planner, once per robot cycle: a local path around the robot
  // along the followed path; see LocalSearchResult. The outputs keep what
  // the caller passed unless a step sets them. goalDecel and switchTime are
  // not read.
  int searchForLocalGoal(KvPose robotPose, KvPose goal, KvPose* headingPose, KvPose* lookAheadPose,
                         double* curvature, double* clearance, double vel, double rotVel,
                         double lookAheadFactor, double goalDecel, double switchTime,
                         bool alwaysUseLocalPath);
  // World centres of the local window's cells blocked by readings the map
  // does not have.
  std::vector<KvPose> getBlockedLocalCells();
  // The local or followed path from its reachable point closest to from.
  std::list<KvPose> getPathFrom(KvPose from, bool local);
  // Restores the map grid into the sensor grid around pose and forgets the
  // sensed points; false when a grid is missing or the square is empty.
  bool resetSensedCells(double range, KvPose pose);
  // Share (0..1) of the planned path covered at pose.
  double getPathProgress(KvPose pose);
  // mm left along the followed path from pose.
  double getDistanceAlongPath(KvPose pose);
  double getRemainingPathLength(KvPose pose) { return getDistanceAlongPath(pose); }
  // Seconds to the goal at MaxSpeed with the robot's ramps.
  double getTimeToGoal(KvPose pose);
  // Whether every point of the followed path lies within tolerance (mm) of
  // the segment from its first to its last point.
  bool isPathStraight(double tolerance);
  double getCostAtRobot();
  double getUtilAtRobot();

  // The dynamic-window search: velocities and a heading for the next cycle;
  // see VelocitySearchResult. vel carries the robot's velocity in.
  int searchForVelocities(KvPose localGoal, KvPose lookAheadPose, double curvature, double,
                          KvPose robotPose, KvPose goal, double* vel, double* rotVel,
                          double* heading, double goalDecel, double, double slowDownDistance);
  // Weighted mean of each candidate's neighbours (blocked ones left out).
  bool smoothObjectives(int halfLin, int halfRot);
  // Where (vel, rotVel) takes the robot from (x, y, th) in dt seconds while
  // decelerating at decel; the distance run.
  static double predictMove(double vel, double rotVel, double x, double y, double th, double* outX,
                            double* outY, double* outTh, double dt, double decel);
  static double findGoalHeadingScore(double vel, double rotVel, double goalX, double goalY,
                                     double x, double y, double th, double dt, double decel);
  static double findHeadingScore(double rotVel, double angle, double time);
  // Candidate velocities and a table of the last search, for tests.
  std::vector<double> getLinVels() const;
  std::vector<double> getRotVels() const;
  double getObjective(int lin, int rot) const { return myObjectiveTable[lin][rot]; }
  void setObjective(int lin, int rot, double value) { myObjectiveTable[lin][rot] = value; }
  double getLookAhead() const { return myLookAhead; }
  void getSearchArea(KvPose* center, KvPose* size);

  // Drawings: each sends a point list to the client, or the last reply kept
  // when the robot is not going to a goal. Server thread only.
  void drawSearchRectangle(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawUnmappedReadings(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawBlockedCells(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawLocalObstacles(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawCollisionPoints(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawTrajectory(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawRobotOutline(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  void drawClearance(KvServerClient* client, KvNetPacket* request, bool goingToGoal);
  // A point list: count, then x and y of each point (4-byte signed, mm).
  static void fillPointList(KvNetPacket* packet, const std::vector<KvPose>& points);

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
  // Local window of cells (upper bounds excluded) around a cell box.
  struct Window {
    int x0, y0, x1, y1;
  };
  Window windowAround(int minX, int minY, int maxX, int maxY, int margin) const;
  // The robot's cell of the local window, clamped into it.
  static KvPose localCell(const KvPlanningGrid* grid, const Window& w, const KvPose& point);
  // Copies the sensor grid's window into new local arrays; false (logged)
  // when memory is short, with nothing left allocated.
  bool copyLocalArrays(const Window& w, double*** costs, double*** directions,
                       short*** resistances);
  void freeLocalArrays(const Window& w, double** directions, short** resistances);
  // Fills myCollisionPoints with the blocked local cells.
  void collectBlockedCells();
  // The smoothed local path written back; the search's final step.
  int finishLocalPath(const std::vector<KvPose>& localCells, const Window& w,
                      const std::vector<KvPose>& path, int q, bool useGlobal, double baseDist,
                      KvPose robotPose, KvPose* headingPose, KvPose* lookAheadPose,
                      double* curvature, double vel, double rotVel);
  void computeRotationalDemand(double vel, double rotVel);
  void drawRobotOutline(KvPose robotPose);
  // Sends a reply built from points, keeps it; an empty list with
  // skipEmpty sends nothing.
  void sendDrawing(KvServerClient* client, Drawing which, const std::vector<KvPose>& points,
                   bool skipEmpty);
  void sendKeptDrawing(KvServerClient* client, Drawing which);
  bool haveLocalGrids();
  bool haveMainVI();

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
  // Local search area: centre, and width (x) and height (y) in mm.
  KvPose mySearchCenter;
  KvPose mySearchSize;
  // Per path step ahead: cumulative length (mm), cumulative heading change
  // (deg), curvature (deg/mm).
  std::vector<KvPose> myCurvatureProfile;
  // mm; set by the local planner.
  double myLookAhead;
  // deg/s²: what the local path demands where it turns more (less) than the
  // robot does now.
  double myMaxRotAccelNeeded;
  double myMaxRotDecelNeeded;
  std::vector<KvNetPacket> myDrawingPackets;
};
