#pragma once

#include <list>
#include <vector>

#include "KvMultiRobotPoseAndRadius.h"
#include "Lumo/KvPose.h"

class KvMapInterface;
class KvMapObject;

// The raster the planner works on, built from the map's scan points, line
// segments and forbidden lines and areas: an occupancy grid of doubles (0
// free, 1 occupied, values between after the blur), and on request a one-way
// grid from "OneWaySector" objects and a restrictive grid from
// "RestrictiveBoundary" and "RestrictiveSector" objects. Cells are indexed
// [x][y]; a world point (mm) lies in cell trunc((x - minX) / resolution),
// trunc((y - minY) / resolution). Every read and write outside the grid is
// skipped; a grid whose build failed has no cells and lengths 0.
//
// No lock: the owner serialises access and holds the map's lock while the
// grid reads the map.
class KvPlanningGrid {
 public:
  // The most cells a grid may have (a square of 4096 cells a side): a grid
  // is allocated several times over by the planner.
  static constexpr double MaxCells = 4096.0 * 4096.0;

  KvPlanningGrid();
  ~KvPlanningGrid();
  KvPlanningGrid(const KvPlanningGrid&) = delete;
  KvPlanningGrid& operator=(const KvPlanningGrid&) = delete;

  // False, with nothing done, when resolution <= 0 or map is NULL; otherwise
  // true whatever the build's outcome (see the log and getGrid).
  bool setUpGrid(double resolution, KvMapInterface* map, bool useOneWaySectors,
                 short restrictiveValue);
  bool setUpSimpleGrid(double resolution, KvMapInterface* map);
  // Each gives this grid, or NULL when a step failed.
  KvPlanningGrid* buildFullGrid(KvMapInterface* map, bool useOneWaySectors, short restrictiveValue);
  KvPlanningGrid* buildSimpleGrid(KvMapInterface* map);

  bool allocateGrid(KvMapInterface* map);
  bool addMapPoints(KvMapInterface* map);
  bool addMapLines(KvMapInterface* map);
  bool addForbiddenObjects(KvMapInterface* map);
  bool buildOneWayGrid(KvMapInterface* map);
  bool buildRestrictiveGrid(KvMapInterface* map, short value);
  bool collectReflectors(KvMapInterface* map);
  // A Gaussian of one cell's spread; an even size is raised by one.
  bool makeKernel(int size);
  // Blurs the interior cells (those at least kernelSize / 2 from the
  // border); keepMax keeps a cell's own value when it is larger.
  bool blurGrid(int kernelSize, double** cells, bool keepMax);
  bool isReady() const;

  // 0 outside the grid; with other robots marked, the larger of both grids.
  double getValue(double x, double y) const;
  int getXIndex(double x) const;
  int getYIndex(double y) const;
  double getXFromIndex(int i) const { return i * myResolution + myMinX; }
  double getYFromIndex(int j) const { return j * myResolution + myMinY; }
  KvPose poseToCell(KvPose pose) const;
  KvPose cellToPose(KvPose cell) const;
  // Walks from (x1, y1) towards (x2, y2), from startDist on, one cell at a
  // time; the first position whose value reaches threshold goes into
  // (outX, outY) and gives 0. Otherwise the value at (x2, y2).
  double scanLineForObstacle(double x1, double y1, double x2, double y2, double* outX, double* outY,
                             double threshold, double startDist) const;

  int getLengthX() const { return myLengthX; }
  int getLengthY() const { return myLengthY; }
  double getResolution() const { return myResolution; }
  double getMinX() const { return myMinX; }
  double getMinY() const { return myMinY; }
  double** getGrid() const { return myGrid; }
  double** getOneWayGrid() const { return myOneWayGrid; }
  short** getRestrictiveGrid() const { return myRestrictiveGrid; }
  double** getKernel() const { return myKernel; }
  int getKernelSize() const { return myKernelSize; }

  // Other robots, in a grid of their own beside the occupancy.
  bool allocateObjGrid();
  bool addOtherRobots(std::list<KvMultiRobotPoseAndRadius>& robots);
  bool clearOtherRobots();

  // Moves *pose onto the middle of the nearest reflector facing the
  // direction from *pose towards from (within angle), when within maxDist.
  bool snapToReflector(KvPose from, KvPose* pose, double maxDist, double angle);
  // The same, onto the crossing of the reflector with the line from-pose.
  bool snapToReflectorCrossing(KvPose from, KvPose* pose, double maxDist, double angle);
  // Each reflector's middle and the point 1000 mm along its facing normal.
  bool getReflectorDrawing(std::vector<KvPose>& points);
  // The crossing of line a-b with line c-d, clamped onto segment a-b.
  static bool segmentCrossing(KvPose* a, KvPose* b, KvPose* c, KvPose* d, KvPose* out);

 private:
  bool inRange(int i, int j) const { return i >= 0 && i < myLengthX && j >= 0 && j < myLengthY; }
  // The cell of a world point; false when outside the grid.
  bool findCell(double x, double y, int* i, int* j) const;
  bool hasMapData(KvMapInterface* map) const;
  // Calls mark(i, j) for the cells of a segment or a rotated rectangle.
  template <class Mark>
  void forSegmentCells(KvPose from, KvPose to, Mark mark) const;
  template <class Mark>
  void forRectanglePoints(const KvMapObject* object, Mark mark) const;
  bool clipToCells(double* fi, double* fj, double* ti, double* tj) const;
  void frameBounds(double c, double s, double* lowX, double* highX, double* lowY,
                   double* highY) const;
  // Objects of type (ignoring case) that have from and to poses.
  static std::list<KvMapObject*> objectsOfType(KvMapInterface* map, const char* type);
  void releaseGrids();
  bool snapTo(KvPose from, KvPose* pose, double maxDist, double angle, bool toCrossing);

  int myLengthX;
  int myLengthY;
  // mm per cell.
  double myResolution;
  // World position (mm) of the corner of cell (0, 0).
  double myMinX;
  double myMinY;
  // Upper extents of the map data (mm).
  double myMaxX;
  double myMaxY;
  double** myGrid;
  short** myObjGrid;
  short* myObjZeroRow;
  // 360 outside one-way sectors; inside, the heading in whole degrees plus
  // the distance from the centre line / half width / 1000.
  double** myOneWayGrid;
  double** myKernel;
  // 1 normal; the restriction value on restrictive lines and areas.
  short** myRestrictiveGrid;
  int myKernelSize;
  // Not owned: the map's objects, valid while the map is unchanged.
  std::list<KvMapObject*> myReflectors;
  // Rows touched by the last addOtherRobots.
  int myObjMaxX;
  int myObjMinX;
};
