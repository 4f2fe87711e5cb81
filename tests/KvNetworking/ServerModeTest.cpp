/*
 * Tests the server's mode machinery on one process-wide robot and server that every test shares.
 * modeWorld builds that world once: the stop mode as default, three RecordingMode instances and an
 * idle-only request, then it starts the world running. RecordingMode logs each call the machinery
 * makes into a mutex-guarded list, which tests compare with expected sequences, and its busy flag
 * keeps activity time current through userTask. Each ServerMode test waits for the stop mode and
 * clears the recording modes' flags and events. TearDown drops waiting requests and reactivates
 * stop under the robot lock, so state does not carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerMode.h"
#include "KvNetworking/KvServerModeIdle.h"
#include "KvNetworking/KvServerModeStop.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvConfig.h"
#include "RobotServer.h"
#include "WaitUntil.h"

namespace {

using kvtest::ReplyLog;
using kvtest::RobotLock;
using kvtest::RobotServer;
using kvtest::waitUntil;

// A mode that records what the machinery asks of it; while busy it shows
// activity every cycle.
class RecordingMode : public KvServerMode {
 public:
  // Hands the world's robot and server to the base, and stores the name in the base's mode field
  // as well.
  RecordingMode(RobotServer* world, const char* name)
      : KvServerMode(world->robot(), &world->server, name) {
    myMode = name;
  }
  // Records only when baseActivate reports success, so a request queued behind a locked mode or
  // the idle mode leaves no "activated" event.
  void activate() override {
    if (baseActivate()) record("activated");
  }
  // Records before calling baseDeactivate, then reads the active mode's idle time at once; the
  // tests expect 0 there.
  void deactivate() override {
    record("deactivate");
    baseDeactivate();
    activityWhenLeft = KvServerMode::getActiveModeActivityTimeSecSince();
  }
  // These only record, so tests can count how often a locked mode was asked to unlock and whether
  // a queued request was dropped.
  void requestUnlock() override { record("requestUnlock"); }
  void requestActivateCancelled() override { record("cancelled"); }
  // Runs each cycle while this mode is active; with busy set it keeps the activity time at now,
  // which keeps the mode busy and blocks idle work.
  void userTask() override {
    if (busy) setActivityTimeToNow();
  }
  // Returns a copy taken under the lock, since the server's thread may record while the test
  // reads.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(myEventsMutex);
    return myEvents;
  }
  void clearEvents() {
    std::lock_guard<std::mutex> lock(myEventsMutex);
    myEvents.clear();
  }
  using KvServerMode::lockMode;
  // Atomic because the test thread sets it while userTask reads it on the robot's cycle.
  std::atomic<bool> busy{false};
  // What the idle check saw just after this mode left.
  std::atomic<int> activityWhenLeft{-2};

 private:
  void record(const char* event) {
    std::lock_guard<std::mutex> lock(myEventsMutex);
    myEvents.push_back(event);
  }
  std::mutex myEventsMutex;
  std::vector<std::string> myEvents;
};

// The process's server with the stop mode as default and three recording
// modes, plus a request that runs only while the robot is idle.
struct ModeWorld {
  RobotServer* world;
  KvServerModeStop* stop;
  RecordingMode* alpha;
  RecordingMode* beta;
  RecordingMode* gamma;
  // The world lives for the whole process, so tests compare this count with a value read before
  // their request.
  std::atomic<int> idleRuns{0};
  std::chrono::steady_clock::time_point idleRunAt;  // written before idleRuns counts
  // Registered with IDLE_PACKET, so it waits for idle processing. It stamps the time before
  // counting, so a reader who sees the count rise also sees the stamp.
  kvtest::LambdaFunctor2<KvServerClient*, KvNetPacket*> idleWork{
      [this](KvServerClient*, KvNetPacket*) {
        idleRunAt = std::chrono::steady_clock::now();
        ++idleRuns;
      }};
};

// Returns the cached world after the first success. It returns null without caching if there is no
// process-wide RobotServer, so a later call tries again.
ModeWorld* modeWorld() {
  static ModeWorld* modes = nullptr;
  if (modes != nullptr) return modes;
  RobotServer* world = RobotServer::processWide();
  if (world == nullptr) return nullptr;
  modes = new ModeWorld;
  modes->world = world;
  modes->stop = new KvServerModeStop(&world->server, world->robot());
  // The stop mode becomes the default before the other modes exist; SetUp waits for it to be
  // active.
  modes->stop->addAsDefaultMode();
  modes->alpha = new RecordingMode(world, "alpha");
  modes->beta = new RecordingMode(world, "beta");
  modes->gamma = new RecordingMode(world, "gamma");
  world->server.addData("idleWork", "runs while idle", &modes->idleWork, "none", "none",
                        "RobotInfo", "IDLE_PACKET|RETURN_NONE");
  // Started only after every mode and request is in place.
  world->run();
  return modes;
}

class ServerMode : public ::testing::Test {
 protected:
  // The active mode is shared between tests, so SetUp waits until the previous TearDown's switch
  // to stop has taken effect.
  void SetUp() override {
    myModes = modeWorld();
    ASSERT_NE(myModes, nullptr) << "robot and server on loopback";
    myWorld = myModes->world;
    // Every test starts from the default mode, with nothing locked or waiting.
    ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myModes->stop; }));
    for (RecordingMode* mode : {myModes->alpha, myModes->beta, myModes->gamma}) {
      mode->busy = false;
      mode->clearEvents();
    }
  }
  // Stops the client, then under the robot lock drops any waiting requests so none of them carries
  // into the next test, and reactivates stop.
  void TearDown() override {
    myClient.stopRunning();
    RobotLock lock(myWorld->robot());
    KvServerMode::getRequestedActivateModes()->clear();
    myModes->stop->activate();
  }

  // Direct mode changes in these tests are all made while holding the robot lock.
  void activate(KvServerMode* mode) {
    RobotLock lock(myWorld->robot());
    mode->activate();
  }

  ModeWorld* myModes = nullptr;
  RobotServer* myWorld = nullptr;
  KvClientBase myClient;
};

// Each call consumes the next string in the packet, so two calls read two successive fields.
std::string readString(KvNetPacket* packet) {
  char text[256];
  packet->bufToStr(text, sizeof(text));
  return text;
}

TEST_F(ServerMode, TheStopModeTakesOverAsDefaultAndOneIdleModeExists) {
  KvServerMode* idle = KvServerMode::getIdleMode();
  ASSERT_NE(idle, nullptr);
  EXPECT_STREQ(idle->getName(), "idle");
  EXPECT_STREQ(idle->getMode(), "Idle");
  // The test expects getModeInfo and modeBusyChanged to have adjacent numbers.
  EXPECT_EQ(myWorld->server.findCommandFromName("getModeInfo") + 1,
            myWorld->server.findCommandFromName("modeBusyChanged"))
      << "the mode requests are registered once, by the first mode";
  EXPECT_STREQ(myModes->stop->getMode(), "Stop");
  EXPECT_TRUE(waitUntil([&] {
    return myWorld->connected.locked([&] { return std::string(myModes->stop->getStatus()); }) ==
           "Stopped";
  }));
}

// The first getModeInfo reply answers the subscription, and each of the two switches is expected
// to add exactly one, so three packets are awaited.
TEST_F(ServerMode, SwitchingDeactivatesTheOldModeAndBroadcastsOnce) {
  ReplyLog info;
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  ASSERT_TRUE(info.listenTo(&myClient, "getModeInfo"));
  ASSERT_TRUE(myClient.request("getModeInfo", -1));
  ASSERT_TRUE(info.waitForCount(1));
  std::atomic<int> activations{0};
  kvtest::LambdaFunctor counted([&] { ++activations; });
  // The callback lives on this stack frame, so it is removed before the test returns.
  myModes->beta->addActivateCallback(&counted);

  activate(myModes->alpha);
  activate(myModes->beta);
  EXPECT_EQ(myModes->alpha->events(), (std::vector<std::string>{"activated", "deactivate"}));
  EXPECT_EQ(KvServerMode::getActiveMode(), myModes->beta);
  EXPECT_EQ(KvServerMode::getLastActiveMode(), myModes->alpha);
  EXPECT_FALSE(myModes->alpha->isActive());
  EXPECT_EQ(activations, 1);
  myModes->beta->remActivateCallback(&counted);

  ASSERT_TRUE(info.waitForCount(3)) << "one broadcast per switch";
  std::vector<KvNetPacket> packets = info.packets();
  EXPECT_EQ(readString(&packets[1]), "alpha");
  EXPECT_EQ(readString(&packets[2]), "beta");
  // After the name comes a byte for the lock state; 0 means beta is not locked.
  EXPECT_EQ(packets[2].bufToUByte(), 0) << "not locked";
}

// While alpha is locked, beta's and gamma's activations queue newest first, and alpha is asked to
// unlock once for each: two requests. When alpha leaves, gamma at the front activates, beta is
// told its request was cancelled, and the queue ends empty.
TEST_F(ServerMode, ALockedModeMakesOthersWaitNewestFirst) {
  activate(myModes->alpha);
  {
    RobotLock lock(myWorld->robot());
    myModes->alpha->lockMode(false);
    EXPECT_FALSE(KvServerMode::mayAnotherModeActivate());
    myModes->beta->activate();
    myModes->gamma->activate();
    EXPECT_EQ(KvServerMode::getActiveMode(), myModes->alpha);
    EXPECT_EQ(*KvServerMode::getRequestedActivateModes(),
              (std::list<KvServerMode*>{myModes->gamma, myModes->beta}));
    myModes->alpha->deactivate();
  }
  EXPECT_EQ(KvServerMode::getActiveMode(), myModes->gamma) << "the newest request went first";
  EXPECT_EQ(myModes->beta->events(), (std::vector<std::string>{"cancelled"}));
  EXPECT_TRUE(KvServerMode::getRequestedActivateModes()->empty());
  const std::vector<std::string> alphaEvents = myModes->alpha->events();
  EXPECT_EQ(std::count(alphaEvents.begin(), alphaEvents.end(), "requestUnlock"), 2);
}

// With nothing queued, leaving alpha brings back the default mode, and the captured log shows the
// stop mode's default check ran.
TEST_F(ServerMode, DeactivatingWithNothingWaitingFallsBackToTheDefault) {
  kvtest::LogCapture log(KvLog::Normal);
  activate(myModes->alpha);
  {
    RobotLock lock(myWorld->robot());
    myModes->alpha->deactivate();
  }
  EXPECT_EQ(KvServerMode::getActiveMode(), myModes->stop);
  EXPECT_TRUE(log.hasLine("Checking default on stop mode"));
}

// alpha is busy before it activates, so the last modeBusyChanged byte becomes 1. Once busy is
// cleared, the flag drops only after the activity is a whole second old, hence the three-second
// wait. The test expects exactly one more broadcast. getModeDataList then lists only the stop
// mode.
TEST_F(ServerMode, BusyChangesAreBroadcastAndTheInfoRequestsAnswer) {
  ReplyLog busy;
  ReplyLog dataList;
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  ASSERT_TRUE(busy.listenTo(&myClient, "modeBusyChanged"));
  ASSERT_TRUE(dataList.listenTo(&myClient, "getModeDataList"));
  ASSERT_TRUE(myClient.request("modeBusyChanged", -1));
  ASSERT_TRUE(busy.waitForCount(1));

  myModes->alpha->busy = true;
  activate(myModes->alpha);
  // The list is non-empty here because one reply was awaited above.
  auto lastBusy = [&] {
    std::vector<KvNetPacket> packets = busy.packets();
    return packets.back().bufToByte();
  };
  ASSERT_TRUE(waitUntil([&] { return lastBusy() == 1; }));
  const int broadcasts = busy.count();
  myModes->alpha->busy = false;
  ASSERT_TRUE(waitUntil([&] { return lastBusy() == 0; }, std::chrono::seconds(3)))
      << "idle once the activity is a whole second old";
  EXPECT_EQ(busy.count(), broadcasts + 1) << "sent only when the flag changes";

  ASSERT_TRUE(myClient.requestOnce("getModeDataList"));
  ASSERT_TRUE(dataList.waitForCount(1));
  KvNetPacket list = dataList.packets()[0];
  // The entry count comes first as a 4-byte unsigned value, followed by two strings per entry.
  ASSERT_EQ(list.bufToUByte4(), 1u);
  EXPECT_EQ(readString(&list), "stop");
  EXPECT_EQ(readString(&list), "stop");
}

// alpha stays busy, so the idle request cannot run. Asking for beta while idle work is pending
// puts the idle mode in between: it remembers alpha as interrupted and queues beta, and gamma's
// later request goes in front. The work runs only after two seconds with no activity; then gamma
// activates and beta is told it was cancelled.
TEST_F(ServerMode, IdleWorkMakesAModeWaitBehindTheIdleModeForTwoWholeSeconds) {
  myModes->alpha->busy = true;
  activate(myModes->alpha);
  ASSERT_TRUE(myWorld->connectClient(&myClient));
  const int runsBefore = myModes->idleRuns;
  ASSERT_TRUE(myClient.requestOnce("idleWork"));
  ASSERT_TRUE(waitUntil([&] { return myWorld->server.idleProcessingPending(); }));

  // Taken before the switch, so the measured gap covers the whole idle delay, expected to be at
  // least 2000 ms.
  const auto askedAt = std::chrono::steady_clock::now();
  // Reset to -2 so a stale reading from an earlier switch cannot pass as 0.
  myModes->alpha->activityWhenLeft = -2;
  activate(myModes->beta);
  EXPECT_EQ(myModes->alpha->activityWhenLeft, 0) << "no idle moment on the way to the idle mode";
  KvServerMode* idle = KvServerMode::getIdleMode();
  {
    RobotLock lock(myWorld->robot());
    EXPECT_EQ(KvServerMode::getActiveMode(), idle);
    EXPECT_EQ(static_cast<KvServerModeIdle*>(idle)->getModeInterrupted(), myModes->alpha);
    EXPECT_EQ(KvServerMode::getRequestedActivateModes()->front(), myModes->beta);
    // A later request (a stop, say) waits too, in front of the earlier one.
    myModes->gamma->activate();
    EXPECT_EQ(*KvServerMode::getRequestedActivateModes(),
              (std::list<KvServerMode*>{myModes->gamma, myModes->beta}));
  }
  // Four seconds leaves room above the two-second delay.
  ASSERT_TRUE(waitUntil([&] { return myModes->idleRuns > runsBefore; }, std::chrono::seconds(4)));
  EXPECT_GE(
      std::chrono::duration_cast<std::chrono::milliseconds>(myModes->idleRunAt - askedAt).count(),
      2000)
      << "two whole seconds, not one";
  EXPECT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myModes->gamma; }))
      << "the latest waiting mode runs once nothing is pending";
  // Told in the same switch, once the latest has activated.
  EXPECT_TRUE(
      waitUntil([&] { return myModes->beta->events() == std::vector<std::string>{"cancelled"}; }));
}

// Between the mode that leaves and the one that comes no mode is active; the
// idle check sees activity there, or idle work would start mid-switch.
TEST_F(ServerMode, ASwitchBetweenTwoModesIsNoIdleMoment) {
  myModes->alpha->busy = true;
  activate(myModes->alpha);
  myModes->alpha->activityWhenLeft = -2;
  activate(myModes->beta);
  EXPECT_EQ(KvServerMode::getActiveMode(), myModes->beta);
  EXPECT_EQ(myModes->alpha->activityWhenLeft, 0);
}

// The viewer connection is expected not to see the stop request, so it is dropped unused. The
// driver's stop request must make stop active with status Stopped.
TEST_F(ServerMode, StopRequestStopsTheRobotAndARefusedClientChangesNothing) {
  activate(myModes->alpha);
  KvClientBase viewer;
  ASSERT_TRUE(myWorld->connectClient(&viewer, "viewer"));
  EXPECT_FALSE(viewer.dataExists("stop")) << "the viewer's groups do not hold Stop";
  viewer.stopRunning();

  ASSERT_TRUE(myWorld->connectClient(&myClient, "driver"));
  ASSERT_TRUE(myClient.requestOnce("stop"));
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myModes->stop; }));
  EXPECT_TRUE(waitUntil([&] {
    return myWorld->connected.locked([&] { return std::string(myModes->stop->getStatus()); }) ==
           "Stopped";
  }));
}

}  // namespace

namespace {

// Modes made without a robot have no limiters: they add no limiter
// parameters, so a later parse binds nothing.
TEST(ServerModeWithoutRobot, StopAndIdleAddNoLimiterParameters) {
  KvServerModeStop stop(nullptr, nullptr);
  KvServerMode* idle = KvServerMode::getIdleMode();
  ASSERT_NE(idle, nullptr);
  KvConfig config;
  stop.addToConfig(&config, "Stop settings");
  static_cast<KvServerModeIdle*>(idle)->addToConfig(&config, "Idle settings");
  for (const char* name : {"Stop settings", "Idle settings"}) {
    const KvConfigSection* section = config.findSection(name);
    // A section that is missing and one with no parameters both mean nothing was added.
    EXPECT_TRUE(section == nullptr || section->getParams()->empty()) << name;
  }
}

}  // namespace
