#include "Lumo/KvThread.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvSignalHandler.h"

namespace {

// The lines print the identifier as an integer.
unsigned long idForLog(pthread_t thread) { return static_cast<unsigned long>(thread); }

bool isUnset(pthread_t thread) { return thread == pthread_t(); }

// The objects made by init, kept reachable because they are never deleted.
std::vector<KvThread*>& initMadeThreads() {
  static std::vector<KvThread*>* threads = new std::vector<KvThread*>;
  return *threads;
}

}  // namespace

const char* const KvThread::ourUnknownThreadName = "unknown";
std::atomic<KvLog::LogLevel> KvThread::ourLogLevel(KvLog::Verbose);

KvThread::MapType& KvThread::ourThreads() {
  static MapType* threads = new MapType;
  return *threads;
}

KvMutex& KvThread::ourThreadsMutex() {
  static KvMutex* mutex = new KvMutex(true);
  return *mutex;
}

KvThread::KvThread(bool blockAllSignals)
    : myMutex(true),
      myRunning(false),
      myJoinable(false),
      myBlockAllSignals(blockAllSignals),
      myStarted(false),
      myFinished(false),
      myFunc(NULL),
      myThread(),
      myPID(0) {}

KvThread::KvThread(pthread_t thread, bool joinable, bool blockAllSignals) : KvThread(blockAllSignals) {
  myThread = thread;
  myJoinable = joinable;
}

KvThread::KvThread(KvFunctor* func, bool joinable, bool blockAllSignals) : KvThread(blockAllSignals) {
  myFunc = func;
  create(func, joinable, true);
}

KvThread::~KvThread() { removeEveryEntry(); }

void KvThread::init() {
  KvMutex& mutex = ourThreadsMutex();
  mutex.setLogName("KvThread::ourThreadsMutex");
  mutex.lock();
  if (ourThreads().empty()) {
    KvThread* thread = new KvThread(pthread_self(), true, true);
    thread->setRunning(true);
    initMadeThreads().push_back(thread);
    ourThreads()[thread->getOSThread()] = thread;
  }
  mutex.unlock();
}

KvThread* KvThread::self() {
  KvThread* thread = NULL;
  ourThreadsMutex().lock();
  MapType::const_iterator it = ourThreads().find(pthread_self());
  if (it != ourThreads().end()) thread = it->second;
  ourThreadsMutex().unlock();
  return thread;
}

const pthread_t* KvThread::getThisThread() {
  KvThread* thread = self();
  return thread != NULL ? thread->getThread() : NULL;
}

pthread_t KvThread::getThisOSThread() {
  KvThread* thread = self();
  return thread != NULL ? thread->getOSThread() : pthread_t();
}

const char* KvThread::getThisThreadName() {
  KvThread* thread = self();
  return thread != NULL ? thread->getThreadName() : ourUnknownThreadName;
}

pthread_t KvThread::currentOSThread() { return pthread_self(); }

// stopRunning runs under the table's mutex, so an override must not wait for
// another thread that looks itself up.
void KvThread::stopAll() {
  ourThreadsMutex().lock();
  for (MapType::value_type& entry : ourThreads()) entry.second->stopRunning();
  ourThreadsMutex().unlock();
}

// The mutex is released around each wait so that a thread being joined can
// still look itself up; the walk goes on from the next key because entries
// may come and go meanwhile. An entry whose key is no longer its object's
// identifier belongs to an earlier thread of a restarted object: joining it
// would join the object's current thread a second time.
void KvThread::joinAll() {
  KvThread* caller = self();
  KvMutex& mutex = ourThreadsMutex();
  MapType& threads = ourThreads();
  mutex.lock();
  MapType::iterator it = caller != NULL ? threads.begin() : threads.end();
  while (it != threads.end()) {
    const pthread_t key = it->first;
    KvThread* thread = it->second;
    if (thread != caller && thread->getJoinable() && thread->getOSThread() == key) {
      mutex.unlock();
      thread->doJoin(NULL);
      mutex.lock();
    }
    it = threads.upper_bound(key);
  }
  threads.clear();
  mutex.unlock();
}

// The caller is not cancelled: it would die at its next cancellation point
// before it could finish what it cancels the others for (the library's exit).
void KvThread::cancelAll() {
  const pthread_t caller = pthread_self();
  ourThreadsMutex().lock();
  for (MapType::value_type& entry : ourThreads()) {
    if (!pthread_equal(entry.first, caller)) pthread_cancel(entry.first);
    entry.second->stopRunning();
  }
  ourThreads().clear();
  ourThreadsMutex().unlock();
}

void KvThread::yieldProcessor() { sched_yield(); }

int KvThread::create(KvFunctor* func, bool joinable, bool /*lowerPriority*/) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
  myJoinable = joinable;
  myFunc = func;
  myRunning = true;
  // The handled signals reach only the signal thread. The new thread inherits
  // this mask; the caller keeps it too.
  if (myBlockAllSignals) KvSignalHandler::blockCommonThisThread();
  // The system may leave a stale value behind on failure.
  const pthread_t previous = myThread;
  const int error = pthread_create(&myThread, &attr, &KvThread::threadEntry, this);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    myThread = previous;
    return reportCreateError(error);
  }
  if (myName.empty())
    KvLog::log(ourLogLevel, "Created anonymous thread with ID %lu", idForLog(myThread));
  else
    KvLog::log(ourLogLevel, "Created %s thread with ID %lu", myName.c_str(), idForLog(myThread));
  ourThreadsMutex().lock();
  ourThreads().insert(MapType::value_type(myThread, this));
  ourThreadsMutex().unlock();
  return 0;
}

int KvThread::reportCreateError(int error) {
  if (error == EAGAIN || error == ENOMEM) {
    KvLog::log(KvLog::Terse,
               "KvThread::create: Error in create, not enough system resources in pthread_create() (%s)",
               error == EAGAIN ? "EAGAIN" : "ENOMEM");
    return 2;
  }
  KvLog::log(KvLog::Terse, "KvThread::create: Unknown error in create.");
  return 1;
}

void* KvThread::threadEntry(void* arg) {
  KvThread* thread = static_cast<KvThread*>(arg);
  if (thread->myBlockAllSignals) KvSignalHandler::blockCommonThisThread();
  KvFunctor* func = thread->getFunc();
  KvRetFunctor<void*>* retFunc = dynamic_cast<KvRetFunctor<void*>*>(func);
  if (retFunc != NULL) return retFunc->invokeR();
  func->invoke();
  return NULL;
}

void KvThread::stopRunning() { myRunning = false; }

int KvThread::join(void** ret) {
  const int result = doJoin(ret);
  if (result == 0) removeOwnEntry();
  return result;
}

int KvThread::doJoin(void** ret) {
  const int error = systemJoin(ret);
  switch (error) {
    case ESRCH:
      KvLog::log(KvLog::Terse, "KvThread::join: Error in join: No such thread found");
      return 3;
    case EINVAL:
      KvLog::log(KvLog::Terse, "KvThread::join: Error in join: Thread is detached or another thread is waiting");
      return 4;
    case EDEADLK:
      KvLog::log(KvLog::Terse, "KvThread::join: Error in join: Trying to join on self");
      return 5;
    default:
      return 0;
  }
}

// The system is asked only about another thread that exists and is known
// joinable: joining a detached one is undefined (it may already have ended
// and its identifier been reused), POSIX does not promise to detect a
// self-join, and identifier 0 names no thread.
int KvThread::systemJoin(void** ret) {
  if (isUnset(myThread)) return ESRCH;
  if (!myJoinable) return EINVAL;
  if (pthread_equal(myThread, pthread_self())) return EDEADLK;
  const int error = pthread_join(myThread, ret);
  // A reaped identifier may be reused: joining it again (the shutdown's
  // joinAll, then the owner's own join) must be refused, not undefined.
  if (error == 0) myJoinable = false;
  return error;
}

// As for a join: detaching a detached thread is undefined.
int KvThread::detach() {
  const int error = isUnset(myThread) ? ESRCH : !myJoinable ? EINVAL : pthread_detach(myThread);
  if (error == ESRCH) {
    KvLog::log(KvLog::Terse, "KvThread::detach: Error in detach: No such thread found");
    return 3;
  }
  if (error == EINVAL) {
    KvLog::log(KvLog::Terse, "KvThread::detach: Error in detach: KvThread is already detached");
    return 6;
  }
  myJoinable = false;
  return 0;
}

int KvThread::cancel() {
  removeOwnEntry();
  return isUnset(myThread) ? ESRCH : pthread_cancel(myThread);
}

bool KvThread::getRunning() const { return myRunning; }

bool KvThread::getRunningWithLock() {
  myMutex.lock();
  const bool running = myRunning;
  myMutex.unlock();
  return running;
}

bool KvThread::getJoinable() const { return myJoinable; }

const pthread_t* KvThread::getThread() const { return &myThread; }

pthread_t KvThread::getOSThread() const { return myThread; }

KvFunctor* KvThread::getFunc() const { return myFunc; }

void KvThread::setRunning(bool running) { myRunning = running; }

const char* KvThread::getThreadName() { return myName.c_str(); }

void KvThread::setThreadName(const char* name) {
  myName = name;
  myMutex.setLogNameVar("%sThreadMutex", name);
}

const char* KvThread::getThreadActivity() { return NULL; }

void KvThread::threadStarted() {
  myStarted = true;
  myPID = getpid();
  logRunning();
}

// The flag is set last: whoever waits for it may destroy the object.
void KvThread::threadFinished() {
  myPID = getpid();
  if (myName.empty())
    KvLog::log(ourLogLevel, "Anonymous thread (%lu) with pid %d has finished", idForLog(myThread),
               static_cast<int>(myPID));
  else
    KvLog::log(ourLogLevel, "Thread %s (%lu) with pid %d has finished", myName.c_str(), idForLog(myThread),
               static_cast<int>(myPID));
  myFinished = true;
}

bool KvThread::isThreadStarted() const { return myStarted; }

bool KvThread::isThreadFinished() const { return myFinished; }

void KvThread::logThreadInfo() { logRunning(); }

void KvThread::logRunning() {
  if (myName.empty())
    KvLog::log(ourLogLevel, "Anonymous thread (%lu) is running with pid %d", idForLog(myThread),
               static_cast<int>(myPID));
  else
    KvLog::log(ourLogLevel, "Thread %s (%lu) is running with pid %d", myName.c_str(), idForLog(myThread),
               static_cast<int>(myPID));
}

int KvThread::lock() { return myMutex.lock(); }

int KvThread::tryLock() { return myMutex.tryLock(); }

int KvThread::unlock() { return myMutex.unlock(); }

void KvThread::removeOwnEntry() {
  ourThreadsMutex().lock();
  MapType::iterator it = ourThreads().find(myThread);
  if (it != ourThreads().end() && it->second == this) ourThreads().erase(it);
  ourThreadsMutex().unlock();
}

// A restarted object has an entry under each of its threads; none may outlive it.
void KvThread::removeEveryEntry() {
  ourThreadsMutex().lock();
  MapType& threads = ourThreads();
  for (MapType::iterator it = threads.begin(); it != threads.end();) {
    if (it->second == this)
      it = threads.erase(it);
    else
      ++it;
  }
  ourThreadsMutex().unlock();
}
