/*
 * Builds sonar range buffers from the robot's sonar readings, once per robot cycle, through a task
 * that follows the device from robot to robot. processReadings holds the device lock while it adds
 * each new reading and then prunes the cumulative buffer around the robot. addReading fills the
 * current buffer with points within the maximum range and keeps the cumulative buffer sparse.
 */
#include "Lumo/KvSonarDevice.h"

#include "Lumo/KvColor.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSensorReading.h"

KvSonarDevice::KvSonarDevice(size_t currentBufferSize, size_t cumulativeBufferSize,
                             const char* name)
    : KvRangeDevice(currentBufferSize, cumulativeBufferSize, name, 5000, 0, 0, 0, false),
      myProcessCB(this, &KvSonarDevice::processReadings),
      myFilterNearDist(50),
      myFilterFarDist(3000) {
  setMaxDistToKeepCumulative(3000);
  setMaxSecondsToKeepCurrent(5);
  setMaxSecondsToKeepCumulative(15);
  setCurrentDrawingData(
      new KvDrawingData("polyArrows", KvColor(51, 204, 255), 200, 70, 200, "DefaultOn"), true);
}

KvSonarDevice::~KvSonarDevice() {
  leaveRobot(&myProcessCB);
}

// The reading task follows the device from robot to robot like the filter
// task, so no robot's cycle keeps calling into a device it no longer has.
void KvSonarDevice::setRobot(KvRobot* robot) {
  setRobotWithTask(robot, &myProcessCB, 10);
}

void KvSonarDevice::processReadings() {
  lockDevice();
  const unsigned int counter = myRobot->getCounter();
  for (int i = 0; i < myRobot->getNumSonar(); ++i) {
    const KvSensorReading* reading = myRobot->getSonarReading(i);
    if (reading != nullptr && reading->isNew(counter)) addReading(reading->getX(), reading->getY());
  }
  const double robotX = myRobot->getX();
  const double robotY = myRobot->getY();
  // Squared distances avoid a square root per reading. With the default of 3000, cumulative points
  // more than 3000 from the robot are dropped.
  const double farSquared = myFilterFarDist * myFilterFarDist;
  dropReadings(&myCumulativeBuffer, [&](const KvPoseWithTime& reading) {
    return KvMath::squaredDistanceBetween(robotX, robotY, reading.getX(), reading.getY()) >
           farSquared;
  });
  unlockDevice();
}

void KvSonarDevice::addReading(double x, double y) {
  // Distances are measured from the robot, so readings that arrive before a robot is set are
  // ignored.
  if (myRobot == nullptr) return;
  const double distSquared = KvMath::squaredDistanceBetween(myRobot->getX(), myRobot->getY(), x, y);
  if (distSquared < static_cast<double>(myMaxRange) * myMaxRange) myCurrentBuffer.addReading(x, y);
  if (distSquared >= myMaxDistToKeepCumulativeSquared) return;
  // A new point replaces any cumulative points within myFilterNearDist of it. With the default of
  // 50, an old point 30 away is dropped before the new one is added.
  const double nearSquared = myFilterNearDist * myFilterNearDist;
  dropReadings(&myCumulativeBuffer, [&](const KvPoseWithTime& reading) {
    return KvMath::squaredDistanceBetween(x, y, reading.getX(), reading.getY()) < nearSquared;
  });
  myCumulativeBuffer.addReading(x, y);
}
