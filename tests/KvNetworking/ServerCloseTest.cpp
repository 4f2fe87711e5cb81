#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "Gate.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "NetTestPeer.h"
#include "ProgramProcess.h"
#include "ServerAndClients.h"
#include "WaitUntil.h"

namespace {

using Removed = kvtest::LambdaFunctor1<KvServerClient*>;
using Handler = kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*>;

// A close that never returns, or that ends a test with a
// heap-use-after-free, is caught in a child process within this time.
const int kChildMs = 15000;

// What each client was told: the server's clients it removed through the
// client-removed callbacks, and the shutdowns its clients heard. Declared
// before the server, which calls it until it goes.
class Telling {
 public:
  Telling() : myRemovedCB([this](KvServerClient* client) { removed(client); }) {}

  Removed* removedCallback() { return &myRemovedCB; }
  // Counts the shutdowns client hears.
  void listenTo(kvtest::CollectingClient* client) {
    myShutdowns.emplace_back(new std::atomic<int>(0));
    std::atomic<int>* count = myShutdowns.back().get();
    myShutdownCBs.emplace_back(new kvtest::LambdaFunctor([count] { ++*count; }));
    client->base().addServerShutdownCB(myShutdownCBs.back().get());
  }
  // Whether every client listened to heard exactly one shutdown.
  bool eachToldOnce() const {
    for (const auto& count : myShutdowns)
      if (*count != 1) return false;
    return true;
  }
  bool eachHeardOne(std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
    kvtest::waitUntil(
        [&] {
          for (const auto& count : myShutdowns)
            if (*count == 0) return false;
          return true;
        },
        timeout);
    return eachToldOnce();
  }
  // Server clients removed, and how many of them distinct.
  size_t removedCount() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myRemoved.size();
  }
  size_t distinctRemoved() {
    std::lock_guard<std::mutex> lock(myMutex);
    return std::set<KvServerClient*>(myRemoved.begin(), myRemoved.end()).size();
  }
  // Runs once, from the first removal, in the thread that removes.
  void onFirstRemoval(std::function<void()> action) { myOnFirst = std::move(action); }

 private:
  void removed(KvServerClient* client) {
    bool first;
    {
      std::lock_guard<std::mutex> lock(myMutex);
      myRemoved.push_back(client);
      first = myRemoved.size() == 1;
    }
    if (first && myOnFirst) myOnFirst();
  }

  std::mutex myMutex;  // guards myRemoved
  std::vector<KvServerClient*> myRemoved;
  std::function<void()> myOnFirst;
  std::vector<std::unique_ptr<std::atomic<int>>> myShutdowns;
  std::vector<std::unique_ptr<kvtest::LambdaFunctor>> myShutdownCBs;
  Removed myRemovedCB;
};

// A cycle callback that, once armed, holds the server's cycle until released.
class CycleHold {
 public:
  CycleHold() : myCallback([this] { hold(); }) {}
  KvFunctor* callback() { return &myCallback; }
  // Arms the hold and waits until the cycle is in it.
  bool holdNext() {
    std::unique_lock<std::mutex> lock(myMutex);
    myArmed = true;
    return myChanged.wait_for(lock, std::chrono::seconds(3), [this] { return myHeld; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(myMutex);
    myArmed = false;
    myChanged.notify_all();
  }

 private:
  void hold() {
    std::unique_lock<std::mutex> lock(myMutex);
    if (!myArmed) return;
    myHeld = true;
    myChanged.notify_all();
    myChanged.wait(lock, [this] { return !myArmed; });
    myHeld = false;
  }

  std::mutex myMutex;  // guards myArmed and myHeld
  std::condition_variable myChanged;
  bool myArmed = false;
  bool myHeld = false;
  kvtest::LambdaFunctor myCallback;
};

TEST(ServerClose, FromAClientRemovedCallbackWhileTwoClientsLeaveInOneCycle) {
  Telling telling;
  CycleHold hold;
  kvtest::ServerAndClients net;
  telling.onFirstRemoval([&] { net.server().close(); });
  net.server().addClientRemovedCallback(telling.removedCallback());
  net.server().addCycleCallback(hold.callback());
  ASSERT_TRUE(net.start());
  telling.listenTo(&net.client());
  kvtest::CollectingClient* first = net.addClient();
  kvtest::CollectingClient* second = net.addClient();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(kvtest::waitUntil([&] { return net.server().getNumClients() == 3; }));

  // Both leave while the cycle is held, so the next one drops both.
  ASSERT_TRUE(hold.holdNext());
  net.removeClient(first);
  net.removeClient(second);
  hold.release();

  EXPECT_TRUE(telling.eachHeardOne()) << "the client still connected is told once";
  EXPECT_TRUE(kvtest::waitUntil([&] { return telling.removedCount() >= 3; }));
  EXPECT_EQ(telling.removedCount(), 3u);
  EXPECT_EQ(telling.distinctRemoved(), 3u) << "each client removed once";
  EXPECT_FALSE(net.server().broadcastPacketTcp(nullptr, "getFile")) << "closed";
}

// What asks for the close from inside a pass.
enum class Asker { Request, IdleCallback };

// Where the close is asked for, and whether a server thread runs: without
// one, the test drives runOnce until the close is asked for, then no more.
struct HandlerThread {
  const char* name;
  bool slowIdleThread;
  Asker asker;
  bool serverThread;
};

void PrintTo(const HandlerThread& thread, std::ostream* out) {
  *out << thread.name;
}

class ServerCloseFromAHandler : public ::testing::TestWithParam<HandlerThread> {};

// Whichever call ends the cycle or the slow/idle pass that asked carries
// the close out; nothing waits for a later cycle or the destructor.
TEST_P(ServerCloseFromAHandler, TellsEveryClientOnceWhenTheCycleEnds) {
  const HandlerThread c = GetParam();
  const kvtest::ChildResult child = kvtest::runInChild(
      [c] {
        Telling telling;
        std::atomic<bool> asked{false};
        // The slow/idle thread closes once the test drives no more.
        kvtest::Gate drivingEnded;
        if (c.serverThread || !c.slowIdleThread) drivingEnded.open();
        kvtest::ServerAndClients net(c.slowIdleThread);
        Handler closer([&](KvServerClient*, KvNetPacket*) {
          asked = true;
          drivingEnded.waitOpen();
          net.server().close();
        });
        kvtest::LambdaFunctor idleCloser([&] {
          asked = true;
          drivingEnded.waitOpen();
          net.server().close();
        });
        net.server().addClientRemovedCallback(telling.removedCallback());
        net.server().addData("closeServer", "closes the server", &closer, "none", "none", "",
                             "RETURN_NONE|SLOW_PACKET");
        if (c.serverThread ? !net.start() : !net.open() || net.addDrivenClient() == nullptr) return;
        kvtest::CollectingClient* other = c.serverThread ? net.addClient() : net.addDrivenClient();
        if (other == nullptr) return;
        telling.listenTo(&net.client());
        telling.listenTo(other);
        if (c.asker == Asker::Request)
          net.client().base().requestOnce("closeServer");
        else
          net.server().addIdleSingleShotCallback(&idleCloser);
        if (!c.serverThread) net.driveUntil([&] { return asked.load(); });
        drivingEnded.open();
        const bool told = telling.eachHeardOne();
        kvtest::waitUntil([&] { return telling.removedCount() >= 2; });
        std::printf("told once: %d, removed: %zu of %zu\n", told, telling.distinctRemoved(),
                    telling.removedCount());
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("told once: 1, removed: 2 of 2"), std::string::npos) << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ServerCloseFromAHandler,
    ::testing::Values(
        HandlerThread{"ServerThread", false, Asker::Request, true},
        HandlerThread{"SlowIdleThread", true, Asker::Request, true},
        HandlerThread{"CycleOfACallerOfRunOnce", false, Asker::Request, false},
        HandlerThread{"SlowIdleThreadWithoutServerThread", true, Asker::Request, false},
        HandlerThread{"IdleCallback", true, Asker::IdleCallback, true},
        HandlerThread{"IdleCallbackWithoutServerThread", true, Asker::IdleCallback, false}),
    [](const ::testing::TestParamInfo<HandlerThread>& info) { return info.param.name; });

TEST(ServerClose, FromTwoThreadsAtOnceReturnsInBothAndJoinsTheServerThreadOnce) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        const int rounds = 5;
        int good = 0;
        for (int round = 0; round < rounds; ++round) {
          Telling telling;
          kvtest::ServerAndClients net;
          net.server().addClientRemovedCallback(telling.removedCallback());
          if (!net.start()) return;
          telling.listenTo(&net.client());
          std::atomic<int> ready{0};
          const auto closeTogether = [&] {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            net.server().close();
          };
          std::thread one(closeTogether);
          std::thread two(closeTogether);
          one.join();
          two.join();
          // Both returned: the server is closed whichever thread closed it.
          if (telling.eachHeardOne() && telling.removedCount() == 1) ++good;
        }
        std::printf("closed %d of %d, join errors: %d\n", good, rounds, log.count("Error in join"));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << "a close never returned\n" << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("closed 5 of 5, join errors: 0"), std::string::npos) << child.output;
}

// A request held in its handler until released; it answers its client then.
class HeldRequest {
 public:
  HeldRequest()
      : myHandler([this](KvServerClient* client, KvNetPacket*) {
          myEntered.open();
          myReleased.waitOpen();
          KvNetPacket reply;
          client->sendPacketTcp(&reply);
        }) {}
  Handler* handler() { return &myHandler; }
  bool waitEntered() { return myEntered.waitOpen(); }
  void release() { myReleased.open(); }

 private:
  kvtest::Gate myEntered;
  kvtest::Gate myReleased;
  Handler myHandler;
};

TEST(ServerClose, FromAnotherThreadWaitsForTheCycleACallerOfRunOnceHasUnderWay) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        Telling telling;
        HeldRequest held;
        kvtest::ServerAndClients net(false);
        net.server().addClientRemovedCallback(telling.removedCallback());
        net.server().addData("hold", "holds the cycle", held.handler(), "none", "none", "",
                             "RETURN_SINGLE");
        if (!net.open() || net.addDrivenClient() == nullptr) return;
        telling.listenTo(&net.client());
        net.client().base().requestOnce("hold");
        std::atomic<bool> closed{false};
        std::thread driver([&] { net.driveUntil([&] { return closed.load(); }); });
        const bool entered = held.waitEntered();
        std::thread closer([&] {
          net.server().close();
          closed = true;
        });
        const bool waited =
            !kvtest::waitUntil([&] { return closed.load(); }, std::chrono::milliseconds(200));
        held.release();
        closer.join();
        driver.join();
        std::printf("entered: %d, waited: %d, told once: %d, removed: %zu\n", entered, waited,
                    telling.eachHeardOne(), telling.removedCount());
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("entered: 1, waited: 1, told once: 1, removed: 1"), std::string::npos)
      << child.output;
}

// A close from a client-removed callback of a close is that close: the
// clients are told and removed once and the server shuts down once.
TEST(ServerClose, FromAClientRemovedCallbackOfThatCloseIsThatClose) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        Telling telling;
        kvtest::ServerAndClients net;
        Removed closeAgain([&](KvServerClient*) { net.server().close(); });
        net.server().addClientRemovedCallback(telling.removedCallback());
        net.server().addClientRemovedCallback(&closeAgain);
        if (!net.start()) return;
        kvtest::CollectingClient* other = net.addClient();
        if (other == nullptr) return;
        telling.listenTo(&net.client());
        telling.listenTo(other);
        net.server().close();
        std::printf("told once: %d, removed: %zu of %zu, shut down: %d\n", telling.eachHeardOne(),
                    telling.distinctRemoved(), telling.removedCount(),
                    log.count("Server shutting down."));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("told once: 1, removed: 2 of 2, shut down: 1"), std::string::npos)
      << child.output;
}

// run() runs the server in its caller's thread, which is the caller's to
// join: a close from another thread ends the run and waits for its cycle
// but joins no thread.
TEST(ServerClose, FromAnotherThreadEndsARunInItsCallersThreadWithoutJoiningThatThread) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        Telling telling;
        kvtest::ServerAndClients net;
        net.server().addClientRemovedCallback(telling.removedCallback());
        if (!net.open()) return;
        std::atomic<bool> runReturned{false};
        std::thread caller([&] {
          net.server().run();
          runReturned = true;
        });
        kvtest::CollectingClient* client = net.addClient();
        if (client != nullptr) telling.listenTo(client);
        net.server().close();
        const bool ended = kvtest::waitUntil([&] { return runReturned.load(); });
        // Joined once, by its owner.
        caller.join();
        std::printf("connected: %d, run ended: %d, told once: %d, removed: %zu\n",
                    client != nullptr, ended, telling.eachHeardOne(), telling.removedCount());
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("connected: 1, run ended: 1, told once: 1, removed: 1"),
            std::string::npos)
      << child.output;
}

// The threads that run the server's cycle, as a cycle callback sees them.
class CycleThreads {
 public:
  CycleThreads() : myCallback([this] { seen(); }) {}
  KvFunctor* callback() { return &myCallback; }
  // How many threads ran the next `cycles` cycles.
  size_t countOver(int cycles) {
    {
      std::lock_guard<std::mutex> lock(myMutex);
      myThreads.clear();
      myCycles = 0;
    }
    kvtest::waitUntil([&] {
      std::lock_guard<std::mutex> lock(myMutex);
      return myCycles >= cycles;
    });
    std::lock_guard<std::mutex> lock(myMutex);
    return myThreads.size();
  }

 private:
  void seen() {
    std::lock_guard<std::mutex> lock(myMutex);
    myThreads.insert(std::this_thread::get_id());
    ++myCycles;
  }

  std::mutex myMutex;  // guards myThreads and myCycles
  std::set<std::thread::id> myThreads;
  int myCycles = 0;
  kvtest::LambdaFunctor myCallback;
};

// Spins rather than polls: the moment after a run is set running, before
// its loop's first cycle, is short.
bool spinUntilRunning(KvServerBase& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!server.getRunning())
    if (std::chrono::steady_clock::now() >= deadline) return false;
  return true;
}

// That close completes with the run it ends, whose loop closes on its way
// out: the server opened and run again at once serves, from one thread.
// Rounds, since that loop may also happen to end before the close does; the
// first ones run a server closed before the run and close it again as soon
// as the run is set running, before its first cycle.
TEST(ServerClose, FromAnotherThreadCompletesWithTheRunItEndsSoTheServerOpensAndRunsAgain) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        const int rounds = 40;
        int served = 0;
        for (int round = 0; round < rounds; ++round) {
          CycleThreads cycles;
          kvtest::ServerAndClients net;
          net.server().addCycleCallback(cycles.callback());
          if (!net.open()) return;
          const bool atOnce = round < rounds - 5;
          if (atOnce) net.server().close();
          std::thread caller([&] { net.server().run(); });
          const bool ran = atOnce ? spinUntilRunning(net.server()) : cycles.countOver(5) == 1;
          net.server().close();
          const bool reopened = net.server().open(net.port(), "127.0.0.1");
          net.server().runAsync();
          caller.join();
          kvtest::CollectingClient fresh;
          if (ran && reopened && fresh.connect(net.port()) && cycles.countOver(20) == 1) ++served;
        }
        std::printf("served %d of %d, refused: %d\n", served, rounds,
                    log.count("refused") + log.count("no second one started"));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("served 40 of 40, refused: 0"), std::string::npos) << child.output;
}

TEST(ServerRunAsync, WhileTheServerThreadRunsStartsNoSecondOne) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        CycleThreads cycles;
        kvtest::ServerAndClients net;
        net.server().addCycleCallback(cycles.callback());
        if (!net.start()) return;
        net.server().runAsync();
        std::printf("refused: %d, server threads: %zu\n",
                    log.count("the server thread runs; no second one started"),
                    cycles.countOver(200));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("refused: 1, server threads: 1"), std::string::npos) << child.output;
}

// run() in the caller's thread while the server thread runs, or from inside
// the server's own cycle, would be a second loop over the same clients: it
// is refused at once, and the one server thread serves on.
TEST(ServerRun, WhileTheServerThreadRunsOrOnItsOwnThreadIsRefused) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        CycleThreads cycles;
        kvtest::ServerAndClients net;
        std::atomic<int> runsFromTheCycle{0};
        kvtest::LambdaFunctor runFromTheCycle([&] {
          if (runsFromTheCycle == 0) net.server().run();
          ++runsFromTheCycle;
        });
        net.server().addCycleCallback(cycles.callback());
        if (!net.start()) return;
        net.server().run();
        net.server().addCycleCallback(&runFromTheCycle);
        const bool cycledOn = kvtest::waitUntil([&] { return runsFromTheCycle > 1; });
        net.server().remCycleCallback(&runFromTheCycle);
        std::printf("refused: %d, on its own thread: %d, cycled on: %d, server threads: %zu\n",
                    log.count("KvServerBase::run: refused: the server thread runs"),
                    log.count("KvServerBase::run: refused: on the server's own thread"), cycledOn,
                    cycles.countOver(200));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("refused: 1, on its own thread: 1, cycled on: 1, server threads: 1"),
            std::string::npos)
      << child.output;
}

// A cycle callback's exception ends the run on its way to run()'s caller,
// with a close the callback asked for carried out: the server closes, opens
// and runs again.
TEST(ServerRun, ACallbacksExceptionLeavesTheServerToCloseOpenAndRunAgain) {
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "the callback closes, then throws" : "the callback throws");
    const kvtest::ChildResult child = kvtest::runInChild(
        [closeFirst] {
          CycleThreads cycles;
          kvtest::ServerAndClients net;
          int calls = 0;
          kvtest::LambdaFunctor thrower([&] {
            if (++calls != 3) return;
            if (closeFirst) net.server().close();
            throw std::runtime_error("callback failed");
          });
          net.server().addCycleCallback(cycles.callback());
          net.server().addCycleCallback(&thrower);
          if (!net.open()) return;
          std::string caught;
          std::thread caller([&] {
            try {
              net.server().run();
            } catch (const std::runtime_error& e) {
              caught = e.what();
            }
          });
          caller.join();
          net.server().remCycleCallback(&thrower);
          net.server().close();
          const bool reopened = net.server().open(net.port(), "127.0.0.1");
          net.server().runAsync();
          kvtest::CollectingClient fresh;
          const bool served = reopened && fresh.connect(net.port()) && cycles.countOver(5) == 1;
          std::printf("caught: %s, served again: %d\n", caught.c_str(), served);
        },
        kChildMs);
    EXPECT_FALSE(child.timedOut) << child.output;
    EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
    EXPECT_NE(child.output.find("caught: callback failed, served again: 1"), std::string::npos)
        << child.output;
  }
}

// A callback's exception that reaches run()'s or runOnce()'s caller ends
// with the caller's handler: the server keeps no copy of it, so what it
// holds goes then.
TEST(ServerRun, ACallbacksExceptionEndsWithTheCallersHandler) {
  static std::atomic<int> live{0};
  struct Counted : std::runtime_error {
    Counted() : std::runtime_error("counted") { ++live; }
    Counted(const Counted& other) : std::runtime_error(other) { ++live; }
    ~Counted() override { --live; }
  };
  for (bool run : {false, true}) {
    SCOPED_TRACE(run ? "run()" : "runOnce()");
    kvtest::ServerAndClients net(false);
    kvtest::LambdaFunctor thrower([] { throw Counted(); });
    net.server().addCycleCallback(&thrower);
    ASSERT_TRUE(net.open());
    bool caught = false;
    try {
      if (run)
        net.server().run();
      else
        net.server().runOnce();
    } catch (const Counted&) {
      caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(live, 0);
    net.server().remCycleCallback(&thrower);
  }
}

// A server thread that runAsync started and a callback's exception ended is
// joined by a run() that follows, which then serves, as by a runAsync.
TEST(ServerRun, AfterARunAsyncThreadEndedOnAnExceptionServes) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        CycleThreads cycles;
        kvtest::ServerAndClients net(false);
        std::atomic<bool> armed{true};
        kvtest::LambdaFunctor thrower([&] {
          if (armed.exchange(false)) throw std::runtime_error("cycle failed");
        });
        net.server().addCycleCallback(&thrower);
        net.server().addCycleCallback(cycles.callback());
        if (!net.open()) return;
        net.server().runAsync();
        kvtest::waitUntil([&] { return !net.server().getRunningWithLock(); });
        std::thread caller([&] { net.server().run(); });
        kvtest::CollectingClient fresh;
        const bool served = fresh.connect(net.port()) && cycles.countOver(5) == 1;
        net.server().close();
        caller.join();
        std::printf("served by run(): %d\n", served);
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("served by run(): 1"), std::string::npos) << child.output;
}

// A request-changed callback that throws as a client with a standing
// request is deleted (by a close) is logged by its name: the close
// completes and the server opens again.
TEST(ServerClose, ARequestChangedCallbacksExceptionInAClientsDeletionIsContained) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        kvtest::ServerAndClients net;
        std::atomic<bool> armed{false};
        kvtest::LambdaFunctor2<long, unsigned int> changed([&](long, unsigned int) {
          if (armed) throw std::runtime_error("changed failed");
        });
        changed.setName("failing");
        Handler answer([](KvServerClient*, KvNetPacket*) {});
        net.server().addData("standing", "answers", &answer, "none", "none", "", "RETURN_NONE", 0,
                             &changed, nullptr);
        std::atomic<int> removed{0};
        Removed counting([&](KvServerClient*) { ++removed; });
        net.server().addClientRemovedCallback(&counting);
        // Driven by this thread, so no cycle runs the callback but the close.
        if (!net.open()) return;
        kvtest::CollectingClient* client = net.addDrivenClient();
        if (client == nullptr) return;
        const unsigned int command = net.server().findCommandFromName("standing");
        client->base().request("standing", 100);
        net.driveUntil([&] { return net.server().getFrequency(command) == 100; });
        armed = true;
        net.server().close();
        armed = false;
        const int named = log.count("the request-changed callback 'failing' threw");
        const bool reopened =
            kvtest::openOnFreePort([&](int p) { return net.server().open(p, "127.0.0.1"); }) != 0;
        std::printf("named: %d, removed: %d, reopened: %d\n", named, removed.load(), reopened);
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("named: 1, removed: 1, reopened: 1"), std::string::npos)
      << child.output;
}

// A handler's exception reaches run()'s caller, whose thread then handles
// no command: a reply it sends with none is refused, not sent under the
// handler's.
TEST(ServerRun, AHandlersExceptionLeavesItsThreadHandlingNoCommand) {
  std::atomic<KvServerClient*> handled{nullptr};
  Handler failing([&](KvServerClient* client, KvNetPacket*) {
    handled = client;
    throw std::runtime_error("handler failed");
  });
  kvtest::ServerAndClients net(false);
  net.server().addData("failing", "throws", &failing, "none", "none", "", "RETURN_NONE");
  ASSERT_TRUE(net.open());
  std::string caught;
  unsigned int commandAfter = 0;
  std::thread caller([&] {
    try {
      net.server().run();
    } catch (const std::runtime_error& e) {
      caught = e.what();
      commandAfter = handled.load()->getCommand();
    }
  });
  kvtest::CollectingClient* client = net.addClient();
  if (client != nullptr)
    client->base().requestOnce("failing");
  else
    net.server().close();
  caller.join();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(caught, "handler failed");
  EXPECT_EQ(commandAfter, 0u);
}

// A client-removed callback's exception in a close that a cycle callback
// asked for reaches run()'s caller once the close is done: every client is
// removed, and the server opens, runs and goes as before.
TEST(ServerRun, AClientRemovedCallbacksExceptionEndsItsCloseWhole) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        CycleThreads cycles;
        kvtest::ServerAndClients net;
        std::atomic<int> removed{0};
        Removed throwing([&](KvServerClient*) {
          ++removed;
          throw std::runtime_error("removal failed");
        });
        std::atomic<bool> armed{false};
        kvtest::LambdaFunctor closer([&] {
          if (armed.exchange(false)) net.server().close();
        });
        net.server().addCycleCallback(cycles.callback());
        net.server().addCycleCallback(&closer);
        net.server().addClientRemovedCallback(&throwing);
        if (!net.open()) return;
        std::string caught;
        std::thread caller([&] {
          try {
            net.server().run();
          } catch (const std::runtime_error& e) {
            caught = e.what();
          }
        });
        const bool connected = net.addClient() != nullptr && net.addClient() != nullptr;
        armed = true;
        caller.join();
        net.server().remClientRemovedCallback(&throwing);
        net.server().remCycleCallback(&closer);
        const bool reopened = net.server().open(net.port(), "127.0.0.1");
        net.server().runAsync();
        kvtest::CollectingClient fresh;
        const bool served = reopened && fresh.connect(net.port()) && cycles.countOver(5) == 1;
        net.destroyServer();
        std::printf("connected: %d, caught: %s, removed: %d, served again: %d, destroyed\n",
                    connected, caught.c_str(), removed.load(), served);
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("connected: 1, caught: removal failed, removed: 2, served again: 1, "
                              "destroyed"),
            std::string::npos)
      << child.output;
}

// How the server runs: run() in a thread of the test, runAsync(), or the
// test's own thread driving runOnce.
enum class Drive { Run, RunAsync, RunOnce };

// What makes a callback throw, or a close meet a throwing callback.
enum class Trigger {
  CloseFromAnotherThread,  // the test thread closes (for RunOnce: the driver)
  Destruction,             // the test thread destroys the server
  CloseInACycleThenThrow,  // a cycle callback closes, then throws
  DropInOneCycle,          // every client leaves in one cycle
  SlowHandlerCloses,       // a request on the slow/idle thread closes
  SlowHandlerThrows,
  HandlerThrows,  // on the server thread
  CycleCallbackThrows,
  IdleCallbackThrows,
};

// How the failing callback throws.
enum class Throws {
  Anew,                 // a new exception at each call
  OneObject,            // one exception object at each call (one exception_ptr rethrown)
  AfterDeletingItself,  // once, having let go of itself and deleted itself
};

struct ThrowCase {
  const char* name;
  Drive drive;
  bool slowIdleThread;
  int clients;
  Trigger trigger;
  bool callerCloses;   // run()'s caller closes the server once run() has thrown
  const char* caught;  // what run()'s caller catches; empty for nothing
  int contained;       // exceptions no caller receives, each logged once
  int removed;         // clients the trigger removes
  Throws throws;
};

void PrintTo(const ThrowCase& c, std::ostream* out) {
  *out << c.name;
}

// Every throwing callback is named so, as is the throwing request.
const char* const kFailing = "failing";

// A callback that owns itself, as a single-shot one may: its call lets go
// of it (letGo: true when it may go, as after a removal that returned
// true), deletes it and throws. Nothing of it may be read after the call.
class SelfDeleting : public KvFunctor1<KvServerClient*> {
 public:
  explicit SelfDeleting(std::function<bool(SelfDeleting*)> letGo) : myLetGo(std::move(letGo)) {
    setName(kFailing);
  }
  void invoke() override { invoke(nullptr); }
  void invoke(KvServerClient*) override {
    if (!myLetGo(this)) return;
    delete this;
    throw std::runtime_error("failed after deleting itself");
  }

 private:
  std::function<bool(SelfDeleting*)> myLetGo;
};

// A server whose callbacks throw as a case asks, with its clients.
class ThrowingServer {
 public:
  explicit ThrowingServer(const ThrowCase& c)
      : myCase(c),
        myOneObject(std::make_exception_ptr(std::runtime_error("removal failed"))),
        myRemoval([this](KvServerClient*) {
          ++myRemoved;
          if (!myRemovalThrows) return;
          if (myCase.throws == Throws::OneObject) std::rethrow_exception(myOneObject);
          throw std::runtime_error("removal failed");
        }),
        myCycleCallback([this] {
          if (!myCycleArmed.exchange(false)) return;
          if (myCase.trigger == Trigger::CloseInACycleThenThrow) server().close();
          throw std::runtime_error("cycle failed");
        }),
        myIdleCallback([] { throw std::runtime_error("idle failed"); }),
        myFailing(
            [](KvServerClient*, KvNetPacket*) { throw std::runtime_error("handler failed"); }),
        myCloser([this](KvServerClient*, KvNetPacket*) {
          myAsked = true;
          myDrivingEnded.waitOpen();
          server().close();
        }),
        myNet(c.slowIdleThread) {
    myRemoval.setName(kFailing);
    myCycleCallback.setName(kFailing);
    myIdleCallback.setName(kFailing);
    server().addCycleCallback(myCycles.callback());
    server().addCycleCallback(myHold.callback());
    server().addCycleCallback(&myCycleCallback);
    server().addClientRemovedCallback(deletesItself() && c.removed > 0 ? selfRemoving()
                                                                       : &myRemoval);
    server().addData(kFailing, "throws", &myFailing, "none", "none", "", "RETURN_NONE|SLOW_PACKET");
    server().addData("closeSlowly", "closes", &myCloser, "none", "none", "",
                     "RETURN_NONE|SLOW_PACKET");
  }
  // run()'s caller is joined, whatever came of the case.
  ~ThrowingServer() {
    if (myCaller.joinable()) {
      server().close();
      myCaller.join();
    }
  }
  ThrowingServer(const ThrowingServer&) = delete;
  ThrowingServer& operator=(const ThrowingServer&) = delete;

  // Opens and runs the server and connects the case's clients.
  bool setUp() {
    if (!myNet.open()) return false;
    if (myCase.drive == Drive::Run) myCaller = std::thread([this] { runAndCatch(); });
    if (myCase.drive == Drive::RunAsync) server().runAsync();
    for (int i = 0; i < myCase.clients; ++i) {
      myClients.push_back(myCase.drive == Drive::RunOnce ? myNet.addDrivenClient()
                                                         : myNet.addClient());
      if (myClients.back() == nullptr) return false;
    }
    const auto allServed = [&] { return server().getNumClients() == myCase.clients; };
    return myCase.drive == Drive::RunOnce ? myNet.driveUntil(allServed)
                                          : kvtest::waitUntil(allServed);
  }

  void trigger() {
    myRemovalThrows = myCase.removed > 0;
    // Without a server thread the slow/idle thread closes once the test
    // drives no more, so the close is its own.
    if (myCase.trigger != Trigger::SlowHandlerCloses || myCase.drive != Drive::RunOnce)
      myDrivingEnded.open();
    switch (myCase.trigger) {
      case Trigger::CloseFromAnotherThread:
        server().close();
        break;
      case Trigger::Destruction:
        myNet.destroyServer();
        break;
      case Trigger::CloseInACycleThenThrow:
      case Trigger::CycleCallbackThrows:
        myCycleArmed = true;
        break;
      case Trigger::DropInOneCycle:
        if (myHold.holdNext())
          for (kvtest::CollectingClient* client : myClients) myNet.removeClient(client);
        myHold.release();
        break;
      case Trigger::SlowHandlerCloses:
        myNet.client().base().requestOnce("closeSlowly");
        if (myCase.drive == Drive::RunOnce) myNet.driveUntil([&] { return myAsked.load(); });
        myDrivingEnded.open();
        break;
      case Trigger::SlowHandlerThrows:
      case Trigger::HandlerThrows:
        myNet.client().base().requestOnce(kFailing);
        break;
      case Trigger::IdleCallbackThrows:
        if (deletesItself())
          server().addIdleSingleShotCallback(new SelfDeleting([](SelfDeleting*) { return true; }));
        else
          server().addIdleSingleShotCallback(&myIdleCallback);
        break;
    }
  }

  // Once run()'s caller returned and what the case expects was logged and
  // removed (or a while passed): what run()'s caller caught, the lines that
  // contained an exception and those of them that name the failing
  // callback, and the clients removed.
  std::string outcome() {
    if (myCaller.joinable()) myCaller.join();
    const auto contained = [&] { return myLog.count("' threw: "); };
    kvtest::waitUntil(
        [&] { return contained() >= myCase.contained && myRemoved >= myCase.removed; });
    return "caught: " + myCaught + ", contained: " + std::to_string(contained()) +
           ", named: " + std::to_string(myLog.count(std::string("'") + kFailing + "' threw")) +
           ", removed: " + std::to_string(myRemoved);
  }

  // Whether the server closes, opens on another port and serves a new
  // client from one thread; then it is destroyed.
  bool goesOn() {
    myRemovalThrows = false;
    server().close();
    const int port = kvtest::openOnFreePort(
        [&](int p) { return p != myNet.port() && server().open(p, "127.0.0.1"); });
    server().runAsync();
    kvtest::CollectingClient fresh;
    const bool served = port != 0 && fresh.connect(port) && myCycles.countOver(5) == 1;
    myNet.destroyServer();
    return served;
  }

 private:
  KvServerBase& server() { return myNet.server(); }
  bool deletesItself() const { return myCase.throws == Throws::AfterDeletingItself; }
  // A client-removed callback that, once armed, removes and deletes itself.
  KvFunctor1<KvServerClient*>* selfRemoving() {
    return new SelfDeleting([this](SelfDeleting* self) {
      ++myRemoved;
      return myRemovalThrows && server().remClientRemovedCallback(self);
    });
  }
  void runAndCatch() {
    try {
      server().run();
    } catch (const std::runtime_error& e) {
      myCaught = e.what();
      if (myCase.callerCloses) server().close();
    }
  }

  const ThrowCase myCase;
  kvtest::LogCapture myLog;
  CycleThreads myCycles;
  CycleHold myHold;
  std::atomic<int> myRemoved{0};
  std::atomic<bool> myRemovalThrows{false};
  const std::exception_ptr myOneObject;
  Removed myRemoval;
  std::atomic<bool> myCycleArmed{false};
  kvtest::LambdaFunctor myCycleCallback;
  kvtest::LambdaFunctor myIdleCallback;
  Handler myFailing;
  std::atomic<bool> myAsked{false};
  kvtest::Gate myDrivingEnded;
  Handler myCloser;
  std::string myCaught;  // written by run()'s caller before it is joined
  // Declared after what the server calls, so it goes first.
  kvtest::ServerAndClients myNet;
  std::vector<kvtest::CollectingClient*> myClients;
  std::thread myCaller;  // run()'s caller
};

// Runs the case in the child and prints what came of it.
void throwAndGoOn(const ThrowCase& c) {
  ThrowingServer server(c);
  if (!server.setUp()) {
    std::printf("set-up failed\n");
    return;
  }
  server.trigger();
  const std::string seen = server.outcome() + ", then: ";
  if (c.trigger == Trigger::Destruction)
    std::printf("%sdestroyed\n", seen.c_str());
  else
    std::printf("%sserved again: %d\n", seen.c_str(), server.goesOn());
}

class ServerCallbackThrows : public ::testing::TestWithParam<ThrowCase> {};

// Whatever a callback throws, every close completes (each client removed
// and deleted) and every later close, open, runAsync and the destruction
// return. The exception reaches run()'s caller; where no caller waits for
// it, one line names the callback and it goes no further.
TEST_P(ServerCallbackThrows, EveryCloseCompletesAndTheServerClosesOpensAndRunsAgain) {
  const ThrowCase c = GetParam();
  const kvtest::ChildResult child = kvtest::runInChild([c] { throwAndGoOn(c); }, kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  const std::string then = c.trigger == Trigger::Destruction ? "destroyed" : "served again: 1";
  EXPECT_NE(child.output.find("caught: " + std::string(c.caught) +
                              ", contained: " + std::to_string(c.contained) +
                              ", named: " + std::to_string(c.contained) +
                              ", removed: " + std::to_string(c.removed) + ", then: " + then),
            std::string::npos)
      << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, ServerCallbackThrows,
    ::testing::Values(
        // A close from another thread ends a run(), whose loop carries it out
        // on its way out: the first removal's exception reaches run()'s
        // caller, the second is logged.
        ThrowCase{"RemovalInACloseEndingARunFromAnotherThread", Drive::Run, true, 2,
                  Trigger::CloseFromAnotherThread, false, "removal failed", 1, 2, Throws::Anew},
        // The cycle's exception reaches run()'s caller; the close's are
        // logged. No slow/idle thread carries that close out after its pass.
        ThrowCase{"RemovalInACloseACycleCallbackAskedForBeforeItThrew", Drive::Run, false, 2,
                  Trigger::CloseInACycleThenThrow, false, "cycle failed", 2, 2, Throws::Anew},
        ThrowCase{"RemovalsOfClientsDroppedInOneCycleOfARun", Drive::Run, true, 3,
                  Trigger::DropInOneCycle, false, "removal failed", 2, 3, Throws::Anew},
        ThrowCase{"RemovalsOfClientsDroppedInOneCycleThenACloseOnTheRunThread", Drive::Run, true, 3,
                  Trigger::DropInOneCycle, true, "removal failed", 2, 3, Throws::Anew},
        ThrowCase{"RemovalInACloseOfARunAsyncFromAnotherThread", Drive::RunAsync, true, 2,
                  Trigger::CloseFromAnotherThread, false, "", 2, 2, Throws::Anew},
        ThrowCase{"RemovalInTheDestructionOfARunAsync", Drive::RunAsync, true, 3,
                  Trigger::Destruction, false, "", 3, 3, Throws::Anew},
        ThrowCase{"RemovalsOfClientsDroppedInOneCycleOfARunAsync", Drive::RunAsync, true, 3,
                  Trigger::DropInOneCycle, false, "", 3, 3, Throws::Anew},
        ThrowCase{"RemovalInACloseASlowRequestAskedFor", Drive::RunAsync, true, 2,
                  Trigger::SlowHandlerCloses, false, "", 2, 2, Throws::Anew},
        ThrowCase{"RemovalInACloseASlowRequestAskedForWithoutServerThread", Drive::RunOnce, true, 2,
                  Trigger::SlowHandlerCloses, false, "", 2, 2, Throws::Anew},
        ThrowCase{"RemovalInACloseByTheDriverOfRunOnce", Drive::RunOnce, true, 2,
                  Trigger::CloseFromAnotherThread, false, "", 2, 2, Throws::Anew},
        ThrowCase{"ASlowRequestsHandler", Drive::RunAsync, true, 2, Trigger::SlowHandlerThrows,
                  false, "", 1, 0, Throws::Anew},
        ThrowCase{"AHandlerOnTheServerThreadOfARunAsync", Drive::RunAsync, false, 2,
                  Trigger::HandlerThrows, false, "", 1, 0, Throws::Anew},
        ThrowCase{"ACycleCallbackOfARunAsync", Drive::RunAsync, true, 2,
                  Trigger::CycleCallbackThrows, false, "", 1, 0, Throws::Anew},
        ThrowCase{"AnIdleCallback", Drive::RunAsync, true, 2, Trigger::IdleCallbackThrows, false,
                  "", 1, 0, Throws::Anew},
        // A callback that lets go of itself and deletes itself before it
        // throws is named all the same: the server reads nothing of it
        // after the call.
        ThrowCase{"AnIdleCallbackThatDeletesItself", Drive::RunAsync, true, 2,
                  Trigger::IdleCallbackThrows, false, "", 1, 0, Throws::AfterDeletingItself},
        ThrowCase{"ARemovalThatRemovesAndDeletesItselfInACloseOfARunAsync", Drive::RunAsync, true,
                  2, Trigger::CloseFromAnotherThread, false, "", 1, 1, Throws::AfterDeletingItself},
        // One exception object thrown for each client: every line names the
        // callback, the one the server thread ends on too.
        ThrowCase{"RemovalsThrowingOneObjectInTheDestructionOfARunAsync", Drive::RunAsync, true, 3,
                  Trigger::Destruction, false, "", 3, 3, Throws::OneObject}),
    [](const ::testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

// Where the owner opens the server on another port and runs it again, once
// a request closed it.
enum class ReopenFrom { TheClosingHandler, TheClientRemovedCallback, AnotherThread };

struct ReopenCase {
  const char* name;
  bool slowIdleThread;  // where the closing request runs
  ReopenFrom from;
};

void PrintTo(const ReopenCase& c, std::ostream* out) {
  *out << c.name;
}

class ServerReopen : public ::testing::TestWithParam<ReopenCase> {};

// On the server's own threads open and runAsync cannot wait for the close
// and are refused; another thread waits, and the server it opens serves
// new clients from one thread. Either way the close completes.
TEST_P(ServerReopen, WaitsForTheCloseOrIsRefusedWhereItCannotWait) {
  const ReopenCase c = GetParam();
  const kvtest::ChildResult child = kvtest::runInChild(
      [c] {
        kvtest::LogCapture log;
        Telling telling;
        CycleThreads cycles;
        kvtest::Gate closing;
        std::atomic<int> reopenedOn{0};  // the port reopened where asked; 0 for none
        std::atomic<bool> tried{false};
        kvtest::ServerAndClients net(c.slowIdleThread);
        const auto reopenOnAnotherPort = [&] {
          const int port = kvtest::openOnFreePort(
              [&](int p) { return p != net.port() && net.server().open(p, "127.0.0.1"); });
          if (port != 0) net.server().runAsync();
          return port;
        };
        // Tried once, so that a refusal is one line.
        const auto reopenHere = [&] {
          if (net.server().open(net.port() + 1, "127.0.0.1")) reopenedOn = net.port() + 1;
          net.server().runAsync();
          tried = true;
        };
        Handler closer([&](KvServerClient*, KvNetPacket*) {
          net.server().close();
          if (c.from == ReopenFrom::TheClosingHandler) reopenHere();
        });
        telling.onFirstRemoval([&] {
          if (c.from == ReopenFrom::TheClientRemovedCallback) reopenHere();
          closing.open();
        });
        net.server().addClientRemovedCallback(telling.removedCallback());
        net.server().addCycleCallback(cycles.callback());
        net.server().addData("closeServer", "closes the server", &closer, "none", "none", "",
                             "RETURN_NONE|SLOW_PACKET");
        if (!net.start()) return;
        telling.listenTo(&net.client());
        std::thread reopener;
        if (c.from == ReopenFrom::AnotherThread)
          reopener = std::thread([&] {
            if (closing.waitOpen()) reopenedOn = reopenOnAnotherPort();
            tried = true;
          });
        net.client().base().requestOnce("closeServer");
        const bool told = telling.eachHeardOne();
        kvtest::waitUntil([&] { return tried.load(); });
        if (reopener.joinable()) reopener.join();
        const int refusals = log.count("refused on the server's own thread");
        // Where it was refused the owner opens it afterwards.
        const int port = reopenedOn != 0 ? reopenedOn.load() : reopenOnAnotherPort();
        kvtest::CollectingClient fresh;
        const bool served = port != 0 && fresh.connect(port);
        std::printf(
            "reopened where asked: %d, refusals: %d, told once: %d, new client: %d, server "
            "threads: %zu\n",
            reopenedOn != 0, refusals, told, served, cycles.countOver(200));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  const bool waits = c.from == ReopenFrom::AnotherThread;
  const std::string outcome =
      waits ? "reopened where asked: 1, refusals: 0" : "reopened where asked: 0, refusals: 2";
  EXPECT_NE(child.output.find(outcome + ", told once: 1, new client: 1, server threads: 1"),
            std::string::npos)
      << child.output;
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ServerReopen,
    ::testing::Values(
        ReopenCase{"FromTheHandlerOnTheServerThread", false, ReopenFrom::TheClosingHandler},
        ReopenCase{"FromTheHandlerOnTheSlowIdleThread", true, ReopenFrom::TheClosingHandler},
        ReopenCase{"FromTheCallbackOfAServerThreadClose", false,
                   ReopenFrom::TheClientRemovedCallback},
        ReopenCase{"FromTheCallbackOfASlowIdleClose", true, ReopenFrom::TheClientRemovedCallback},
        ReopenCase{"FromAnotherThreadAfterAServerThreadClose", false, ReopenFrom::AnotherThread},
        ReopenCase{"FromAnotherThreadAfterASlowIdleClose", true, ReopenFrom::AnotherThread}),
    [](const ::testing::TestParamInfo<ReopenCase>& info) { return info.param.name; });

// Where a second open comes from while the server is open and serving.
enum class OpenAgainFrom { TheTestThread, TheCallbackOfADroppedClient };

struct OpenAgainCase {
  const char* name;
  OpenAgainFrom from;
  bool samePort;
};

void PrintTo(const OpenAgainCase& c, std::ostream* out) {
  *out << c.name;
}

class ServerOpenWhileOpen : public ::testing::TestWithParam<OpenAgainCase> {};

// A socket opened over the live ones would lose them and their clients: the
// open is refused, the server serves on as it was, and its close tells its
// clients and frees its port.
TEST_P(ServerOpenWhileOpen, IsRefusedAndTheServerServesOnAsItWas) {
  const OpenAgainCase c = GetParam();
  kvtest::LogCapture log;
  Telling telling;
  kvtest::Gate tried;
  std::atomic<bool> opened{false};
  kvtest::ServerAndClients net;
  const auto openAgain = [&] {
    opened = net.server().open(c.samePort ? net.port() : net.port() + 1, "127.0.0.1");
    tried.open();
  };
  if (c.from == OpenAgainFrom::TheCallbackOfADroppedClient) telling.onFirstRemoval(openAgain);
  Handler ping([](KvServerClient* client, KvNetPacket*) {
    KvNetPacket reply;
    client->sendPacketTcp(&reply);
  });
  net.server().addClientRemovedCallback(telling.removedCallback());
  net.server().addData("ping", "answers", &ping, "none", "none", "", "RETURN_SINGLE");
  ASSERT_TRUE(net.start());
  telling.listenTo(&net.client());
  if (c.from == OpenAgainFrom::TheTestThread) {
    openAgain();
  } else {
    kvtest::CollectingClient* dropped = net.addClient();
    ASSERT_NE(dropped, nullptr);
    net.removeClient(dropped);
  }
  ASSERT_TRUE(tried.waitOpen());

  EXPECT_FALSE(opened);
  EXPECT_EQ(log.count("KvServerBase::open: refused"), 1);
  EXPECT_EQ(net.client().ask("ping").size(), 1u) << "the client connected before is served";
  kvtest::CollectingClient fresh;
  EXPECT_TRUE(fresh.connect(net.port())) << "new clients are served on its port";
  net.server().close();
  EXPECT_TRUE(telling.eachHeardOne()) << "its close tells the client connected before";
  EXPECT_TRUE(net.server().open(net.port(), "127.0.0.1")) << "its close freed its port";
}

INSTANTIATE_TEST_SUITE_P(
    Callers, ServerOpenWhileOpen,
    ::testing::Values(
        OpenAgainCase{"FromAnotherThreadOnItsPort", OpenAgainFrom::TheTestThread, true},
        OpenAgainCase{"FromAnotherThreadOnAnotherPort", OpenAgainFrom::TheTestThread, false},
        OpenAgainCase{"FromTheCallbackOfAClientTheCycleDrops",
                      OpenAgainFrom::TheCallbackOfADroppedClient, false}),
    [](const ::testing::TestParamInfo<OpenAgainCase>& info) { return info.param.name; });

// A send on the UDP socket from another thread races none of its changes:
// it goes out on the socket while the server is open and fails while it is
// closed, however the opens and closes fall (a send between the socket's
// creation and its bind would bind it to another port, and the open fail).
TEST(ServerSendUdp, FromAnotherThreadWhileTheServerClosesAndOpensUsesOnlyItsOpenSocket) {
  kvtest::ServerAndClients net(false);
  ASSERT_TRUE(net.open());
  kvtest::NetTestPeer receiver;
  kvtest::NetTestPeer sink;  // where the other thread sends; nothing reads it
  sockaddr_in receiverAt = receiver.udpAddress();
  sockaddr_in sinkAt = sink.udpAddress();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    KvNetPacket packet;
    packet.setCommand(300);
    packet.finalizePacket();
    while (!stop)
      if (net.server().sendUdp(&packet, &sinkAt)) ++sent;
  });
  KvNetPacket mine;
  mine.setCommand(301);
  mine.finalizePacket();
  const int rounds = 20;
  int good = 0;
  for (int round = 0; round < rounds; ++round) {
    net.server().close();
    const bool failedClosed = !net.server().sendUdp(&mine, &receiverAt);
    const bool reopened = net.server().open(net.port(), "127.0.0.1");
    kvtest::NetFrame frame;
    const bool arrived = net.server().sendUdp(&mine, &receiverAt) && receiver.receiveUdp(&frame) &&
                         frame.command == 301;
    if (failedClosed && reopened && arrived) ++good;
  }
  stop = true;
  sender.join();
  EXPECT_EQ(good, rounds);
  EXPECT_GT(sent, 0) << "the other thread sent while the server was open";
}

// The calls a thread makes while the server is being destroyed.
enum class Call { Close, Open, RunAsync };

struct CallCase {
  const char* name;
  Call call;
  int refusals;  // log lines that say it was refused
};

void PrintTo(const CallCase& c, std::ostream* out) {
  *out << c.name;
}

// Makes the call on server; whether it opened the server.
bool callOn(KvServerBase* server, Call call, int port) {
  switch (call) {
    case Call::Close:
      server->close();
      return false;
    case Call::Open:
      return server->open(port, "127.0.0.1");
    case Call::RunAsync:
      server->runAsync();
      return false;
  }
  return false;
}

class ServerCallWhileDestroyed : public ::testing::TestWithParam<CallCase> {};

// A call that comes from another thread while the destruction closes does
// nothing and returns at once, without waiting for that close; the
// destruction then ends safely.
TEST_P(ServerCallWhileDestroyed, DoesNothingAndReturnsAtOnce) {
  const CallCase c = GetParam();
  const kvtest::ChildResult child = kvtest::runInChild(
      [c] {
        kvtest::LogCapture log;
        Telling telling;
        kvtest::Gate closing;
        kvtest::Gate released;
        telling.onFirstRemoval([&] {
          closing.open();
          released.waitOpen();
        });
        kvtest::ServerAndClients net;
        KvServerBase* server = &net.server();
        server->addClientRemovedCallback(telling.removedCallback());
        if (!net.start()) return;
        std::thread destroyer([&] { net.destroyServer(); });
        const bool inItsClose = closing.waitOpen();
        std::atomic<bool> returned{false};
        std::atomic<bool> opened{false};
        std::thread caller([&] {
          opened = callOn(server, c.call, net.port() + 1);
          returned = true;
        });
        const bool atOnce =
            kvtest::waitUntil([&] { return returned.load(); }, std::chrono::milliseconds(1000));
        released.open();
        caller.join();
        destroyer.join();
        std::printf("in its close: %d, returned at once: %d, opened: %d, refused: %d\n", inItsClose,
                    atOnce, opened.load(), log.count("being destroyed"));
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("in its close: 1, returned at once: 1, opened: 0, refused: " +
                              std::to_string(c.refusals)),
            std::string::npos)
      << child.output;
}

INSTANTIATE_TEST_SUITE_P(Calls, ServerCallWhileDestroyed,
                         ::testing::Values(CallCase{"Close", Call::Close, 0},
                                           CallCase{"Open", Call::Open, 1},
                                           CallCase{"RunAsync", Call::RunAsync, 1}),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                           return info.param.name;
                         });

// A destruction that comes as soon as a run() in another thread is set
// running, before its loop's first cycle, ends that loop and waits for it:
// nothing of the server is used once it is gone (which AddressSanitizer
// would report, ending the child). Rounds, for that moment.
TEST(ServerDestruction, RightAfterARunStartsOnAnotherThreadWaitsForThatRunToEnd) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        const int rounds = 40;
        int caught = 0;
        for (int round = 0; round < rounds; ++round) {
          kvtest::ServerAndClients net(false);
          if (!net.open()) return;
          std::thread caller([&] { net.server().run(); });
          if (spinUntilRunning(net.server())) ++caught;
          net.destroyServer();
          caller.join();
        }
        std::printf("destroyed while running: %d of %d\n", caught, rounds);
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("destroyed while running: 40 of 40"), std::string::npos)
      << child.output;
}

// A call already under way on another thread when the destruction begins
// ends first, and safely: here a runAsync that waits for a close asked for
// in the slow/idle thread, which starts a server thread only after that
// close; the destruction then stops and joins it.
TEST(ServerDestruction, WaitsForARunAsyncUnderWayOnAnotherThread) {
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::Gate asked;
        kvtest::Gate released;
        KvServerBase* server = nullptr;
        kvtest::LambdaFunctor idleCloser([&] {
          server->close();
          asked.open();
          released.waitOpen();
        });
        kvtest::ServerAndClients net;
        server = &net.server();
        if (!net.start()) return;
        server->addIdleSingleShotCallback(&idleCloser);
        if (!asked.waitOpen()) return;
        std::atomic<bool> returned{false};
        std::thread caller([&] {
          server->runAsync();
          returned = true;
        });
        const bool callWaited =
            !kvtest::waitUntil([&] { return returned.load(); }, std::chrono::milliseconds(200));
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
          net.destroyServer();
          destroyed = true;
        });
        const bool destructionWaited =
            !kvtest::waitUntil([&] { return destroyed.load(); }, std::chrono::milliseconds(200));
        released.open();
        caller.join();
        destroyer.join();
        std::printf("runAsync waited: %d, destruction waited: %d, returned: %d\n", callWaited,
                    destructionWaited, returned.load());
      },
      kChildMs);
  EXPECT_FALSE(child.timedOut) << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("runAsync waited: 1, destruction waited: 1, returned: 1"),
            std::string::npos)
      << child.output;
}

// A server still open with a client when its storage ends (a static one as
// main returns, a thread's own as the thread ends), after that thread caught
// an exception, whose client-removed callback throws in the close: the line
// names the callback and the program ends cleanly, with nothing of the
// thread's or the process's storage used after its end (which a sanitizer
// would report).
TEST(ServerDestruction, AtTheEndOfItsStorageTellsACallbacksFailureByNameAndEndsCleanly) {
  for (const char* storage : {"static", "thread"}) {
    SCOPED_TRACE(storage);
    kvtest::ProgramProcess program;
    ASSERT_TRUE(program.start(SERVER_OPEN_AT_EXIT, {storage}, {}, ""));
    const kvtest::ChildResult result = program.wait(std::chrono::milliseconds(kChildMs));
    EXPECT_FALSE(result.timedOut) << result.output;
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    EXPECT_NE(result.output.find("left open with a client"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("KvServerBase::close: the client-removed callback 'atExit' "
                                 "threw: removal failed; the close completed"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
  }
}

}  // namespace
