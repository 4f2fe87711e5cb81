#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>

#include "Lumo/KvLog.h"
#include "Lumo/KvMutex.h"

class KvFunctor;

// One thread of the process: its name, system identifier, state flags and own
// mutex. Started threads are entered in a process-wide table keyed by their
// identifier, through which any code finds the calling thread's object and the
// library's shutdown stops and joins every thread.
//
// Results of create, join, doJoin and detach: 0 success, 1 creation failed,
// 2 out of system resources, 3 no such thread, 4 detached or already being
// joined, 5 joining itself, 6 already detached.
//
// Thread rules: the table is guarded by ourThreadsMutex(); the static
// operations, create, runInThisThread, join, cancel and the destructor take
// it. The flags are atomic so that a body may poll the running flag while
// another thread clears it. The name is set before the thread starts or by
// the thread itself. The object must outlive its thread: the owner stops and
// joins the thread before destroying the object.
class KvThread {
 public:
  typedef std::map<pthread_t, KvThread*> MapType;

  explicit KvThread(bool blockAllSignals);
  // Describes an existing thread; it is not entered in the table.
  KvThread(pthread_t thread, bool joinable, bool blockAllSignals);
  // Starts a thread that runs func at once.
  KvThread(KvFunctor* func, bool joinable, bool blockAllSignals);
  KvThread(const KvThread&) = delete;
  KvThread& operator=(const KvThread&) = delete;
  // Removes the object from the table; neither stops, joins nor cancels.
  virtual ~KvThread();

  // Registers the calling thread (the main thread, from the library's
  // start-up) when the table is empty. The object made here is never deleted.
  static void init();
  // The calling thread's object, or NULL when it is not in the table.
  static KvThread* self();
  static const pthread_t* getThisThread();
  static pthread_t getThisOSThread();
  // "unknown" for a thread that is not in the table.
  static const char* getThisThreadName();
  static pthread_t currentOSThread();
  static void stopAll();
  // Joins every joinable thread but the caller's, then empties the table.
  // Joins nothing when the caller is not in the table.
  static void joinAll();
  // Cancels every thread but the caller's, then empties the table.
  static void cancelAll();
  static void yieldProcessor();

  // lowerPriority is accepted and has no effect.
  virtual int create(KvFunctor* func, bool joinable, bool lowerPriority);
  virtual void stopRunning();
  virtual int join(void** ret = NULL);
  virtual int detach();
  // Returns the system's result (ESRCH when no thread was ever created).
  virtual int cancel();
  virtual bool getRunning() const;
  virtual bool getRunningWithLock();
  virtual bool getJoinable() const;
  virtual const pthread_t* getThread() const;
  virtual pthread_t getOSThread() const;
  virtual KvFunctor* getFunc() const;
  virtual void setRunning(bool running);
  virtual const char* getThreadName();
  // Also names the own mutex: the name followed by "ThreadMutex".
  virtual void setThreadName(const char* name);
  // What the thread is doing, for subclasses that say so; NULL here.
  virtual const char* getThreadActivity();
  // A body calls threadStarted first and threadFinished last.
  virtual void threadStarted();
  virtual void threadFinished();
  virtual bool isThreadStarted() const;
  virtual bool isThreadFinished() const;
  virtual void logThreadInfo();
  // Waits for the thread to end without touching the table.
  virtual int doJoin(void** ret);

  // The own recursive mutex, with the results of KvMutex.
  int lock();
  int tryLock();
  int unlock();

 protected:
  std::string myName;
  KvMutex myMutex;  // guards the running flag for getRunningWithLock
  std::atomic<bool> myRunning;
  std::atomic<bool> myJoinable;
  bool myBlockAllSignals;
  std::atomic<bool> myStarted;
  std::atomic<bool> myFinished;
  KvFunctor* myFunc;  // not owned
  pthread_t myThread;  // 0 until created or adopted
  std::atomic<pid_t> myPID;

  // The table and its mutex are created on first use and never destroyed,
  // so threads that still run while the process exits may use them.
  static MapType& ourThreads();
  static KvMutex& ourThreadsMutex();
  static const char* const ourUnknownThreadName;
  // Level of the creation, running and finished lines.
  static std::atomic<KvLog::LogLevel> ourLogLevel;

 private:
  static void* threadEntry(void* arg);
  static int reportCreateError(int error);
  // The system's error code of joining this object's thread.
  int systemJoin(void** ret);
  void logRunning();
  void removeOwnEntry();
  void removeEveryEntry();
};
