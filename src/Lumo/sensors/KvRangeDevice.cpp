/*
 * Holds the readings of a range sensor in two KvRangeBuffer stores of global x,y points. One is a
 * current buffer; the other is a cumulative buffer with its own size, spacing and age and distance
 * limits. addReading feeds both. The cumulative buffer only takes points within an insert distance
 * of the robot pose recorded by the last filter pass. The sensor-interpretation task registered by
 * setRobot runs filterCallback, which records that pose under the device mutex and drops readings
 * past the limits. Queries use the robot's pose, or the origin with a log message if there is no
 * robot. Raw readings can be corrected against interpolated pose history.
 */
#include "Lumo/KvRangeDevice.h"

#include <string>

#include "Lumo/KvDrawingData.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

namespace {

// Logged with the device name when a query has no robot pose to use.
const char* const kNoRobotPolar = "KvRangeDevice %s: NULL robot, won't get polar reading correctly";
const char* const kNoRobotBox = "KvRangeDevice %s: NULL robot, won't get reading box correctly";

// The filters compare squared distances; each limit keeps both forms.
void setDistance(double dist, double* field, double* squaredField) {
  *field = dist;
  *squaredField = dist * dist;
}

}  // namespace

// The setters keep each distance limit and its squared form in step. Zero spacing makes every
// reading be added. Zero insert distance disables the cumulative insert check.
KvRangeDevice::KvRangeDevice(size_t currentBufferSize, size_t cumulativeBufferSize,
                             const char* name, unsigned int maxRange, int maxSecondsToKeepCurrent,
                             int maxSecondsToKeepCumulative, double maxDistToKeepCumulative,
                             bool locationDependent)
    : myName(name != nullptr ? name : ""),
      myRobot(nullptr),
      myMaxRange(maxRange),
      myCurrentBuffer(currentBufferSize),
      myCumulativeBuffer(cumulativeBufferSize),
      myFilterRobotPose(0, 0, 0),
      myFilterCB(this, &KvRangeDevice::filterCallback),
      myRawReadings(nullptr),
      myAdjustedRawReadings(nullptr),
      myCurrentDrawingData(nullptr),
      myOwnCurrentDrawingData(false),
      myCumulativeDrawingData(nullptr),
      myOwnCumulativeDrawingData(false),
      myIsLocationDependent(locationDependent) {
  myDeviceMutex.setLogName("KvRangeDevice::myDeviceMutex");
  setMaxSecondsToKeepCurrent(maxSecondsToKeepCurrent);
  setMaxSecondsToKeepCumulative(maxSecondsToKeepCumulative);
  setMaxDistToKeepCumulative(maxDistToKeepCumulative);
  setMinDistBetweenCurrent(0);
  setMinDistBetweenCumulative(0);
  setMaxInsertDistCumulative(0);
}

// Owned drawing data is freed by passing nullptr through setDrawingData. The device also owns the
// adjusted raw readings; the raw list is not deleted here.
KvRangeDevice::~KvRangeDevice() {
  if (myRobot != nullptr) myRobot->remSensorInterpTask(&myFilterCB);
  setDrawingData(&myCurrentDrawingData, &myOwnCurrentDrawingData, nullptr, false);
  setDrawingData(&myCumulativeDrawingData, &myOwnCumulativeDrawingData, nullptr, false);
  if (myAdjustedRawReadings != nullptr) {
    for (KvSensorReading* reading : *myAdjustedRawReadings) delete reading;
    delete myAdjustedRawReadings;
  }
}

const char* KvRangeDevice::getName() const {
  return myName.c_str();
}

// Removing from the old robot first keeps the filter task from being registered twice. It runs at
// priority 100 under the name "filter " plus the device name.
void KvRangeDevice::setRobot(KvRobot* robot) {
  const std::string taskName = std::string("filter ") + getName();
  if (myRobot != nullptr) myRobot->remSensorInterpTask(&myFilterCB);
  myRobot = robot;
  if (myRobot != nullptr) myRobot->addSensorInterpTask(taskName.c_str(), 100, &myFilterCB, nullptr);
}

// Moves the given task from the old robot to the new one under the device's name. The qualified
// call then moves the filter task as well, skipping any override of setRobot.
void KvRangeDevice::setRobotWithTask(KvRobot* robot, KvFunctor* task, int priority) {
  if (myRobot != nullptr) myRobot->remSensorInterpTask(task);
  if (robot != nullptr) robot->addSensorInterpTask(getName(), priority, task, nullptr);
  KvRangeDevice::setRobot(robot);
}

// Unregisters the task and the device from the robot but keeps myRobot and the filter task in
// place.
void KvRangeDevice::leaveRobot(KvFunctor* task) {
  if (myRobot == nullptr) return;
  myRobot->remSensorInterpTask(task);
  myRobot->remRangeDevice(this);
}

KvRobot* KvRangeDevice::getRobot() {
  return myRobot;
}

void KvRangeDevice::setCurrentBufferSize(size_t size) {
  myCurrentBuffer.setSize(size);
}

void KvRangeDevice::setCumulativeBufferSize(size_t size) {
  myCumulativeBuffer.setSize(size);
}

// The current buffer always gets the point. The cumulative buffer is skipped when its getSize is
// 0, or when a robot is set and the point lies beyond the insert limit from the last filtered
// pose. Example: limit 3000 (squared 9e6) with the pose at (0,0) and a point at (4000,0); 1.6e7 >
// 9e6, so only the current buffer gets it.
void KvRangeDevice::addReading(double x, double y) {
  myCurrentBuffer.addReadingConditionally(x, y, myMinDistBetweenCurrentSquared);
  if (myCumulativeBuffer.getSize() == 0) return;
  if (myRobot != nullptr && myMaxInsertDistCumulativeSquared > 0 &&
      myFilterRobotPose.squaredFindDistanceTo(KvPose(x, y)) > myMaxInsertDistCumulativeSquared)
    return;
  myCumulativeBuffer.addReadingConditionally(x, y, myMinDistBetweenCumulativeSquared);
}

KvPose KvRangeDevice::queryPose(const char* noRobotMessage) const {
  if (myRobot != nullptr) return myRobot->getPose();
  KvLog::log(KvLog::Normal, noRobotMessage, myName.c_str());
  return KvPose(0, 0, 0);
}

// Returns myMaxRange when no reading lies between the two angles.
double KvRangeDevice::currentReadingPolar(double startAngle, double endAngle, double* angle) const {
  return myCurrentBuffer.getClosestPolar(startAngle, endAngle, queryPose(kNoRobotPolar), myMaxRange,
                                         angle);
}

double KvRangeDevice::cumulativeReadingPolar(double startAngle, double endAngle,
                                             double* angle) const {
  return myCumulativeBuffer.getClosestPolar(startAngle, endAngle, queryPose(kNoRobotPolar),
                                            myMaxRange, angle);
}

// Distance is measured from the robot's own origin in its frame, since the target pose is (0,0,0).
double KvRangeDevice::currentReadingBox(double x1, double y1, double x2, double y2,
                                        KvPose* readingPos) const {
  return myCurrentBuffer.getClosestBox(x1, y1, x2, y2, queryPose(kNoRobotBox), myMaxRange,
                                       readingPos, KvPose(0, 0, 0));
}

double KvRangeDevice::cumulativeReadingBox(double x1, double y1, double x2, double y2,
                                           KvPose* readingPos) const {
  return myCumulativeBuffer.getClosestBox(x1, y1, x2, y2, queryPose(kNoRobotBox), myMaxRange,
                                          readingPos, KvPose(0, 0, 0));
}

KvRangeBuffer* KvRangeDevice::getCurrentRangeBuffer() {
  return &myCurrentBuffer;
}

KvRangeBuffer* KvRangeDevice::getCumulativeRangeBuffer() {
  return &myCumulativeBuffer;
}

const std::list<KvPoseWithTime*>* KvRangeDevice::getCurrentBuffer() const {
  return myCurrentBuffer.getBuffer();
}

const std::list<KvPoseWithTime*>* KvRangeDevice::getCumulativeBuffer() const {
  return myCumulativeBuffer.getBuffer();
}

const KvRangeBuffer* KvRangeDevice::getCurrentRangeBuffer() const {
  return &myCurrentBuffer;
}

const KvRangeBuffer* KvRangeDevice::getCumulativeRangeBuffer() const {
  return &myCumulativeBuffer;
}

std::list<KvPoseWithTime*>* KvRangeDevice::getCurrentBuffer() {
  return myCurrentBuffer.getBuffer();
}

std::vector<KvPoseWithTime>* KvRangeDevice::getCurrentBufferAsVector() {
  return myCurrentBuffer.getBufferAsVector();
}

std::list<KvPoseWithTime*>* KvRangeDevice::getCumulativeBuffer() {
  return myCumulativeBuffer.getBuffer();
}

std::vector<KvPoseWithTime>* KvRangeDevice::getCumulativeBufferAsVector() {
  return myCumulativeBuffer.getBufferAsVector();
}

const std::list<KvSensorReading*>* KvRangeDevice::getRawReadings() const {
  return myRawReadings;
}

// Refills a member vector that every call reuses.
std::vector<KvSensorReading>* KvRangeDevice::getRawReadingsAsVector() {
  copyReadings(myRawReadings, &myRawReadingsVector);
  return &myRawReadingsVector;
}

const std::list<KvSensorReading*>* KvRangeDevice::getAdjustedRawReadings() const {
  return myAdjustedRawReadings;
}

std::vector<KvSensorReading>* KvRangeDevice::getAdjustedRawReadingsAsVector() {
  copyReadings(myAdjustedRawReadings, &myAdjustedRawReadingsVector);
  return &myAdjustedRawReadingsVector;
}

// A null source leaves the vector empty.
void KvRangeDevice::copyReadings(const std::list<KvSensorReading*>* from,
                                 std::vector<KvSensorReading>* to) {
  to->clear();
  if (from == nullptr) return;
  for (const KvSensorReading* reading : *from) to->push_back(*reading);
}

void KvRangeDevice::clearCurrentReadings() {
  myCurrentBuffer.clear();
}

void KvRangeDevice::clearCumulativeReadings() {
  myCumulativeBuffer.clear();
}

void KvRangeDevice::clearCumulativeOlderThan(int milliSeconds) {
  myCumulativeBuffer.clearOlderThan(milliSeconds);
}

void KvRangeDevice::clearCumulativeOlderThanSeconds(int seconds) {
  myCumulativeBuffer.clearOlderThanSeconds(seconds);
}

unsigned int KvRangeDevice::getMaxRange() const {
  return myMaxRange;
}

void KvRangeDevice::setMaxRange(unsigned int maxRange) {
  myMaxRange = maxRange;
}

// Only when doCumulative is set does the cumulative buffer move as well.
void KvRangeDevice::applyTransform(KvTransform trans, bool doCumulative) {
  myCurrentBuffer.applyTransform(trans);
  if (doCumulative) myCumulativeBuffer.applyTransform(trans);
}

KvDrawingData* KvRangeDevice::getCurrentDrawingData() {
  return myCurrentDrawingData;
}

KvDrawingData* KvRangeDevice::getCumulativeDrawingData() {
  return myCumulativeDrawingData;
}

void KvRangeDevice::setCurrentDrawingData(KvDrawingData* data, bool takeOwnershipOfData) {
  setDrawingData(&myCurrentDrawingData, &myOwnCurrentDrawingData, data, takeOwnershipOfData);
}

void KvRangeDevice::setCumulativeDrawingData(KvDrawingData* data, bool takeOwnershipOfData) {
  setDrawingData(&myCumulativeDrawingData, &myOwnCumulativeDrawingData, data, takeOwnershipOfData);
}

// The old data is deleted only if owned and different from the new pointer, so setting the same
// pointer again never frees it. Ownership then follows this call's flag alone.
void KvRangeDevice::setDrawingData(KvDrawingData** field, bool* own, KvDrawingData* data,
                                   bool takeOwnershipOfData) {
  if (*own && *field != data) delete *field;
  *field = data;
  *own = takeOwnershipOfData;
}

int KvRangeDevice::lockDevice() {
  return myDeviceMutex.lock();
}

int KvRangeDevice::tryLockDevice() {
  return myDeviceMutex.tryLock();
}

int KvRangeDevice::unlockDevice() {
  return myDeviceMutex.unlock();
}

// myRobot is used without a check; the task is only registered by setRobot with a non-null robot.
// Current readings go when their age in seconds reaches the limit, and only if that limit is
// positive. The cumulative distance rule applies when the squared limit is at least 1. Example:
// limit 5000 with the robot at (0,0) keeps a reading at (3000,4000), since 2.5e7 is not greater.
void KvRangeDevice::filterCallback() {
  lockDevice();
  myFilterRobotPose = myRobot->getPose();
  if (myMaxSecondsToKeepCurrent > 0 && myCurrentBuffer.getSize() != 0) {
    dropReadings(&myCurrentBuffer, [this](const KvPoseWithTime& reading) {
      return reading.getTime().secSince() >= myMaxSecondsToKeepCurrent;
    });
  }
  const bool distanceRule = myMaxDistToKeepCumulativeSquared >= 1.0;
  const bool ageRule = myMaxSecondsToKeepCumulative > 0;
  if (myCumulativeBuffer.getSize() != 0 && (distanceRule || ageRule)) {
    const KvPose robotPose = myRobot->getPose();
    dropReadings(&myCumulativeBuffer, [&](const KvPoseWithTime& reading) {
      return (distanceRule &&
              robotPose.squaredFindDistanceTo(reading) > myMaxDistToKeepCumulativeSquared) ||
             (ageRule && reading.getTime().secSince() >= myMaxSecondsToKeepCumulative);
    });
  }
  unlockDevice();
}

// Needs raw readings and a robot. The adjusted list is only created when the robot reports a
// nonzero odometry delay. Every raw reading is marked adjusted, so a second call on the same set
// returns at the first reading. Existing copies are reused and new ones allocated only when there
// are more raw readings.
void KvRangeDevice::adjustRawReadings(bool interlaced) {
  if (myRawReadings == nullptr || myRobot == nullptr) return;
  if (myAdjustedRawReadings == nullptr) {
    if (myRobot->getOdometryDelay() == 0) return;
    myAdjustedRawReadings = new std::list<KvSensorReading*>;
  }
  if (!myRawReadings->empty() && myRawReadings->front()->getAdjusted()) return;
  // Set A comes from the first reading, set B from the second.
  KvTransform globalA, encoderA, globalB, encoderB;
  auto adjusted = myAdjustedRawReadings->begin();
  int counter = 0;
  for (KvSensorReading* raw : *myRawReadings) {
    KvSensorReading* copy;
    if (adjusted != myAdjustedRawReadings->end()) {
      copy = *adjusted++;
    } else {
      copy = new KvSensorReading(0, 0, 0);
      myAdjustedRawReadings->push_back(copy);
    }
    *copy = *raw;
    if (counter == 0) correctFromHistory(*raw, &globalA, &encoderA);
    if (counter == 1 && interlaced) correctFromHistory(*raw, &globalB, &encoderB);
    // Interlaced, four readings use A, B, A, B. Otherwise every reading uses A.
    const bool useB = interlaced && counter % 2 == 1;
    copy->applyTransform(useB ? globalB : globalA);
    copy->applyEncoderTransform(useB ? encoderB : encoderA);
    copy->setAdjusted(true);
    raw->setAdjusted(true);
    ++counter;
  }
}

// Leaves the transforms alone unless both histories interpolate the time.
void KvRangeDevice::correctFromHistory(const KvSensorReading& reading, KvTransform* globalTrans,
                                       KvTransform* encoderTrans) const {
  KvPose pose;
  KvPose encoderPose;
  // Both interpolations must return 1. Otherwise the caller's transforms keep whatever they
  // already held.
  if (myRobot->getPoseInterpPosition(reading.getTimeTaken(), &pose) != 1) return;
  if (myRobot->getEncoderPoseInterpPosition(reading.getTimeTaken(), &encoderPose) != 1) return;
  globalTrans->setTransform(reading.getPoseTaken(), pose);
  encoderTrans->setTransform(reading.getEncoderPoseTaken(), encoderPose);
}

bool KvRangeDevice::isLocationDependent() const {
  return myIsLocationDependent;
}

void KvRangeDevice::setMaxSecondsToKeepCurrent(int seconds) {
  myMaxSecondsToKeepCurrent = seconds;
}

void KvRangeDevice::setMaxSecondsToKeepCumulative(int seconds) {
  myMaxSecondsToKeepCumulative = seconds;
}

void KvRangeDevice::setMinDistBetweenCurrent(double dist) {
  setDistance(dist, &myMinDistBetweenCurrent, &myMinDistBetweenCurrentSquared);
}

void KvRangeDevice::setMinDistBetweenCumulative(double dist) {
  setDistance(dist, &myMinDistBetweenCumulative, &myMinDistBetweenCumulativeSquared);
}

void KvRangeDevice::setMaxDistToKeepCumulative(double dist) {
  setDistance(dist, &myMaxDistToKeepCumulative, &myMaxDistToKeepCumulativeSquared);
}

// A distance of 0 disables the insert check, since addReading requires the squared limit to be
// above 0.
void KvRangeDevice::setMaxInsertDistCumulative(double dist) {
  setDistance(dist, &myMaxInsertDistCumulative, &myMaxInsertDistCumulativeSquared);
}
