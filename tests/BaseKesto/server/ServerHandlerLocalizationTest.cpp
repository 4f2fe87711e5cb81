#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvClientBase.h"
#include "KvServerHandlerLocalization.h"
#include "LogCapture.h"
#include "Lumo/KvArgumentBuilder.h"
#include "NetTestPeer.h"
#include "PoseChecks.h"
#include "RobotServer.h"
#include "StubLocalizationTask.h"
#include "WaitUntil.h"

namespace {

using kvtest::RobotServer;
using kvtest::StubLocalizationTask;
using kvtest::waitUntil;

// The process's robot, reporting serialNumber in its CONFIG packet, with the
// handler (simulator poses on) over a stub localization.
struct LocalizeWorld {
  RobotServer* world = nullptr;
  StubLocalizationTask task;
  KvServerHandlerLocalization* handler = nullptr;
};

LocalizeWorld* localizeWorld(const char* serialNumber) {
  static LocalizeWorld* made = nullptr;
  if (made != nullptr) return made;
  kvtest::FakeRobotConfig config;
  config.serialNumber = serialNumber;
  RobotServer* world = RobotServer::processWide(config);
  if (world == nullptr) return nullptr;
  made = new LocalizeWorld;
  made->world = world;
  made->task.setHome(KvPose(-100, 200, 45));
  made->handler =
      new KvServerHandlerLocalization(&world->server, world->robot(), &made->task, true, true);
  world->run();
  return made;
}

class ServerHandlerLocalization : public ::testing::Test {
 protected:
  void start(const char* serialNumber) {
    myLocalize = localizeWorld(serialNumber);
    ASSERT_NE(myLocalize, nullptr) << "robot and server on loopback";
    myWorld = myLocalize->world;
    const std::string serial = myWorld->connected.locked(
        [&] { return myWorld->robot()->getOrigRobotConfig()->getSerialNumber(); });
    if (serial != serialNumber) GTEST_SKIP() << "needs a process of its own (run by CTest)";
    ASSERT_TRUE(myWorld->connectClient(&myClient));
  }
  void TearDown() override { myClient.stopRunning(); }

  // Sends "localizeToPose" with the given fields and waits for the
  // relocalization count to reach expected.
  void localize(const std::vector<int32_t>& fields) {
    KvNetPacket packet;
    for (int32_t field : fields) packet.byte4ToBuf(field);
    ASSERT_TRUE(myClient.requestOnce("localizeToPose", &packet));
  }
  KvPose robotPose() {
    return myWorld->connected.locked([&] { return myWorld->robot()->getPose(); });
  }

  LocalizeWorld* myLocalize = nullptr;
  RobotServer* myWorld = nullptr;
  KvClientBase myClient;
};

TEST_F(ServerHandlerLocalization, SpreadsAreOptionalAndOnlyASimulatorIsSentAPose) {
  start("FAKE0001");
  struct Case {
    std::vector<int32_t> fields;
    double xySpread;
    double thSpread;
  };
  const std::vector<Case> cases = {
      {{1000, -2000, 90}, -1, -1},
      {{1000, -2000, 90, 300}, 300, -1},
      {{1000, -2000, 90, 300, 20}, 300, 20},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.fields.size());
    const size_t before = myLocalize->task.relocalizations().size();
    localize(entry.fields);
    ASSERT_TRUE(waitUntil([&] { return myLocalize->task.relocalizations().size() > before; }));
    const auto done = myLocalize->task.relocalizations().back();
    EXPECT_EQ(done.pose, KvPose(1000, -2000, 90));
    EXPECT_EQ(done.spread, KvPose(entry.xySpread, entry.xySpread, entry.thSpread));
    EXPECT_EQ(done.samples, -1);
    EXPECT_NEAR(robotPose().getX(), 1000, 1) << "the robot moved at once";
  }
  EXPECT_EQ(myWorld->fake()->countCommand(kvcommand::SIM_SET_POSE), 0) << "not a simulator";

  ASSERT_TRUE(myClient.requestOnce("resetToHome"));
  ASSERT_TRUE(waitUntil([&] { return myLocalize->task.relocalizations().size() == 4; }));
  EXPECT_EQ(myLocalize->task.relocalizations().back().pose, KvPose(-100, 200, 45));
}

TEST_F(ServerHandlerLocalization, ATooShortRequestIsLoggedAndMovesNothing) {
  start("FAKE0001");
  kvtest::LogCapture log(KvLog::Normal);
  const KvPose before = robotPose();
  localize({1000, -2000});
  ASSERT_TRUE(waitUntil([&] { return log.contains("too short (8 bytes), ignored"); }));
  EXPECT_TRUE(myLocalize->task.relocalizations().empty());
  EXPECT_EQ(robotPose(), before);
}

// The relocalization is asked for with the move, so the localization counts
// as relocalizing from then on, but held idle, waiting, until the simulator
// has had five cycles to follow.
TEST_F(ServerHandlerLocalization, ASimulatorGetsThePoseAndRelocalizesFiveCyclesLater) {
  start("SIM");
  unsigned int asked = 0;
  // Under the robot's lock, so no cycle ends the wait before it is read.
  myWorld->connected.locked([&] {
    myLocalize->handler->localizeToPose(KvPose(1500, 250, -30), false);
    asked = myWorld->robot()->getCounter();
    ASSERT_EQ(myLocalize->task.relocalizations().size(), 1u);
    const auto done = myLocalize->task.relocalizations().front();
    EXPECT_EQ(done.pose, KvPose(1500, 250, -30));
    EXPECT_EQ(done.spread, KvPose(0, 0, 0)) << "the simulator is where it was put";
    EXPECT_TRUE(myLocalize->task.checkLocalizationIdle()) << "held while the simulator follows";
  });
  ASSERT_TRUE(myWorld->fake()->waitForCommand(kvcommand::SIM_SET_POSE, std::chrono::seconds(2)));
  std::vector<unsigned char> payload;
  for (const kvtest::FakeRobotFrame& frame : myWorld->fake()->frames())
    if (frame.command == kvcommand::SIM_SET_POSE) payload = frame.payload;
  std::vector<unsigned char> expected{0};
  for (int32_t value : {1500, 250, -30}) kvtest::putU4(&expected, static_cast<uint32_t>(value));
  EXPECT_EQ(payload, expected);

  ASSERT_TRUE(waitUntil([&] { return !myLocalize->task.checkLocalizationIdle(); }));
  EXPECT_GE(myWorld->connected.locked([&] { return myWorld->robot()->getCounter(); }), asked + 5);
  EXPECT_EQ(myLocalize->task.relocalizations().size(), 1u);
}

// A simulator that reports seldom shows its jump to the pose after more
// than five robot cycles: the relocalization waits for it, so that the
// localization resumes where the simulator stands.
TEST_F(ServerHandlerLocalization, ASlowSimulatorIsFollowedBeforeTheLocalizationResumes) {
  start("SIM");
  kvtest::FakeRobotController* fake = myWorld->fake();
  fake->setSimulation(true);
  fake->setStatusPeriod(std::chrono::milliseconds(1500));
  // Just after a status packet, the next one 1.5 s on.
  const int sent = fake->statusPacketsSent();
  ASSERT_TRUE(waitUntil([&] { return fake->statusPacketsSent() > sent; }));
  const KvPose given(2500, -700, 120);
  myLocalize->handler->localizeToPose(given, true);
  bool followed = false;
  ASSERT_TRUE(waitUntil(
      [&] {
        return myWorld->connected.locked([&] {
          if (myLocalize->task.checkLocalizationIdle()) return false;
          followed = !myWorld->robot()->isExpectingOdometryJump() &&
                     kvtest::posesClose(myWorld->robot()->getPose(), given, 1, 0.1);
          return true;
        });
      },
      std::chrono::seconds(10)));
  EXPECT_TRUE(followed) << "resumed before the simulator's jump came";
  fake->setStatusPeriod(std::chrono::milliseconds(100));
  fake->setSimulation(false);
}

// A handler destroyed while a simulator relocalization waits leaves
// nothing behind: the robot cycle calls it no more, and the localization
// goes on, relocalizing as it was asked.
TEST_F(ServerHandlerLocalization, DestroyedWhileASimulatorWaitsLetsTheLocalizationGoOn) {
  start("SIM");
  StubLocalizationTask task;
  auto handler =
      std::make_unique<KvServerHandlerLocalization>(nullptr, myWorld->robot(), &task, false, true);
  unsigned int asked = 0;
  // Under the robot's lock, so no cycle ends the wait first.
  myWorld->connected.locked([&] {
    handler->localizeToPose(KvPose(1500, 250, -30), false);
    EXPECT_TRUE(task.checkLocalizationIdle()) << "held while the simulator follows";
    asked = myWorld->robot()->getCounter();
    handler.reset();
  });
  EXPECT_FALSE(task.checkLocalizationIdle());
  ASSERT_TRUE(waitUntil([&] {
    return myWorld->connected.locked([&] { return myWorld->robot()->getCounter(); }) > asked + 6;
  }));
  EXPECT_EQ(task.relocalizations().size(), 1u);
}

TEST_F(ServerHandlerLocalization, RelativeCommandsOffsetTheCurrentPose) {
  start("FAKE0001");
  myLocalize->handler->localizeToPose(KvPose(0, 0, 100), true);
  KvArgumentBuilder heading;
  heading.addPlain("270");
  myLocalize->handler->relativeLocalizeHeading(&heading);
  EXPECT_NEAR(myLocalize->task.relocalizations().back().pose.getTh(), 10, 1e-9);

  KvArgumentBuilder offset;
  offset.addPlain("100 -50 0");
  myLocalize->handler->relativeLocalizeToPose(&offset);
  EXPECT_EQ(myLocalize->task.relocalizations().back().pose, KvPose(100, -50, 10));

  // Words that are not finite numbers ("nan" and "inf" parse) place nothing.
  const struct {
    bool heading;
    const char* words;
  } refused[] = {{false, "10 ten"},   {false, "nan 0 0"}, {false, "0 inf 0"},
                 {false, "0 0 -INF"}, {true, "-inf"},     {true, "NAN"}};
  const size_t before = myLocalize->task.relocalizations().size();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.words);
    kvtest::LogCapture log(KvLog::Normal);
    KvArgumentBuilder bad;
    bad.addPlain(c.words);
    bad.setJoinedString(c.words);
    if (c.heading)
      myLocalize->handler->relativeLocalizeHeading(&bad);
    else
      myLocalize->handler->relativeLocalizeToPose(&bad);
    EXPECT_TRUE(log.hasLine(std::string("Bad argument to ") +
                            (c.heading ? "relativeLocalizeHeading" : "relativeLocalizeToPose") +
                            " of " + c.words));
  }
  EXPECT_EQ(myLocalize->task.relocalizations().size(), before);
}

}  // namespace
