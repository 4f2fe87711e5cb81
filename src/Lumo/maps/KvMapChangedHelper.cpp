/*
 * Keeps two ordered lists of change callbacks and runs them on a map change, every pre-change
 * callback before any main one. Callbacks can only be placed at the front or back of a list, and
 * each run logs the callback's name at a settable level.
 */
#include "Lumo/KvMapChangedHelper.h"

#include <algorithm>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"

namespace {

bool addAt(std::list<KvFunctor*>* callbacks, KvFunctor* functor, KvListPos::Pos position) {
  if (position == KvListPos::FIRST) {
    callbacks->push_front(functor);
  } else if (position == KvListPos::LAST) {
    callbacks->push_back(functor);
  } else {
    // Any position other than FIRST or LAST is rejected and the list is left unchanged.
    return false;
  }
  return true;
}

}  // namespace

// Calling logs default to Verbose.
KvMapChangedHelper::KvMapChangedHelper() : myMapChangedLogLevel(KvLog::Verbose) {}

KvMapChangedHelper::~KvMapChangedHelper() = default;

void KvMapChangedHelper::invokeMapChangedCallbacks() {
  invokeList(myPreMapChangedCBList, "preMapChanged");
  invokeList(myMapChangedCBList, "mapChanged");
}

void KvMapChangedHelper::invokeList(const std::list<KvFunctor*>& callbacks, const char* kind) {
  // Runs a copy, so a callback may add or remove callbacks; one removed
  // meanwhile is skipped, as its owner may have destroyed it.
  const std::list<KvFunctor*> snapshot = callbacks;
  for (KvFunctor* functor : snapshot) {
    // Presence is checked, not count: a functor listed twice runs twice.
    if (std::find(callbacks.begin(), callbacks.end(), functor) == callbacks.end()) continue;
    const char* name = functor->getName();
    KvLog::log(myMapChangedLogLevel, "KvMap: Calling %s functor '%s'", kind,
               name[0] != '\0' ? name : "<unnamed>");
    functor->invoke();
  }
}

void KvMapChangedHelper::addMapChangedCB(KvFunctor* functor, KvListPos::Pos position) {
  if (!addAt(&myMapChangedCBList, functor, position))
    KvLog::log(KvLog::Terse, "KvMapChangedHelper::addMapChangedCB: Invalid position.");
}

// std::list::remove drops every copy of the functor, not just one.
void KvMapChangedHelper::remMapChangedCB(KvFunctor* functor) { myMapChangedCBList.remove(functor); }

void KvMapChangedHelper::addPreMapChangedCB(KvFunctor* functor, KvListPos::Pos position) {
  if (!addAt(&myPreMapChangedCBList, functor, position))
    KvLog::log(KvLog::Terse, "KvMapChangedHelper::addPreMapChangedCB: Invalid position.");
}

void KvMapChangedHelper::remPreMapChangedCB(KvFunctor* functor) {
  myPreMapChangedCBList.remove(functor);
}
