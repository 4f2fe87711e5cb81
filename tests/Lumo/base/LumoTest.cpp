/*
 * Exercises Lumo's process-wide lifecycle: ordered exit callbacks and their removal during an
 * exit, the three signal-handling methods and their environment override, init and shutdown,
 * argument parsing and usage callbacks, the registries, and the creators of lasers and device
 * connections. Every test runs its body in a child process through kvtest::runInChild or
 * kvtest::expectInChild, because Lumo::exit and the signal tests end the process and Lumo's
 * callbacks, handlers and registries are global. LoggingCallback and ParseCallback wrap a member
 * function in a functor so a call shows up as a log line or a count, and the child's output is
 * compared line by line.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "ChildChecks.h"
#include "ChildProcess.h"
#include "Gate.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvCallbackListGuard.h"
#include "Lumo/Lumo.h"
#include "PseudoTerminal.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

// An exit, init or usage callback that logs "callback <name>", so the order
// shows in the output; with showThread, the calling thread's name as well.
class LoggingCallback {
 public:
  // Binds run to this object and functor() hands out a pointer into it, so the object must stay
  // alive while Lumo may call it; a local is enough when Lumo::exit is called within its scope.
  explicit LoggingCallback(const char* name, bool showThread = false)
      : myShowThread(showThread), myCB(this, &LoggingCallback::run) {
    // Lumo's exit log lines quote this name, and run prints it.
    myCB.setName(name);
  }
  KvFunctor* functor() { return &myCB; }
  // Runs before the line is logged.
  void setAction(void (*action)()) { myAction = action; }

 private:
  // The action runs before the line is logged, so whatever it logs comes first, as in the meddler
  // test where the removal line precedes "callback meddler".
  void run() {
    if (myAction != nullptr) myAction();
    if (myShowThread)
      KvLog::log(KvLog::Terse, "callback %s in thread '%s'", myCB.getName(),
                 KvThread::getThisThreadName());
    else
      KvLog::log(KvLog::Terse, "callback %s", myCB.getName());
  }

  bool myShowThread;
  KvFunctorC<LoggingCallback> myCB;
  void (*myAction)() = nullptr;
};

// A parse-argument callback with a fixed answer that counts its calls.
class ParseCallback {
 public:
  ParseCallback(const char* name, bool answer) : myAnswer(answer), myCB(this, &ParseCallback::run) {
    myCB.setName(name);
  }
  KvRetFunctor<bool>* functor() { return &myCB; }
  int calls() const { return myCalls; }

 private:
  // Counts every call so a test can prove that a callback past a refusal never ran.
  bool run() {
    ++myCalls;
    return myAnswer;
  }

  bool myAnswer;
  int myCalls = 0;
  KvRetFunctorC<bool, ParseCallback> myCB;
};

// A worker that runs until it is told to stop.
class Worker : public KvASyncTask {
 public:
  // Polls getRunning with a short sleep between checks; threadStarted and threadFinished bracket
  // the loop, so the tests' isThreadStarted and isThreadFinished checks follow its state.
  void* runThread(void*) override {
    threadStarted();
    while (getRunning()) KvUtil::sleep(1);
    threadFinished();
    return nullptr;
  }
};

// Text after the last newline is dropped, so "a\nb" gives {"a"}; every compared output line must
// end with a newline.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Long enough for a removal that does not wait to return.
const std::chrono::milliseconds kWouldHaveReturned(200);
// A child whose threads wait for each other is ended after this.
const int kChildLimitMs = 5000;

// A zero core limit keeps the deliberate SIGSEGV in the fault test from writing a core file.
void noCoreFiles() {
  rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace

// ---- Exit ----

TEST(Lumo, ExitRunsCallbacksHighestFirstEqualPositionsLastAddedFirst) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    LoggingCallback a("a"), b("b"), c("c"), d("d");
    // Makes exit's own "Calling" and "Called" lines appear at Terse around each callback's line.
    Lumo::setExitCallbacksLogLevel(KvLog::Terse);
    Lumo::addExitCallback(a.functor(), 20);
    Lumo::addExitCallback(b.functor(), 100);
    Lumo::addExitCallback(c.functor(), -10);
    Lumo::addExitCallback(d.functor(), 100);
    Lumo::exit(7);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 7);
  std::vector<std::string> expected = {
      "Lumo::addExitCallback: Adding callback at position 20 with name 'a'",
      "Lumo::addExitCallback: Adding callback at position 100 with name 'b'",
      "Lumo::addExitCallback: Adding callback at position -10 with name 'c'",
      "Lumo::addExitCallback: Adding callback at position 100 with name 'd'",
      "Lumo::exit: Starting exit callbacks"};
  // Positions 20, 100, -10, 100 for a, b, c, d run as d, b, a, c: highest first, and of the two at
  // 100 the one added last runs first.
  const struct {
    const char* position;
    const char* name;
  } order[] = {{"100", "d"}, {"100", "b"}, {"20", "a"}, {"-10", "c"}};
  for (const auto& entry : order) {
    const std::string at =
        std::string(" at position ") + entry.position + " with name '" + entry.name + "'";
    expected.push_back("Lumo::exit: Calling callback" + at);
    expected.push_back(std::string("callback ") + entry.name);
    expected.push_back("Lumo::exit: Called callback" + at);
  }
  expected.push_back("Lumo::exit: Finished exit callbacks");
  EXPECT_EQ(linesOf(result.output), expected) << result.output;
}

TEST(Lumo, ACallbackMayRemoveCallbacksButNeitherAddNorExitAgainWhileExiting) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    // Static so the captureless action, which must convert to a plain function pointer, can name
    // these objects; they also outlive every call Lumo makes.
    static LoggingCallback meddler("meddler"), later("later"), late("late"), last("last");
    // Inside the exit the nested Lumo::exit(5) returns without effect, the add is refused with a
    // log line, and both removals succeed, so "later" never runs while "last" does and the code
    // stays 3.
    meddler.setAction([] {
      Lumo::exit(5);
      Lumo::addExitCallback(late.functor(), 0);
      const bool removedLater = Lumo::remExitCallback(later.functor());
      const bool removedItself = Lumo::remExitCallback(meddler.functor());
      KvLog::log(KvLog::Terse, "removed later %d, itself %d", removedLater, removedItself);
    });
    Lumo::addExitCallback(meddler.functor(), 10);
    Lumo::addExitCallback(later.functor(), 0);
    Lumo::addExitCallback(last.functor(), -10);
    Lumo::remExitCallback(late.functor());
    Lumo::exit(3);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 3);
  const std::vector<std::string> expected = {
      "Lumo::addExitCallback: Could not add exit callback 'late' since in the middle of exiting",
      "removed later 1, itself 1", "callback meddler", "callback last"};
  EXPECT_EQ(linesOf(result.output), expected) << result.output;
}

// A thread that deletes an object while another thread exits (on a signal,
// say) takes the object's exit callback out first: a callback the exit has
// not reached never runs, and one the exit runs right now is waited for, so
// the object may go once the removal returns.
TEST(Lumo, ARemovalDuringTheExitTakesTheCallbackOutAndWaitsWhileItRuns) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    kvtest::Gate entered;
    std::atomic<bool> removingRunning{false};
    std::atomic<int> notRunningRemoved{-1};
    std::atomic<int> runningRemoved{-1};
    const auto runningRemovalReturned = [&] { return runningRemoved >= 0; };
    // Opens the gate from inside the exit, waits until the other thread starts removing it, then
    // gives that removal kWouldHaveReturned to return; the expected 0 shows the removal blocked
    // while this callback ran.
    kvtest::LambdaFunctor running([&] {
      entered.open();
      kvtest::waitUntil([&] { return removingRunning.load(); });
      const bool early = kvtest::waitUntil(runningRemovalReturned, kWouldHaveReturned);
      KvLog::log(KvLog::Terse, "the removal returned while the callback ran: %d", early);
    });
    kvtest::LambdaFunctor notRunning([] { KvLog::log(KvLog::Terse, "a removed callback ran"); });
    // Runs after running has returned and waits for the blocked removal to return too, then prints
    // both removal results for the final check.
    kvtest::LambdaFunctor last([&] {
      kvtest::waitUntil(runningRemovalReturned);
      KvLog::log(KvLog::Terse, "removed: the one not running %d, the running one %d",
                 notRunningRemoved.load(), runningRemoved.load());
    });
    Lumo::addExitCallback(&running, 30);
    Lumo::addExitCallback(&notRunning, 20);
    Lumo::addExitCallback(&last, 10);
    // Detached: the exit ends the process without joining it.
    std::thread([&] {
      entered.waitOpen();
      // notRunning is taken out while the exit is still inside running, so the exit must skip it.
      notRunningRemoved = Lumo::remExitCallback(&notRunning);
      // Set before the call, since that call blocks until running returns.
      removingRunning = true;
      runningRemoved = Lumo::remExitCallback(&running);
    }).detach();
    Lumo::exit(3);
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 3) << result.output;
  EXPECT_EQ(result.output.find("a removed callback ran"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("the removal returned while the callback ran: 0"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("removed: the one not running 1, the running one 1"),
            std::string::npos)
      << result.output;
}

// The exit runs a callback that removes another owner's callback, which a
// thread runs right now and from which it removes that exit callback:
// waiting would never end, so the exit callback's removal is refused with a
// log line, and the exit goes on.
TEST(Lumo, AnExitCallbacksRemovalThatTheExitWaitsForIsRefused) {
  kvtest::ChildResult result = kvtest::runInChild(
      [] {
        KvCallbackListGuard guard("Owner::remove");
        std::list<KvFunctor*> list;
        kvtest::Gate inside;
        std::atomic<int> calls{0};
        KvFunctor* exitCallback = nullptr;
        // Its first call, on the detached thread, opens the gate and re-runs the list from inside
        // itself until a pass no longer reaches it, meaning the exit callback has taken it out and
        // waits for this run; removing that exit callback would then wait on a waiter, so Lumo
        // refuses with 0.
        kvtest::LambdaFunctor others([&] {
          // Later calls come from this callback's own guard.run passes and only count.
          if (++calls > 1) return;  // this thread's own passes below
          inside.open();
          // A pass of this thread that skips it: the exit callback has taken
          // it out and waits for this run.
          kvtest::waitUntil([&] {
            const int before = calls;
            guard.run(list);
            return calls == before;
          });
          const bool removed = Lumo::remExitCallback(exitCallback);
          KvLog::log(KvLog::Terse, "the thread removed the exit callback: %d", removed);
        });
        // Called by Lumo::exit once the thread is inside others; it removes others, and the
        // expected 1 arrives only after the thread's run of others has ended.
        kvtest::LambdaFunctor exiting([&] {
          inside.waitOpen();
          const bool removed = guard.remove(&list, static_cast<KvFunctor*>(&others));
          KvLog::log(KvLog::Terse, "the exit callback removed the thread's: %d", removed);
        });
        // Set before the thread starts, so others can name the exit callback.
        exitCallback = &exiting;
        guard.add(&list, static_cast<KvFunctor*>(&others));
        Lumo::addExitCallback(&exiting, 10);
        // Detached: the exit ends the process without joining it.
        std::thread([&] { guard.run(list); }).detach();
        Lumo::exit(3);
      },
      kChildLimitMs);
  // A timeout means each removal waited on the other and neither ended.
  EXPECT_FALSE(result.timedOut) << "a removal waited for ever\n" << result.output;
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 3) << result.output;
  // The refusal comes first, then the thread's 0, then the exit callback's 1 once the thread's run
  // has finished.
  const std::vector<std::string> expected = {
      "Lumo::remExitCallback: not removed: another thread runs the callback and waits for this "
      "thread; it stays listed and the caller keeps it",
      "the thread removed the exit callback: 0", "the exit callback removed the thread's: 1"};
  EXPECT_EQ(linesOf(result.output), expected) << result.output;
}

TEST(Lumo, ASecondExitFromAnotherThreadEndsTheProcessWithTheFirstCode) {
  struct Case {
    const char* what;
    void (*startSecondExit)();
  } cases[] = {
      {"another thread", [] { std::thread([] { Lumo::exit(5); }).detach(); }},
      {"a signal", [] { kill(getpid(), SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::ChildResult result = kvtest::runInChild([&] {
      // Copied to a static so the captureless action can call it.
      static void (*startSecondExit)() = c.startSecondExit;
      // SIGHANDLE_THREAD routes the SIGTERM row through Lumo's handler; the third argument true
      // makes a signal exit, where SignalWithShutdownInsteadOfExitStopsTheThreads passes false and
      // gets a shutdown.
      Lumo::init(Lumo::SIGHANDLE_THREAD, true, true);
      static LoggingCallback stuck("stuck");
      // The action starts the second exit and never returns, so "callback stuck" is never logged;
      // the process must end through the second exit yet carry the first code 3.
      stuck.setAction([] {
        KvLog::log(KvLog::Terse, "first exit under way");
        startSecondExit();
        kvtest::waitForProcessEnd();
      });
      Lumo::addExitCallback(stuck.functor(), 0);
      Lumo::exit(3);
    });
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(result.output.find("first exit under way\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("callback stuck"), std::string::npos) << result.output;
  }
}

TEST(Lumo, ExitAfterCancelSkipsTheCallbacksAndUninits) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    // Never deleted: the C library's exit must not destroy it under its thread.
    // Detached: the process ends without joining what it cancelled, and a
    // joinable thread left so would be reported as leaked.
    Worker* worker = new Worker;
    // Waits for the worker to start so the cancel meets a running thread.
    worker->create(false, false);
    kvtest::waitUntil([&] { return worker->isThreadStarted(); });
    static LoggingCallback atExit("atExit"), atUninit("atUninit");
    Lumo::addExitCallback(atExit.functor(), 0);
    Lumo::addUninitCallBack(atUninit.functor(), KvListPos::LAST);
    // Expected: uninit callbacks run, exit callbacks do not, and the exit code is 4.
    Lumo::exitAfterCancel(4);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 4) << result.output;
  EXPECT_NE(result.output.find("callback atUninit"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("callback atExit"), std::string::npos) << result.output;
}

// ---- Signals ----

namespace {

// One row: init's method, an optional override, the signal sent, its name as Lumo logs it, and the
// thread name the callback line must show.
struct SignalCase {
  Lumo::SigHandleMethod method;
  const char* environment;  // LUMO_SIGHANDLE_METHOD, or null
  int signal;
  const char* name;
  const char* thread;  // where the callbacks run; null: the signal kills the process
};

// ms; generous because a ThreadSanitizer build symbolises the report of the
// exit inside the handler (to match it against its suppression) before the
// child can end, which takes seconds on a loaded machine.
const int kSignalChildTimeoutMs = 30000;

// Sends the signal to a child that chose its method, and checks how it ended.
void expectSignalOutcome(const SignalCase& c) {
  SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(c.method) + " environment " +
               (c.environment != nullptr ? c.environment : "unset"));
  kvtest::ChildResult result = kvtest::runInChild(
      [&] {
        // Set or cleared in every row so the runner's environment cannot choose the method.
        if (c.environment != nullptr)
          setenv("LUMO_SIGHANDLE_METHOD", c.environment, 1);
        else
          unsetenv("LUMO_SIGHANDLE_METHOD");
        Lumo::init(c.method, true, true);
        // A local is enough: the process ends inside this scope.
        LoggingCallback callback("cb", true);
        Lumo::addExitCallback(callback.functor(), 0);
        kill(getpid(), c.signal);
        // Keeps the body from returning, so how the child ends comes from the signal's handling
        // alone.
        kvtest::waitForProcessEnd();
      },
      kSignalChildTimeoutMs);
  // Any row with an override expects the override line, whether or not the value then takes
  // effect.
  if (c.environment != nullptr) {
    EXPECT_NE(
        result.output.find(std::string("Overriding signal handler method with ") + c.environment +
                           " from LUMO_SIGHANDLE_METHOD environment variable.\n"),
        std::string::npos)
        << result.output;
  }
  // A null thread means the signal goes unhandled, so the child must die of it.
  if (c.thread == nullptr) {
    EXPECT_TRUE(result.signaled) << result.output;
    EXPECT_EQ(result.signal, c.signal);
    return;
  }
  // A handled signal logs its name, runs cb on the expected thread and exits with code 0.
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find(std::string("Lumo: Received signal '") + c.name + "'. Exiting.\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find(std::string("callback cb in thread '") + c.thread + "'\n"),
            std::string::npos)
      << result.output;
}

}  // namespace

TEST(Lumo, HandledSignalsExitThroughTheCallbacksInTheChosenMethod) {
  // THREAD handles SIGHUP, SIGINT, SIGQUIT and SIGTERM on a thread named KvSignalHandler, SINGLE
  // reports an empty thread name, and NONE leaves SIGINT fatal.
  const SignalCase cases[] = {
      {Lumo::SIGHANDLE_THREAD, nullptr, SIGHUP, "SIGHUP", "KvSignalHandler"},
      {Lumo::SIGHANDLE_THREAD, nullptr, SIGINT, "SIGINT", "KvSignalHandler"},
      {Lumo::SIGHANDLE_THREAD, nullptr, SIGQUIT, "SIGQUIT", "KvSignalHandler"},
      {Lumo::SIGHANDLE_THREAD, nullptr, SIGTERM, "SIGTERM", "KvSignalHandler"},
      {Lumo::SIGHANDLE_SINGLE, nullptr, SIGINT, "SIGINT", ""},
      {Lumo::SIGHANDLE_SINGLE, nullptr, SIGTERM, "SIGTERM", ""},
      {Lumo::SIGHANDLE_NONE, nullptr, SIGINT, "SIGINT", nullptr},
  };
  for (const SignalCase& c : cases) expectSignalOutcome(c);
}

TEST(Lumo, SignalHandleMethodEnvironmentVariableOverridesTheArgument) {
  // Upper-case values replace the argument; the lower-case "thread" row still expects the override
  // line but dies of SIGINT as NONE would.
  const SignalCase cases[] = {
      {Lumo::SIGHANDLE_NONE, "THREAD", SIGINT, "SIGINT", "KvSignalHandler"},
      {Lumo::SIGHANDLE_NONE, "SINGLE", SIGHUP, "SIGHUP", ""},
      {Lumo::SIGHANDLE_THREAD, "NONE", SIGTERM, "SIGTERM", nullptr},
      {Lumo::SIGHANDLE_NONE, "thread", SIGINT, "SIGINT", nullptr},
  };
  for (const SignalCase& c : cases) expectSignalOutcome(c);
}

TEST(Lumo, BrokenPipeNeverEndsTheProcess) {
  // Under all three methods, a SIGPIPE sent directly or raised by writing to a pipe with its read
  // end closed leaves the process running, the write fails with EPIPE, and no exit callback runs.
  for (Lumo::SigHandleMethod method :
       {Lumo::SIGHANDLE_THREAD, Lumo::SIGHANDLE_SINGLE, Lumo::SIGHANDLE_NONE}) {
    SCOPED_TRACE(method);
    kvtest::ChildResult result = kvtest::runInChild([&] {
      unsetenv("LUMO_SIGHANDLE_METHOD");
      Lumo::init(method, true, true);
      LoggingCallback callback("cb");
      Lumo::addExitCallback(callback.functor(), 0);
      kill(getpid(), SIGPIPE);
      int fds[2];
      // If pipe fails the body returns early, and the missing write line fails the check.
      if (pipe(fds) != 0) return;
      close(fds[0]);
      const ssize_t written = write(fds[1], "x", 1);
      std::printf("write %zd %s, still running\n", written, errno == EPIPE ? "EPIPE" : "other");
    });
    EXPECT_TRUE(result.exited) << result.output;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("write -1 EPIPE, still running\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("callback cb"), std::string::npos) << result.output;
  }
}

TEST(Lumo, FaultSignalDiesOfTheSignalWithoutExitCallbacks) {
  for (Lumo::SigHandleMethod method : {Lumo::SIGHANDLE_THREAD, Lumo::SIGHANDLE_SINGLE}) {
    SCOPED_TRACE(method);
    kvtest::ChildResult result = kvtest::runInChild([&] {
      noCoreFiles();
      unsetenv("LUMO_SIGHANDLE_METHOD");
      Lumo::init(method, true, true);
      LoggingCallback callback("cb");
      Lumo::addExitCallback(callback.functor(), 0);
      // Writing to a PROT_NONE page raises SIGSEGV; the handler logs the fatal line and the
      // process dies of the signal without exit callbacks.
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
    });
    EXPECT_TRUE(result.signaled) << result.output;
    EXPECT_EQ(result.signal, SIGSEGV);
    EXPECT_NE(result.output.find("KvSignalHandler: Fatal signal 'SIGSEGV', ending the process\n"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("callback cb"), std::string::npos) << result.output;
  }
}

TEST(Lumo, SignalWithShutdownInsteadOfExitStopsTheThreads) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    unsetenv("LUMO_SIGHANDLE_METHOD");
    // The third argument false makes a handled signal shut down instead of exit: workers stop,
    // getRunning turns false and no exit callback runs.
    Lumo::init(Lumo::SIGHANDLE_THREAD, true, false);
    Worker worker;
    worker.runAsync();
    LoggingCallback callback("cb");
    Lumo::addExitCallback(callback.functor(), 0);
    kill(getpid(), SIGTERM);
    const bool stopped = kvtest::waitUntil([&] { return worker.isThreadFinished(); });
    std::printf("worker stopped %d running %d\n", stopped, Lumo::getRunning());
    // Flushed by hand because _exit skips stdio flushing.
    std::fflush(stdout);
    _exit(0);
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("Lumo: Received signal 'SIGTERM'. Shutting down.\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("worker stopped 1 running 0\n"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("callback cb"), std::string::npos) << result.output;
}

// ---- Start-up and shut-down ----

TEST(Lumo, ShutdownStopsAndJoinsEveryThreadThenUninitsOnce) {
  // Shutdown stops and joins both workers before returning and runs the uninit callbacks FIRST
  // then LAST; the second shutdown runs none again, so the capture holds exactly two lines.
  kvtest::expectInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    EXPECT_TRUE(Lumo::getRunning());
    Worker first, second;
    first.runAsync();
    second.runAsync();
    kvtest::LogCapture log(KvLog::Terse);
    LoggingCallback back("back"), front("front");
    Lumo::addUninitCallBack(back.functor(), KvListPos::LAST);
    Lumo::addUninitCallBack(front.functor(), KvListPos::FIRST);
    Lumo::shutdown();
    EXPECT_TRUE(first.isThreadFinished());
    EXPECT_TRUE(second.isThreadFinished());
    EXPECT_FALSE(Lumo::getRunning());
    Lumo::shutdown();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"callback front", "callback back"}));
  });
}

TEST(Lumo, NonRecursiveRelockShutsTheLibraryDown) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    static LoggingCallback atUninit("atUninit");
    Lumo::addUninitCallBack(atUninit.functor(), KvListPos::LAST);
    // A non-recursive mutex locked twice by one thread makes Lumo log "calling Lumo::shutdown",
    // run the uninit callbacks and exit with 255.
    KvMutex mutex(false);
    mutex.lock();
    mutex.lock();
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.output.find("calling Lumo::shutdown\ncallback atUninit"), std::string::npos)
      << result.output;
}

TEST(Lumo, InitDoesItsWorkOnce) {
  // Init callbacks run once, FIRST then LAST, although init is called twice; no creator is
  // registered a second time, so no "replacing it" line appears and the type lists are unchanged.
  kvtest::expectInChild([] {
    LoggingCallback back("back"), front("front");
    Lumo::addInitCallBack(back.functor(), KvListPos::LAST);
    Lumo::addInitCallBack(front.functor(), KvListPos::FIRST);
    EXPECT_FALSE(Lumo::getRunning());
    kvtest::LogCapture log;
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    EXPECT_TRUE(Lumo::getRunning());
    EXPECT_STREQ(Lumo::getLaserTypes(), "lms2xx|urg");
    EXPECT_STREQ(Lumo::getDeviceConnectionTypes(), "serial|tcp");
    EXPECT_FALSE(log.contains("replacing it"));
    std::vector<std::string> callbacks;
    for (const std::string& line : log.lines())
      if (line.rfind("callback ", 0) == 0) callbacks.push_back(line);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"callback front", "callback back"}));
  });
}

TEST(Lumo, DefaultArgumentSourcesAreRegisteredOnceAfterTheProgramName) {
  kvtest::expectInChild([] {
    setenv("LUMOARGS", "-fromEnvironment 1", 1);
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    kvtest::LogCapture log;
    // After two inits, /etc/Lumo.args and LUMOARGS are each listed once.
    KvArgumentParser::logArgumentSources();
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Default argument files or environmental variables:",
                                        "          file      /etc/Lumo.args",
                                        "          envVar    LUMOARGS"}));
    char program[] = "prog";
    char option[] = "-commandLine";
    char* argv[] = {program, option, nullptr};
    int argc = 2;
    KvArgumentParser parser(&argc, argv);
    parser.loadArgumentSources(1);
    // At least prog, the two LUMOARGS words and -commandLine; words from /etc/Lumo.args may sit
    // between, so the command-line word is checked by its index from the end.
    ASSERT_GE(parser.getArgc(), 4u);
    EXPECT_STREQ(parser.getArg(0), "prog");
    EXPECT_STREQ(parser.getArg(1), "-fromEnvironment");
    EXPECT_STREQ(parser.getArg(2), "1");
    EXPECT_STREQ(parser.getArg(parser.getArgc() - 1), "-commandLine");
  });
}

TEST(Lumo, DirectoryComesFromTheLumoEnvironmentVariable) {
  // LUMO gives the directory with a separator appended, and the config's base directory follows
  // it.
  kvtest::expectInChild([] {
    setenv("LUMO", "/opt/lumo", 1);
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    EXPECT_STREQ(Lumo::getDirectory(), "/opt/lumo/");
    EXPECT_STREQ(Lumo::getConfig()->getBaseDirectory(), "/opt/lumo/");
  });
}

TEST(Lumo, MissingDirectoryIsLoggedAndLeftEmpty) {
  // The test needs /etc/Lumo absent, so a machine that has it skips.
  if (access("/etc/Lumo", F_OK) == 0) GTEST_SKIP() << "/etc/Lumo exists on this machine";
  kvtest::expectInChild([] {
    unsetenv("LUMO");
    kvtest::LogCapture log;
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    EXPECT_TRUE(log.hasLine("NonCritical Error: LUMO could not find where it is located."));
    EXPECT_STREQ(Lumo::getDirectory(), "");
  });
}

TEST(Lumo, SetDirectoryEndsItInOneSeparator) {
  kvtest::expectInChild([] {
    // Rows: a missing '/' is appended, an existing '/' or '\' ending is kept, and empty or null
    // becomes "/"; the config's base directory follows each.
    struct Case {
      const char* given;
      const char* stored;
    } cases[] = {{"/a/b", "/a/b/"},
                 {"/a/b/", "/a/b/"},
                 {"C:\\lumo\\", "C:\\lumo\\"},
                 {"", "/"},
                 {nullptr, "/"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.given != nullptr ? c.given : "null");
      Lumo::setDirectory(c.given);
      EXPECT_STREQ(Lumo::getDirectory(), c.stored);
      EXPECT_STREQ(Lumo::getConfig()->getBaseDirectory(), c.stored);
    }
  });
}

// ---- Arguments and usage ----

TEST(Lumo, ParseArgsRunsHighestFirstAndStopsAtTheFirstRefusal) {
  kvtest::expectInChild([] {
    ParseCallback robot("robot", true), unnamed("", true), server("server", false),
        sameLater("sameLater", true), last("last", true);
    // Order: unnamed at 90, then sameLater and robot at 75 with the later-added first, then server
    // at 60, whose false stops the run; last at 10 never runs. An unnamed callback is logged
    // without a quoted name.
    Lumo::addParseArgsCB(robot.functor(), 75);
    Lumo::addParseArgsCB(unnamed.functor(), 90);
    Lumo::addParseArgsCB(server.functor(), 60);
    Lumo::addParseArgsCB(sameLater.functor(), 75);
    Lumo::addParseArgsCB(last.functor(), 10);
    Lumo::setParseArgLogLevel(KvLog::Terse);
    kvtest::LogCapture log(KvLog::Terse);
    EXPECT_FALSE(Lumo::parseArgs());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Lumo: Parsing arguments",
                                        "Lumo: Calling unnamed parse arg functor (90)",
                                        "Lumo: Calling parse arg functor 'sameLater' (75)",
                                        "Lumo: Calling parse arg functor 'robot' (75)",
                                        "Lumo: Calling parse arg functor 'server' (60)"}));
    EXPECT_EQ(last.calls(), 0);
  });
}

TEST(Lumo, ParseArgsIsTrueWhenEveryCallbackAgrees) {
  kvtest::expectInChild([] {
    ParseCallback first("first", true), second("second", true);
    // Both agree, so parseArgs returns true and calls each exactly once.
    Lumo::addParseArgsCB(first.functor(), 1);
    Lumo::addParseArgsCB(second.functor(), 2);
    EXPECT_TRUE(Lumo::parseArgs());
    EXPECT_EQ(first.calls(), 1);
    EXPECT_EQ(second.calls(), 1);
  });
}

TEST(Lumo, LogOptionsFramesEveryUsageText) {
  kvtest::expectInChild([] {
    LoggingCallback connector("connector"), server("server");
    // logOptions calls usage callbacks highest position first, connector (90) before server (60),
    // with empty lines around each as the expected list shows.
    Lumo::addLogOptionsCB(server.functor(), 60);
    Lumo::addLogOptionsCB(connector.functor(), 90);
    kvtest::LogCapture log;
    Lumo::logOptions();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"", "", "callback connector", "", "",
                                                     "callback server", "", "", "", ""}));
  });
}

TEST(Lumo, RegistriesKeepWhatTheyAreGiven) {
  kvtest::expectInChild([] {
    int robots[2];
    KvRobot* first = reinterpret_cast<KvRobot*>(&robots[0]);
    KvRobot* second = reinterpret_cast<KvRobot*>(&robots[1]);
    // Adding first twice and deleting it once leaves only second.
    Lumo::addRobot(first);
    Lumo::addRobot(second);
    Lumo::addRobot(first);
    Lumo::delRobot(first);
    EXPECT_EQ(*Lumo::getRobotList(), std::list<KvRobot*>{second});

    int handlers[3];
    Lumo::setKeyHandler(reinterpret_cast<KvKeyHandler*>(&handlers[0]));
    Lumo::setJoyHandler(reinterpret_cast<KvJoyHandler*>(&handlers[1]));
    Lumo::setRobotJoyHandler(reinterpret_cast<KvRobotJoyHandler*>(&handlers[2]));
    EXPECT_EQ(static_cast<void*>(Lumo::getKeyHandler()), &handlers[0]);
    EXPECT_EQ(static_cast<void*>(Lumo::getJoyHandler()), &handlers[1]);
    EXPECT_EQ(static_cast<void*>(Lumo::getRobotJoyHandler()), &handlers[2]);

    // 9 is the expected default; setMaxNumLasers replaces it.
    EXPECT_EQ(Lumo::getMaxNumLasers(), 9);
    Lumo::setMaxNumLasers(4);
    EXPECT_EQ(Lumo::getMaxNumLasers(), 4);
    // The same non-null info group comes back on every call.
    EXPECT_EQ(Lumo::getInfoGroup(), Lumo::getInfoGroup());
    EXPECT_NE(Lumo::getInfoGroup(), nullptr);
  });
}

TEST(Lumo, FindRobotMatchesTheExactName) {
  kvtest::expectInChild([] {
    // Constructing a KvRobot adds it to Lumo's list; findRobot matches the name exactly, so
    // "Alpha" and null find nothing.
    KvRobot alpha("alpha");
    KvRobot beta("beta");
    EXPECT_EQ(Lumo::getRobotList()->size(), 2u) << "robots add themselves";
    EXPECT_EQ(Lumo::findRobot("beta"), &beta);
    EXPECT_EQ(Lumo::findRobot("alpha"), &alpha);
    EXPECT_EQ(Lumo::findRobot("Alpha"), nullptr);
    EXPECT_EQ(Lumo::findRobot(nullptr), nullptr);
  });
}

// ---- Creators ----

namespace {

// Logs two of its arguments and returns null, so the log shows which creator ran; the expected
// line shows "host" and "7272".
KvDeviceConnection* createFromTest(const char* port, const char* defaultInfo, const char*) {
  KvLog::log(KvLog::Terse, "test creator %s %s", port, defaultInfo);
  return nullptr;
}

// Logs number and prefix and returns null, so a replaced laser creator shows up in the log.
KvLaser* createLaserFromTest(int number, const char* prefix) {
  KvLog::log(KvLog::Terse, "test laser creator %d %s", number, prefix);
  return nullptr;
}

}  // namespace

TEST(Lumo, UnknownTypesAreRefusedWithTheKnownOnes) {
  kvtest::expectInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    kvtest::LogCapture log;
    // Unknown types give null and a log line, led by the caller's prefix, listing the known types
    // in angle brackets.
    EXPECT_EQ(Lumo::deviceConnectionCreate("usb", "/dev/usb0", nullptr, "Test: "), nullptr);
    EXPECT_EQ(Lumo::laserCreate("sick", 1, "Test: "), nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Test: Cannot create a deviceConnection of type usb options are <serial|tcp>",
                  "Test: Cannot create a laser of type sick options are <lms2xx|urg>"}));
  });
}

TEST(Lumo, LaserTypesAreRegisteredAndCreateTheirDrivers) {
  kvtest::expectInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    // The built-in creators name a laser by type and number, e.g. "urg" with 2 gives "urg_2", and
    // return that type's driver class.
    KvLaser* lms = Lumo::laserCreate("lms2xx", 1, "Test: ");
    KvLaser* urg = Lumo::laserCreate("urg", 2, "Test: ");
    ASSERT_NE(lms, nullptr);
    ASSERT_NE(urg, nullptr);
    EXPECT_STREQ(lms->getName(), "lms2xx_1");
    EXPECT_NE(dynamic_cast<KvLMS2xx*>(lms), nullptr);
    EXPECT_STREQ(urg->getName(), "urg_2");
    EXPECT_EQ(urg->getLaserNumber(), 2);
    EXPECT_NE(dynamic_cast<KvUrg*>(urg), nullptr);
    delete lms;
    delete urg;
  });
}

TEST(Lumo, AddingACreatorAgainReplacesItAndKeepsTheTypeOnce) {
  kvtest::expectInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    KvGlobalRetFunctor2<KvLaser*, int, const char*> laserCreator(&createLaserFromTest);
    KvGlobalRetFunctor3<KvDeviceConnection*, const char*, const char*, const char*> creator(
        &createFromTest);
    kvtest::LogCapture log;
    // Re-adding "urg" and "tcp" logs a replacement and keeps each type once in the lists; "udp" is
    // new and is appended after a '|'. The creates below reach the test creators, so the
    // replacements took effect.
    EXPECT_TRUE(Lumo::laserAddCreator("urg", &laserCreator));
    EXPECT_TRUE(Lumo::deviceConnectionAddCreator("tcp", &creator));
    EXPECT_TRUE(Lumo::deviceConnectionAddCreator("udp", &creator));
    EXPECT_STREQ(Lumo::getLaserTypes(), "lms2xx|urg");
    EXPECT_STREQ(Lumo::getDeviceConnectionTypes(), "serial|tcp|udp");
    EXPECT_EQ(Lumo::laserCreate("urg", 3, "prefix"), nullptr);
    EXPECT_EQ(Lumo::deviceConnectionCreate("tcp", "host", "7272", "prefix"), nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Lumo::laserAddCreator: There is already a laser creator for urg, replacing it",
                  "Lumo::deviceConnectionAddCreator: There is already a deviceConnection creator "
                  "for tcp, replacing it",
                  "test laser creator 3 prefix", "test creator host 7272"}));
  });
}

TEST(Lumo, SerialConnectionIsOpenedByTypeName) {
  // Opened in the parent and used by reference in the child; its slave name serves as the serial
  // port.
  kvtest::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.isOpen());
  kvtest::expectInChild([&] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    kvtest::LogCapture log;
    KvDeviceConnection* connection =
        Lumo::deviceConnectionCreate("serial", terminal.slaveName().c_str(), nullptr, "Test: ");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->getStatus(), KvDeviceConnection::OPEN);
    EXPECT_EQ(static_cast<KvSerialConnection*>(connection)->getPort(), terminal.slaveName());
    EXPECT_TRUE(log.hasLine("Test: Opened serial port " + terminal.slaveName()));
    delete connection;
  });
}

TEST(Lumo, SerialComNamesMapToTheirDevices) {
  kvtest::expectInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    kvtest::LogCapture log;
    // com3 maps to /dev/ttyS2; either outcome is accepted because the device may be missing, but
    // both name that path.
    KvDeviceConnection* connection = Lumo::deviceConnectionCreate("serial", "com3", nullptr, "");
    if (connection != nullptr) {
      EXPECT_STREQ(static_cast<KvSerialConnection*>(connection)->getPort(), "/dev/ttyS2");
      delete connection;
    } else {
      EXPECT_TRUE(log.contains("Could not open serial port /dev/ttyS2 (from com3), because "));
    }
    // A failure log names the path it tried and, in parentheses, the name given, here the same.
    EXPECT_EQ(Lumo::deviceConnectionCreate("serial", "/nonexistent/tty", nullptr, "P: "), nullptr);
    EXPECT_TRUE(log.contains(
        "P: Could not open serial port /nonexistent/tty (from /nonexistent/tty), because "));
  });
}

TEST(Lumo, TcpConnectionIsOpenedByTypeName) {
  kvtest::expectInChild([] {
    Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
    KvSocket listener;
    // Port 0 lets the system pick a free port, which getSockName fills in, so the connection below
    // has a listener.
    ASSERT_TRUE(listener.open(0, KvSocket::TCP, "127.0.0.1") && listener.getSockName());
    const int port = static_cast<int>(KvSocket::netToHostOrder(listener.inPort()));
    const std::string portText = std::to_string(port);
    kvtest::LogCapture log;
    KvDeviceConnection* connection =
        Lumo::deviceConnectionCreate("tcp", "127.0.0.1", portText.c_str(), "Test: ");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->getStatus(), KvDeviceConnection::OPEN);
    EXPECT_TRUE(
        log.hasLine("Test: Opened tcp connection from 127.0.0.1 (and port " + portText + ")"));
    delete connection;

    // With the listener closed, the same connection fails and the log gives the host and the port
    // text.
    listener.close();
    log.clear();
    EXPECT_EQ(Lumo::deviceConnectionCreate("tcp", "127.0.0.1", portText.c_str(), "Test: "),
              nullptr);
    EXPECT_TRUE(
        log.contains("Test: Could not open a tcp connection to host '127.0.0.1' with "
                     "default port " +
                     portText + " (from '" + portText + "'), because "));
  });
}
