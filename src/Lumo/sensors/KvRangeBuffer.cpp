/*
 * Keeps a bounded set of timestamped x,y readings as heap-allocated KvPoseWithTime in myBuffer,
 * plus myInvalidBuffer, a pool of discarded readings kept for reuse. Readings enter through
 * addReading or addReadingConditionally. A beginRewrite, rewriteReading, endRewrite pass
 * overwrites them in place. They leave through an invalidation sweep, clear or setSize, moving
 * between the lists by splicing. Queries return the nearest reading inside an angle span or a
 * robot-relative box. The buffer owns every reading in both lists and deletes them when destroyed.
 */
#include "Lumo/KvRangeBuffer.h"

#include <utility>

#include "Lumo/KvMath.h"

KvRangeBuffer::KvRangeBuffer(int size)
    : myPoseTaken(0, 0, 0),
      myEncoderPoseTaken(0, 0, 0),
      myRewriteIt(myBuffer.end()),
      myRewritePastEnd(false),
      mySize(size) {}

KvRangeBuffer::~KvRangeBuffer() {
  for (KvPoseWithTime* reading : myBuffer) delete reading;
  for (KvPoseWithTime* reading : myInvalidBuffer) delete reading;
}

// Trims both lists together down to size, deleting pooled readings first and then the oldest
// stored ones at the front. Example: size 3 with 2 stored and 2 pooled deletes one pooled reading.
void KvRangeBuffer::setSize(size_t size) {
  mySize = size;
  while (myBuffer.size() + myInvalidBuffer.size() > mySize) {
    std::list<KvPoseWithTime*>& from = myInvalidBuffer.empty() ? myBuffer : myInvalidBuffer;
    delete from.front();
    from.pop_front();
  }
}

// The returned pointer is to a member vector that the next call overwrites.
std::vector<KvPoseWithTime>* KvRangeBuffer::getBufferAsVector() {
  myVector.clear();
  myVector.reserve(myBuffer.size());
  for (const KvPoseWithTime* reading : myBuffer) myVector.push_back(*reading);
  return &myVector;
}

double KvRangeBuffer::getClosestPolar(double startAngle, double endAngle, KvPose robotPose,
                                      unsigned int maxRange, double* angle) const {
  return getClosestPolarInList(startAngle, endAngle, robotPose, maxRange, angle, &myBuffer);
}

// Direction is the reading's bearing relative to the robot's heading. With nothing in the span,
// returns maxRange and leaves angle untouched. Otherwise it returns the distance clamped to
// maxRange: a reading at 5000 with maxRange 4000 returns 4000, and angle is still set.
double KvRangeBuffer::getClosestPolarInList(double startAngle, double endAngle, KvPose robotPose,
                                            unsigned int maxRange, double* angle,
                                            const std::list<KvPoseWithTime*>* buffer) {
  startAngle = KvMath::fixAngle(startAngle);
  endAngle = KvMath::fixAngle(endAngle);
  bool found = false;
  double closestDist = 0;
  double closestAngle = 0;
  for (const KvPoseWithTime* reading : *buffer) {
    const double direction = KvMath::subAngle(robotPose.findAngleTo(*reading), robotPose.getTh());
    if (!KvMath::angleBetween(direction, startAngle, endAngle)) continue;
    const double dist = robotPose.findDistanceTo(*reading);
    if (!found || dist < closestDist) {
      found = true;
      closestDist = dist;
      closestAngle = direction;
    }
  }
  if (!found) return maxRange;
  if (angle != nullptr) *angle = closestAngle;
  return closestDist > maxRange ? maxRange : closestDist;
}

double KvRangeBuffer::getClosestBox(double x1, double y1, double x2, double y2, KvPose robotPose,
                                    unsigned int maxRange, KvPose* readingPos,
                                    KvPose targetPose) const {
  return getClosestBoxInList(x1, y1, x2, y2, robotPose, maxRange, readingPos, targetPose,
                             &myBuffer);
}

// Readings are taken into the robot's frame and kept if inside the box, edges included. Distance
// is measured from targetPose in that frame. Because closestDist starts at maxRange, only readings
// nearer than maxRange count. With none, readingPos gets (0,0,0) and maxRange is returned.
double KvRangeBuffer::getClosestBoxInList(double x1, double y1, double x2, double y2,
                                          KvPose robotPose, unsigned int maxRange,
                                          KvPose* readingPos, KvPose targetPose,
                                          const std::list<KvPoseWithTime*>* buffer) {
  double closestDist = maxRange;
  KvPose closestPose(0, 0, 0);
  // Global coordinates into the robot's frame.
  KvTransform toRobot;
  toRobot.setTransform(robotPose, KvPose(0, 0, 0));
  // Swapping lets the corners be given in either order.
  if (x1 >= x2) std::swap(x1, x2);
  if (y1 >= y2) std::swap(y1, y2);
  for (const KvPoseWithTime* reading : *buffer) {
    const KvPose local = toRobot.doTransform(KvPose(*reading));
    if (local.getX() < x1 || local.getX() > x2 || local.getY() < y1 || local.getY() > y2) continue;
    const double dist = targetPose.findDistanceTo(local);
    if (dist < closestDist) {
      closestDist = dist;
      closestPose = local;
    }
  }
  if (readingPos != nullptr) *readingPos = closestPose;
  return closestDist;
}

void KvRangeBuffer::applyTransform(KvTransform trans) {
  trans.doTransform(&myBuffer);
}

// An empty rewrite pass moves every stored reading into the pool.
void KvRangeBuffer::clear() {
  beginRewrite();
  endRewrite();
}

// Iterators are collected and spliced after the loop. Splicing inside it would carry the loop's
// iterator into the pool list.
void KvRangeBuffer::clearOlderThan(int milliSeconds) {
  beginInvalidationSweep();
  for (Iterator it = myBuffer.begin(); it != myBuffer.end(); ++it)
    if ((*it)->getTime().mSecSince() > milliSeconds) invalidateReading(it);
  endInvalidationSweep();
}

void KvRangeBuffer::clearOlderThanSeconds(int seconds) {
  clearOlderThan(seconds * 1000);
}

// Readings move between the stored list and the pool by splicing, which
// allocates nothing.
void KvRangeBuffer::addReading(double x, double y) {
  // Below capacity, a pooled reading is reused before a new one is allocated. At capacity, the
  // oldest reading is moved from the front to the back and overwritten. Example: size 2 holding
  // A,B; adding C leaves B,C. A capacity of 0 with nothing stored adds nothing.
  if (myBuffer.size() < mySize) {
    if (myInvalidBuffer.empty()) {
      myBuffer.push_back(new KvPoseWithTime(x, y, 0));
      return;
    }
    myBuffer.splice(myBuffer.end(), myInvalidBuffer, myInvalidBuffer.begin());
  } else if (!myBuffer.empty()) {
    myBuffer.splice(myBuffer.end(), myBuffer, myBuffer.begin());
  } else {
    return;
  }
  myBuffer.back()->setPose(x, y, 0);
  myBuffer.back()->setTimeToNow();
}

void KvRangeBuffer::addReadingConditionally(double x, double y, double closeDistSquared) {
  // A negative threshold skips the check. With a threshold of 100, an existing (0,0) against a new
  // (6,6) gives 72 < 100, so only that reading's time is refreshed and nothing is added. A
  // threshold of 0 always adds.
  if (closeDistSquared >= 0) {
    for (KvPoseWithTime* reading : myBuffer) {
      if (KvMath::squaredDistanceBetween(reading->getX(), reading->getY(), x, y) <
          closeDistSquared) {
        reading->setTimeToNow();
        return;
      }
    }
  }
  addReading(x, y);
}

void KvRangeBuffer::beginRewrite() {
  myRewriteIt = myBuffer.begin();
  myRewritePastEnd = false;
}

// Overwrites stored readings in order, pose only, without refreshing their times. After running
// off the end it appends through addReading, and the flag keeps later calls appending.
void KvRangeBuffer::rewriteReading(double x, double y) {
  if (myRewriteIt != myBuffer.end() && !myRewritePastEnd) {
    (*myRewriteIt)->setPose(x, y, 0);
    ++myRewriteIt;
    return;
  }
  addReading(x, y);
  myRewritePastEnd = true;
}

void KvRangeBuffer::endRewrite() {
  // Past the end, every stored reading was rewritten, so none are left over.
  if (myRewritePastEnd) return;
  // The readings this pass did not reach, in order, to the pool.
  myInvalidBuffer.splice(myInvalidBuffer.end(), myBuffer, myRewriteIt, myBuffer.end());
}

void KvRangeBuffer::beginInvalidationSweep() {
  myInvalidSweepList.clear();
}

// Only records the iterator. The buffer must not drop or move that reading before
// endInvalidationSweep, which splices it.
void KvRangeBuffer::invalidateReading(Iterator readingIt) {
  myInvalidSweepList.push_back(readingIt);
}

// Recorded readings go to the pool in the order they were invalidated.
void KvRangeBuffer::endInvalidationSweep() {
  for (Iterator it : myInvalidSweepList)
    myInvalidBuffer.splice(myInvalidBuffer.end(), myBuffer, it);
  myInvalidSweepList.clear();
}
