/*
 * Tests KvThread and its tasks: a process-wide table maps OS thread ids to KvThread objects, and
 * threads look themselves up through it. Latches gate each ProbeTask body so a test can step its
 * thread through start, probe, stop and join. ThreadTable subclasses KvThread to read the
 * protected table under the table's own mutex, and the fixture empties the table before and after
 * each test. Other tests cover naming and log lines, inherited signal masks, join/detach/cancel
 * error codes, and the static stopAll, joinAll and cancelAll. The cancel test runs in a child
 * process.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::LogCapture;
using kvtest::waitUntil;

// Upper bound on every wait, so a stuck thread fails a test instead of hanging it.
const std::chrono::milliseconds kTimeout(5000);

// A one-way gate between threads.
class Latch {
 public:
  // The flag is set under the mutex before the notify, so a waiter that has just checked the
  // predicate cannot miss the wakeup.
  void open() {
    {
      std::lock_guard<std::mutex> lock(myMutex);
      myOpen = true;
    }
    myCondition.notify_all();
  }
  // Returns false if the latch is not opened within kTimeout. Once opened it stays open, and later
  // waits return true at once.
  bool wait() {
    std::unique_lock<std::mutex> lock(myMutex);
    return myCondition.wait_for(lock, kTimeout, [this] { return myOpen; });
  }

 private:
  std::mutex myMutex;
  std::condition_variable myCondition;
  bool myOpen = false;
};

// A task whose body, once released, runs a probe in its own thread and then
// waits until it is stopped (or returns at once when told not to wait).
class ProbeTask : public KvASyncTask {
 public:
  // An empty name leaves the thread name at its default.
  explicit ProbeTask(const char* name = "", std::function<void()> probe = {}) : myProbe(std::move(probe)) {
    if (*name != '\0') setThreadName(name);
  }

  // Clears the running flag under myStopMutex, which the body holds while checking it, so the flag
  // cannot change between the check and the wait; then wakes the body.
  void stopRunning() override {
    {
      std::lock_guard<std::mutex> lock(myStopMutex);
      KvASyncTask::stopRunning();
    }
    myStopped.notify_all();
  }

  // Order: mark the thread started, record the argument, wait to be released, run the probe, open
  // probed, optionally wait for a stop, run the afterStop hook, mark it finished, and return
  // result as the exit value.
  void* runThread(void* arg) override {
    threadStarted();
    argSeen = arg;
    released.wait();
    if (myProbe) myProbe();
    probed.open();
    if (waitForStop) {
      std::unique_lock<std::mutex> lock(myStopMutex);
      // Returns once getRunning() is false, or after kTimeout if no stop comes.
      myStopped.wait_for(lock, kTimeout, [this] { return !getRunning(); });
    }
    afterStop();
    threadFinished();
    return result;
  }

  // Opens beingJoined before the real join, so a body waiting in afterStop can go on only once a
  // joiner is inside doJoin.
  int doJoin(void** ret) override {
    ++doJoinCalls;
    beingJoined.open();
    return KvASyncTask::doJoin(ret);
  }

  const char* mutexLogName() const { return myMutex.getLogName(); }

  Latch released;     // lets the body run its probe
  Latch probed;       // the probe has run
  Latch beingJoined;  // doJoin has been entered
  bool waitForStop = true;
  void* result = nullptr;
  std::atomic<void*> argSeen{nullptr};
  std::atomic<int> doJoinCalls{0};
  std::function<void()> afterStop = [] {};

 private:
  std::function<void()> myProbe;
  std::mutex myStopMutex;
  std::condition_variable myStopped;
};

// A task for a detached thread, which nobody can wait for to its very end.
ProbeTask& neverDestroyed(const char* name) { return *new ProbeTask(name); }

// A look into the process-wide table.
class ThreadTable : public KvThread {
 public:
  // True only if the entry for id points at exactly this object; read under the table's mutex.
  static bool holds(pthread_t id, const KvThread* thread) {
    ourThreadsMutex().lock();
    MapType::const_iterator it = ourThreads().find(id);
    const bool found = it != ourThreads().end() && it->second == thread;
    ourThreadsMutex().unlock();
    return found;
  }
  static size_t size() {
    ourThreadsMutex().lock();
    const size_t count = ourThreads().size();
    ourThreadsMutex().unlock();
    return count;
  }
  // Empties the table without touching the threads it listed.
  static void clear() {
    ourThreadsMutex().lock();
    ourThreads().clear();
    ourThreadsMutex().unlock();
  }
  static std::string mutexName() { return ourThreadsMutex().getLogName(); }
};

// What a thread saw of itself through the table.
struct SelfView {
  KvThread* self = nullptr;
  std::string name;
  pthread_t osThread = pthread_t();
  const pthread_t* thread = nullptr;

  void record() {
    self = KvThread::self();
    name = KvThread::getThisThreadName();
    osThread = KvThread::getThisOSThread();
    thread = KvThread::getThisThread();
  }
};

// The cast matches the %lu in the expected log patterns.
unsigned long idOf(const KvThread& thread) { return static_cast<unsigned long>(thread.getOSThread()); }

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf truncates the result to the 512-byte buffer, including its terminator.
std::string format(const char* pattern, ...) {
  char buffer[512];
  va_list args;
  va_start(args, pattern);
  vsnprintf(buffer, sizeof(buffer), pattern, args);
  va_end(args);
  return buffer;
}

// Every test starts with an empty table; the threads of one test are ended by it.
class KvThreadTest : public ::testing::Test {
 protected:
  // The table is process-wide, so entries such as the main thread from init would otherwise carry
  // over into the next test.
  void SetUp() override { ThreadTable::clear(); }
  void TearDown() override { ThreadTable::clear(); }
};

TEST_F(KvThreadTest, ThreadWithoutObjectIsUnknown) {
  SelfView view;
  pthread_t current = pthread_t();
  pthread_t system = pthread_t();
  // A std::thread is not made by KvThread, so it has no entry in the table.
  std::thread([&] {
    view.record();
    current = KvThread::currentOSThread();
    system = pthread_self();
  }).join();
  EXPECT_EQ(nullptr, view.self);
  EXPECT_EQ("unknown", view.name);
  // With no entry, getThisOSThread gives a default pthread_t and getThisThread null, yet
  // currentOSThread still reports the real id.
  EXPECT_EQ(pthread_t(), view.osThread);
  EXPECT_EQ(nullptr, view.thread);
  EXPECT_TRUE(pthread_equal(system, current));
}

TEST_F(KvThreadTest, InitRegistersCallingThreadOnceWithEmptyName) {
  KvThread::init();
  KvThread* main = KvThread::self();
  ASSERT_NE(nullptr, main);
  EXPECT_STREQ("", KvThread::getThisThreadName());
  EXPECT_TRUE(pthread_equal(pthread_self(), main->getOSThread()));
  EXPECT_EQ(main->getThread(), KvThread::getThisThread());
  EXPECT_TRUE(main->getJoinable());
  EXPECT_TRUE(main->getRunning());
  EXPECT_EQ("KvThread::ourThreadsMutex", ThreadTable::mutexName());

  // A second init neither replaces the main entry nor adds another.
  KvThread::init();
  EXPECT_EQ(main, KvThread::self());
  EXPECT_EQ(1u, ThreadTable::size());
}

TEST_F(KvThreadTest, TaskRunsBodyInNamedThreadThatFindsItself) {
  SelfView view;
  ProbeTask task("Probe", [&] { view.record(); });
  // runAsync registers the thread before it returns, as the check below shows before the body is
  // released.
  task.runAsync();
  ASSERT_TRUE(ThreadTable::holds(task.getOSThread(), &task));
  EXPECT_TRUE(task.getJoinable());
  EXPECT_TRUE(task.getRunning());

  task.released.open();
  ASSERT_TRUE(task.probed.wait());
  EXPECT_EQ(&task, view.self);
  EXPECT_EQ("Probe", view.name);
  EXPECT_TRUE(pthread_equal(task.getOSThread(), view.osThread));
  EXPECT_EQ(task.getThread(), view.thread);
  // runAsync passes no argument to the body.
  EXPECT_EQ(nullptr, task.argSeen.load());

  // Stopping first lets the body return; otherwise join would wait out kTimeout.
  task.stopRunning();
  EXPECT_EQ(0, task.join(nullptr));
  EXPECT_TRUE(task.isThreadStarted());
  EXPECT_TRUE(task.isThreadFinished());
  // A successful join removes the thread's entry.
  EXPECT_FALSE(ThreadTable::holds(task.getOSThread(), &task));
}

TEST_F(KvThreadTest, LogsCreationRunAndEndWithOrWithoutName) {
  struct Case {
    const char* name;
    const char* created;
    const char* running;
    const char* finished;
  };
  const Case cases[] = {
      {"", "Created anonymous thread with ID %lu", "Anonymous thread (%lu) is running with pid %d",
       "Anonymous thread (%lu) with pid %d has finished"},
      {"Named", "Created Named thread with ID %lu", "Thread Named (%lu) is running with pid %d",
       "Thread Named (%lu) with pid %d has finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ProbeTask task(c.name);
    // Released before starting, so the body runs straight through to waiting for the stop.
    task.released.open();
    task.runAsync();
    ASSERT_TRUE(task.probed.wait());
    task.logThreadInfo();
    task.stopRunning();
    ASSERT_EQ(0, task.join(nullptr));

    const unsigned long id = idOf(task);
    const int pid = static_cast<int>(getpid());
    EXPECT_TRUE(log.hasLine(format(c.created, id)));
    const std::string running = format(c.running, id, pid);
    std::vector<std::string> lines = log.lines();
    // The running line appears once when the thread starts and once more from logThreadInfo.
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), running)) << "started, then logThreadInfo";
    EXPECT_TRUE(log.hasLine(format(c.finished, id, pid)));
  }
}

TEST_F(KvThreadTest, SetThreadNameNamesOwnMutex) {
  ProbeTask task;
  // Naming the thread also renames its own mutex to the name plus "ThreadMutex".
  task.setThreadName("Worker");
  EXPECT_STREQ("Worker", task.getThreadName());
  EXPECT_STREQ("WorkerThreadMutex", task.mutexLogName());
}

TEST_F(KvThreadTest, RunInThisThreadRegistersCallerAsTask) {
  KvThread::init();
  KvThread* main = KvThread::self();
  SelfView view;
  int argument = 7;
  int answer = 42;
  ProbeTask task("Inline", [&] { view.record(); });
  // With no wait for a stop, runThread returns right away in the calling thread.
  task.waitForStop = false;
  task.result = &answer;
  task.released.open();
  LogCapture log;

  // runInThisThread passes its argument to the body and returns the body's result.
  EXPECT_EQ(&answer, task.runInThisThread(&argument));
  EXPECT_EQ(&argument, task.argSeen.load());
  EXPECT_EQ(&task, view.self);
  EXPECT_EQ("Inline", view.name);
  EXPECT_TRUE(pthread_equal(pthread_self(), task.getOSThread()));
  EXPECT_TRUE(task.getJoinable());
  EXPECT_TRUE(task.getRunning());
  // The calling thread's entry now points at the task instead of the main thread's object.
  EXPECT_STREQ("Inline", KvThread::getThisThreadName()) << "the task replaced " << main;
  EXPECT_TRUE(ThreadTable::holds(pthread_self(), &task));
  EXPECT_TRUE(log.hasLine(format("Running Inline thread with ID %lu", idOf(task))));
}

TEST_F(KvThreadTest, RunRunsBodyInCallingThreadWithoutArgument) {
  ProbeTask task;
  task.waitForStop = false;
  task.released.open();
  // Preset to non-null, so nullptr afterwards proves run passed no argument.
  task.argSeen = &task;
  task.run();
  EXPECT_TRUE(task.isThreadFinished());
  EXPECT_EQ(nullptr, task.argSeen.load());
  EXPECT_TRUE(pthread_equal(pthread_self(), task.getOSThread()));
  EXPECT_TRUE(ThreadTable::holds(pthread_self(), &task));
}

TEST_F(KvThreadTest, TaskCreateWithFunctorDoesNothing) {
  KvGlobalFunctor functor([] {});
  ProbeTask task;
  // On a task, create returns 0 but starts no thread and keeps no functor.
  EXPECT_EQ(0, task.create(&functor, true, true));
  EXPECT_FALSE(task.getRunning());
  EXPECT_EQ(pthread_t(), task.getOSThread());
  EXPECT_EQ(nullptr, task.getFunc());
  EXPECT_EQ(0u, ThreadTable::size());
}

std::atomic<int> plainCalls{0};
int retTarget = 0;

TEST_F(KvThreadTest, FunctorThreadReturnsResultOfResultFunctors) {
  KvGlobalFunctor plain([] { ++plainCalls; });
  KvGlobalRetFunctor<void*> withResult([]() -> void* {
    ++plainCalls;
    return &retTarget;
  });
  struct Case {
    const char* what;
    KvFunctor* functor;
    void* exitValue;
  };
  const Case cases[] = {{"plain functor", &plain, nullptr}, {"result functor", &withResult, &retTarget}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plainCalls = 0;
    // Constructing with a functor starts the thread at once.
    KvThread thread(c.functor, true, true);
    EXPECT_EQ(c.functor, thread.getFunc());
    EXPECT_TRUE(thread.getRunning());
    // Preset to a non-result, so the plain case shows join overwrote it with nullptr.
    void* exitValue = &plainCalls;
    ASSERT_EQ(0, thread.join(&exitValue));
    EXPECT_EQ(c.exitValue, exitValue);
    EXPECT_EQ(1, plainCalls.load());
  }
}

// The signals every thread but the signal thread keeps blocked, and some it does not.
const int kCommonSignals[] = {SIGHUP, SIGPIPE, SIGINT, SIGQUIT, SIGTERM};
// Signals that must stay unblocked in every case.
const int kOtherSignals[] = {SIGUSR1, SIGALRM, SIGCHLD};

struct MaskProbe {
  sigset_t mask;
  // A null set with SIG_BLOCK only reads the current mask.
  void record() { pthread_sigmask(SIG_BLOCK, nullptr, &mask); }
};

void expectBlocked(const sigset_t& mask, bool common) {
  for (int signal : kCommonSignals) EXPECT_EQ(common, sigismember(&mask, signal) == 1) << strsignal(signal);
  for (int signal : kOtherSignals) EXPECT_FALSE(sigismember(&mask, signal) == 1) << strsignal(signal);
}

TEST_F(KvThreadTest, NewThreadBlocksCommonSignalsWhenAsked) {
  for (bool block : {true, false}) {
    SCOPED_TRACE(block ? "blocking" : "not blocking");
    MaskProbe inThread;
    MaskProbe creatorAfter;
    KvFunctorC<MaskProbe> functor(inThread, &MaskProbe::record);
    int created = -1;
    int joined = -1;
    // A fresh creator with nothing blocked, so that inherited masks show.
    std::thread([&] {
      sigset_t none;
      sigemptyset(&none);
      // Starts the creator with an empty mask, so anything blocked below came from KvThread.
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      // The flag chooses whether the common signals are blocked.
      KvThread thread(block);
      created = thread.create(&functor, true, true);
      joined = thread.join(nullptr);
      creatorAfter.record();
    }).join();
    ASSERT_EQ(0, created);
    ASSERT_EQ(0, joined);
    expectBlocked(inThread.mask, block);
    // When blocking, the creator keeps the common signals blocked after create returns, and the
    // new thread inherits them.
    expectBlocked(creatorAfter.mask, block);
  }
}

TEST_F(KvThreadTest, TaskThreadBlocksCommonSignals) {
  MaskProbe inThread;
  ProbeTask task("Masked", [&] { inThread.record(); });
  task.released.open();
  task.runAsync();
  ASSERT_TRUE(task.probed.wait());
  task.stopRunning();
  ASSERT_EQ(0, task.join(nullptr));
  // A task thread blocks the common signals with no flag given.
  expectBlocked(inThread.mask, true);
}

TEST_F(KvThreadTest, FunctorTaskRunsInThreadNamedAfterFunctor) {
  struct Body {
    Latch go;
    SelfView view;
    // Preset to non-null, so nullptr afterwards shows the task passed no argument.
    void* arg = &go;
    int answer = 0;
    void* run(void* a) {
      go.wait();
      arg = a;
      view.record();
      return &answer;
    }
  } body;
  KvRetFunctor1C<void*, Body, void*> functor(&body, &Body::run);
  // The task takes its thread name from the functor's name.
  functor.setName("FunctorBody");
  KvFunctorASyncTask task(&functor);
  EXPECT_STREQ("FunctorBody", task.getThreadName());

  task.runAsync();
  // Opened after runAsync; the body waits on this latch before recording anything.
  body.go.open();
  void* exitValue = nullptr;
  ASSERT_EQ(0, task.join(&exitValue));
  EXPECT_EQ(&body.answer, exitValue);
  EXPECT_EQ(nullptr, body.arg);
  EXPECT_EQ(&task, body.view.self);
  EXPECT_EQ("FunctorBody", body.view.name);
  EXPECT_TRUE(task.isThreadStarted());
  EXPECT_TRUE(task.isThreadFinished());
}

TEST_F(KvThreadTest, ThreadNeverCreatedHasNothingToJoinDetachOrCancel) {
  LogCapture log(KvLog::Terse);
  KvThread idle(true);
  // With no thread, join and detach return 3 and log "No such thread found", while cancel returns
  // ESRCH.
  EXPECT_EQ(3, idle.join(nullptr));
  EXPECT_TRUE(log.hasLine("KvThread::join: Error in join: No such thread found"));
  EXPECT_EQ(3, idle.detach());
  EXPECT_TRUE(log.hasLine("KvThread::detach: Error in detach: No such thread found"));
  EXPECT_EQ(ESRCH, idle.cancel());
}

TEST_F(KvThreadTest, JoinOnOwnThreadReturnsFive) {
  LogCapture log(KvLog::Terse);
  int selfJoin = -1;
  ProbeTask* taskPtr = nullptr;
  // Joining the thread from inside itself returns 5 and logs, leaving the table as it was.
  ProbeTask task("SelfJoiner", [&] { selfJoin = taskPtr->join(nullptr); });
  taskPtr = &task;
  task.released.open();
  task.runAsync();
  ASSERT_TRUE(task.probed.wait());
  EXPECT_EQ(5, selfJoin);
  EXPECT_TRUE(log.hasLine("KvThread::join: Error in join: Trying to join on self"));
  EXPECT_TRUE(ThreadTable::holds(task.getOSThread(), &task)) << "a failed join leaves the table alone";
  task.stopRunning();
  EXPECT_EQ(0, task.join(nullptr));
}

TEST_F(KvThreadTest, DetachedThreadCannotBeJoinedOrDetachedAgain) {
  LogCapture log(KvLog::Terse);
  // Kept behind a static reference to an object that is never freed, because the detached thread
  // may outlive the test.
  static ProbeTask& task = neverDestroyed("Detached");
  task.runAsync();
  EXPECT_EQ(0, task.detach());
  EXPECT_FALSE(task.getJoinable());
  // After detach, join returns 4 and a second detach returns 6.
  EXPECT_EQ(4, task.join(nullptr));
  EXPECT_TRUE(log.hasLine("KvThread::join: Error in join: Thread is detached or another thread is waiting"));
  EXPECT_EQ(6, task.detach());
  EXPECT_TRUE(log.hasLine("KvThread::detach: Error in detach: KvThread is already detached"));
  // Lets the detached body run through and end.
  task.released.open();
  task.stopRunning();
  EXPECT_TRUE(waitUntil([] { return task.isThreadFinished(); }));
}

// Runs call on a fresh std::thread and returns its result.
int fromOtherThread(const std::function<int()>& call) {
  int result = -1;
  std::thread([&] { result = call(); }).join();
  return result;
}

// 0 when another thread can take the thread's own mutex and give it back.
int takeFromOtherThread(KvThread& thread) {
  return fromOtherThread([&] {
    const int locked = thread.tryLock();
    // Unlocks only if tryLock succeeded, so 0 means both the lock and the unlock succeeded.
    return locked != 0 ? locked : thread.unlock();
  });
}

TEST_F(KvThreadTest, TryLockFailsOnlyWhileAnotherThreadHoldsOwnMutex) {
  KvThread thread(true);
  ASSERT_EQ(0, thread.lock());
  // From another thread, tryLock returns 3 while the mutex is held.
  EXPECT_EQ(3, fromOtherThread([&] { return thread.tryLock(); }));
  EXPECT_EQ(0, thread.tryLock()) << "recursive for the holder";
  EXPECT_EQ(0, thread.unlock());
  // Two locks by the holder need two unlocks before another thread can take the mutex.
  EXPECT_EQ(3, fromOtherThread([&] { return thread.tryLock(); })) << "still held once";
  EXPECT_EQ(0, thread.unlock());
  EXPECT_EQ(0, takeFromOtherThread(thread));
}

TEST_F(KvThreadTest, RunningWithLockReadsFlagUnderOwnMutex) {
  KvThread thread(true);
  EXPECT_FALSE(thread.getRunningWithLock());
  thread.setRunning(true);
  EXPECT_TRUE(thread.getRunningWithLock());
  // getRunningWithLock left the mutex free again.
  EXPECT_EQ(0, takeFromOtherThread(thread)) << "the lock was released";
}

TEST_F(KvThreadTest, StopAllStopsEveryRegisteredThreadOnly) {
  ProbeTask first("First");
  ProbeTask second("Second");
  // Constructed without a thread, so it is never in the table, and stopAll leaves its flag set.
  KvThread unregistered(true);
  unregistered.setRunning(true);
  for (ProbeTask* task : {&first, &second}) {
    task->released.open();
    task->runAsync();
  }
  // Clears running on every table entry, which ends the ProbeTask waits.
  KvThread::stopAll();
  for (ProbeTask* task : {&first, &second}) {
    SCOPED_TRACE(task->getThreadName());
    EXPECT_FALSE(task->getRunning());
    EXPECT_EQ(0, task->join(nullptr));
  }
  EXPECT_TRUE(unregistered.getRunning());
}

TEST_F(KvThreadTest, JoinAllJoinsOthersWhileTheyCanStillLookThemselvesUp) {
  KvThread::init();
  SelfView viewWhileJoined;
  ProbeTask joined("Joined");
  // Holds the body until joinAll is inside doJoin, then records self to show the entry is still
  // present during the join.
  joined.afterStop = [&] {
    joined.beingJoined.wait();
    viewWhileJoined.record();
  };
  // joinAll skips this detached thread (no doJoin call) but still drops its entry.
  static ProbeTask& detached = neverDestroyed("Detached");
  detached.runAsync();
  ASSERT_EQ(0, detached.detach());
  joined.released.open();
  joined.runAsync();
  joined.stopRunning();

  KvThread::joinAll();
  EXPECT_EQ(1, joined.doJoinCalls.load());
  EXPECT_TRUE(joined.isThreadFinished());
  EXPECT_EQ(&joined, viewWhileJoined.self);
  EXPECT_EQ("Joined", viewWhileJoined.name);
  EXPECT_EQ(0, detached.doJoinCalls.load());
  EXPECT_EQ(0u, ThreadTable::size());
  // The main thread's entry is removed too, so self() is null afterwards.
  EXPECT_EQ(nullptr, KvThread::self());

  detached.released.open();
  detached.stopRunning();
  EXPECT_TRUE(waitUntil([] { return detached.isThreadFinished(); }));
}

TEST_F(KvThreadTest, ThreadJoinedByJoinAllIsRefusedASecondJoin) {
  KvThread::init();
  ProbeTask task("JoinedOnce");
  task.released.open();
  task.runAsync();
  task.stopRunning();
  KvThread::joinAll();
  // joinAll leaves the task not joinable, so a second join returns 4.
  EXPECT_FALSE(task.getJoinable());
  kvtest::LogCapture log;
  EXPECT_EQ(4, task.join(nullptr));
  EXPECT_TRUE(log.hasLine("KvThread::join: Error in join: Thread is detached or another thread is waiting"));
}

TEST_F(KvThreadTest, JoinAllFromUnregisteredThreadJoinsNothingButEmptiesTable) {
  ProbeTask task("Running");
  task.released.open();
  task.runAsync();
  // Called from an unregistered thread, joinAll joins nothing but still empties the table, and the
  // task keeps running.
  std::thread([] { KvThread::joinAll(); }).join();
  EXPECT_EQ(0, task.doJoinCalls.load());
  EXPECT_EQ(0u, ThreadTable::size());
  EXPECT_TRUE(task.getRunning());
  task.stopRunning();
  EXPECT_EQ(0, task.join(nullptr));
}

// Starts the task again once its first thread has ended but before that
// thread is joined, so that the table holds an entry under each; returns the
// first thread.
pthread_t restartWithoutJoin(ProbeTask& task) {
  task.released.open();
  task.runAsync();
  // Saved before the restart replaces getOSThread().
  const pthread_t first = task.getOSThread();
  task.stopRunning();
  // Waits for the first thread to finish so that runAsync starts a second one.
  EXPECT_TRUE(waitUntil([&] { return task.isThreadFinished(); }));
  task.runAsync();
  task.stopRunning();
  return first;
}

// Joins a thread through an object that only describes it.
int joinDescribed(pthread_t thread) {
  // Describes an existing thread; per the destructor test, such an object adds no entry of its
  // own.
  KvThread described(thread, true, true);
  return described.join(nullptr);
}

TEST_F(KvThreadTest, JoinAllJoinsRestartedTaskOnce) {
  KvThread::init();
  ProbeTask task("Restarted");
  const pthread_t first = restartWithoutJoin(task);
  ASSERT_TRUE(ThreadTable::holds(first, &task));
  ASSERT_TRUE(ThreadTable::holds(task.getOSThread(), &task));

  KvThread::joinAll();
  // Only the current thread is joined. The first is then joined separately, and 0 proves joinAll
  // had not joined it.
  EXPECT_EQ(1, task.doJoinCalls.load()) << "its current thread, once";
  EXPECT_EQ(0u, ThreadTable::size());
  EXPECT_EQ(0, joinDescribed(first));
}

TEST_F(KvThreadTest, DestructorRemovesOnlyItsOwnEntries) {
  KvThread::init();
  KvThread* main = KvThread::self();
  { KvThread describing(pthread_self(), true, true); }
  EXPECT_EQ(main, KvThread::self()) << "a describing object is not in the table";

  auto task = std::make_unique<ProbeTask>("Twice");
  const pthread_t first = restartWithoutJoin(*task);
  // The table now holds three entries: main, the first thread and the second.
  ASSERT_EQ(0, task->doJoin(nullptr));  // leaves both entries behind
  ASSERT_EQ(0, joinDescribed(first));
  ASSERT_EQ(3u, ThreadTable::size());
  // The destructor removes both of the task's entries but not main's.
  task.reset();
  EXPECT_EQ(1u, ThreadTable::size()) << "only the main thread's entry is left";
}

// A task whose thread blocks in a read that never completes.
class BlockedTask : public KvASyncTask {
 public:
  explicit BlockedTask(int fd) : myFd(fd) {}
  void* runThread(void*) override {
    threadStarted();
    char byte;
    // Retries on EINTR. The write end of the pipe is held open and never written to, so the read
    // blocks until the thread is cancelled.
    while (read(myFd, &byte, 1) < 0 && errno == EINTR) {
    }
    threadFinished();
    return nullptr;
  }

 private:
  int myFd;
};

TEST(KvThreadCancel, CancelAllCancelsOthersStopsThemAndEmptiesTable) {
  // Runs in a child process so cancelling threads cannot affect the test process.
  kvtest::ChildResult child = kvtest::runInChild([] {
    // Keeps the Verbose thread lines out: a thread cancelled while writing
    // one would leave the logger locked.
    KvLog::ourLevel = KvLog::Normal;
    int fds[2];
    if (pipe(fds) != 0) return;
    ThreadTable::clear();
    KvThread::init();
    BlockedTask task(fds[0]);
    task.runAsync();
    if (!waitUntil([&] { return task.isThreadStarted(); })) return;
    // cancelAll cancels the other threads, clears their running flags and empties the table.
    KvThread::cancelAll();
    const bool running = task.getRunning();
    const size_t entries = ThreadTable::size();
    void* exitValue = nullptr;
    const int joined = task.join(&exitValue);
    // Ends this thread here if a cancel was pending on it, so the line below would not be printed.
    pthread_testcancel();  // the caller itself must not have been cancelled
    std::printf("joined=%d cancelled=%d running=%d entries=%zu finished=%d\n", joined,
                exitValue == PTHREAD_CANCELED, running, entries, task.isThreadFinished());
  });
  EXPECT_TRUE(child.exited) << child.output;
  // finished=0 because the thread was cancelled inside read and never reached threadFinished; join
  // reports PTHREAD_CANCELED as its exit value.
  EXPECT_NE(std::string::npos, child.output.find("joined=0 cancelled=1 running=0 entries=0 finished=0"))
      << child.output;
}

}  // namespace
