/*
 * Wraps a pthread mutex that is always recursive at the system level and layers bookkeeping on
 * top: the owning thread and lock depth, an optional non-recursive mode that ends the process on a
 * second lock by the holder, per-call tracing, and process-wide warnings when a lock waits or is
 * held longer than set thresholds. lock and tryLock pass each success to onLocked, and unlock
 * checks ownership before releaseAndUnlock. releaseForWait and reacquireAfterWait clear and
 * restore the depth and owner around a wait that releases the system mutex. Calls return 1 for
 * failed initialisation, 2 for other failures and 3 for deadlock, busy or not-owner.
 */
#include "Lumo/KvMutex.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvThread.h"
#include "Lumo/KvTime.h"
#include "Lumo/LumoCore.h"

// A threshold of 0 turns that warning off.
std::atomic<unsigned int> KvMutex::ourLockWarningMS{0};
std::atomic<unsigned int> KvMutex::ourUnlockWarningMS{0};
// When set, this functor is invoked on a non-recursive violation instead of Lumo::shutdown.
std::atomic<KvFunctor*> KvMutex::ourNonRecursiveDeadlockFunctor{nullptr};

KvMutex::KvMutex(bool recursive)
    : myFailedInit(false),
      myMutex(),
      myTrace(false),
      myNonRecursive(!recursive),
      myHeldByOwner(false),
      myHoldTimeUnset(true),
      myHoldStart(new KvTime),
      myOwner(),
      myDepth(0) {
  init();
}

// Only the name and the trace carry over: a lock is not copied.
KvMutex::KvMutex(const KvMutex& other) : KvMutex(!other.myNonRecursive) {
  myTrace = other.myTrace;
  myLogName = other.myLogName;
}

void KvMutex::init() {
  myStrMap[1] = "Failed to initialize";
  myStrMap[2] = "General failure";
  // The numbers match the return codes of lock, tryLock and unlock.
  myStrMap[3] = "Mutex already locked";
  // Always recursive underneath; the non-recursive kind is enforced by myHeldByOwner.
  pthread_mutexattr_t attr;
  bool ok = pthread_mutexattr_init(&attr) == 0;
  ok = ok && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0;
  ok = ok && pthread_mutex_init(&myMutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) {
    KvLog::logNoLock(KvLog::Terse, "KvMutex::KvMutex: Failed to initialize mutex");
    // From then on lock, tryLock and unlock return 1, and the destructor skips destroying the
    // mutex.
    myFailedInit = true;
  }
}

KvMutex::~KvMutex() {
  if (myFailedInit) return;
  int ret = pthread_mutex_destroy(&myMutex);
  if (ret == EBUSY) {
    KvLog::logNoLock(KvLog::Verbose,
                     "KvMutex::~KvMutex: Failed to destroy mutex %s. A thread is currently "
                     "blocked waiting for this mutex.",
                     myLogName.c_str());
  } else if (ret != 0) {
    KvLog::logNoLock(KvLog::Terse, "KvMutex::~KvMutex: Failed to destroy mutex %s. Unknown error.",
                     myLogName.c_str());
  }
}

// Logs format filled with the log name, the calling thread's name, its system
// identifier and the process id (and seconds, for the warnings).
void KvMutex::logThread(int level, const char* format, double seconds) const {
  // seconds is always passed; formats without %.3f ignore the extra argument.
  KvLog::logNoLock(static_cast<KvLog::LogLevel>(level), format, myLogName.c_str(),
                   KvThread::getThisThreadName(), static_cast<int>(KvThread::getThisOSThread()),
                   static_cast<int>(getpid()), seconds);
}

int KvMutex::lock() {
  std::optional<KvTime> requestStart;
  // The start is taken before waiting, and only while lock warnings are on.
  if (ourLockWarningMS != 0) requestStart.emplace();
  if (myTrace) logThread(KvLog::Terse, "Locking '%s' from thread '%s' %d pid %d");
  if (myFailedInit) {
    logThread(KvLog::Terse,
              "KvMutex::lock: Initialization of mutex '%s' from thread ('%s' %d pid %d) failed, "
              "failed lock");
    KvLog::logNoLock(KvLog::Terse, "KvMutex::lock: Initialization of mutex failed, failed lock");
    return 1;
  }
  int ret = pthread_mutex_lock(&myMutex);
  if (ret == EDEADLK) {
    logThread(KvLog::Terse,
              "KvMutex::lock: Trying to lock mutex '%s' from thread ('%s' %d pid %d) which is "
              "already locked by this thread");
    return 3;
  }
  if (ret != 0) {
    logThread(KvLog::Terse,
              "KvMutex::lock: Failed to lock mutex ('%s') from thread ('%s' %d pid %d) due to an "
              "unknown error");
    return 2;
  }
  onLocked();
  // The atomic is read once so that the test and the comparison use the same threshold.
  const unsigned int warningMS = ourLockWarningMS;
  // If warnings were switched on after this request began, there is no start time and no warning.
  if (warningMS != 0 && requestStart) {
    long waited = requestStart->mSecSince();
    if (waited >= static_cast<long>(warningMS)) {
      logThread(KvLog::Normal, "LockWarning: locking '%s' from thread '%s' %d pid %d took %.3f sec",
                waited / 1000.0);
    }
  }
  return 0;
}

int KvMutex::tryLock() {
  if (myFailedInit) {
    logThread(KvLog::Terse,
              "KvMutex::trylock: Initialization of mutex '%s' from thread ('%s' %d pid %d) "
              "failed, failed trylock");
    return 1;
  }
  if (myTrace) logThread(KvLog::Terse, "Try locking %s from thread %s %d pid %d");
  int ret = pthread_mutex_trylock(&myMutex);
  if (ret == 0) {
    onLocked();
    if (myTrace) logThread(KvLog::Terse, "Try locked '%s' from thread '%s' %d pid %d");
    return 0;
  }
  if (ret == EBUSY) {
    if (myTrace) {
      KvLog::logNoLock(KvLog::Terse, "KvMutex::tryLock: Mutex %s is already locked",
                       myLogName.c_str());
    }
    return 3;
  }
  logThread(KvLog::Terse,
            "KvMutex::trylock: Failed to trylock a mutex ('%s') from thread ('%s' %d pid %d) due "
            "to an unknown error");
  return 2;
}

// Bookkeeping of a successful lock or try-lock, done by the new holder.
void KvMutex::onLocked() {
  // Only the outermost hold records the owner: locking twice gives depth 2 with the owner set
  // once.
  if (myDepth++ == 0) myOwner.store(std::this_thread::get_id());
  // The system mutex is recursive, so a second lock by the holder succeeds and only this check
  // catches it.
  checkNonRecursive();
  // A try-lock starts a hold as a lock does: its unlock must not be warned
  // of a hold that began at an earlier holder's lock.
  if (ourUnlockWarningMS != 0) {
    myHoldStart->setToNow();
    myHoldTimeUnset = false;
  }
}

void KvMutex::checkNonRecursive() {
  if (!myNonRecursive) return;
  if (!myHeldByOwner) {
    myHeldByOwner = true;
    return;
  }
  KvFunctor* functor = ourNonRecursiveDeadlockFunctor;
  if (functor != nullptr) {
    KvLog::logNoLock(KvLog::Terse,
                     "KvMutex: '%s' tried to lock recursively even though it is nonrecursive, from "
                     "thread '%s' %d pid %d, invoking functor '%s'",
                     myLogName.c_str(), KvThread::getThisThreadName(),
                     static_cast<int>(KvThread::getThisOSThread()), static_cast<int>(getpid()),
                     functor->getName());
    functor->invoke();
  } else {
    logThread(KvLog::Terse,
              "KvMutex: '%s' tried to lock recursively even though it is nonrecursive, from "
              "thread '%s' %d pid %d, calling Lumo::shutdown");
    Lumo::shutdown();
  }
  // Reached after the functor or shutdown returns, so the process ends either way.
  exit(255);
}

int KvMutex::unlock() {
  if (myTrace) logThread(KvLog::Terse, "Unlocking '%s' from thread '%s' %d pid %d");
  // Checked before the release, because releaseAndUnlock resets the bookkeeping this check reads.
  warnIfHeldTooLong();
  if (myFailedInit) {
    logThread(KvLog::Terse,
              "KvMutex::unlock: Initialization of mutex '%s' from thread '%s' %d pid %d failed, "
              "failed unlock");
    return 1;
  }
  // A thread that does not hold the mutex gets what the system would answer,
  // without touching the holder's bookkeeping.
  int ret = heldByThisThread() ? releaseAndUnlock() : EPERM;
  if (ret == 0) return 0;
  if (ret == EPERM) {
    logThread(KvLog::Terse,
              "KvMutex::unlock: Trying to unlock a mutex ('%s') which this thread ('%s' %d pid "
              "%d) does not own");
    return 3;
  }
  logThread(KvLog::Terse,
            "KvMutex::unlock: Failed to unlock mutex ('%s') from thread ('%s' %d pid %d) due to "
            "an unknown error");
  return 2;
}

// Only the holder reads its hold start: another thread's unlock is refused anyway.
void KvMutex::warnIfHeldTooLong() {
  const unsigned int warningMS = ourUnlockWarningMS;
  if (warningMS == 0 || myHoldTimeUnset || !heldByThisThread()) return;
  long held = myHoldStart->mSecSince();
  if (held >= static_cast<long>(warningMS)) {
    logThread(KvLog::Normal,
              "LockWarning: unlocking '%s' from thread ('%s' %d pid %d) was locked for %.3f sec",
              held / 1000.0);
  }
}

// Bookkeeping first: after the system unlock another thread may already hold it.
int KvMutex::releaseAndUnlock() {
  myHeldByOwner = false;
  // Depth 2 falls to 1 and keeps the owner; depth 1 falls to 0 and clears it.
  if (--myDepth == 0) myOwner.store(std::thread::id());
  return pthread_mutex_unlock(&myMutex);
}

unsigned int KvMutex::releaseForWait() {
  // The depth is returned so reacquireAfterWait can restore the same nesting; myHeldByOwner is
  // left as it is.
  unsigned int depth = myDepth;
  myDepth = 0;
  myOwner.store(std::thread::id());
  return depth;
}

void KvMutex::reacquireAfterWait(unsigned int depth) {
  myDepth = depth;
  myOwner.store(std::this_thread::get_id());
  // The wait released the mutex, so the hold starts again now.
  if (ourUnlockWarningMS != 0) {
    myHoldStart->setToNow();
    myHoldTimeUnset = false;
  }
}

const char* KvMutex::getError(int messageNumber) const {
  auto it = myStrMap.find(messageNumber);
  // Unknown numbers, including 0 for success, give null.
  return it == myStrMap.end() ? nullptr : it->second.c_str();
}

pthread_mutex_t* KvMutex::getMutex() {
  return &myMutex;
}

void KvMutex::setLogName(const char* name) {
  myLogName = name != nullptr ? name : "";
}

void KvMutex::setLogNameVar(const char* format, ...) {
  char name[2048];
  va_list args;
  va_start(args, format);
  // Names longer than 2047 characters are cut.
  vsnprintf(name, sizeof name, format, args);
  va_end(args);
  myLogName = name;
}

void KvMutex::setLockWarningTime(double seconds) {
  // Fractions of a millisecond are dropped: 0.0015 s gives 1 ms, and anything under 0.001 s gives
  // 0, which turns the warning off.
  ourLockWarningMS = static_cast<unsigned int>(seconds * 1000);
}

void KvMutex::setUnlockWarningTime(double seconds) {
  ourUnlockWarningMS = static_cast<unsigned int>(seconds * 1000);
}
