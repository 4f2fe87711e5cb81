/*
 * Tests the wander mode on the process-wide robot, switched to simulation and given a sonar
 * device. The stop mode is the default, and callbacks count wander's activations and
 * deactivations. wanderWorld builds this once and keeps it for the process, so tests read the
 * counters before acting and compare afterward. Requests go through driver or viewer client
 * connections, and robot state is read under the connection's lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerModeStop.h"
#include "KvNetworking/KvServerModeWander.h"
#include "LambdaFunctor.h"
#include "Lumo/KvAction.h"
#include "Lumo/KvSonarDevice.h"
#include "RobotServer.h"
#include "WaitUntil.h"

namespace {

using kvtest::RobotLock;
using kvtest::RobotServer;
using kvtest::waitUntil;

// The process's simulating robot and server with the stop mode as default
// and the wander mode, whose activations and deactivations are counted.
struct WanderWorld {
  RobotServer* world = nullptr;
  KvServerModeStop* stop = nullptr;
  KvServerModeWander* wander = nullptr;
  // Kept in the world, which is never deleted, so the sonar outlives the robot's use of it after
  // addRangeDevice.
  KvSonarDevice sonar{24, 64, "sonar"};
  std::atomic<int> activations{0};
  std::atomic<int> deactivations{0};
  kvtest::LambdaFunctor countActivation{[this] { ++activations; }};
  kvtest::LambdaFunctor countDeactivation{[this] { ++deactivations; }};
};

// Turns simulation on and adds the sonar before building the modes, and calls run last; later
// calls return the cached world.
WanderWorld* wanderWorld() {
  static WanderWorld* made = nullptr;
  if (made != nullptr) return made;
  RobotServer* world = RobotServer::processWide();
  if (world == nullptr) return nullptr;
  world->fake()->setSimulation(true);
  made = new WanderWorld;
  made->world = world;
  world->robot()->addRangeDevice(&made->sonar);
  made->stop = new KvServerModeStop(&world->server, world->robot());
  made->stop->addAsDefaultMode();
  made->wander = new KvServerModeWander(&world->server, world->robot());
  made->wander->addActivateCallback(&made->countActivation);
  made->wander->addDeactivateCallback(&made->countDeactivation);
  world->run();
  return made;
}

class ServerModeWander : public ::testing::Test {
 protected:
  void SetUp() override {
    myWander = wanderWorld();
    ASSERT_NE(myWander, nullptr) << "robot and server on loopback";
    myWorld = myWander->world;
    ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myWander->stop; }));
  }
  void TearDown() override { myClient.stopRunning(); }

  WanderWorld* myWander = nullptr;
  RobotServer* myWorld = nullptr;
  KvClientBase myClient;
};

// A driver's wander request is expected to turn on the Constant Velocity action, push speed above
// 100 and keep idle time at 0; a stop request then turns the action off.
TEST_F(ServerModeWander, WanderDrivesOnAndStaysBusyUntilStopped) {
  ASSERT_TRUE(myWorld->connectClient(&myClient, "driver"));
  ASSERT_TRUE(myClient.requestOnce("wander"));
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myWander->wander; }));
  myWorld->connected.locked([&] {
    EXPECT_STREQ(myWander->wander->getMode(), "Wander");
    EXPECT_STREQ(myWander->wander->getStatus(), "Wandering");
    EXPECT_TRUE(myWorld->robot()->findAction("Constant Velocity")->isActive());
  });
  EXPECT_TRUE(waitUntil([&] {
    return myWorld->connected.locked([&] { return myWorld->robot()->getVel(); }) > 100;
  })) << "ahead at the constant speed";
  EXPECT_EQ(KvServerMode::getActiveModeActivityTimeSecSince(), 0) << "always busy";

  ASSERT_TRUE(myClient.requestOnce("stop"));
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myWander->stop; }));
  myWorld->connected.locked(
      [&] { EXPECT_FALSE(myWorld->robot()->findAction("Constant Velocity")->isActive()); });
}

// wander is already active, and a second request is expected to deactivate and reactivate it once
// each rather than be ignored.
TEST_F(ServerModeWander, AskingAgainRestartsTheMode) {
  {
    RobotLock lock(myWorld->robot());
    myWander->wander->activate();
  }
  // Read after the direct activation, since the counters accumulate across tests.
  const int activations = myWander->activations;
  const int deactivations = myWander->deactivations;
  ASSERT_TRUE(myWorld->connectClient(&myClient, "driver"));
  ASSERT_TRUE(myClient.requestOnce("wander"));
  ASSERT_TRUE(waitUntil([&] { return myWander->activations == activations + 1; }));
  EXPECT_EQ(myWander->deactivations, deactivations + 1);
  EXPECT_EQ(KvServerMode::getActiveMode(), myWander->wander);
}

// The viewer's groups lack wander, but the request is sent anyway; wander must not become active
// within 300 ms.
TEST_F(ServerModeWander, AViewerCannotMakeTheRobotWander) {
  ASSERT_TRUE(myWorld->connectClient(&myClient, "viewer"));
  EXPECT_FALSE(myClient.dataExists("wander")) << "the viewer lacks Movement";
  myClient.requestOnce("wander", nullptr, true);
  EXPECT_FALSE(waitUntil([&] { return KvServerMode::getActiveMode() == myWander->wander; },
                         std::chrono::milliseconds(300)));
}

}  // namespace
