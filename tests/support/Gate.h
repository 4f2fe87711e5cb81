#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvtest {

// A gate that threads wait at until it opens.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(myMutex);
    myOpen = true;
    myOpened.notify_all();
  }
  bool waitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::unique_lock<std::mutex> lock(myMutex);
    return myOpened.wait_for(lock, timeout, [this] { return myOpen; });
  }

 private:
  std::mutex myMutex;  // guards myOpen
  std::condition_variable myOpened;
  bool myOpen = false;
};

}  // namespace kvtest
