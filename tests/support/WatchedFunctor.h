#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "Lumo/KvFunctor.h"

namespace kvtest {

// A functor that knows whether it is running and how often it has run.
// Destroying it while it runs ends the process at once with a line on
// standard error, so the fault shows without a sanitizer and before the
// running thread touches freed memory.
class WatchedFunctor : public KvFunctor {
 public:
  explicit WatchedFunctor(std::function<void()> body) : myBody(std::move(body)) {}
  ~WatchedFunctor() override {
    if (!myRunning) return;
    std::fprintf(stderr, "WatchedFunctor destroyed while it runs\n");
    std::abort();
  }
  WatchedFunctor(const WatchedFunctor&) = delete;
  WatchedFunctor& operator=(const WatchedFunctor&) = delete;

  void invoke() override {
    myRunning = true;
    myBody();
    ++myCalls;
    myRunning = false;
  }
  bool running() const { return myRunning; }
  int calls() const { return myCalls; }

 private:
  std::function<void()> myBody;
  std::atomic<bool> myRunning{false};
  std::atomic<int> myCalls{0};
};

}  // namespace kvtest
