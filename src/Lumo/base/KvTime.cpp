/*
 * Keeps a point in time as whole seconds plus milliseconds and measures and compares such points
 * in milliseconds. The time is read from the monotonic clock, or from the wall clock after the
 * monotonic clock has failed once. A shared atomic flag records the clock choice for every object,
 * and setToNow only ever clears it. All differences go through mSecSince, which subtracts the two
 * millisecond totals, so both times must come from the same clock for the result to mean anything.
 */
#include "Lumo/KvTime.h"

#include <sys/time.h>

#include "Lumo/KvLog.h"

std::atomic<bool> KvTime::ourMonotonicClock(true);

namespace {

// Folds the pair into one millisecond count: 12 s and 345 ms give 12345.
long totalMSec(time_t sec, time_t msec) { return static_cast<long>(sec * 1000 + msec); }

}  // namespace

KvTime::KvTime() : mySec(0), myMSec(0) { setToNow(); }

void KvTime::setToNow() {
  // Both failure lines go through logNoLock: the logger and the mutexes read
  // the time while they may hold the logger's lock.
  if (ourMonotonicClock.load(std::memory_order_relaxed)) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
      mySec = now.tv_sec;
      // Truncates rather than rounds: 999999999 ns becomes 999 ms.
      myMSec = now.tv_nsec / 1000000;
      return;
    }
    // From here on this reading and every later one, in all objects, take the wall clock.
    ourMonotonicClock.store(false, std::memory_order_relaxed);
    KvLog::logNoLock(KvLog::Terse, "KvTime::setToNow: invalid return from clock_gettime.");
  }
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) {
    KvLog::logNoLock(KvLog::Terse, "KvTime::setToNow: invalid return from gettimeofday.");
    // On failure the previous value stays; a freshly constructed object keeps the 0 its
    // constructor set.
    return;
  }
  mySec = now.tv_sec;
  myMSec = now.tv_usec / 1000;
}

long KvTime::mSecSince(KvTime since) const {
  // Positive when since is later than this time: this at 1000 ms and since at 1500 ms give 500.
  return totalMSec(since.mySec, since.myMSec) - totalMSec(mySec, myMSec);
}

long KvTime::mSecSince() const { return mSecSince(KvTime()); }

long KvTime::secSince(KvTime since) const { return mSecSince(since) / 1000; }

long KvTime::secSince() const { return mSecSince() / 1000; }

// Positive when this time still lies ahead of now.
long KvTime::mSecTo() const { return -mSecSince(); }

long KvTime::secTo() const { return mSecTo() / 1000; }

void KvTime::addMSec(long ms) {
  long total = totalMSec(mySec, myMSec);
  // Same as -ms > total, without negating ms (LONG_MIN has no negation).
  if (ms < 0 && total + ms < 0) {
    KvLog::log(KvLog::Terse,
               "KvTime::addMsec: tried to subtract too many milliseconds, would result in a "
               "negative time.");
    mySec = 0;
    myMSec = 0;
    return;
  }
  total += ms;
  // Example: 1500 ms plus 2700 gives 4200, stored as 4 s and 200 ms.
  mySec = total / 1000;
  myMSec = total % 1000;
}

bool KvTime::isAfter(KvTime t) const { return mSecSince(t) > 0; }

bool KvTime::isBefore(KvTime t) const { return mSecSince(t) < 0; }

bool KvTime::isAt(KvTime t) const { return mSecSince(t) == 0; }

void KvTime::log() const {
  KvLog::log(KvLog::Terse, "Time: %ld.%03ld", static_cast<long>(mySec),
             static_cast<long>(myMSec));
}

bool KvTime::usingMonotonicClock() { return ourMonotonicClock.load(std::memory_order_relaxed); }
