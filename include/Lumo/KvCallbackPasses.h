#pragma once

#include <functional>
#include <mutex>
#include <string>

// Which functor of which callback list each thread is invoking right now,
// so that a removal can wait until no other thread runs what it removed,
// and refuse where waiting would never end.
//
// The record is process-wide (one mutex and condition variable for every
// list of every owner): a thread in a pass of one owner's list may remove
// from another owner's list while a thread in that owner's pass removes
// from the first, and only a record that sees both owners finds the cycle.
//
// Lock order: the owner's mutex (the one guarding its lists), then the
// record's. The record never takes an owner's mutex and no callback runs
// under it.
//
// A removal that returns true has removed: the functor runs on no other
// thread and, with no entry of it left in the list, is never invoked again,
// so its caller may destroy it. That holds also when the functor is added
// again while the removal waits (by itself or by another thread): the
// removal takes it out again and waits again, for as long as other threads
// keep adding and running it. A thread's own invocations are never waited
// for, so a callback may remove itself or others; the remover must not hold
// a lock the callbacks take. A removal returns false only where it cannot
// wait: a thread that invokes the functor waits, directly or through
// others, for this thread. The list is then left as that round found it and
// one line says which of two holds. Either no other removal of the functor
// is under way: it stays listed and the caller keeps it (it may retry once
// outside its pass). Or another thread's removal took it out and waits,
// maybe for this thread's run of it, to go on: the functor is that removal's
// caller's, and this caller leaves it alone (two threads that both run a
// functor and both remove it inside it end so).
class KvCallbackPasses {
 public:
  // Marks, for its lifetime, that this thread invokes functor from list.
  // Made with the owner's mutex held and only while the functor is listed,
  // so that a removal sees either the mark or the functor gone; ends
  // without the owner's mutex, however the invocation leaves (an exception
  // included).
  class Invocation {
   public:
    Invocation(const void* list, const void* functor);
    ~Invocation();
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
  };

  // owner names the lists in the refusal's log line ("Class::operation").
  explicit KvCallbackPasses(const char* owner);

  // Takes functor out of list in rounds: with hold (the owner's mutex)
  // locked, calls erase unless it refuses; while another thread invokes the
  // functor from list, waits with hold released until none does, takes hold
  // again and goes round again, as the functor may have been added again
  // meanwhile. Returns with hold unlocked. False when refused (see the class).
  bool remove(std::unique_lock<std::mutex>* hold, const void* list, const void* functor,
              const std::function<void()>& erase);

 private:
  // takenOut: another thread's removal of the functor is under way.
  void logRefusal(bool takenOut) const;

  std::string myOwner;
};
