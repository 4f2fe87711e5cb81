#pragma once

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include "Lumo/KvCallbackPasses.h"

// The lock and the passes of callback lists that any thread adds to and
// removes from while other threads run them. One guard may serve several
// lists of an owner: a removal then waits for the passes over all of them,
// and two threads each inside a pass that remove are kept from waiting for
// each other (see KvCallbackPasses).
//
// No callback is invoked while myMutex is held. Once a removal returns, the
// functor is never invoked again: it waits for the passes other threads have
// under way, and a pass invokes a functor only while it is still listed. A
// callback may remove itself or others (its own pass is not waited for); the
// remover must not hold a lock that the callbacks take.
class KvCallbackListGuard {
 public:
  // owner names the lists in the log line of a refused wait ("Class::operation").
  explicit KvCallbackListGuard(const char* owner) : myPasses(owner) {}
  KvCallbackListGuard(const KvCallbackListGuard&) = delete;
  KvCallbackListGuard& operator=(const KvCallbackListGuard&) = delete;

  // Appends functor to list.
  template <typename Functor>
  void add(std::list<Functor*>* list, Functor* functor) {
    std::lock_guard<std::mutex> hold(myMutex);
    list->push_back(functor);
  }

  // Removes every entry of functor from list.
  template <typename Functor>
  void remove(std::list<Functor*>* list, Functor* functor) {
    std::unique_lock<std::mutex> hold(myMutex);
    list->remove(functor);
    myPasses.waitForOthers(&hold);
  }

  // Invokes the list's functors in its order with args; one that an earlier
  // functor of this pass removed is skipped, a null one too.
  template <typename Functor, typename... Args>
  void run(const std::list<Functor*>& list, const Args&... args) {
    std::vector<Functor*> functors;
    {
      std::lock_guard<std::mutex> hold(myMutex);
      myPasses.begin();
      functors.assign(list.begin(), list.end());
    }
    for (Functor* functor : functors)
      if (functor != nullptr && listed(list, functor)) functor->invoke(args...);
    std::lock_guard<std::mutex> hold(myMutex);
    myPasses.end();
  }

 private:
  template <typename Functor>
  bool listed(const std::list<Functor*>& list, Functor* functor) {
    std::lock_guard<std::mutex> hold(myMutex);
    return std::find(list.begin(), list.end(), functor) != list.end();
  }

  std::mutex myMutex;  // guards the lists given to it and myPasses
  KvCallbackPasses myPasses;
};
