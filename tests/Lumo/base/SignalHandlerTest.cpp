/*
 * Checks KvSignalHandler's signal names, its block and handle sets, its handler list and both
 * delivery methods. Each test runs its body in a child process through kvtest::expectInChild or
 * runInChild, because the handler keeps process-wide state and changes signal dispositions and
 * masks. A test first fills the sets with block, handle and their undo calls, then calls
 * createHandlerNonThreaded or createHandlerThreaded. It reads the result back through sigaction,
 * pthread_sigmask or the calls a Recorder saw. signalCB is also called directly, which runs the
 * handler list without a real signal.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

// Records every call as "who:signal", and the name of the thread it ran in.
class Recorder {
 public:
  // Both vectors grow together under the lock, so entry i of threads() names the thread of entry i
  // of calls(). The lock matters because in the threaded test the handlers run in the signal
  // thread while the test thread reads.
  void record(const std::string& who, int signal) {
    std::lock_guard<std::mutex> lock(myMutex);
    myCalls.push_back(who + ":" + std::to_string(signal));
    myThreads.push_back(KvThread::getThisThreadName());
  }
  // Returns a copy taken under the lock, so a caller can poll its size while records are still
  // being added.
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(myMutex);
    return myCalls;
  }
  std::vector<std::string> threads() const {
    std::lock_guard<std::mutex> lock(myMutex);
    return myThreads;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex myMutex;
  std::vector<std::string> myCalls;
  std::vector<std::string> myThreads;
};

// A handler that tells the recorder who it is.
class NamedHandler {
 public:
  // myCB is built from this, so the object must not move or die while its functor is registered.
  // KvSignalHandler keeps the pointer and calls it on later signals.
  NamedHandler(Recorder* recorder, const char* name)
      : myRecorder(recorder), myName(name), myCB(this, &NamedHandler::handle) {}
  KvFunctor1<int>* functor() { return &myCB; }

 private:
  void handle(int signal) { myRecorder->record(myName, signal); }

  Recorder* myRecorder;
  std::string myName;
  KvFunctor1C<NamedHandler, int> myCB;
};

typedef void (*Disposition)(int);

// Passing nullptr as the new action only queries: the current disposition is read and nothing is
// installed.
Disposition dispositionOf(int signal) {
  struct sigaction current;
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

}  // namespace

// Numbers without a name, here 0, 16 and 31, give an empty string rather than null. Number 6 gives
// SIGIOT, not SIGABRT, the other Linux name for that number.
TEST(KvSignalHandler, NamesFollowTheLinuxNumbering) {
  kvtest::expectInChild([] {
    KvSignalHandler::initSigMap();
    struct Case {
      int signal;
      const char* name;
    } cases[] = {{1, "SIGHUP"}, {6, "SIGIOT"},   {11, "SIGSEGV"}, {13, "SIGPIPE"}, {15, "SIGTERM"},
                 {16, ""},      {17, "SIGCHLD"}, {30, "SIGPWR"},  {0, ""},         {31, ""}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.signal);
      EXPECT_STREQ(KvSignalHandler::getSignalName(c.signal), c.name);
    }
  });
}

// The common set is SIGHUP, SIGPIPE, SIGINT, SIGQUIT and SIGTERM, as the mask test below shows.
// After these calls SIGHUP sits in both sets yet ends caught. SIGQUIT has left the block set,
// SIGALRM has left the handle set and SIGCHLD was never named, so those three keep SIG_DFL.
TEST(KvSignalHandler, SingleMethodIgnoresTheBlockSetAndCatchesTheHandleSet) {
  kvtest::expectInChild([] {
    KvSignalHandler::blockCommon();
    KvSignalHandler::handle(SIGHUP);
    KvSignalHandler::unblock(SIGQUIT);
    KvSignalHandler::block(SIGUSR1);
    KvSignalHandler::handle(SIGUSR2);
    KvSignalHandler::handle(SIGALRM);
    KvSignalHandler::unhandle(SIGALRM);
    KvSignalHandler::createHandlerNonThreaded();
    struct Case {
      int signal;
      Disposition expected;
    } cases[] = {{SIGHUP, &KvSignalHandler::signalCB},
                 {SIGUSR2, &KvSignalHandler::signalCB},
                 {SIGINT, SIG_IGN},
                 {SIGPIPE, SIG_IGN},
                 {SIGTERM, SIG_IGN},
                 {SIGUSR1, SIG_IGN},
                 {SIGQUIT, SIG_DFL},
                 {SIGALRM, SIG_DFL},
                 {SIGCHLD, SIG_DFL}};
    for (const Case& c : cases) {
      SCOPED_TRACE(KvSignalHandler::getSignalName(c.signal));
      EXPECT_EQ(dispositionOf(c.signal), c.expected);
    }
  });
}

// After unblockAll nothing from the common set is ignored: each of the five keeps SIG_DFL.
TEST(KvSignalHandler, UnblockAllEmptiesTheBlockSet) {
  kvtest::expectInChild([] {
    KvSignalHandler::blockCommon();
    KvSignalHandler::unblockAll();
    KvSignalHandler::createHandlerNonThreaded();
    for (int signal : {SIGHUP, SIGPIPE, SIGINT, SIGQUIT, SIGTERM}) {
      SCOPED_TRACE(signal);
      EXPECT_EQ(dispositionOf(signal), SIG_DFL);
    }
  });
}

// blockAllThisThread first masks everything, SIGUSR1 included. The loop afterwards therefore
// proves that blockCommonThisThread replaces the thread's mask with exactly the common five rather
// than adding them to it.
TEST(KvSignalHandler, BlockCommonThisThreadSetsExactlyTheCommonMask) {
  kvtest::expectInChild([] {
    KvSignalHandler::blockAllThisThread();
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGUSR1), 1);
    KvSignalHandler::blockCommonThisThread();
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal = 1; signal <= 31; ++signal) {
      SCOPED_TRACE(signal);
      const bool common = signal == SIGHUP || signal == SIGPIPE || signal == SIGINT ||
                          signal == SIGQUIT || signal == SIGTERM;
      EXPECT_EQ(sigismember(&mask, signal) == 1, common);
    }
  });
}

TEST(KvSignalHandler, HandlersRunInListOrderWithTheSignal) {
  kvtest::expectInChild([] {
    Recorder recorder;
    NamedHandler first(&recorder, "first");
    NamedHandler last(&recorder, "last");
    NamedHandler front(&recorder, "front");
    kvtest::LogCapture log;
    KvSignalHandler::initSigMap();
    // The list ends as front, first, last, because front went to the head after first did. The
    // fourth call uses position 0, which is logged as invalid and adds nothing, so last runs once.
    // SIGUSR1 is 10, giving "front:10", "first:10", "last:10".
    KvSignalHandler::addHandler(first.functor(), KvListPos::FIRST);
    KvSignalHandler::addHandler(last.functor(), KvListPos::LAST);
    KvSignalHandler::addHandler(front.functor(), KvListPos::FIRST);
    KvSignalHandler::addHandler(last.functor(), static_cast<KvListPos::Pos>(0));
    KvSignalHandler::signalCB(SIGUSR1);
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"front:10", "first:10", "last:10"}));
    EXPECT_TRUE(log.hasLine("KvSignalHandler::addHandler: Invalid position."));
    EXPECT_TRUE(log.hasLine("KvSignalHandler::runThread: Received signal 'SIGUSR1' Number 10 "));

    // front now sits at both ends of the list. delHandler drops both entries, so SIGUSR2 reaches
    // only first and last, and the count goes from 3 to 5.
    KvSignalHandler::addHandler(front.functor(), KvListPos::LAST);
    KvSignalHandler::delHandler(front.functor());
    KvSignalHandler::signalCB(SIGUSR2);
    EXPECT_EQ(recorder.calls().size(), 5u) << "every entry of front was removed";
  });
}

TEST(KvSignalHandler, SignalWithoutHandlersIsOnlyLogged) {
  kvtest::expectInChild([] {
    Recorder recorder;
    NamedHandler handler(&recorder, "gone");
    KvSignalHandler::initSigMap();
    KvSignalHandler::addHandler(handler.functor(), KvListPos::LAST);
    // clearHandlers empties the list, so the signal is only logged and the removed handler is
    // never called.
    KvSignalHandler::clearHandlers();
    kvtest::LogCapture log;
    KvSignalHandler::signalCB(SIGUSR1);
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_TRUE(log.hasLine(
        "KvSignalHandler::runThread: No handler function. Unhandled signal 'SIGUSR1' Number 10"));
  });
}

TEST(KvSignalHandler, ThreadedMethodReceivesHandledSignalsInTheSignalThreadOnly) {
  kvtest::expectInChild([] {
    Recorder recorder;
    NamedHandler handler(&recorder, "handler");
    {
      kvtest::LogCapture log;
      // Before createHandlerThreaded has run, logThread reports that no signal thread exists.
      KvSignalHandler::logThread();
      EXPECT_TRUE(log.hasLine("No signal handler thread running"));
    }
    KvSignalHandler::addHandler(handler.functor(), KvListPos::LAST);
    KvSignalHandler::blockCommon();
    KvSignalHandler::handle(SIGINT);
    KvSignalHandler::handle(SIGQUIT);
    // The calling thread masks the common set before the signal thread is created, so it does not
    // take the process-directed SIGINT and SIGQUIT sent below. The recorded thread names show that
    // both ran in the thread named KvSignalHandler.
    KvSignalHandler::blockCommonThisThread();
    KvSignalHandler::createHandlerThreaded();

    kill(getpid(), SIGINT);
    kill(getpid(), SIGQUIT);
    ASSERT_TRUE(kvtest::waitUntil([&] { return recorder.calls().size() == 2; }))
        << recorder.calls().size();
    std::vector<std::string> calls = recorder.calls();
    // The two signals may be handled in either order, so the calls are sorted before comparing.
    // SIGINT is 2 and SIGQUIT is 3.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"handler:2", "handler:3"}));
    EXPECT_EQ(recorder.threads(), (std::vector<std::string>{"KvSignalHandler", "KvSignalHandler"}));
    kvtest::LogCapture log;
    KvSignalHandler::logThread();
    EXPECT_TRUE(log.contains("Thread KvSignalHandler (")) << "the signal thread's line";
  });
}

namespace {

enum class Method { Single, Threaded };

// The threaded method also needs the calling thread's mask set to the common set before the signal
// thread starts, the same order used in the threaded test above.
void setUpMethod(Method method) {
  if (method == Method::Single) {
    KvSignalHandler::createHandlerNonThreaded();
  } else {
    KvSignalHandler::blockCommonThisThread();
    KvSignalHandler::createHandlerThreaded();
  }
}

// The region is mapped with no access, so the store through the volatile pointer faults at once
// with SIGSEGV. The volatile keeps the store from being dropped.
void writeToProtectedPage() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

}  // namespace

// Each case forks a child that registers a handler and even puts the fault signal into the handle
// set, then faults. The child must die by that same signal after logging the fatal line, and must
// never reach its printf. A handler call could only show up through that printf.
TEST(KvSignalHandler, FaultSignalsEndTheProcessWithTheSignalNotTheHandlers) {
  struct Case {
    int signal;
    const char* name;
    Method method;
    void (*fault)();
  } cases[] = {
      {SIGSEGV, "SIGSEGV", Method::Single, &writeToProtectedPage},
      {SIGSEGV, "SIGSEGV", Method::Threaded, &writeToProtectedPage},
      {SIGFPE, "SIGFPE", Method::Single, [] { raise(SIGFPE); }},
      {SIGFPE, "SIGFPE", Method::Threaded, [] { raise(SIGFPE); }},
      {SIGBUS, "SIGBUS", Method::Single, [] { raise(SIGBUS); }},
      {SIGILL, "SIGILL", Method::Threaded, [] { raise(SIGILL); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.method == Method::Single ? " single" : " threaded"));
    kvtest::ChildResult result = kvtest::runInChild([&] {
      // A zero core limit keeps each dying child from writing a core file.
      rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      Recorder recorder;
      NamedHandler handler(&recorder, "handler");
      KvSignalHandler::addHandler(handler.functor(), KvListPos::LAST);
      // Even a fault signal put into the handle set keeps its fault line.
      KvSignalHandler::handle(c.signal);
      setUpMethod(c.method);
      c.fault();
      std::printf("survived the fault, handler calls: %zu\n", recorder.calls().size());
    });
    ASSERT_TRUE(result.signaled) << result.output;
    EXPECT_EQ(result.signal, c.signal) << result.output;
    const std::string line =
        std::string("KvSignalHandler: Fatal signal '") + c.name + "', ending the process\n";
    EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("survived"), std::string::npos) << result.output;
  }
}
