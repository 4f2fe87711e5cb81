#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

// The passes over a callback list that threads have under way, so that a
// removal can wait until no other thread may still invoke what it removed.
//
// Every method is called with the owner's mutex (the one guarding the list)
// held. A pass of the removing thread itself is not waited for, so a callback
// may remove itself or others; the remover must not hold a lock the
// callbacks take.
class KvCallbackPasses {
 public:
  void begin();
  void end();
  // Waits on hold, the owner's mutex, until no other thread has a pass under
  // way.
  void waitForOthers(std::unique_lock<std::mutex>* hold);

 private:
  std::condition_variable myEnded;
  std::multiset<std::thread::id> myThreads;  // one entry per pass under way
};
