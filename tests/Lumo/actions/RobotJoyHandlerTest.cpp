/*
 * Tests the joystick handler against a fake controller reached through kvtest::ConnectedRobot. The
 * fixture connects, builds a handler while holding the robot's lock, and later destroys it the
 * same way. Tests push joystick frames through the fake with send(), then read the buttons and
 * scaled axes back under that lock. Frames are handled after send() returns, so tests poll with
 * waitUntil before checking. The last test builds and drops handlers while the robot's cycle runs
 * fast, and checks that every request frame reaches the fake intact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotJoyHandler.h"
#include "Lumo/KvRobotPacket.h"
#include "WaitUntil.h"

namespace {

using kvtest::waitUntil;

// The payload of a joystick packet: buttons, then x, y and throttle,
// little-endian.
std::vector<unsigned char> joystickPayload(bool button1, bool button2, int x, int y, int throttle) {
  // Two button bytes, then a low and high byte for each of x, y and throttle: 8 bytes in all.
  std::vector<unsigned char> payload = {static_cast<unsigned char>(button1),
                                        static_cast<unsigned char>(button2)};
  for (int value : {x, y, throttle}) {
    // For 1023 this pushes 0xFF and then 0x03; for 1024 it pushes 0x00 and then 0x04. Only values
    // from 0 to 65535 survive the cast unchanged.
    payload.push_back(static_cast<unsigned char>(value & 0xFF));
    payload.push_back(static_cast<unsigned char>(value >> 8));
  }
  return payload;
}

class RobotJoyHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup.connect());
    // Created inside setup.locked, like every later read of the handler, and TearDown destroys it
    // under the same lock.
    setup.locked([&] { handler = std::make_unique<KvRobotJoyHandler>(&setup.robot); });
  }
  void TearDown() override {
    setup.locked([&] { handler.reset(); });
  }

  bool send(const std::vector<unsigned char>& payload) {
    return setup.fake.sendFrame(0xF8, payload);
  }

  kvtest::ConnectedRobot setup;
  std::unique_ptr<KvRobotJoyHandler> handler;
};

TEST_F(RobotJoyHandlerTest, AsksForJoystickPacketsOnAConnectedRobot) {
  // A newly made handler sends JOYINFO with argument 2. Before any joystick data arrives, x and y
  // read 0, throttle reads 1 and button 1 is up.
  EXPECT_TRUE(setup.fake.waitForCommand(kvcommand::JOYINFO, 2, std::chrono::seconds(2)));
  double x, y, throttle;
  setup.locked([&] { handler->getValues(&x, &y, &throttle); });
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(throttle, 1);
  EXPECT_FALSE(setup.locked([&] { return handler->getButton1(); }));
}

TEST_F(RobotJoyHandlerTest, DecodesButtonsAxesAndThrottle) {
  kvtest::LogCapture log;
  // Worked numbers: a raw x of 0 reads as 1, a raw y of 1023 as 511/512, and a raw throttle of 512
  // as 0.5.
  ASSERT_TRUE(send(joystickPayload(true, false, 0, 1023, 512)));
  ASSERT_TRUE(waitUntil([&] { return setup.locked([&] { return handler->gotData(); }); }));
  setup.locked([&] {
    EXPECT_TRUE(handler->getButton1());
    EXPECT_FALSE(handler->getButton2());
    double x, y, throttle;
    handler->getValues(&x, &y, &throttle);
    EXPECT_DOUBLE_EQ(x, 1);
    EXPECT_DOUBLE_EQ(y, 511.0 / 512);
    EXPECT_DOUBLE_EQ(throttle, 0.5);
    // Null output pointers are accepted for values the caller does not want.
    handler->getValues(nullptr, nullptr, &throttle);
  });
  EXPECT_TRUE(log.contains("Received joystick information from the robot"));
}

TEST_F(RobotJoyHandlerTest, ShortPacketKeepsTheLastReading) {
  ASSERT_TRUE(send(joystickPayload(true, true, 512, 1023, 1024)));
  ASSERT_TRUE(waitUntil([&] { return setup.locked([&] { return handler->getButton1(); }); }));
  // The capture starts only after the first packet is decoded, so it holds just the short packet's
  // message.
  kvtest::LogCapture log;
  // Three bytes, well short of the 8 bytes joystickPayload builds.
  ASSERT_TRUE(send({0, 0, 0x00}));
  ASSERT_TRUE(waitUntil([&] { return log.contains("is too short; ignored"); }));
  setup.locked([&] {
    EXPECT_TRUE(handler->getButton1());
    double y;
    handler->getValues(nullptr, &y, nullptr);
    EXPECT_DOUBLE_EQ(y, 511.0 / 512);
  });
}

// Calls handleJoystickPacket directly with an ID other than the one send() frames. The handler
// reports it as not its own and still has no data.
TEST(RobotJoyHandler, LeavesOtherPacketsToOtherHandlers) {
  kvtest::LoneRobot robot;
  KvRobotJoyHandler handler(&robot);
  KvRobotPacket packet;
  packet.setID(0xF9);
  packet.finalizePacket();
  EXPECT_FALSE(handler.handleJoystickPacket(&packet));
  EXPECT_FALSE(handler.gotData());
}

// Made and destroyed by another thread while the cycle sends the robot
// commands: each handler's request for joystick packets reaches the
// controller whole, and so do the cycle's own.
TEST(RobotJoyHandler, IsMadeAndDestroyedWhileTheCycleCommandsTheRobot) {
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  // One-unit cycle and status periods keep the cycle sending commands as often as it can while
  // handlers come and go.
  setup.robot.setCycleTime(1);
  setup.fake.setStatusPeriod(std::chrono::milliseconds(1));
  setup.locked([&] {
    setup.robot.setDirectMotionPrecedenceTime(0);  // for ever
    setup.robot.setStateReflectionRefreshTime(1);
    setup.robot.setVel(0);
  });
  // Declared after setup, so it is destroyed first.
  kvtest::CycleStopper stopper(&setup.robot);
  // Baseline of requests already sent. Each round's new handler must add exactly one.
  const int asked = setup.fake.countCommand(kvcommand::JOYINFO, 2);
  for (int round = 1; round <= 30; ++round) {
    KvRobotJoyHandler handler(&setup.robot);
    // The cycle commands the robot while the handler lives.
    const int commanded = setup.fake.countCommand(kvcommand::TRANS_VEL);
    ASSERT_TRUE(waitUntil([&] {
      return setup.fake.countCommand(kvcommand::JOYINFO, 2) == asked + round &&
             setup.fake.countCommand(kvcommand::TRANS_VEL) > commanded;
    }));
  }
  // No frame the fake received was malformed, so no request interleaved with a cycle command.
  EXPECT_EQ(0, setup.fake.badFrames());
}

}  // namespace
