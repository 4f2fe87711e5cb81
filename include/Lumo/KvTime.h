#pragma once

#include <atomic>
#include <ctime>

// A point in time with millisecond resolution, read from the monotonic clock
// (from the wall clock once the monotonic clock has failed). Only compare it
// with other KvTime values of the same process, never with calendar time.
// A plain value: no locks; an instance shared between threads is guarded by
// its owner's mutex.
class KvTime {
 public:
  KvTime();
  ~KvTime() = default;

  void setToNow();

  // ms from this time to since: positive when since is later than this time.
  long mSecSince(KvTime since) const;
  // ms from this time to now: positive when this time lies in the past.
  long mSecSince() const;
  // Whole seconds of mSecSince(since), truncated toward zero.
  long secSince(KvTime since) const;
  // Whole seconds of mSecSince(), truncated toward zero.
  long secSince() const;
  // ms from now to this time: positive while this time lies in the future.
  long mSecTo() const;
  // Whole seconds of mSecTo(), truncated toward zero.
  long secTo() const;
  // Moves the time by ms, which may be negative; never goes below 0 s 0 ms.
  void addMSec(long ms);
  // True when t is later than this time.
  bool isAfter(KvTime t) const;
  // True when t is earlier than this time.
  bool isBefore(KvTime t) const;
  // True when t equals this time to the millisecond.
  bool isAt(KvTime t) const;

  time_t getSec() const { return mySec; }
  time_t getMSec() const { return myMSec; }
  // No range check: packet handling builds times field by field.
  void setSec(time_t sec) { mySec = sec; }
  void setMSec(time_t msec) { myMSec = msec; }

  // Logs the time at Terse.
  void log() const;
  // False once the monotonic clock has failed in this process.
  static bool usingMonotonicClock();

 protected:
  time_t mySec;
  time_t myMSec;
  // Turns false at most once; atomic because any thread may read it while
  // another thread records a clock failure.
  static std::atomic<bool> ourMonotonicClock;
};
