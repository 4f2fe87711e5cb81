#pragma once

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// The passes over a callback list that threads have under way, so that a
// removal can wait until no other thread may still invoke what it removed.
//
// Every method is called with the owner's mutex (the one guarding the list)
// held. A pass of the removing thread itself is not waited for, so a callback
// may remove itself or others; the remover must not hold a lock the
// callbacks take. Two threads each inside a pass that both wait would wait
// for each other forever: the second to come is refused instead (with a log
// line) and returns at once, so a removal from inside a pass may not count on
// the other thread having left the removed callback.
class KvCallbackPasses {
 public:
  // owner names the list in the refusal's log line ("Class::operation").
  explicit KvCallbackPasses(const char* owner);

  void begin();
  void end();
  // Waits on hold, the owner's mutex, until no other thread has a pass under
  // way. False, without waiting, when the caller is inside a pass and
  // another thread inside a pass waits already.
  bool waitForOthers(std::unique_lock<std::mutex>* hold);

 private:
  std::string myOwner;
  std::condition_variable myEnded;
  std::multiset<std::thread::id> myThreads;  // one entry per pass under way
  int myWaitingInPass = 0;                   // threads inside a pass that wait
};
