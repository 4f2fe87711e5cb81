#pragma once

#include <list>

#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"

class KvFunctor;

// A map's pre-map-changed and map-changed callback lists. The functors stay
// the caller's. No lock: used by the thread that holds the map's lock, and
// the callbacks run in that thread.
class KvMapChangedHelper {
 public:
  KvMapChangedHelper();
  virtual ~KvMapChangedHelper();

  // The pre-map-changed callbacks, then the map-changed ones, each list
  // front to back.
  virtual void invokeMapChangedCallbacks();
  // FIRST puts the functor at the front, LAST at the back.
  virtual void addMapChangedCB(KvFunctor* functor, KvListPos::Pos position);
  // Removes every entry of the functor.
  virtual void remMapChangedCB(KvFunctor* functor);
  virtual void addPreMapChangedCB(KvFunctor* functor, KvListPos::Pos position);
  virtual void remPreMapChangedCB(KvFunctor* functor);
  // The level of the lines that name each callback as it runs.
  virtual void setMapChangedLogLevel(KvLog::LogLevel level) { myMapChangedLogLevel = level; }
  virtual KvLog::LogLevel getMapChangedLogLevel() { return myMapChangedLogLevel; }

 private:
  void invokeList(const std::list<KvFunctor*>& callbacks, const char* kind);

  KvLog::LogLevel myMapChangedLogLevel;
  std::list<KvFunctor*> myMapChangedCBList;
  std::list<KvFunctor*> myPreMapChangedCBList;
};
