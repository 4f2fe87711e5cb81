/*
 * Tests the robot information service against the process-wide fake robot and server. infoWorld
 * builds, once per process, a stop mode as the default and the information service, then starts
 * the server. Each test connects its own client and fetches the first reply to a request name
 * through ask. The tests check that the status and mode strings are broadcast only when they
 * change, the byte layout of the numeric updates, and the battery and physical information sent
 * once. Robot values are read under the world's connected lock and compared with what the server
 * sent.
 */
#include <gtest/gtest.h>

#include <string>

#include "KvNetworking/KvClientBase.h"
#include "KvNetworking/KvServerInfoRobot.h"
#include "KvNetworking/KvServerModeStop.h"
#include "Lumo/KvMath.h"
#include "RobotServer.h"
#include "WaitUntil.h"

namespace {

using kvtest::ReplyLog;
using kvtest::RobotServer;
using kvtest::waitUntil;

// The process's robot (a CONFIG packet with no low-battery level and a
// 10.5 V shutdown) and server, with the stop mode and the information
// service; the robot cycle starts once a client listens for the strings.
struct InfoWorld {
  RobotServer* world = nullptr;
  KvServerModeStop* stop = nullptr;
  KvServerInfoRobot* info = nullptr;
};

InfoWorld* infoWorld() {
  // The world is built on the first successful call and never deleted, so every test shares it. A
  // failed call leaves it unset, and the next call tries again.
  static InfoWorld* made = nullptr;
  if (made != nullptr) return made;
  kvtest::FakeRobotConfig config;
  config.lowBattery = 0;
  // The voltage is given in tenths, and batteryInfo reports it as 10.5.
  config.shutdownVoltage = 105;
  RobotServer* world = RobotServer::processWide(config);
  if (world == nullptr) return nullptr;
  made = new InfoWorld;
  made->world = world;
  made->stop = new KvServerModeStop(&world->server, world->robot());
  made->stop->addAsDefaultMode();
  made->info = new KvServerInfoRobot(&world->server, world->robot());
  // Only the server is started here, and the robot cycle begins when a test calls run.
  world->server.runAsync();
  return made;
}

class ServerInfoRobot : public ::testing::Test {
 protected:
  void SetUp() override {
    myInfo = infoWorld();
    ASSERT_NE(myInfo, nullptr) << "robot and server on loopback";
    myWorld = myInfo->world;
    ASSERT_TRUE(myWorld->connectClient(&myClient));
  }
  void TearDown() override { myClient.stopRunning(); }

  // The first reply to name.
  KvNetPacket ask(const char* name) {
    // The listener is registered before the request so that the reply cannot be missed. Without a
    // reply, ask returns an empty packet.
    ReplyLog replies;
    EXPECT_TRUE(replies.listenTo(&myClient, name));
    EXPECT_TRUE(myClient.requestOnce(name));
    EXPECT_TRUE(replies.waitForCount(1)) << name;
    return replies.count() > 0 ? replies.packets()[0] : KvNetPacket();
  }

  InfoWorld* myInfo = nullptr;
  RobotServer* myWorld = nullptr;
  KvClientBase myClient;
};

std::string readString(KvNetPacket* packet) {
  char text[256];
  // Each call advances the packet's read position, so successive calls return successive strings.
  packet->bufToStr(text, sizeof(text));
  return text;
}

TEST_F(ServerInfoRobot, StringsAreBroadcastWhenTheModeTextsChange) {
  // Another test in the process may already have started the cycle. This test needs the state from
  // before the first cycle, so it is skipped in that case.
  if (myWorld->robot()->isRunning()) GTEST_SKIP() << "needs a process of its own (run by CTest)";
  KvNetPacket before = ask("update");
  EXPECT_EQ(readString(&before), "Unknown status") << "no mode is active before the first cycle";
  EXPECT_EQ(readString(&before), "Unknown mode");
  KvNetPacket idle = ask("activityTimeInfo");
  // With no mode active yet, the activity time is -1.
  EXPECT_EQ(idle.bufToByte4(), -1);

  ReplyLog strings;
  ASSERT_TRUE(strings.listenTo(&myClient, "updateStrings"));
  ASSERT_TRUE(myClient.request("updateStrings", -1));
  // The first reply arrives before the cycle runs, and it carries the unknown texts.
  ASSERT_TRUE(strings.waitForCount(1));
  // Starting the cycle activates the default stop mode, which changes the texts to Stopped and
  // Stop and triggers a broadcast.
  myWorld->run();
  auto last = [&] {
    std::vector<KvNetPacket> packets = strings.packets();
    // The packet is copied, so reading its strings does not move the read position of the packet
    // stored in the log.
    KvNetPacket packet = packets.back();
    const std::string status = readString(&packet);
    return status + "/" + readString(&packet);
  };
  ASSERT_TRUE(waitUntil([&] { return last() == "Stopped/Stop"; }));
  const int broadcasts = strings.count();
  // More than ten cycles pass with unchanged texts, and the broadcast count must stay the same.
  ASSERT_TRUE(waitUntil([&] { return myWorld->robot()->getCounter() > 10; }));
  EXPECT_EQ(strings.count(), broadcasts) << "nothing more while the texts stay";
  KvNetPacket reply = ask("updateStrings");
  EXPECT_EQ(readString(&reply), "Stopped");
  EXPECT_EQ(readString(&reply), "Stop");
}

TEST_F(ServerInfoRobot, NumbersCarryTheRobotsOwnValuesTruncated) {
  myWorld->run();
  ASSERT_TRUE(waitUntil([&] { return KvServerMode::getActiveMode() == myInfo->stop; }));
  kvtest::FakeRobotStatus status;
  status.x = 1234;
  status.y = -567;
  status.th = -45;
  status.battery = 12.3;
  status.temperature = 31;
  myWorld->fake()->setStatus(status);
  KvRobot* robot = myWorld->robot();
  // A temperature of 31 shows the robot has taken in the new status before any numbers are
  // requested.
  ASSERT_TRUE(waitUntil(
      [&] { return myWorld->connected.locked([&] { return robot->getTemperature() == 31; }); }));

  KvNetPacket numbers = ask("updateNumbers");
  KvNetPacket update = ask("update");
  EXPECT_EQ(readString(&update), "Stopped");
  EXPECT_EQ(readString(&update), "Stop");
  myWorld->connected.locked([&] {
    // Both replies use the same numeric layout. In update it comes after the two strings read
    // above.
    for (KvNetPacket* packet : {&numbers, &update}) {
      // The battery is sent in tenths of a volt, rounded: 12.3 V gives 123.
      EXPECT_EQ(packet->bufToByte2(), KvMath::roundInt(robot->getRealBatteryVoltage() * 10));
      // X and y are four bytes each and heading is two bytes. Each is truncated to an int.
      EXPECT_EQ(packet->bufToByte4(), static_cast<int>(robot->getX()));
      EXPECT_EQ(packet->bufToByte4(), static_cast<int>(robot->getY()));
      EXPECT_EQ(packet->bufToByte2(), static_cast<int>(robot->getTh()));
      EXPECT_EQ(packet->bufToByte2(), 0);
      EXPECT_EQ(packet->bufToByte2(), 0);
      EXPECT_EQ(packet->bufToByte2(), 0);
      // Temperature is the last byte, so the numeric packet is 2+4+4+2+2+2+2+1 = 19 bytes.
      EXPECT_EQ(packet->bufToByte(), 31);
      EXPECT_TRUE(packet->isValid());
    }
  });
  EXPECT_EQ(numbers.getDataLength(), 19);
  // Once a mode is active, the activity time is no longer negative.
  EXPECT_GE(ask("activityTimeInfo").bufToByte4(), 0);
}

TEST_F(ServerInfoRobot, OnceOnlyInformationComesFromTheConfigAndParameters) {
  KvNetPacket battery = ask("batteryInfo");
  // batteryInfo holds two doubles followed by a byte. The second double is the configured 10.5 V
  // shutdown.
  EXPECT_DOUBLE_EQ(battery.bufToDouble(), 11.5) << "no low level in the CONFIG packet";
  EXPECT_DOUBLE_EQ(battery.bufToDouble(), 10.5);
  EXPECT_EQ(battery.bufToUByte(), 0) << "volts, not a state of charge";

  KvNetPacket physical = ask("physicalInfo");
  KvRobot* robot = myWorld->robot();
  myWorld->connected.locked([&] {
    // The physical info holds the type and subtype strings, then width, front length and rear
    // length as truncated two-byte ints, then a byte.
    EXPECT_EQ(readString(&physical), robot->getRobotType());
    EXPECT_EQ(readString(&physical), robot->getRobotSubType());
    EXPECT_EQ(physical.bufToByte2(), static_cast<int>(robot->getRobotWidth()));
    EXPECT_EQ(physical.bufToByte2(), static_cast<int>(robot->getRobotLengthFront()));
    EXPECT_EQ(physical.bufToByte2(), static_cast<int>(robot->getRobotLengthRear()));
    EXPECT_EQ(physical.bufToByte(), 0) << "no lateral control";
  });
}

}  // namespace
