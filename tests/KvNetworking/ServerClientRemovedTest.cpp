#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerFileFromClient.h"
#include "KvNetworking/KvServerFileToClient.h"
#include "LambdaFunctor.h"
#include "ServerAndClients.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using Removed = kvtest::LambdaFunctor1<KvServerClient*>;

// Long enough for a removal that does not wait to return.
const std::chrono::milliseconds kWouldHaveReturned(200);

// A client-removed callback that holds the server's first pass of the
// callbacks until released, and counts its calls.
class HeldPass {
 public:
  HeldPass() : myCallback([this](KvServerClient*) { hold(); }) {}
  Removed* callback() { return &myCallback; }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(myMutex);
    return myChanged.wait_for(lock, std::chrono::seconds(3), [this] { return myCalls > 0; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(myMutex);
    myReleased = true;
    myChanged.notify_all();
  }
  int calls() {
    std::lock_guard<std::mutex> lock(myMutex);
    return myCalls;
  }

 private:
  void hold() {
    std::unique_lock<std::mutex> lock(myMutex);
    ++myCalls;
    myChanged.notify_all();
    myChanged.wait(lock, [this] { return myReleased; });
  }

  std::mutex myMutex;  // guards myCalls and myReleased
  std::condition_variable myChanged;
  int myCalls = 0;
  bool myReleased = false;
  Removed myCallback;
};

// A running server whose first client-removed callback holds the pass.
class ClientRemoved : public ::testing::Test {
 protected:
  void SetUp() override { server().addClientRemovedCallback(myHeld.callback()); }
  void TearDown() override { myHeld.release(); }

  KvServerBase& server() { return myServers.server(); }
  // Drops a second client, so that the server thread stays in the callbacks.
  void holdAPass() {
    ASSERT_TRUE(myServers.start());
    myServers.removeClient(myServers.addClient());
    ASSERT_TRUE(myHeld.waitEntered());
  }
  // Removes myLater on another thread, noting when the removal returned.
  std::thread removeLater() {
    return std::thread([this] {
      server().remClientRemovedCallback(&myLater);
      myRemoved = true;
    });
  }

  std::atomic<bool> myRemoved{false};
  std::atomic<int> myLateCalls{0};  // calls of myLater after its removal returned
  // These outlive the server, which calls them when it closes.
  HeldPass myHeld;
  Removed myLater{[this](KvServerClient*) { myLateCalls += myRemoved ? 1 : 0; }};
  kvtest::ServerAndClients myServers;
};

// The server thread is held inside the first callback of a pass: removing
// a later one returns at once and the pass skips it; removing the held one
// returns only once it has run.
TEST_F(ClientRemoved, ARemovalWaitsOnlyForItsFunctorUnderWayAndItIsNotCalledAfter) {
  std::atomic<int> tailCalls{0};
  Removed tail([&](KvServerClient*) { ++tailCalls; });
  server().addClientRemovedCallback(&myLater);
  server().addClientRemovedCallback(&tail);
  ASSERT_NO_FATAL_FAILURE(holdAPass());
  std::thread remover = removeLater();
  EXPECT_TRUE(kvtest::waitUntil([&] { return myRemoved.load(); }, std::chrono::seconds(2)))
      << "waited for a callback it did not remove";
  std::atomic<bool> heldRemoved{false};
  std::thread heldRemover(
      [&] { heldRemoved = server().remClientRemovedCallback(myHeld.callback()); });
  EXPECT_FALSE(kvtest::waitUntil([&] { return heldRemoved.load(); }, kWouldHaveReturned))
      << "returned while the server thread was running the callback";
  myHeld.release();
  remover.join();
  heldRemover.join();
  EXPECT_TRUE(heldRemoved);
  EXPECT_TRUE(kvtest::waitUntil([&] { return tailCalls == 1; })) << "the pass never ended";
  EXPECT_EQ(myLateCalls, 0);
  EXPECT_TRUE(server().remClientRemovedCallback(&tail));
  EXPECT_EQ(myHeld.calls(), 1);
}

TEST_F(ClientRemoved, ACallbackMayRemoveItselfAndALaterOneFromWithinThePass) {
  myHeld.release();
  std::atomic<int> selfCalls{0};
  std::atomic<int> laterCalls{0};
  Removed later([&](KvServerClient*) { ++laterCalls; });
  Removed self([&](KvServerClient*) {
    server().remClientRemovedCallback(&self);
    server().remClientRemovedCallback(&later);
    ++selfCalls;
  });
  server().addClientRemovedCallback(&self);
  server().addClientRemovedCallback(&later);
  ASSERT_NO_FATAL_FAILURE(holdAPass());
  EXPECT_TRUE(kvtest::waitUntil([&] { return selfCalls == 1; }));
  myServers.removeClient(myServers.addClient());
  EXPECT_TRUE(kvtest::waitUntil([&] { return myHeld.calls() == 2; }));
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(laterCalls, 0) << "removed by an earlier callback of the same pass";
}

// The removal waits for the held callback, the close for the server
// thread's cycle; the client still connected is then removed at close.
TEST_F(ClientRemoved, CloseWhileARemovalWaitsEndsThePassThenTellsTheOtherClients) {
  std::atomic<int> laterCalls{0};
  Removed later([&](KvServerClient*) { ++laterCalls; });
  std::atomic<bool> closed{false};
  std::atomic<bool> heldRemoved{false};
  server().addClientRemovedCallback(&later);
  ASSERT_NO_FATAL_FAILURE(holdAPass());
  std::thread remover([&] { heldRemoved = server().remClientRemovedCallback(myHeld.callback()); });
  std::thread closer([&] {
    server().close();
    closed = true;
  });
  EXPECT_FALSE(kvtest::waitUntil([&] { return heldRemoved || closed; }, kWouldHaveReturned));
  myHeld.release();
  remover.join();
  closer.join();
  EXPECT_TRUE(heldRemoved);
  EXPECT_EQ(myHeld.calls(), 1) << "called after its removal returned";
  EXPECT_EQ(laterCalls, 2) << "the client still connected is removed at close";
  EXPECT_TRUE(server().remClientRemovedCallback(&later));
}

// A service made on the server; destroyed through the pointer.
using MakeService = std::function<std::shared_ptr<void>(KvServerBase*, const std::string&)>;

class ServiceGoes : public ClientRemoved, public ::testing::WithParamInterface<MakeService> {};

TEST_P(ServiceGoes, WhileTheServerRemovesAClientAndIsNotUsedAfter) {
  kvtest::TempDir dir;
  std::shared_ptr<void> service = GetParam()(&server(), dir.path() + "/");
  ASSERT_NO_FATAL_FAILURE(holdAPass());
  std::atomic<bool> gone{false};
  std::thread destroyer([&] {
    service.reset();
    gone = true;
  });
  // Its callback is not under way, so it goes at once; the pass then skips it.
  EXPECT_TRUE(kvtest::waitUntil([&] { return gone.load(); }, std::chrono::seconds(2)))
      << "waited for a callback it did not remove";
  myHeld.release();
  destroyer.join();
  myServers.removeClient(myServers.addClient());
  EXPECT_TRUE(kvtest::waitUntil([&] { return myHeld.calls() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(
    FileServices, ServiceGoes,
    ::testing::Values(
        [](KvServerBase* server, const std::string& dir) -> std::shared_ptr<void> {
          return std::make_shared<KvServerFileToClient>(server, dir.c_str());
        },
        [](KvServerBase* server, const std::string& dir) -> std::shared_ptr<void> {
          return std::make_shared<KvServerFileFromClient>(server, dir.c_str(), dir.c_str());
        }));

}  // namespace
