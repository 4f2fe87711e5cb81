#include "Lumo/KvCallbackPasses.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "Lumo/KvLog.h"

namespace {

// A functor of a list.
using Key = std::pair<const void*, const void*>;

// Every thread's invocations and waits, for every list of every owner.
// mutex guards the rest.
struct Record {
  std::mutex mutex;
  std::condition_variable ended;  // an invocation ended
  // Per thread, the invocations under way, innermost last (passes nest). A
  // thread with none has no entry, so a later thread that reuses its id
  // starts clean.
  std::map<std::thread::id, std::vector<Key>> invoking;
  std::map<std::thread::id, Key> waiting;  // what each removing thread waits for
};

// Never destroyed, so that a thread still in a pass at exit finds it.
Record& record() {
  static Record* theRecord = new Record;
  return *theRecord;
}

bool invokes(const std::vector<Key>& invocations, const Key& key) {
  return std::find(invocations.begin(), invocations.end(), key) != invocations.end();
}

bool othersInvoke(const Record& r, std::thread::id self, const Key& key) {
  for (const auto& entry : r.invoking)
    if (entry.first != self && invokes(entry.second, key)) return true;
  return false;
}

// Whether self waiting for key would end up waiting for itself: follows the
// threads that invoke key, what each of them waits for, the threads that
// invoke that, and so on. The waits already recorded form no cycle (each was
// checked when it began, and a thread that starts an invocation waits for
// nothing), so a cycle would run through self.
bool closesCycle(const Record& r, std::thread::id self, const Key& key) {
  std::vector<std::pair<std::thread::id, Key>> toFollow{{self, key}};  // a waiter, its key
  std::set<std::thread::id> followed;
  while (!toFollow.empty()) {
    const std::pair<std::thread::id, Key> wait = toFollow.back();
    toFollow.pop_back();
    for (const auto& entry : r.invoking) {
      const std::thread::id thread = entry.first;
      if (thread == wait.first || !invokes(entry.second, wait.second)) continue;
      if (thread == self) return true;
      if (!followed.insert(thread).second) continue;
      const auto waits = r.waiting.find(thread);
      if (waits != r.waiting.end()) toFollow.emplace_back(thread, waits->second);
    }
  }
  return false;
}

// Whether a thread but self waits in a removal of key: that removal has
// taken it out and takes it out again in its next round.
bool othersRemove(const Record& r, std::thread::id self, const Key& key) {
  for (const auto& entry : r.waiting)
    if (entry.first != self && entry.second == key) return true;
  return false;
}

// With the record locked by recorded, waits until no thread but self
// invokes key, recording the wait for other removals' cycle checks.
void waitForOthers(Record& r, std::unique_lock<std::mutex>* recorded, std::thread::id self,
                   const Key& key) {
  r.waiting[self] = key;
  r.ended.wait(*recorded, [&] { return !othersInvoke(r, self, key); });
  r.waiting.erase(self);
}

}  // namespace

KvCallbackPasses::Invocation::Invocation(const void* list, const void* functor) {
  Record& r = record();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.invoking[std::this_thread::get_id()].emplace_back(list, functor);
}

// Invocations nest on their thread (they are neither copied nor moved), so
// this one is the innermost.
KvCallbackPasses::Invocation::~Invocation() {
  Record& r = record();
  std::lock_guard<std::mutex> hold(r.mutex);
  const auto entry = r.invoking.find(std::this_thread::get_id());
  entry->second.pop_back();
  if (entry->second.empty()) r.invoking.erase(entry);
  if (!r.waiting.empty()) r.ended.notify_all();
}

KvCallbackPasses::KvCallbackPasses(const char* owner) : myOwner(owner) {}

// The record stays locked from the check to the wait, so no invocation's end
// is missed and no other removal sees a half-made wait. A round that found
// no other thread invoking the functor, with hold still locked after its
// erase, is the moment the removal is done. After a wait hold is taken
// again (outside the record, as the lock order asks) for another round,
// since the functor may have been added again while hold was released.
bool KvCallbackPasses::remove(std::unique_lock<std::mutex>* hold, const void* list,
                              const void* functor, const std::function<void()>& erase) {
  const std::thread::id self = std::this_thread::get_id();
  const Key key(list, functor);
  Record& r = record();
  for (;;) {
    std::unique_lock<std::mutex> recorded(r.mutex);
    if (othersInvoke(r, self, key) && closesCycle(r, self, key)) {
      const bool takenOut = othersRemove(r, self, key);
      recorded.unlock();
      hold->unlock();
      logRefusal(takenOut);
      return false;
    }
    erase();
    const bool done = !othersInvoke(r, self, key);
    hold->unlock();
    if (done) return true;
    waitForOthers(r, &recorded, self, key);
    recorded.unlock();
    hold->lock();
  }
}

void KvCallbackPasses::logRefusal(bool takenOut) const {
  if (takenOut)
    KvLog::log(KvLog::Normal,
               "%s: not removed: another thread runs the callback and waits for this thread; "
               "another thread's removal took it out and goes on with it, for its own caller",
               myOwner.c_str());
  else
    KvLog::log(KvLog::Normal,
               "%s: not removed: another thread runs the callback and waits for this thread; "
               "it stays listed and the caller keeps it",
               myOwner.c_str());
}
