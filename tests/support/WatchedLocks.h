#pragma once

#include <atomic>

#include "Lumo/KvMapSimple.h"
#include "Lumo/KvRangeDevice.h"

namespace kvtest {

// A map that tells how many threads wait for its lock and how often it was
// tried, so that a test knows when another thread waits for a map it holds
// (a map being loaded or streamed holds it).
class WatchedMap : public KvMapSimple {
 public:
  int lock() override {
    if (KvMapSimple::tryLock() == 0) return 0;
    ++myWaiting;
    const int result = KvMapSimple::lock();
    --myWaiting;
    return result;
  }
  int tryLock() override {
    ++myTries;
    return KvMapSimple::tryLock();
  }
  int waiting() const { return myWaiting; }
  int tries() const { return myTries; }

 private:
  std::atomic<int> myWaiting{0};
  std::atomic<int> myTries{0};
};

// A range device that tells how many threads wait for its lock, so that a
// test holding it knows when a reader (a plan taking its readings) waits.
class WatchedRangeDevice : public KvRangeDevice {
 public:
  explicit WatchedRangeDevice(const char* name)
      : KvRangeDevice(1000, 1000, name, 5000, -1, -1, 0, false) {}
  int lockDevice() override {
    if (tryLockDevice() == 0) return 0;
    ++myWaiting;
    const int result = KvRangeDevice::lockDevice();
    --myWaiting;
    return result;
  }
  int waiting() const { return myWaiting; }
  // For OtherThreadHolds.
  void lock() { lockDevice(); }
  void unlock() { unlockDevice(); }

 private:
  std::atomic<int> myWaiting{0};
};

}  // namespace kvtest
