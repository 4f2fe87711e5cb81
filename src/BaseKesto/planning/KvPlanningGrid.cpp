/*
 * Builds a planning grid over a map: its extent covers the bounds of the map's default points and
 * lines at the set resolution. Map points, lines and forbidden lines and areas mark cells 1.0;
 * optional one-way and restrictive grids are filled from sector and boundary objects, and the main
 * grid is blurred last. World coordinates map to cells by (coord − min) / resolution with
 * truncation, and any value that does not fit an int becomes INT_MIN, which range checks refuse.
 * allocateGrid must run before any marking, since it sets the lengths every loop and clip relies
 * on. getValue and scanLineForObstacle read the finished grid, taking the larger of it and the
 * object grid.
 */
#include "KvPlanningGrid.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMath.h"
#include "planning/KvCellArray.h"

namespace {

// The map's default scan.
const char* const DefaultScan = "";

// Truncates toward zero; values that do not fit an int (NaN included) give
// INT_MIN, which every range check refuses.
int truncToIndex(double q) {
  // NaN fails both comparisons and so is refused. For example, 1e20 gives INT_MIN.
  if (!(q > INT_MIN && q < INT_MAX)) return INT_MIN;
  return static_cast<int>(q);
}

}  // namespace

// Every grid stays null until a setUp call builds it; the kernel size starts at 3.
KvPlanningGrid::KvPlanningGrid()
    : myLengthX(0),
      myLengthY(0),
      myResolution(0),
      myMinX(0),
      myMinY(0),
      myMaxX(0),
      myMaxY(0),
      myGrid(nullptr),
      myObjGrid(nullptr),
      myObjZeroRow(nullptr),
      myOneWayGrid(nullptr),
      myKernel(nullptr),
      myRestrictiveGrid(nullptr),
      myKernelSize(3),
      myObjMaxX(0),
      myObjMinX(0) {}

KvPlanningGrid::~KvPlanningGrid() {
  releaseGrids();
  freeCellArray(myKernel);
  delete[] myObjZeroRow;
  myReflectors.clear();
}

// Frees only the grids, so the kernel survives a rebuild.
void KvPlanningGrid::releaseGrids() {
  freeCellArray(myGrid);
  freeCellArray(myOneWayGrid);
  freeCellArray(myRestrictiveGrid);
  freeCellArray(myObjGrid);
}

// The result reflects only the argument checks; whether the build succeeded is not returned. A NaN
// resolution fails the negated test.
bool KvPlanningGrid::setUpGrid(double resolution, KvMapInterface* map, bool useOneWaySectors,
                               short restrictiveValue) {
  if (!(resolution > 0) || map == nullptr) return false;
  myResolution = resolution;
  buildFullGrid(map, useOneWaySectors, restrictiveValue);
  return true;
}

bool KvPlanningGrid::setUpSimpleGrid(double resolution, KvMapInterface* map) {
  if (!(resolution > 0) || map == nullptr) return false;
  myResolution = resolution;
  buildSimpleGrid(map);
  return true;
}

// Steps run in order: allocation sets the extent the others use, points or lines must exist, and
// the blur keeps the maximum so marked cells stay at 1. Any failure returns null and leaves the
// steps already done in place; a failed blur is only logged.
KvPlanningGrid* KvPlanningGrid::buildFullGrid(KvMapInterface* map, bool useOneWaySectors,
                                              short restrictiveValue) {
  if (!allocateGrid(map)) return nullptr;
  bool hasPoints = addMapPoints(map);
  bool hasLines = addMapLines(map);
  if (!hasPoints && !hasLines) return nullptr;
  if (!addForbiddenObjects(map)) return nullptr;
  if (useOneWaySectors && !buildOneWayGrid(map)) return nullptr;
  if (!buildRestrictiveGrid(map, restrictiveValue)) return nullptr;
  if (!blurGrid(myKernelSize, myGrid, true)) KvLog::log(KvLog::Normal, "Blur Grid aborted");
  return this;
}

// The map objects are not used here, and the blur replaces values instead of keeping maxima.
KvPlanningGrid* KvPlanningGrid::buildSimpleGrid(KvMapInterface* map) {
  if (!allocateGrid(map)) return nullptr;
  bool hasPoints = addMapPoints(map);
  bool hasLines = addMapLines(map);
  if (!hasPoints && !hasLines) return nullptr;
  if (!blurGrid(myKernelSize, myGrid, false)) KvLog::log(KvLog::Normal, "Blur Grid aborted");
  collectReflectors(map);
  return this;
}

bool KvPlanningGrid::hasMapData(KvMapInterface* map) const {
  return map->getNumPoints(DefaultScan) > 0 || map->getNumLines(DefaultScan) > 0;
}

// The lengths are trunc(trunc(span) / resolution + 1). For example, a span of 1000.7 at resolution
// 100 gives 11 cells. Each length must be at least 2 and fit an int, and their product must not
// exceed MaxCells.
bool KvPlanningGrid::allocateGrid(KvMapInterface* map) {
  bool hasPoints = map->getNumPoints(DefaultScan) > 0;
  bool hasLines = map->getNumLines(DefaultScan) > 0;
  if (!hasPoints && !hasLines) {
    KvLog::log(KvLog::Verbose, "Warning: No map data.");
    return false;
  }
  // Until the new cells exist the grid has none, and no lengths either, so
  // that nothing reads cells that are not there.
  freeCellArray(myGrid);
  myLengthX = 0;
  myLengthY = 0;
  // Sentinel bounds let the first widen set real ones.
  myMinX = myMinY = 1e100;
  myMaxX = myMaxY = -1e100;
  auto widen = [this](KvPose low, KvPose high) {
    myMinX = std::min(myMinX, low.getX());
    myMinY = std::min(myMinY, low.getY());
    myMaxX = std::max(myMaxX, high.getX());
    myMaxY = std::max(myMaxY, high.getY());
  };
  if (hasPoints) widen(map->getMinPose(DefaultScan), map->getMaxPose(DefaultScan));
  if (hasLines) widen(map->getLineMinPose(DefaultScan), map->getLineMaxPose(DefaultScan));
  double lengthX = std::trunc(std::trunc(myMaxX - myMinX) / myResolution + 1.0);
  double lengthY = std::trunc(std::trunc(myMaxY - myMinY) / myResolution + 1.0);
  if (!(lengthX >= 2 && lengthY >= 2 && lengthX < INT_MAX && lengthY < INT_MAX)) {
    KvLog::log(KvLog::Normal, "Bad grid lengths");
    return false;
  }
  if (lengthX * lengthY > MaxCells) {
    KvLog::log(KvLog::Normal, "Planning grid of %.0f x %.0f cells is too large", lengthX, lengthY);
    return false;
  }
  myGrid = allocateCellArray(static_cast<int>(lengthX), static_cast<int>(lengthY), 0.0);
  if (myGrid == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate grid memory");
    return false;
  }
  myLengthX = static_cast<int>(lengthX);
  myLengthY = static_cast<int>(lengthY);
  return true;
}

bool KvPlanningGrid::findCell(double x, double y, int* i, int* j) const {
  *i = getXIndex(x);
  *j = getYIndex(y);
  return inRange(*i, *j);
}

int KvPlanningGrid::getXIndex(double x) const {
  return truncToIndex((x - myMinX) / myResolution);
}

int KvPlanningGrid::getYIndex(double y) const {
  return truncToIndex((y - myMinY) / myResolution);
}

// Returns false only when the map reports no points; a missing list or grid still counts as
// success. Points outside the grid are skipped.
bool KvPlanningGrid::addMapPoints(KvMapInterface* map) {
  if (map->getNumPoints(DefaultScan) <= 0) return false;
  std::vector<KvPose>* points = map->getPoints(DefaultScan);
  if (points == nullptr || myGrid == nullptr) return true;
  int i, j;
  for (const KvPose& p : *points)
    if (findCell(p.getX(), p.getY(), &i, &j)) myGrid[i][j] = 1.0;
  return true;
}

bool KvPlanningGrid::addMapLines(KvMapInterface* map) {
  if (map->getNumLines(DefaultScan) <= 0) return false;
  std::vector<KvLineSegment>* lines = map->getLines(DefaultScan);
  if (lines == nullptr || myGrid == nullptr) return true;
  for (const KvLineSegment& line : *lines)
    forSegmentCells(line.getEndPoint1(), line.getEndPoint2(),
                    [this](int i, int j) { myGrid[i][j] = 1.0; });
  return true;
}

// The cells at whole-cell steps from the first end towards the second; the
// end cell only when a step lands on it. Only the part of the segment over
// the grid is walked.
template <class Mark>
void KvPlanningGrid::forSegmentCells(KvPose from, KvPose to, Mark mark) const {
  // Ends are kept as doubles so clipping happens before any int conversion.
  double fi = std::trunc((from.getX() - myMinX) / myResolution);
  double fj = std::trunc((from.getY() - myMinY) / myResolution);
  double ti = std::trunc((to.getX() - myMinX) / myResolution);
  double tj = std::trunc((to.getY() - myMinY) / myResolution);
  if (!clipToCells(&fi, &fj, &ti, &tj)) return;
  // The step count is the truncated length in cells. For example, (0,0) to (3,4) gives 5 steps
  // marking (0,0) twice, then (1,1), (1,2) and (2,3); the end is not marked. A zero-length segment
  // marks nothing.
  double n = std::trunc(std::hypot(ti - fi, tj - fj));
  for (double s = 0; s < n; s++) {
    double u = s / n;
    int i = truncToIndex(fi + (ti - fi) * u);
    int j = truncToIndex(fj + (tj - fj) * u);
    if (inRange(i, j)) mark(i, j);
  }
}

// Clips the segment between two points in cell units to the cells that
// points can fall into (a point less than one cell below the origin gives
// cell 0); false when it misses them. An end inside is left as it is.
bool KvPlanningGrid::clipToCells(double* fi, double* fj, double* ti, double* tj) const {
  // Parametric Liang–Barsky clipping of the segment to cell coordinates from −1 to the length on
  // each axis.
  const double dx = *ti - *fi, dy = *tj - *fj;
  if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
  double t0 = 0, t1 = 1;
  // Keeps the part where p * t <= q.
  auto keep = [&](double p, double q) {
    // A segment parallel to a side is kept only if it already lies inside that side.
    if (p == 0) return q >= 0;
    double t = q / p;
    if (p < 0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
    return t0 <= t1;
  };
  if (!keep(-dx, *fi + 1) || !keep(dx, myLengthX - *fi) || !keep(-dy, *fj + 1) ||
      !keep(dy, myLengthY - *fj))
    return false;
  // Both new ends are computed from the unclipped start, so the start is saved before it may move.
  const double i0 = *fi, j0 = *fj;
  if (t1 < 1) {
    *ti = i0 + t1 * dx;
    *tj = j0 + t1 * dy;
  }
  if (t0 > 0) {
    *fi = i0 + t0 * dx;
    *fj = j0 + t0 * dy;
  }
  return true;
}

// The range of one coordinate of the object's frame over which its points can
// fall on the grid: the turned corners of the grid, widened by a cell (a point
// less than one cell below the origin gives cell 0) and a step for rounding.
void KvPlanningGrid::frameBounds(double c, double s, double* lowX, double* highX, double* lowY,
                                 double* highY) const {
  // The grid's world rectangle is widened by a cell below, since a coordinate less than one cell
  // below the origin still truncates to cell 0.
  const double xs[2] = {myMinX - myResolution, myMinX + myLengthX * myResolution};
  const double ys[2] = {myMinY - myResolution, myMinY + myLengthY * myResolution};
  *lowX = *lowY = HUGE_VAL;
  *highX = *highY = -HUGE_VAL;
  for (double wx : xs)
    for (double wy : ys) {
      // The inverse of the object's turn.
      double ox = wx * c + wy * s;
      double oy = -wx * s + wy * c;
      *lowX = std::min(*lowX, ox);
      *highX = std::max(*highX, ox);
      *lowY = std::min(*lowY, oy);
      *highY = std::max(*highY, oy);
    }
  const double margin = myResolution;
  *lowX -= margin;
  *lowY -= margin;
  *highX += margin;
  *highY += margin;
}

namespace {

// The first point of the lattice start + k * step (k >= 0) at or shortly
// before low; start itself when it is not below low.
double firstPointFrom(double start, double low, double step) {
  // For example, start 0, low 7 and step 2 give 6, one step at or before low on the same lattice.
  return start >= low ? start : low - std::fmod(low - start, step);
}

}  // namespace

// Points every half cell over the object's rectangle, given by its from and
// to poses in the frame turned by the object's heading. Only the points that
// can fall on the grid are visited; an object inside it gives the same points
// as a walk over its whole rectangle.
template <class Mark>
void KvPlanningGrid::forRectanglePoints(const KvMapObject* object, Mark mark) const {
  double th = object->getPose().getTh();
  double c = KvMath::cos(th);
  double s = KvMath::sin(th);
  KvPose from = object->getFromPose();
  KvPose to = object->getToPose();
  double step = myResolution / 2;
  if (!std::isfinite(from.getX()) || !std::isfinite(from.getY()) || !std::isfinite(to.getX()) ||
      !std::isfinite(to.getY()))
    return;
  double lowX, highX, lowY, highY;
  frameBounds(c, s, &lowX, &highX, &lowY, &highY);
  // Capping the ends and skipping ahead from the start keeps the walk on the lattice of from's
  // coordinates while leaving out points that cannot land on the grid.
  const double endX = std::min(to.getX(), highX), endY = std::min(to.getY(), highY);
  const double startX = firstPointFrom(from.getX(), lowX, step);
  const double startY = firstPointFrom(from.getY(), lowY, step);
  for (double x = startX; x <= endX; x += step)
    for (double y = startY; y <= endY; y += step) {
      double wx = x * c - y * s;
      double wy = x * s + y * c;
      int i, j;
      if (findCell(wx, wy, &i, &j)) mark(i, j, wx, wy);
    }
}

// Matches types without regard to case and keeps only objects with from and to poses.
std::list<KvMapObject*> KvPlanningGrid::objectsOfType(KvMapInterface* map, const char* type) {
  std::list<KvMapObject*> found;
  std::list<KvMapObject*>* objects = map->getMapObjects();
  if (objects == nullptr) return found;
  for (KvMapObject* object : *objects)
    if (object != nullptr && object->hasFromTo() && strcasecmp(object->getType(), type) == 0)
      found.push_back(object);
  return found;
}

// Returns false only when the map has no point or line data.
bool KvPlanningGrid::addForbiddenObjects(KvMapInterface* map) {
  if (!hasMapData(map)) return false;
  if (myGrid == nullptr) return true;
  auto markSegment = [this](int i, int j) { myGrid[i][j] = 1.0; };
  auto markArea = [this](int i, int j, double, double) { myGrid[i][j] = 1.0; };
  std::list<KvMapObject*>* objects = map->getMapObjects();
  if (objects == nullptr) return true;
  for (KvMapObject* object : *objects) {
    if (object == nullptr || !object->hasFromTo()) continue;
    if (strcasecmp(object->getType(), "ForbiddenLine") == 0)
      forSegmentCells(object->getFromPose(), object->getToPose(), markSegment);
    else if (strcasecmp(object->getType(), "ForbiddenArea") == 0)
      forRectanglePoints(object, markArea);
  }
  return true;
}

// Cells start at 360, meaning no direction. A sector cell holds its rounded heading plus away /
// 1000, where away is the distance from the centre line over the half width. For example, heading
// 90 at half the half width gives 90.0005.
bool KvPlanningGrid::buildOneWayGrid(KvMapInterface* map) {
  if (map->findMapObject(nullptr, "OneWaySector", false) == nullptr) {
    freeCellArray(myOneWayGrid);
    return true;
  }
  if (!hasMapData(map)) return false;
  freeCellArray(myOneWayGrid);
  myOneWayGrid = allocateCellArray(myLengthX, myLengthY, 360.0);
  if (myOneWayGrid == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate grid memory");
    return false;
  }
  for (KvMapObject* sector : objectsOfType(map, "OneWaySector")) {
    double th = sector->getPose().getTh();
    double c = KvMath::cos(th);
    double s = KvMath::sin(th);
    KvPose from = sector->getFromPose();
    KvPose to = sector->getToPose();
    // The centre of the four turned corners is the turned centre.
    double mx = (from.getX() + to.getX()) / 2;
    double my = (from.getY() + to.getY()) / 2;
    // The object-frame centre is turned into world coordinates.
    double cx = mx * c - my * s;
    double cy = mx * s + my * c;
    // The line reaches twice the rectangle's diagonal each way, so it spans every point of the
    // sector.
    double len =
        2 * std::hypot(std::fabs(from.getX() - to.getX()), std::fabs(from.getY() - to.getY()));
    KvLineSegment centreLine(cx - len * c, cy - len * s, cx + len * c, cy + len * s);
    double halfWidth = std::fabs(to.getY() - from.getY()) / 2;
    int heading = KvMath::roundInt(th);
    forRectanglePoints(sector, [&](int i, int j, double wx, double wy) {
      // A sector without width has every point on its centre line.
      double away = halfWidth > 0 ? centreLine.getDistToLine(KvPose(wx, wy)) / halfWidth : 0;
      myOneWayGrid[i][j] = heading + away / 1000;
    });
  }
  return true;
}

// Cells start at 1; boundary lines and sector areas are set to the given value.
bool KvPlanningGrid::buildRestrictiveGrid(KvMapInterface* map, short value) {
  if (map->findMapObject(nullptr, "RestrictiveBoundary", false) == nullptr &&
      map->findMapObject(nullptr, "RestrictiveSector", false) == nullptr) {
    freeCellArray(myRestrictiveGrid);
    return true;
  }
  if (!hasMapData(map)) return false;
  freeCellArray(myRestrictiveGrid);
  myRestrictiveGrid = allocateCellArray(myLengthX, myLengthY, static_cast<short>(1));
  if (myRestrictiveGrid == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate grid memory");
    return false;
  }
  for (KvMapObject* boundary : objectsOfType(map, "RestrictiveBoundary"))
    forSegmentCells(boundary->getFromPose(), boundary->getToPose(),
                    [&](int i, int j) { myRestrictiveGrid[i][j] = value; });
  for (KvMapObject* sector : objectsOfType(map, "RestrictiveSector"))
    forRectanglePoints(sector,
                       [&](int i, int j, double, double) { myRestrictiveGrid[i][j] = value; });
  return true;
}

// An even size is bumped to odd; for example, 4 becomes 5. The weights are exp(−(da² + db²))
// normalised to sum 1, so at size 3 the centre weighs about 0.33.
bool KvPlanningGrid::makeKernel(int size) {
  if (size % 2 == 0) size++;
  if (size <= 1) {
    KvLog::log(KvLog::Normal, "Kernel size < 2");
    return false;
  }
  freeCellArray(myKernel);
  myKernelSize = size;
  myKernel = allocateCellArray(size, size, 0.0);
  if (myKernel == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate myKernel memory");
    return false;
  }
  int h = size / 2;
  double sum = 0;
  for (int a = 0; a < size; a++)
    for (int b = 0; b < size; b++) {
      myKernel[a][b] = std::exp(-static_cast<double>((a - h) * (a - h) + (b - h) * (b - h)));
      sum += myKernel[a][b];
    }
  for (int a = 0; a < size; a++)
    for (int b = 0; b < size; b++) myKernel[a][b] /= sum;
  return true;
}

// Only interior cells at least half a kernel from every edge are blurred, so the border keeps its
// values. Results go to scratch first, so every sum reads unblurred neighbours.
bool KvPlanningGrid::blurGrid(int kernelSize, double** cells, bool keepMax) {
  if (cells == nullptr) return false;
  if (kernelSize <= 1) return true;
  if (!makeKernel(kernelSize)) {
    KvLog::log(KvLog::Normal, "Cannot make the kernel");
    return false;
  }
  double** scratch = allocateCellArray(myLengthX, myLengthY, 0.0);
  if (scratch == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate blur memory");
    return false;
  }
  int h = myKernelSize / 2;
  for (int i = h; i < myLengthX - h; i++)
    for (int j = h; j < myLengthY - h; j++) {
      double sum = 0;
      for (int a = -h; a <= h; a++)
        for (int b = -h; b <= h; b++) sum += cells[i + a][j + b] * myKernel[a + h][b + h];
      scratch[i][j] = sum;
    }
  for (int i = h; i < myLengthX - h; i++)
    for (int j = h; j < myLengthY - h; j++)
      cells[i][j] = keepMax ? std::max(cells[i][j], scratch[i][j]) : scratch[i][j];
  freeCellArray(scratch);
  return true;
}

// The kernel exists only after a blur has run.
bool KvPlanningGrid::isReady() const {
  return myGrid != nullptr && myKernel != nullptr && myLengthX > 0 && myLengthY > 0;
}

// Cells outside the grid read as 0.
double KvPlanningGrid::getValue(double x, double y) const {
  int i = getXIndex(x);
  if (i < 0 || i >= myLengthX) return 0;
  int j = getYIndex(y);
  if (j < 0 || j >= myLengthY || myGrid == nullptr) return 0;
  if (myObjGrid != nullptr) return std::max(myGrid[i][j], static_cast<double>(myObjGrid[i][j]));
  return myGrid[i][j];
}

KvPose KvPlanningGrid::poseToCell(KvPose pose) const {
  return KvPose(getXIndex(pose.getX()), getYIndex(pose.getY()), 0);
}

// Returns the cell's lower corner in world units, truncated to whole units.
KvPose KvPlanningGrid::cellToPose(KvPose cell) const {
  return KvPose(std::trunc(cell.getX() * myResolution + myMinX),
                std::trunc(cell.getY() * myResolution + myMinY), 0);
}

// Returns 0 when the end cell is free or when a cell at or above the threshold lies on the way.
// Otherwise it returns the end cell's value. The walk moves one resolution per step from startDist
// and stops half a kernel before the end, so the blur around the end cell itself is not counted.
// When startDist lies past the end, the outputs are left unset.
double KvPlanningGrid::scanLineForObstacle(double x1, double y1, double x2, double y2, double* outX,
                                           double* outY, double threshold, double startDist) const {
  double distance = std::hypot(x1 - x2, y1 - y2);
  double stop = distance - myKernelSize * myResolution / 2;
  if (startDist > distance) return getValue(x2, y2);
  if (getValue(x2, y2) < 1e-10) return 0;
  *outX = x2;
  *outY = y2;
  if (distance <= 0) return getValue(x2, y2);
  double vx = (x2 - x1) * myResolution / distance;
  double vy = (y2 - y1) * myResolution / distance;
  double px = x1 + vx * (startDist / myResolution);
  double py = y1 + vy * (startDist / myResolution);
  for (double s = startDist; s < stop; s += myResolution) {
    if (getValue(px, py) >= threshold) {
      *outX = px;
      *outY = py;
      return 0;
    }
    px += vx;
    py += vy;
  }
  return getValue(x2, y2);
}
