/*
 * Locks the given mutex in the constructor and unlocks it in the destructor; deleted copying keeps
 * one unlock per lock, and the mutex must outlive the holder.
 */
#pragma once

#include "Lumo/KvMutex.h"

// Holds a KvMutex for a scope.
class KvMutexHold {
 public:
  explicit KvMutexHold(KvMutex* mutex) : myMutex(mutex) { myMutex->lock(); }
  ~KvMutexHold() { myMutex->unlock(); }
  KvMutexHold(const KvMutexHold&) = delete;
  KvMutexHold& operator=(const KvMutexHold&) = delete;

 private:
  KvMutex* myMutex;
};
