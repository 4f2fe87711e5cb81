#include "Lumo/KvInterpolation.h"

#include <iterator>
#include <mutex>

#include "Lumo/KvMath.h"

namespace {

// Span used for prediction when the two newest entries share a time, ms.
const long kDefaultPredictionSpanMs = 100;
// Predicting more than this many steps past the newest entry is refused.
const double kMaxPredictionFactor = 50;

// base moved by factor times the step from 'from' to 'to'; the heading turns
// the shorter way.
KvPose movedBy(const KvPose& base, const KvPose& from, const KvPose& to, double factor) {
  return KvPose(
      base.getX() + (to.getX() - from.getX()) * factor,
      base.getY() + (to.getY() - from.getY()) * factor,
      KvMath::addAngle(base.getTh(), KvMath::subAngle(to.getTh(), from.getTh()) * factor));
}

}  // namespace

KvInterpolation::KvInterpolation(size_t numberOfReadings) : mySize(numberOfReadings) {
  myDataMutex.setLogName("KvInterpolation");
}

KvInterpolation::~KvInterpolation() = default;

bool KvInterpolation::addReading(KvTime timeOfReading, KvPose position) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myTimes.push_front(timeOfReading);
  myPoses.push_front(position);
  dropOldestBeyondSize();
  return true;
}

int KvInterpolation::getPose(KvTime timeStamp, KvPose* position) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  // Find the newest entry at or before timeStamp and its newer neighbour.
  auto time = myTimes.begin();
  auto pose = myPoses.begin();
  auto newerTime = myTimes.end();
  auto newerPose = myPoses.end();
  while (time != myTimes.end() && time->mSecSince(timeStamp) < 0) {
    newerTime = time++;
    newerPose = pose++;
  }
  if (time == myTimes.end()) return -2;

  const long msAfterFound = time->mSecSince(timeStamp);
  if (newerTime == myTimes.end()) {
    if (msAfterFound != 0) return predictPose(position);
    position->setPose(*pose);
    return 1;
  }
  // The newer neighbour lies strictly after timeStamp, so the span is positive.
  const double factor = static_cast<double>(msAfterFound) / time->mSecSince(*newerTime);
  position->setPose(movedBy(*pose, *pose, *newerPose, factor));
  return 1;
}

// Continues the newest step at its rate until now; the caller holds the lock.
int KvInterpolation::predictPose(KvPose* position) {
  if (myTimes.size() < 2) return -3;
  const KvTime& newestTime = myTimes.front();
  const KvTime& olderTime = *std::next(myTimes.begin());
  long span = olderTime.mSecSince(newestTime);
  if (span == 0) span = kDefaultPredictionSpanMs;
  const double factor = static_cast<double>(newestTime.mSecSince()) / span;
  if (factor > kMaxPredictionFactor) return -1;
  const KvPose& newest = myPoses.front();
  position->setPose(movedBy(newest, *std::next(myPoses.begin()), newest, factor));
  return 0;
}

void KvInterpolation::reset() {
  std::lock_guard<KvMutex> lock(myDataMutex);
  myTimes.clear();
  myPoses.clear();
}

void KvInterpolation::setNumberOfReadings(size_t numberOfReadings) {
  std::lock_guard<KvMutex> lock(myDataMutex);
  mySize = numberOfReadings;
  dropOldestBeyondSize();
}

size_t KvInterpolation::getNumberOfReadings() {
  // Locked too: another thread may be changing the size.
  std::lock_guard<KvMutex> lock(myDataMutex);
  return mySize;
}

// Trimming after the insert keeps a size of 0 empty instead of dropping from
// an empty list.
void KvInterpolation::dropOldestBeyondSize() {
  while (myTimes.size() > mySize) {
    myTimes.pop_back();
    myPoses.pop_back();
  }
}
