// Range readings stamped into the planning grids.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRangeDevice.h"
#include "planning/KvCellArray.h"
#include "planning/KvCellCount.h"

// Copies every reading from the chosen buffer into both myObstaclePoints and out, keeping each
// heading. The caller holds the device lock. A null buffer returns false and appends nothing.
bool KvPathPlan::collectRangeReadings(KvRangeDevice* device, std::vector<KvPose>* out,
                                      bool current) {
  const std::list<KvPoseWithTime*>* buffer =
      current ? device->getCurrentBuffer() : device->getCumulativeBuffer();
  if (buffer == nullptr) return false;
  for (const KvPoseWithTime* reading : *buffer) {
    KvPose pose(reading->getX(), reading->getY(), reading->getTh());
    myObstaclePoints.push_back(pose);
    out->push_back(pose);
  }
  return true;
}

bool KvPathPlan::incorporateRangeDevice(KvRangeDevice* device, double maxRange, KvPose robotPose,
                                        bool useSensorGrid, bool current) {
  if (device == nullptr || myGrid == nullptr || mySenGrid == nullptr || myMap == nullptr ||
      myParams == nullptr)
    return false;
  // Only a device whose name matches LaserName feeds the unmapped-reading count.
  bool isLaser = strcmp(device->getName(), LaserName) == 0;
  double reach = std::max(2 * myParams->getRobotLength(), maxRange);

  std::vector<KvPose> readings;
  // The device lock is released before any grid lock is taken, so the two are never held together.
  device->lockDevice();
  bool collected = collectRangeReadings(device, &readings, current);
  device->unlockDevice();
  if (!collected) return false;

  KvPlanningGrid* target = useSensorGrid ? mySenGrid : myGrid;
  std::lock_guard<KvMutex> lock(useSensorGrid ? mySenMutex : myGridMutex);
  double** cells = target->getGrid();
  double** kernel = target->getKernel();
  int k = target->getKernelSize() / 2;
  double threshold = myParams->getObsThreshold();
  // The window of cells within reach of the robot's cell; upper bounds excluded.
  long half = clampToCells(reach / target->getResolution(), 0, MaxCellCount) + 1;
  long rx = target->getXIndex(robotPose.getX());
  long ry = target->getYIndex(robotPose.getY());
  // The +1 makes the exclusive bound still include cell rx + half.
  long minX = std::max(0L, rx - half), maxX = std::min<long>(target->getLengthX(), rx + half + 1);
  long minY = std::max(0L, ry - half), maxY = std::min<long>(target->getLengthY(), ry + half + 1);
  auto inWindow = [&](long x, long y) { return x >= minX && x < maxX && y >= minY && y < maxY; };

  int unmapped = 0;
  for (const KvPose& reading : readings) {
    // Readings beyond reach are skipped but still count in the ratio's denominator.
    if (reading.findDistanceTo(robotPose) > reach) continue;
    int cx = target->getXIndex(reading.getX());
    int cy = target->getYIndex(reading.getY());
    if (cells == nullptr || !inWindow(cx, cy)) continue;
    // A laser hit on a cell that myGrid rates below the obstacle threshold is recorded as
    // unmapped.
    if (isLaser && myGrid->getValue(reading.getX(), reading.getY()) < threshold) {
      std::lock_guard<KvMutex> senLock(mySenMutex);
      myUnmappedReadings.push_back(reading);
      unmapped++;
    }
    // Without a kernel, the hit cell alone is marked fully occupied.
    if (kernel == nullptr) {
      cells[cx][cy] = 1.0;
      continue;
    }
    // The kernel is added centred on the hit and clipped to the window. Then the hit cell is
    // raised to at least 1.
    for (int i = -k; i <= k; i++)
      for (int j = -k; j <= k; j++)
        if (inWindow(cx + i, cy + j)) cells[cx + i][cy + j] += kernel[i + k][j + k];
    cells[cx][cy] = std::max(1.0, cells[cx][cy]);
  }
  if (isLaser && !readings.empty()) {
    std::lock_guard<KvMutex> senLock(mySenMutex);
    // For example, 10 unmapped out of 200 collected readings gives 0.05. Readings skipped above
    // are part of the 200.
    myUnmappedReadingRatio = static_cast<double>(unmapped) / readings.size();
  }
  return true;
}

void KvPathPlan::resetSensorGrid() {
  if (myGrid == nullptr || mySenGrid == nullptr || myMap == nullptr || myParams == nullptr) return;
  std::lock_guard<KvMutex> gridLock(myGridMutex);
  std::lock_guard<KvMutex> senLock(mySenMutex);
  // Unlike resetSensedCells, this copies the whole grid and clears no lists.
  copyCells(myGrid, mySenGrid);
}

double KvPathPlan::getUnmappedReadingRatio() {
  std::lock_guard<KvMutex> lock(mySenMutex);
  return myUnmappedReadingRatio;
}

void KvPathPlan::setUnmappedReadingRatio(double ratio) {
  std::lock_guard<KvMutex> lock(mySenMutex);
  myUnmappedReadingRatio = ratio;
}

bool KvPathPlan::allocateLocalSearchMemory(double*** array, int rows, int cols, double initial) {
  *array = allocateCellArray(rows, cols, initial);
  // On failure the call logs, returns false and leaves *array as returned by allocateCellArray.
  if (*array != nullptr) return true;
  KvLog::log(KvLog::Normal, "PathPlan: allocateLocalSearchMemory: Cannot allocate memory");
  return false;
}

bool KvPathPlan::allocateLocalResistanceMemory(short*** array, int rows, int cols, short initial) {
  *array = allocateCellArray(rows, cols, initial);
  if (*array != nullptr) return true;
  KvLog::log(KvLog::Normal, "PathPlan: allocateLocalResistanceMemory: Cannot allocate memory");
  return false;
}

// Returns true in every case.
bool KvPathPlan::freeLocalSearchMemory(double** array, int) {
  freeCellArray(array);
  return true;
}

bool KvPathPlan::freeLocalResistanceMemory(short** array, int) {
  freeCellArray(array);
  return true;
}
