#pragma once

#include <chrono>
#include <future>
#include <thread>

namespace kvtest {

// Locks a lock (a KvMutex, a thread object's own lock) in a thread of its own
// and holds it until released (or holdFor has passed, when given): a stand-in
// for another thread's long hold, such as a plan.
template <class Lockable>
class OtherThreadHolds {
 public:
  explicit OtherThreadHolds(Lockable& lockable,
                            std::chrono::milliseconds holdFor = std::chrono::milliseconds(-1))
      : myReleased(myRelease.get_future()), myThread([this, &lockable, holdFor] {
          lockable.lock();
          myLocked.set_value();
          if (holdFor.count() >= 0) {
            std::this_thread::sleep_for(holdFor);  // the hold itself is under test
          } else {
            myReleased.wait();
          }
          lockable.unlock();
        }) {
    myLocked.get_future().wait();
  }
  ~OtherThreadHolds() { release(); }
  OtherThreadHolds(const OtherThreadHolds&) = delete;
  OtherThreadHolds& operator=(const OtherThreadHolds&) = delete;

  void release() {
    if (!myThread.joinable()) return;
    myRelease.set_value();
    myThread.join();
  }

 private:
  std::promise<void> myLocked;
  std::promise<void> myRelease;
  std::future<void> myReleased;
  std::thread myThread;
};

}  // namespace kvtest
