#include "Lumo/KvForbiddenRangeDevice.h"

#include <cmath>
#include <cstring>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"

namespace {

// mm; what the server samples at, and what an unusable increment becomes.
const double kDefaultIncrement = 100;

bool isForbiddenLine(const KvMapObject& object) {
  return strcmp(object.getType(), "ForbiddenLine") == 0;
}
bool isForbiddenArea(const KvMapObject& object) {
  return strcmp(object.getType(), "ForbiddenArea") == 0;
}

}  // namespace

KvForbiddenRangeDevice::KvForbiddenRangeDevice(KvMapInterface* map, double distanceIncrement,
                                               unsigned int maxRange, const char* name)
    : KvRangeDevice(32000, 0, name, maxRange, 0, 0, 0, true),
      myMap(map),
      myDistanceIncrement(distanceIncrement),
      myProcessCB(this, &KvForbiddenRangeDevice::processReadings),
      myMapChangedCB(this, &KvForbiddenRangeDevice::processMap),
      myIsEnabled(true),
      myEnableCB(this, &KvForbiddenRangeDevice::enable),
      myDisableCB(this, &KvForbiddenRangeDevice::disable) {
  myDataMutex.setLogName("KvForbiddenRangeDevice::myDataMutex");
  myMapChangedCB.setName("KvForbiddenRangeDevice");
  // Sampling steps forward by the increment: one that does not advance
  // would never end.
  if (!(myDistanceIncrement > 0)) {
    KvLog::log(KvLog::Terse,
               "KvForbiddenRangeDevice: %s: distance increment %g is not positive, using %g mm",
               getName(), distanceIncrement, kDefaultIncrement);
    myDistanceIncrement = kDefaultIncrement;
  }
}

// Also leaves the robot's range devices, so no range query reaches it.
KvForbiddenRangeDevice::~KvForbiddenRangeDevice() {
  leaveRobot(&myProcessCB);
  myMap->remMapChangedCB(&myMapChangedCB);
  clearSegments();
}

void KvForbiddenRangeDevice::setRobot(KvRobot* robot) {
  setRobotWithTask(robot, &myProcessCB, 20);
  myMap->lock();
  myMap->remMapChangedCB(&myMapChangedCB);  // once, whatever robot it serves
  myMap->addMapChangedCB(&myMapChangedCB, KvListPos::LAST);
  processMap();
  myMap->unlock();
}

void KvForbiddenRangeDevice::processMap() {
  myDataMutex.lock();
  clearSegments();
  for (const KvMapObject* object : *myMap->getMapObjects()) {
    if (!object->hasFromTo() || !(isForbiddenLine(*object) || isForbiddenArea(*object))) continue;
    // A line of no length or an area of no width still bars the way: its
    // segments are kept, whatever their length.
    if (isForbiddenLine(*object)) {
      mySegments.push_back(new KvLineSegment(object->getFromPose(), object->getToPose()));
      continue;
    }
    for (const KvLineSegment& side : object->getFromToSegments())
      mySegments.push_back(new KvLineSegment(side));
  }
  myDataMutex.unlock();
}

void KvForbiddenRangeDevice::processReadings() {
  lockDevice();
  myDataMutex.lock();
  myCurrentBuffer.beginRewrite();
  if (myIsEnabled) {
    const KvPose robotPose = myRobot->getPose();
    const double range = myMaxRange;
    const double rangeSquared = range * range;
    for (const KvLineSegment* segment : mySegments) {
      const bool endsOutside =
          robotPose.squaredFindDistanceTo(segment->getEndPoint1()) >= rangeSquared &&
          robotPose.squaredFindDistanceTo(segment->getEndPoint2()) >= rangeSquared;
      // -1: the perpendicular misses the segment, so only the points decide.
      if (endsOutside && segment->getPerpDist(robotPose) >= range) continue;
      sampleSegment(*segment, robotPose.getX(), robotPose.getY(), rangeSquared);
    }
  }
  myDataMutex.unlock();
  myCurrentBuffer.endRewrite();
  unlockDevice();
}

// Candidates: the first end point, points every increment from it (the
// first of them the end point again) while short of the length, then the
// second end point.
void KvForbiddenRangeDevice::sampleSegment(const KvLineSegment& segment, double robotX,
                                           double robotY, double rangeSquared) {
  const KvPose start = segment.getEndPoint1();
  const KvPose end = segment.getEndPoint2();
  auto offer = [&](double x, double y) {
    if (KvMath::squaredDistanceBetween(robotX, robotY, x, y) < rangeSquared)
      myCurrentBuffer.rewriteReading(x, y);
  };
  offer(start.getX(), start.getY());
  const double direction = start.findAngleTo(end);
  const double length = start.findDistanceTo(end);
  const double dx = KvMath::cos(direction);
  const double dy = KvMath::sin(direction);
  for (double t = 0; t < length; t += myDistanceIncrement)
    offer(start.getX() + t * dx, start.getY() + t * dy);
  offer(end.getX(), end.getY());
}

void KvForbiddenRangeDevice::enable() {
  myDataMutex.lock();
  myIsEnabled = true;
  myDataMutex.unlock();
}

void KvForbiddenRangeDevice::disable() {
  myDataMutex.lock();
  myIsEnabled = false;
  myDataMutex.unlock();
}

void KvForbiddenRangeDevice::clearSegments() {
  for (KvLineSegment* segment : mySegments) delete segment;
  mySegments.clear();
}
