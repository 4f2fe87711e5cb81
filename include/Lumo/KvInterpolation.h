#pragma once

#include <cstddef>
#include <list>

#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

// A bounded history of where something was, newest first, that answers the
// pose at a given time by interpolating between entries or predicting past
// the newest one. Times are expected to be added in non-decreasing order.
//
// Any thread may call any operation; myDataMutex (recursive) guards the two
// lists and the size, so readers need not hold the owner's lock.
class KvInterpolation {
 public:
  explicit KvInterpolation(size_t numberOfReadings);
  virtual ~KvInterpolation();

  // Drops the oldest entry when full; always true.
  bool addReading(KvTime timeOfReading, KvPose position);
  // 1 interpolated (or exactly an entry's time), 0 predicted past the newest
  // entry up to now, -1 prediction too far (more than 50 steps), -2 older than
  // every entry or empty, -3 later than the only entry. position is written
  // only for 1 and 0.
  int getPose(KvTime timeStamp, KvPose* position);
  void reset();
  // Keeps the newest numberOfReadings entries.
  void setNumberOfReadings(size_t numberOfReadings);
  size_t getNumberOfReadings();

 protected:
  KvMutex myDataMutex;
  std::list<KvTime> myTimes;  // newest first
  std::list<KvPose> myPoses;  // in step with myTimes
  size_t mySize;

 private:
  void dropOldestBeyondSize();
  int predictPose(KvPose* position);
};
