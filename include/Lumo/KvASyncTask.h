#pragma once

#include "Lumo/KvFunctor.h"
#include "Lumo/KvThread.h"

// The base of every worker thread: a thread whose body is runThread, started
// in a new thread (runAsync, create) or in the calling thread (run,
// runInThisThread). The body calls threadStarted, loops while getRunning is
// true and calls threadFinished; the owner ends it with stopRunning and join.
// New threads block the common signals.
class KvASyncTask : public KvThread {
 public:
  KvASyncTask();
  // Neither stops nor joins the thread.
  ~KvASyncTask() override;

  // Does nothing and returns 0: a task always runs its own body, started by
  // create (joinable, lowerPriority).
  int create(KvFunctor* func, bool joinable, bool lowerPriority) override;
  void stopRunning() override;
  const char* getThreadActivity() override;

  virtual void* runThread(void* arg) = 0;
  // Runs the body in the calling thread.
  virtual void run();
  // Starts a joinable thread.
  virtual void runAsync();
  // Starts a thread that runs runThread (NULL); the results of KvThread::create.
  virtual int create(bool joinable, bool lowerPriority);
  // Registers the calling thread as this task, replacing its entry, and runs
  // the body there until it returns.
  virtual void* runInThisThread(void* arg);

 protected:
  KvRetFunctor1C<void*, KvASyncTask, void*> myRunThreadCB;
};
