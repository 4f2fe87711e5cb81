// Diagnostics of the value iteration: relaxing and gradients of the
// utilities, and text dumps of its arrays.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "KvValueIteration.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

// One in-place pass in row order: each valued cell is raised to the best valued neighbour less the
// plain step length (1 or 1.414, not the cost), so changes made earlier in the pass carry forward
// within it.
bool KvValueIteration::relaxUtils() {
  if (myUtils == nullptr) {
    KvLog::log(KvLog::Normal, "Utils not initialized");
    return false;
  }
  for (int x = 0; x < mySizeX; x++)
    for (int y = 0; y < mySizeY; y++) {
      if (myUtils[x][y] == NoUtility) continue;
      for (int n = 0; n < myNumNeighbours; n++) {
        double util = getUtil(x + myNeighbours[n][0], y + myNeighbours[n][1]);
        if (util != NoUtility) myUtils[x][y] = std::max(myUtils[x][y], util - stepFactor(n));
      }
    }
  return true;
}

// A Sobel operator over the 3 by 3 neighbourhood, with gx along x and gy along y; the angle is in
// degrees, and a cell outside the grid returns *angle unchanged.
double KvValueIteration::getUtilGradient(int x, int y, double* angle, double* magnitude) {
  if (!inside(x, y)) return *angle;
  // Utilities outside the grid count as 0 here.
  auto u = [this](int cx, int cy) { return inside(cx, cy) ? getUtil(cx, cy) : 0; };
  double north = u(x - 1, y), south = u(x + 1, y), west = u(x, y - 1), east = u(x, y + 1);
  double northWest = u(x - 1, y - 1), northEast = u(x - 1, y + 1);
  double southWest = u(x + 1, y - 1), southEast = u(x + 1, y + 1);
  double gy = (northEast + southEast + 2 * east) - (northWest + southWest + 2 * west);
  double gx = (southWest + southEast + 2 * south) - (northWest + northEast + 2 * north);
  *angle = std::atan2(gy, gx) * 57.29577951;
  *magnitude = std::hypot(gx, gy) / 1000000;
  return *angle;
}

// Writes one text line per x, with every y value as %5.2f; fails only if the file cannot be
// opened.
bool KvValueIteration::dump(const char* fileName,
                            double (*value)(const KvValueIteration&, int, int)) const {
  FILE* file = KvUtil::fopen(fileName, "w");
  if (file == nullptr) return false;
  for (int x = 0; x < mySizeX; x++) {
    for (int y = 0; y < mySizeY; y++) fprintf(file, "%5.2f ", value(*this, x, y));
    fprintf(file, "\n");
  }
  fclose(file);
  return true;
}

bool KvValueIteration::dumpCosts(const char* fileName) {
  if (myCosts == nullptr) return false;
  return dump(fileName, [](const KvValueIteration& vi, int x, int y) {
    double cost = vi.getCost(x, y);
    // Blocked cells are written as 2.0 so they stand apart from real costs.
    return cost == Blocked ? 2.0 : cost;
  });
}

bool KvValueIteration::dumpUtils(const char* fileName) {
  if (myUtils == nullptr) return false;
  return dump(fileName, [](const KvValueIteration& vi, int x, int y) {
    double util = vi.getUtil(x, y);
    // Cells without a utility are written 10 below the lowest utility seen, so they sort under
    // every real value.
    return util == NoUtility ? vi.myLowestUtil - 10 : util;
  });
}

bool KvValueIteration::dumpDirections(const char* fileName) {
  if (myUtils == nullptr) return false;
  return dump(fileName, [](const KvValueIteration& vi, int x, int y) {
    return static_cast<double>(vi.getDirection(x, y));
  });
}
