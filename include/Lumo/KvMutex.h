#pragma once

#include <pthread.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

class KvFunctor;
class KvTime;

// The system's lock: recursive underneath, named for its log lines
// ("Class::member"). lock, tryLock and unlock return 0 on success, 1 when the
// mutex was never created, 2 on another system error and 3 when the holder
// locks again (lock), another thread holds it (tryLock) or the caller does not
// hold it (unlock).
//
// Any thread may call any operation. Messages go through KvLog::logNoLock,
// because the logger's own lock is a KvMutex.
class KvMutex {
 public:
  explicit KvMutex(bool recursive = true);
  // A new mutex with the source's log name and trace setting; it starts unlocked.
  KvMutex(const KvMutex& other);
  KvMutex& operator=(const KvMutex&) = delete;

  virtual ~KvMutex();
  virtual int lock();
  virtual int tryLock();
  virtual int unlock();
  // The text of a result code; NULL for a code without one.
  virtual const char* getError(int messageNumber) const;
  virtual pthread_mutex_t* getMutex();

  void setLogName(const char* name);
  void setLogNameVar(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* getLogName() const { return myLogName.c_str(); }
  // When on, every lock, try-lock and unlock writes a line; off by default.
  void setTrace(bool trace) { myTrace = trace; }

  // Seconds, truncated to ms; 0 switches the warning off.
  static void setLockWarningTime(double seconds);
  static void setUnlockWarningTime(double seconds);

  // Process-wide thresholds in ms, 0 = off. Atomic because any thread may
  // change them while others lock.
  static std::atomic<unsigned int> ourLockWarningMS;
  static std::atomic<unsigned int> ourUnlockWarningMS;
  // Called when a non-recursive mutex is locked again by its holder; when
  // NULL, Lumo::shutdown runs instead. Either way the process then exits 255.
  static std::atomic<KvFunctor*> ourNonRecursiveDeadlockFunctor;

 protected:
  bool myFailedInit;
  pthread_mutex_t myMutex;
  std::map<int, std::string> myStrMap;
  bool myTrace;
  std::string myLogName;
  bool myNonRecursive;
  bool myHeldByOwner;    // non-recursive check: set by a lock, cleared by an unlock
  bool myHoldTimeUnset;  // true until a lock has started the hold timer
  std::unique_ptr<KvTime> myHoldStart;  // written only by the holder

 private:
  friend class KvCondition;

  void init();
  void logThread(int level, const char* format, double seconds = 0) const;
  void onLocked();
  void checkNonRecursive();
  void warnIfHeldTooLong();
  int releaseAndUnlock();

  // Which thread holds the mutex and how often, so that a condition wait can
  // use a hold its caller already has (see KvCondition). The depth is touched
  // only by the holder.
  bool heldByThisThread() const { return myOwner.load() == std::this_thread::get_id(); }
  // Around a system condition wait, which releases and retakes the mutex.
  unsigned int releaseForWait();
  void reacquireAfterWait(unsigned int depth);
  std::atomic<std::thread::id> myOwner;
  unsigned int myDepth;
};
