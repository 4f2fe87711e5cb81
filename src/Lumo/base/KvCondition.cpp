/*
 * Wraps a pthread condition with its own KvMutex and reports results as small integer codes. 0 is
 * success, 1 a general failure, 3 a failed init, 4 a timeout, 5 an interruption, and 6 and 7 mutex
 * failures. Waits take the mutex unless the calling thread already holds it. They release it
 * through releaseForWait around the pthread wait and restore it at the returned depth. They unlock
 * afterwards only if they locked it themselves.
 */
#include "Lumo/KvCondition.h"

#include <sys/time.h>

#include <cerrno>

#include "Lumo/KvLog.h"

// Codes 0, 4 and 5 have no entry, so getError returns null for them.
const std::map<int, std::string> KvCondition::ourStrMap = {
    {1, "General failure"},
    {2, "Another thread is waiting on this condition so it can not be destroyed"},
    {3, "Failed to initialize thread. Requested action is imposesible"},
    {6, "The underlying mutex failed to init"},
    {7, "The underlying mutex failed in some fashion"},
};

namespace {

// The wall-clock time msWait from now, as pthread_cond_timedwait wants it.
timespec deadlineAfter(unsigned int msWait) {
  // Example: now 10.900000 s and msWait 250 give nsec 1150000000, so tv_sec becomes 11 and tv_nsec
  // 150000000. The wall clock matches a condition made with default attributes.
  struct timeval now;
  gettimeofday(&now, nullptr);
  timespec deadline;
  deadline.tv_sec = now.tv_sec + msWait / 1000;
  long nsec = now.tv_usec * 1000L + (msWait % 1000) * 1000000L;
  deadline.tv_sec += nsec / 1000000000L;
  deadline.tv_nsec = nsec % 1000000000L;
  return deadline;
}

}  // namespace

KvCondition::KvCondition() : myFailedInit(false), myCond(), myMutex(true) {
  if (pthread_cond_init(&myCond, nullptr) != 0) {
    KvLog::log(KvLog::Terse,
               "KvCondition::KvCondition: Unknown error trying to create the condition.");
    // A failed init is remembered: every later notify or wait returns 3, and the destructor skips
    // the destroy.
    myFailedInit = true;
  }
  myMutex.setLogName("KvCondition::myMutex");
}

KvCondition::~KvCondition() {
  if (myFailedInit) return;
  int ret = pthread_cond_destroy(&myCond);
  if (ret == EBUSY) {
    KvLog::log(KvLog::Terse,
               "KvCondition::~KvCondition: Trying to destroy a condition that another thread is "
               "waiting on.");
  } else if (ret != 0) {
    KvLog::log(KvLog::Terse,
               "KvCondition::~KvCondition: Unknown error while trying to destroy the condition.");
  }
}

int KvCondition::signal() {
  return notify(pthread_cond_signal, "signal");
}

int KvCondition::broadcast() {
  return notify(pthread_cond_broadcast, "broadcast");
}

// operation names both the method in the log lines and what failed.
int KvCondition::notify(int (*wake)(pthread_cond_t*), const char* operation) {
  if (myFailedInit) {
    KvLog::log(KvLog::Terse, "KvCondition::%s: Initialization of condition failed, failed to %s",
               operation, operation);
    return 3;
  }
  if (wake(&myCond) != 0) {
    KvLog::log(KvLog::Terse, "KvCondition::%s: Unknown error while trying to %s the condition.",
               operation, operation);
    return 1;
  }
  return 0;
}

int KvCondition::wait() {
  return waitOn(nullptr, "wait");
}

int KvCondition::timedWait(unsigned int msWait) {
  return waitOn(&msWait, "timedWait");
}

// msWait null: no deadline. The deadline is taken once the mutex is held, so
// waiting for the mutex does not eat into it.
int KvCondition::waitOn(const unsigned int* msWait, const char* waitName) {
  if (myFailedInit) {
    KvLog::log(KvLog::Terse, "KvCondition::wait: Initialization of condition failed, failed to wait");
    return 3;
  }
  bool alreadyHeld = false;
  int ret = lockForWait(&alreadyHeld);
  if (ret != 0) return ret;
  // When there is no timeout, this zeroed deadline is never used.
  timespec deadline{};
  if (msWait != nullptr) deadline = deadlineAfter(*msWait);
  // The depth goes back through reacquireAfterWait whatever the wait's result, so the caller's
  // hold ends as it began.
  unsigned int depth = myMutex.releaseForWait();
  int waitResult = msWait == nullptr
                       ? pthread_cond_wait(&myCond, myMutex.getMutex())
                       : pthread_cond_timedwait(&myCond, myMutex.getMutex(), &deadline);
  myMutex.reacquireAfterWait(depth);
  return finishWait(waitResult, alreadyHeld, waitName);
}

// Takes the own mutex unless the caller already holds it (to test a predicate).
int KvCondition::lockForWait(bool* alreadyHeld) {
  *alreadyHeld = myMutex.heldByThisThread();
  if (*alreadyHeld) return 0;
  int ret = myMutex.lock();
  if (ret == 0) return 0;
  // A lock result of 1 maps to 6 and any other failure to 7, matching ourStrMap's texts.
  return ret == 1 ? 6 : 7;
}

// Gives the mutex back unless the caller held it before, and maps the wait's result.
int KvCondition::finishWait(int waitResult, bool alreadyHeld, const char* waitName) {
  // The unlock happens before the result is mapped, so even a timeout leaves the mutex released
  // when this call took it. A wait error outranks an unlock error.
  int unlockResult = alreadyHeld ? 0 : myMutex.unlock();
  if (waitResult == EINTR) return 5;
  if (waitResult == ETIMEDOUT) return 4;
  if (waitResult != 0) {
    KvLog::log(KvLog::Terse,
               "KvCondition::%s: Unknown error while trying to wait on the condition.", waitName);
    return 1;
  }
  if (unlockResult == 0) return 0;
  return unlockResult == 1 ? 6 : 7;
}

// An unknown number gives null rather than text.
const char* KvCondition::getError(int messageNumber) const {
  auto it = ourStrMap.find(messageNumber);
  return it == ourStrMap.end() ? nullptr : it->second.c_str();
}
