#pragma once

#include <pthread.h>

#include <map>
#include <string>

#include "Lumo/KvMutex.h"

// A condition variable with its own mutex and a timed wait on the wall clock.
// Results: 0 success, 1 other system failure, 3 never created, 4 timed out,
// 5 interrupted, 6 the own mutex was never created, 7 the own mutex failed.
//
// signal and broadcast do not take the mutex, so a signal sent while nobody
// waits is lost. To wait for a predicate without losing a wake-up, lock
// getMutex() once, test the predicate, call wait or timedWait while still
// holding it (the wait releases it and takes it back), and unlock; the side
// that changes the predicate does so, and signals, with the mutex held.
class KvCondition {
 public:
  KvCondition();
  KvCondition(const KvCondition&) = delete;
  KvCondition& operator=(const KvCondition&) = delete;
  virtual ~KvCondition();

  int signal();
  int broadcast();
  int wait();
  int timedWait(unsigned int msWait);
  // The text of a result code; NULL for a code without one.
  const char* getError(int messageNumber) const;
  KvMutex* getMutex() { return &myMutex; }

 protected:
  bool myFailedInit;
  pthread_cond_t myCond;
  KvMutex myMutex;

  // Filled once; the same texts for every condition.
  static const std::map<int, std::string> ourStrMap;

 private:
  int notify(int (*wake)(pthread_cond_t*), const char* operation);
  int waitOn(const unsigned int* msWait, const char* waitName);
  int lockForWait(bool* alreadyHeld);
  int finishWait(int waitResult, bool alreadyHeld, const char* waitName);
};
