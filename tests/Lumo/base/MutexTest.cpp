/*
 * Tests KvMutex recursion, refused unlocks and their log lines, tracing, error texts, log names,
 * copying, and the process exit on a non-recursive relock. It also tests the process-wide
 * thresholds that log slow waits and long holds. KvCondition is then tested for timed waits,
 * signal, broadcast and its own mutex. The tests expect 0 for success, 3 for a refused lock or
 * unlock, and 4 for a timed wait that runs out. Log text is read through kvtest::LogCapture, and
 * OtherThreadHolds keeps a mutex locked from another thread. Tests that change thresholds first
 * create a WarningTimesOff, whose destructor puts them back even when an assertion leaves early.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/KvCondition.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "OtherThreadHolds.h"
#include "WaitUntil.h"

namespace {

using std::chrono::milliseconds;

using kvtest::OtherThreadHolds;

// Puts the process-wide warning thresholds back to off.
struct WarningTimesOff {
  // The thresholds are static, so without this reset a test's values would carry into the tests
  // after it.
  ~WarningTimesOff() {
    KvMutex::setLockWarningTime(0);
    KvMutex::setUnlockWarningTime(0);
  }
};

// The seconds reported after marker in the first line that starts with
// prefix, or -1 when there is none.
double warnedSeconds(const kvtest::LogCapture& log, const std::string& prefix,
                     const std::string& marker) {
  for (const std::string& line : log.lines()) {
    size_t at = line.rfind(marker);
    // rfind with a start of 0 can only match at the beginning, so it tests for the prefix. The
    // marker is taken at its last occurrence.
    if (line.rfind(prefix, 0) != 0 || at == std::string::npos) continue;
    double seconds = -1;
    // The number is read straight after the marker, so a line ending in " took 1.5" gives 1.5. If
    // nothing parses, -1 is returned.
    std::sscanf(line.c_str() + at + marker.size(), "%lf", &seconds);
    return seconds;
  }
  return -1;
}

int countStartingWith(const kvtest::LogCapture& log, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : log.lines()) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// The two locks and one tryLock nest three deep and need three unlocks. The fourth unlock returns
// 3 and logs exactly one line naming the mutex and the thread.
TEST(KvMutex, RecursiveLockNestsAndAnExtraUnlockIsRefused) {
  kvtest::LogCapture log;
  KvMutex mutex(true);
  mutex.setLogName("Test::myMutex");
  EXPECT_EQ(mutex.lock(), 0);
  EXPECT_EQ(mutex.lock(), 0);
  EXPECT_EQ(mutex.tryLock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(mutex.unlock(), 3);
  EXPECT_EQ(countStartingWith(log,
                              "KvMutex::unlock: Trying to unlock a mutex ('Test::myMutex') "
                              "which this thread ('"),
            1);
  EXPECT_TRUE(log.contains(") does not own"));
}

TEST(KvMutex, AnotherThreadsHoldRefusesTryLockAndUnlockSilently) {
  KvMutex mutex(true);
  mutex.setLogName("Test::held");
  OtherThreadHolds holder(mutex);
  kvtest::LogCapture log;
  // A busy tryLock returns 3 without logging. A non-owner's unlock also returns 3, but that
  // refusal is logged.
  EXPECT_EQ(mutex.tryLock(), 3);
  EXPECT_TRUE(log.lines().empty()) << "no trace, so a busy try-lock is quiet";
  EXPECT_EQ(mutex.unlock(), 3);
  EXPECT_TRUE(log.contains("KvMutex::unlock: Trying to unlock a mutex ('Test::held')"));
  holder.release();
  EXPECT_EQ(mutex.tryLock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
}

TEST(KvMutex, TraceLogsEveryLockTryLockAndUnlock) {
  KvMutex mutex(true);
  mutex.setLogName("Test::traced");
  mutex.setTrace(true);
  {
    OtherThreadHolds holder(mutex);
    kvtest::LogCapture log;
    EXPECT_EQ(mutex.tryLock(), 3);
    EXPECT_TRUE(log.hasLine("KvMutex::tryLock: Mutex Test::traced is already locked"));
  }
  kvtest::LogCapture log;
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.tryLock(), 0);
  mutex.unlock();
  mutex.unlock();
  // Exactly five lines are expected, in call order. The "Try locking" line is the only one without
  // quotes around the name, and every line carries " pid ".
  const std::vector<std::string> prefixes = {
      "Locking 'Test::traced' from thread '", "Try locking Test::traced from thread ",
      "Try locked 'Test::traced' from thread '", "Unlocking 'Test::traced' from thread '",
      "Unlocking 'Test::traced' from thread '"};
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), prefixes.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(prefixes[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" pid "), std::string::npos) << lines[i];
  }
}

// The same code means different things to the two classes, and a code with no text gives nullptr.
// Codes 4 and 5 have no text for either class.
TEST(KvMutex, ErrorTextsByCode) {
  KvMutex mutex(true);
  KvCondition condition;
  struct Case {
    int code;
    const char* mutexText;
    const char* conditionText;
  } cases[] = {
      {0, nullptr, nullptr},
      {1, "Failed to initialize", "General failure"},
      {2, "General failure",
       "Another thread is waiting on this condition so it can not be destroyed"},
      {3, "Mutex already locked", "Failed to initialize thread. Requested action is imposesible"},
      {4, nullptr, nullptr},
      {5, nullptr, nullptr},
      {6, nullptr, "The underlying mutex failed to init"},
      {7, nullptr, "The underlying mutex failed in some fashion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* mutexText = mutex.getError(c.code);
    const char* conditionText = condition.getError(c.code);
    EXPECT_EQ(mutexText == nullptr ? "(null)" : std::string(mutexText),
              c.mutexText == nullptr ? "(null)" : std::string(c.mutexText));
    EXPECT_EQ(conditionText == nullptr ? "(null)" : std::string(conditionText),
              c.conditionText == nullptr ? "(null)" : std::string(c.conditionText));
  }
}

TEST(KvMutex, LogNameVarFormatsAndKeepsAtMost2047Characters) {
  KvMutex mutex(true);
  mutex.setLogNameVar("KvRobot::%s%d", "myMutex", 2);
  EXPECT_STREQ(mutex.getLogName(), "KvRobot::myMutex2");
  std::string longName(3000, 'n');
  mutex.setLogNameVar("%s", longName.c_str());
  // A 3000-character result is kept only up to 2047 characters.
  EXPECT_EQ(std::string(mutex.getLogName()), longName.substr(0, 2047));
}

TEST(KvMutex, CopyHasTheNameAndTraceButNotTheLock) {
  KvMutex original(true);
  original.setLogName("Test::original");
  original.setTrace(true);
  kvtest::LogCapture log;
  ASSERT_EQ(original.lock(), 0);
  // The copy is made while the original is locked. Another thread's tryLock on the copy still
  // succeeds, so the lock state is not copied, but the "Try locked" trace line under the
  // original's name shows that the trace flag was.
  KvMutex copy(original);
  EXPECT_STREQ(copy.getLogName(), "Test::original");
  std::promise<int> tried;
  std::thread other([&] {
    int result = copy.tryLock();
    if (result == 0) copy.unlock();
    tried.set_value(result);
  });
  other.join();
  EXPECT_EQ(tried.get_future().get(), 0) << "the copy is a lock of its own";
  EXPECT_TRUE(log.contains("Try locked 'Test::original'")) << "the trace was copied";
  original.unlock();
}

TEST(KvMutex, NonRecursiveMutexPassesBetweenThreads) {
  KvMutex mutex(false);
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.unlock(), 0);
  { OtherThreadHolds holder(mutex); }
  EXPECT_EQ(mutex.lock(), 0);
  EXPECT_EQ(mutex.unlock(), 0);
}

void onDeadlock() {
  std::printf("deadlock functor ran\n");
}

// A second lock by the holder of a non-recursive mutex logs a line and ends the process with 255.
// It runs the deadlock functor when one is set and otherwise says it is calling Lumo::shutdown.
// Nothing after the second lock runs, which is why the body is in a child process.
TEST(KvMutex, NonRecursiveRelockByTheHolderEndsTheProcessWith255) {
  struct Case {
    bool withFunctor;
    const char* lineEnd;
  } cases[] = {
      {true, "invoking functor 'onDeadlock'"},
      {false, "calling Lumo::shutdown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lineEnd);
    kvtest::ChildResult result = kvtest::runInChild([&] {
      KvGlobalFunctor functor(&onDeadlock);
      functor.setName("onDeadlock");
      // The static functor pointer is set only inside the child, so the test runner's own value is
      // untouched.
      KvMutex::ourNonRecursiveDeadlockFunctor = c.withFunctor ? &functor : nullptr;
      KvMutex mutex(false);
      mutex.setLogName("Test::once");
      mutex.lock();
      mutex.lock();
      std::printf("still running\n");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_NE(result.output.find("KvMutex: 'Test::once' tried to lock recursively even though it "
                                 "is nonrecursive, from thread '"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(c.lineEnd), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("deadlock functor ran") != std::string::npos, c.withFunctor);
    EXPECT_EQ(result.output.find("still running"), std::string::npos);
  }
}

TEST(KvMutex, WarningTimesAreTruncatedToMilliseconds) {
  WarningTimesOff reset;
  struct Case {
    double seconds;
    unsigned int ms;
  } cases[] = {{1.0, 1000}, {2.0, 2000}, {0.0019, 1}, {1.9999, 1999}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    KvMutex::setLockWarningTime(c.seconds);
    KvMutex::setUnlockWarningTime(c.seconds * 2);
    EXPECT_EQ(KvMutex::ourLockWarningMS.load(), c.ms);
    EXPECT_EQ(KvMutex::ourUnlockWarningMS.load(), static_cast<unsigned int>(c.seconds * 2000));
  }
}

// The thresholds the path planner sets: a wait of 1 s and a hold of 2 s warn.
TEST(KvMutex, LongWaitAndLongHoldLogWarnings) {
  WarningTimesOff reset;
  KvMutex::setLockWarningTime(1.0);
  KvMutex::setUnlockWarningTime(2.0);
  KvMutex mutex(true);
  mutex.setLogName("Test::slow");
  kvtest::LogCapture log;
  {
    // The holder keeps the lock for 2050 ms. This thread's lock waits most of that time, over the
    // 1 s wait threshold, and the holder's own unlock passes the 2 s hold threshold, giving the
    // two warnings. The 2.5 s upper bounds leave room for scheduling.
    OtherThreadHolds holder(mutex, milliseconds(2050));
    ASSERT_EQ(mutex.lock(), 0);  // waits for the holder
  }
  ASSERT_EQ(mutex.unlock(), 0);
  double waited = warnedSeconds(log, "LockWarning: locking 'Test::slow' from thread '", " took ");
  double held =
      warnedSeconds(log, "LockWarning: unlocking 'Test::slow' from thread ('", " was locked for ");
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, 2.5);
  EXPECT_GE(held, 2.0);
  EXPECT_LT(held, 2.5);
  EXPECT_EQ(countStartingWith(log, "LockWarning:"), 2) << "the short hold of this thread is quiet";
}

TEST(KvMutex, HoldWarningNeedsAHoldStartedWhileItWasOn) {
  WarningTimesOff reset;
  KvMutex mutex(true);
  mutex.setLogName("Test::hold");
  kvtest::LogCapture log;
  // The second lock, taken after the threshold is switched on, is timed, and its 5 ms hold passes
  // the 1 ms threshold.
  ASSERT_EQ(mutex.lock(), 0);                    // thresholds off: no hold start
  std::this_thread::sleep_for(milliseconds(5));  // the hold itself is under test
  KvMutex::setUnlockWarningTime(0.001);
  ASSERT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(countStartingWith(log, "LockWarning:"), 0);

  ASSERT_EQ(mutex.lock(), 0);
  std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(mutex.unlock(), 0);
  EXPECT_GE(
      warnedSeconds(log, "LockWarning: unlocking 'Test::hold' from thread ('", " was locked for "),
      0.001);
}

// A hold taken by tryLock is timed from the try-lock, not from the last
// lock of the mutex.
TEST(KvMutex, HoldTakenByTryLockIsTimedFromIt) {
  WarningTimesOff reset;
  KvMutex::setUnlockWarningTime(0.05);
  KvMutex mutex(true);
  mutex.setLogName("Test::try");
  kvtest::LogCapture log;
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.unlock(), 0);
  // The 100 ms gap is over the 50 ms threshold, so having no warning shows that tryLock restarts
  // the hold timer.
  std::this_thread::sleep_for(milliseconds(100));  // the time since that lock is under test
  ASSERT_EQ(mutex.tryLock(), 0);
  ASSERT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(countStartingWith(log, "LockWarning:"), 0);
}

TEST(KvMutex, ShortWaitsAndHoldsBelowTheThresholdsAreQuiet) {
  WarningTimesOff reset;
  KvMutex::setLockWarningTime(1.0);
  KvMutex::setUnlockWarningTime(2.0);
  KvMutex mutex(true);
  kvtest::LogCapture log;
  { OtherThreadHolds holder(mutex, milliseconds(20)); }
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.unlock(), 0);
  ASSERT_EQ(mutex.unlock(), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST(KvCondition, TimedWaitWithoutSignalRunsOut) {
  KvCondition condition;
  for (unsigned int ms : {0u, 1u, 150u}) {
    SCOPED_TRACE(ms);
    auto start = std::chrono::steady_clock::now();
    // Even 0 ms times out with 4. The lower bound of ms - 1 allows for millisecond rounding.
    EXPECT_EQ(condition.timedWait(ms), 4);
    auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(took.count(), static_cast<long>(ms) - 1);
    EXPECT_LT(took.count(), static_cast<long>(ms) + 1000);
  }
}

TEST(KvCondition, SignalWithNobodyWaitingIsLost) {
  KvCondition condition;
  // Both calls return 0, but neither is remembered, so a later wait still times out.
  EXPECT_EQ(condition.signal(), 0);
  EXPECT_EQ(condition.broadcast(), 0);
  EXPECT_EQ(condition.timedWait(30), 4);
}

TEST(KvCondition, WaitWithoutTheMutexHeldReturnsOnSignal) {
  KvCondition condition;
  std::atomic<bool> started{false};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    started = true;
    // The waiter calls timedWait without first locking the condition's mutex. The test expects 0
    // on a signal and the mutex left unlocked afterwards.
    result = condition.timedWait(5000);
  });
  ASSERT_TRUE(kvtest::waitUntil([&] { return started.load(); }));
  // The waiter may not be waiting yet: signal until it returns.
  EXPECT_TRUE(kvtest::waitUntil([&] {
    condition.signal();
    return result.load() != -1;
  }));
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  KvMutex* mutex = condition.getMutex();
  EXPECT_EQ(mutex->tryLock(), 0) << "the wait gave its mutex back";
  mutex->unlock();
}

// The pattern that loses no wake-up: test the predicate and wait with the
// condition's mutex held; change the predicate and signal with it held.
TEST(KvCondition, WaiterHoldingTheMutexGetsTheSignalAndKeepsItsHold) {
  struct Case {
    const char* name;
    int (*wait)(KvCondition&);
  } cases[] = {
      {"wait", [](KvCondition& c) { return c.wait(); }},
      {"timedWait", [](KvCondition& c) { return c.timedWait(5000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvCondition condition;
    KvMutex* mutex = condition.getMutex();
    bool ready = false;  // guarded by the condition's mutex
    bool waiting = false;
    int waitResult = -1;
    int unlockResult = -1;
    std::thread waiter([&] {
      mutex->lock();
      waiting = true;
      while (!ready && waitResult <= 0) waitResult = c.wait(condition);
      unlockResult = mutex->unlock();
    });
    ASSERT_TRUE(kvtest::waitUntil([&] {
      mutex->lock();
      bool isWaiting = waiting;  // true only once the waiter is inside its wait
      if (isWaiting) {
        ready = true;
        // Setting ready and signalling both happen with the mutex held, so the waiter cannot miss
        // the change between its test and its wait.
        EXPECT_EQ(condition.signal(), 0);
      }
      mutex->unlock();
      return isWaiting;
    }));
    waiter.join();
    EXPECT_EQ(waitResult, 0);
    EXPECT_EQ(unlockResult, 0);
    // The wait returns with the mutex locked once, so the waiter's single unlock frees it and this
    // thread's tryLock succeeds.
    EXPECT_EQ(mutex->tryLock(), 0) << "the waiter's one unlock freed the mutex";
    EXPECT_EQ(mutex->unlock(), 0);
  }
}

TEST(KvCondition, BroadcastWakesEveryWaiter) {
  KvCondition condition;
  KvMutex* mutex = condition.getMutex();
  bool ready = false;  // both guarded by the condition's mutex
  int waiting = 0;
  std::vector<int> results(3, -1);
  std::vector<std::thread> waiters;
  for (int& result : results) {
    waiters.emplace_back([&] {
      mutex->lock();
      ++waiting;
      while (!ready && result <= 0) result = condition.timedWait(5000);
      mutex->unlock();
    });
  }
  ASSERT_TRUE(kvtest::waitUntil([&] {
    mutex->lock();
    // Each waiter counts itself under the mutex before waiting, so a count of 3 seen here means
    // all three are inside their waits.
    bool all = waiting == 3;
    if (all) {
      ready = true;
      EXPECT_EQ(condition.broadcast(), 0);
    }
    mutex->unlock();
    return all;
  }));
  for (std::thread& waiter : waiters) waiter.join();
  // A result of 0 for every waiter means each was woken by the one broadcast, not by a timeout.
  EXPECT_EQ(results, std::vector<int>(3, 0));
}

TEST(KvCondition, TimeSpentWaitingDoesNotCountAsHoldingTheMutex) {
  WarningTimesOff reset;
  KvMutex::setUnlockWarningTime(0.05);
  KvCondition condition;
  kvtest::LogCapture log;
  KvMutex* mutex = condition.getMutex();
  ASSERT_EQ(mutex->lock(), 0);
  // With a 50 ms hold threshold, a 120 ms wait while holding the mutex leaves the unlock quiet, so
  // time inside the wait is not counted as a hold. The second wait, made without the mutex, is
  // quiet as well.
  EXPECT_EQ(condition.timedWait(120), 4);
  EXPECT_EQ(mutex->unlock(), 0);
  EXPECT_EQ(condition.timedWait(120), 4);
  EXPECT_EQ(countStartingWith(log, "LockWarning:"), 0);
}

}  // namespace
