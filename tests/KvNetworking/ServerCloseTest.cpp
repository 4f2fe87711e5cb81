#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "KvNetworking/KvServerBase.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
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

// Where the request that closes the server runs.
struct HandlerThread {
  const char* name;
  bool slowIdleThread;
};

void PrintTo(const HandlerThread& thread, std::ostream* out) {
  *out << thread.name;
}

class ServerCloseFromAHandler : public ::testing::TestWithParam<HandlerThread> {};

TEST_P(ServerCloseFromAHandler, TellsEveryClientOnceWhenTheCycleEnds) {
  const bool slowIdleThread = GetParam().slowIdleThread;
  const kvtest::ChildResult child = kvtest::runInChild(
      [slowIdleThread] {
        Telling telling;
        kvtest::ServerAndClients net(slowIdleThread);
        Handler closer([&](KvServerClient*, KvNetPacket*) { net.server().close(); });
        net.server().addClientRemovedCallback(telling.removedCallback());
        net.server().addData("closeServer", "closes the server", &closer, "none", "none", "",
                             "RETURN_NONE|SLOW_PACKET");
        if (!net.start()) return;
        kvtest::CollectingClient* other = net.addClient();
        if (other == nullptr) return;
        telling.listenTo(&net.client());
        telling.listenTo(other);
        net.client().base().requestOnce("closeServer");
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

INSTANTIATE_TEST_SUITE_P(Threads, ServerCloseFromAHandler,
                         ::testing::Values(HandlerThread{"ServerThread", false},
                                           HandlerThread{"SlowIdleThread", true}),
                         [](const ::testing::TestParamInfo<HandlerThread>& info) {
                           return info.param.name;
                         });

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

}  // namespace
