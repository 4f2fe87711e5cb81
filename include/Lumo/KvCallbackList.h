#pragma once

#include <map>
#include <string>

#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"

class KvFunctor;

// A named list of argument-less functors, called together from the highest
// priority down, equal priorities in the order added. The list never owns or
// deletes its functors.
//
// Any thread may call any operation. myDataMutex (recursive) guards every
// other member and stays held while the callbacks run: a callback may add to
// the list that calls it, and other threads' adds and removals wait until the
// calls have ended. A callback must not remove entries from the list that is
// calling it.
class KvCallbackList {
 public:
  // The log name of the mutex is fixed here; later renaming keeps it.
  explicit KvCallbackList(const char* name = "", KvLog::LogLevel logLevel = KvLog::Verbose,
                          bool singleShot = false);
  KvCallbackList(const KvCallbackList&) = delete;
  KvCallbackList& operator=(const KvCallbackList&) = delete;
  virtual ~KvCallbackList() = default;

  // Runs after every entry of equal priority already there. Not owned.
  void addCallback(KvFunctor* functor, int priority);
  // Removes every entry holding functor.
  void remCallback(KvFunctor* functor);
  void setName(const char* name);
  // Keeps at most 2047 characters of the formatted text.
  void setNameVar(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // When on, the list is emptied after every invoke.
  void setSingleShot(bool singleShot);
  // The level of the list's own log lines.
  void setLogLevel(KvLog::LogLevel level);
  void invoke();

 protected:
  KvMutex myDataMutex;
  KvLog::LogLevel myLogLevel;
  std::string myName;
  std::multimap<int, KvFunctor*> myList;  // key: minus the priority
  bool mySingleShot;
};
