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

TEST_F(ClientRemoved, ARemovalWaitsForAPassUnderWayAndItsFunctorIsNotCalledAfter) {
  server().addClientRemovedCallback(&myLater);
  ASSERT_NO_FATAL_FAILURE(holdAPass());
  std::thread remover = removeLater();
  EXPECT_FALSE(kvtest::waitUntil([&] { return myRemoved.load(); }, kWouldHaveReturned))
      << "returned while the server thread was running the callbacks";
  myHeld.release();
  remover.join();
  EXPECT_TRUE(myRemoved);
  EXPECT_EQ(myLateCalls, 0);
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

TEST_F(ClientRemoved, CloseWhileARemovalWaitsEndsThePassThenTellsTheOtherClients) {
  std::atomic<bool> closed{false};
  server().addClientRemovedCallback(&myLater);
  ASSERT_NO_FATAL_FAILURE(holdAPass());
  std::thread remover = removeLater();
  std::thread closer([&] {
    server().close();
    closed = true;
  });
  EXPECT_FALSE(kvtest::waitUntil([&] { return myRemoved || closed; }, kWouldHaveReturned));
  myHeld.release();
  remover.join();
  closer.join();
  EXPECT_EQ(myLateCalls, 0);
  EXPECT_EQ(myHeld.calls(), 2) << "the client still connected is removed at close";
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
  EXPECT_FALSE(kvtest::waitUntil([&] { return gone.load(); }, kWouldHaveReturned));
  myHeld.release();
  destroyer.join();
  EXPECT_TRUE(gone);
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
