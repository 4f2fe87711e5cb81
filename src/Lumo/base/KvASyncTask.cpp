/*
 * Runs runThread either on a new thread, through KvThread::create with myRunThreadCB, or in the
 * calling thread through runInThisThread. runInThisThread records the thread, logs it and
 * registers it in the shared thread map before calling runThread. The create overload that takes a
 * functor ignores its arguments and returns 0.
 */
#include "Lumo/KvASyncTask.h"

#include "Lumo/KvLog.h"

KvASyncTask::KvASyncTask() : KvThread(true), myRunThreadCB(this, &KvASyncTask::runThread, NULL) {}

KvASyncTask::~KvASyncTask() = default;

int KvASyncTask::create(KvFunctor* /*func*/, bool /*joinable*/, bool /*lowerPriority*/) { return 0; }

void KvASyncTask::stopRunning() { myRunning = false; }

const char* KvASyncTask::getThreadActivity() { return NULL; }

void KvASyncTask::run() { runInThisThread(NULL); }

// This creates a joinable thread at lower priority.
void KvASyncTask::runAsync() { create(true, true); }

int KvASyncTask::create(bool joinable, bool lowerPriority) {
  return KvThread::create(&myRunThreadCB, joinable, lowerPriority);
}

void* KvASyncTask::runInThisThread(void* arg) {
  myJoinable = true;
  myRunning = true;
  myThread = pthread_self();
  if (myName.empty())
    KvLog::log(ourLogLevel, "Running anonymous thread with ID %lu", static_cast<unsigned long>(myThread));
  else
    KvLog::log(ourLogLevel, "Running %s thread with ID %lu", myName.c_str(), static_cast<unsigned long>(myThread));
  // The shared thread map is guarded by its mutex while this thread registers itself.
  ourThreadsMutex().lock();
  ourThreads()[myThread] = this;
  ourThreadsMutex().unlock();
  return runThread(arg);
}
