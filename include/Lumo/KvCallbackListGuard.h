#pragma once

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include "Lumo/KvCallbackPasses.h"

// The lock of callback lists that any thread adds to and removes from while
// other threads run them. One guard may serve several lists of an owner.
//
// No callback is invoked while myMutex is held. A removal that returns true
// has removed: the functor runs on no other thread and is never invoked
// again, so the caller may destroy it. It waits only for the threads that
// are invoking that functor from that list, never for its own thread (a
// callback may remove itself or others) nor for other callbacks; the remover
// must not hold a lock that the callbacks take, and a callback must not
// wait (join, condition, lock) for a thread that removes it. False where it
// cannot wait because the thread running the functor waits in a removal,
// maybe through others, for this one; its log line says which holds (see
// KvCallbackPasses): the functor stays listed and the caller keeps it, or
// another thread's removal took it out and the functor is that one's.
class KvCallbackListGuard {
 public:
  // owner names the lists in the log line of a refused removal ("Class::operation").
  explicit KvCallbackListGuard(const char* owner) : myPasses(owner) {}
  KvCallbackListGuard(const KvCallbackListGuard&) = delete;
  KvCallbackListGuard& operator=(const KvCallbackListGuard&) = delete;

  // Appends functor to list.
  template <typename Functor>
  void add(std::list<Functor*>* list, Functor* functor) {
    std::lock_guard<std::mutex> hold(myMutex);
    list->push_back(functor);
  }

  // Removes every entry of functor from list; false when refused.
  template <typename Functor>
  bool remove(std::list<Functor*>* list, Functor* functor) {
    std::unique_lock<std::mutex> hold(myMutex);
    return myPasses.remove(&hold, list, functor, [list, functor] { list->remove(functor); });
  }

  // Invokes the list's functors in its order with args; one that an earlier
  // functor of this pass removed is skipped, a null one too. An exception
  // from a functor ends the pass and goes on to the caller.
  template <typename Functor, typename... Args>
  void run(const std::list<Functor*>& list, const Args&... args) {
    runWith(list, [&](Functor* functor) { functor->invoke(args...); });
  }

  // As run, each functor invoked by call (functor), so that the owner may
  // put its own handling around each invocation.
  template <typename Functor, typename Call>
  void runWith(const std::list<Functor*>& list, const Call& call) {
    std::vector<Functor*> functors;
    {
      std::lock_guard<std::mutex> hold(myMutex);
      functors.assign(list.begin(), list.end());
    }
    for (Functor* functor : functors) {
      if (functor == nullptr) continue;
      std::unique_lock<std::mutex> hold(myMutex);
      if (std::find(list.begin(), list.end(), functor) == list.end()) continue;
      KvCallbackPasses::Invocation invoking(&list, functor);
      hold.unlock();
      call(functor);
    }
  }

 private:
  std::mutex myMutex;  // guards the lists given to it
  KvCallbackPasses myPasses;
};
