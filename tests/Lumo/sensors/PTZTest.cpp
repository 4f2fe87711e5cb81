/*
 * Tests the PTZ base class and the VC-C4 camera driver. The plain tests check which auxiliary-port
 * replies a camera accepts, how packets are finalised when there is no transport, hex encoding in
 * KvVCC4Packet, and the clamping of pan, tilt and zoom. The VCC4Test fixture plugs cameraModel in
 * as the controller's auxiliary responder and then connects. It builds and initialises the camera
 * inside setup.locked, and every later call to the camera goes through that same lock. The tests
 * then poll setup.fake.auxCommands() until the expected framed command shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeVCC4Camera.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvPTZ.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvVCC4.h"
#include "Lumo/KvVCC4Packet.h"
#include "PseudoTerminal.h"
#include "RecordingPTZ.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::FakeVCC4Camera;
using kvtest::RecordingPTZ;
using kvtest::waitUntil;

// Builds a one-byte reply packet carrying the given ID. The test below shows that a camera on port
// 1 accepts ID 0xB0 and a camera on port 2 accepts 0xB8.
KvRobotPacket auxReply(unsigned char id) {
  KvRobotPacket packet;
  packet.setID(id);
  packet.uByteToBuf(0xFE);
  packet.finalizePacket();
  return packet;
}

TEST(PTZ, TakesTheReplyPacketsOfItsAuxiliaryPortOnly) {
  kvtest::LoneRobot robot;
  RecordingPTZ camera(&robot);
  KvRobotPacket port1 = auxReply(0xB0);
  KvRobotPacket port2 = auxReply(0xB8);
  EXPECT_TRUE(camera.robotPacketHandler(&port1));
  EXPECT_FALSE(camera.robotPacketHandler(&port2));
  // Port 3 is refused and the port stays at 1. After the switch to port 2, only the other ID is
  // accepted, so handled counts exactly two packets.
  EXPECT_FALSE(camera.setAuxPort(3));
  EXPECT_EQ(camera.getAuxPort(), 1);
  EXPECT_TRUE(camera.setAuxPort(2));
  EXPECT_TRUE(camera.robotPacketHandler(&port2));
  EXPECT_FALSE(camera.robotPacketHandler(&port1));
  EXPECT_EQ(camera.handled, 2);
}

// With a null robot, sendPacket fails but still appends the terminator: the one byte 0xFF becomes
// a length-2 packet ending in 0xEF. An unopened serial connection is also refused and leaves the
// connection null.
TEST(PTZ, WithoutTransportNothingIsSentButThePacketIsFinalised) {
  RecordingPTZ camera(nullptr);
  KvVCC4Packet packet;
  packet.uByteToBuf(0xFF);
  EXPECT_FALSE(camera.sendPacket(&packet));
  ASSERT_EQ(packet.getLength(), 2);
  EXPECT_EQ(static_cast<unsigned char>(packet.getBuf()[1]), 0xEF);
  kvtest::PseudoTerminal terminal;
  KvSerialConnection serial;
  EXPECT_FALSE(camera.setDeviceConnection(&serial));
  EXPECT_EQ(camera.getDeviceConnection(), nullptr);
}

// The base reset issues a single pan-tilt to 0, 0, and zoom reports false on a camera with no
// zoom.
TEST(PTZ, BaseResetOfACameraWithoutZoomOnlyPansAndTilts) {
  RecordingPTZ camera(nullptr);
  camera.reset();
  EXPECT_EQ(camera.panTilts, (std::vector<std::pair<double, double>>{{0, 0}}));
  EXPECT_FALSE(camera.zoom(5));
}

// The digits are appended without padding: 0x8059 gives "8059" and 0x7A8 gives "7A8". That fills 7
// of the 8 bytes, and the next digit is refused with a log line while the length stays 7.
TEST(VCC4Packet, AppendsHexDigitsWithinItsBuffer) {
  KvVCC4Packet packet(8);
  packet.uByte2ToBuf(0x8059);
  packet.uByte2ToBuf(0x7A8);
  EXPECT_EQ(std::string(packet.getBuf(), packet.getLength()), "80597A8");
  kvtest::LogCapture log;
  packet.uByte2ToBuf(0x1);
  EXPECT_EQ(packet.getLength(), 7);
  EXPECT_TRUE(log.contains("KvVCC4Packet::uByte2ToBuf: Trying to add beyond length of buffer."));
}

// Pan is clamped to ±98 in both modes. Tilt runs from -30 to 88, and inversion swaps that range to
// -88 to 30, so 100 becomes 30 and -100 becomes -88.
TEST(VCC4, WishesAreClampedToTheLimits) {
  const struct {
    bool inverted;
    double pan, tilt;
    double wantPan, wantTilt;
  } cases[] = {{false, 120, 100, 98, 88},
               {true, 120, 100, 98, 30},
               {false, -120, -100, -98, -30},
               {true, -120, -100, -98, -88}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inverted);
    KvVCC4 camera(nullptr, c.inverted);
    EXPECT_TRUE(camera.panTilt(c.pan, c.tilt));
    EXPECT_EQ(camera.getPan(), c.wantPan);
    EXPECT_EQ(camera.getTilt(), c.wantTilt);
  }
  KvVCC4 camera(nullptr);
  // Zoom is clamped to the range 0..1960, and 1960 is 0x7A8.
  camera.zoom(5000);
  EXPECT_EQ(camera.getZoom(), 1960);
  camera.zoom(-5);
  EXPECT_EQ(camera.getZoom(), 0);
}

// The camera's bytes go through the robot's auxiliary port 1; the fake
// controller answers as a VC-C4 would.
class VCC4Test : public ::testing::Test {
 protected:
  // The parameter order here (inverted, commDirection, cameraType, autoUpdate) differs from the
  // constructor's, which takes autoUpdate before cameraType with a false between them. The
  // responder is set before connect, so the first auxiliary bytes already get answers.
  void start(bool inverted = false, int commDirection = 0, int cameraType = 0,
             bool autoUpdate = false) {
    setup.fake.setAuxResponder(
        [this](const std::string& bytes) { return cameraModel.answer(bytes); });
    ASSERT_TRUE(setup.connect());
    setup.locked([&] {
      camera = std::make_unique<KvVCC4>(&setup.robot, inverted, commDirection, autoUpdate, false,
                                        cameraType);
      camera->setReinitWait(50);
      camera->init();
    });
  }
  // Destroys the camera under the lock while the robot it points to still exists.
  void TearDown() override {
    setup.locked([&] { camera.reset(); });
  }

  bool ready() {
    return waitUntil([&] { return setup.locked([&] { return camera->isCameraReady(); }); });
  }
  // Whether the camera got a command with this command byte and parameters.
  bool commandSent(const std::string& command) {
    // Builds the full frame: a four-byte header, the command, then 0xEF. The explicit length 4 is
    // needed because the header holds a NUL byte, and the char-pointer constructor would stop at
    // it.
    return waitUntil([&] {
      const auto sent = setup.fake.auxCommands();
      return std::find(sent.begin(), sent.end(),
                       std::string("\xFF\x30\x30\x00", 4) + command + "\xEF") != sent.end();
    });
  }

  // cameraModel is declared before setup, so it is constructed first and destroyed last, and it
  // outlives the responder lambda that uses it through this.
  FakeVCC4Camera cameraModel;
  ConnectedRobot setup;
  std::unique_ptr<KvVCC4> camera;
};

TEST_F(VCC4Test, StartsUpInOrderAndCarriesOutWishes) {
  start();
  ASSERT_TRUE(ready());
  // Each literal is split after its hex escape because a following hex digit would otherwise be
  // absorbed into the escape; "\x50" "320" would become one escape.
  const std::vector<std::string> startUp = {
      "\xA0"
      "1",
      "\x90"
      "0",
      "\x58"
      "0",
      "\x50"
      "320",
      "\x51"
      "265",
      "\x64"
      "17EF5830E"};
  const auto sent = setup.fake.auxCommands();
  ASSERT_GE(sent.size(), startUp.size());
  for (size_t i = 0; i < startUp.size(); i++)
    EXPECT_EQ(sent[i], std::string("\xFF\x30\x30\x00", 4) + startUp[i] + "\xEF") << i;
  // The direction is 1 here because the camera answered during startup; the silent test below ends
  // with 2.
  EXPECT_EQ(setup.locked([&] { return camera->getCommDirection(); }), 1);
  // Once ready, the first idle pass initialises the camera a second time,
  // then the next moves to 0, 0.
  ASSERT_TRUE(waitUntil([&] { return setup.fake.auxCommands().size() > startUp.size(); }));
  // The explicit length 7 keeps the NUL inside the header.
  EXPECT_EQ(setup.fake.auxCommands()[startUp.size()], std::string("\xFF\x30\x30\x00\x58"
                                                                  "0\xEF",
                                                                  7));
  EXPECT_TRUE(
      commandSent("\x62"
                  "80008000"));
  setup.locked([&] { camera->panTilt(10, 0); });
  // Ten degrees gives 0x8059, that is 0x8000 plus 89 steps, matching the reply test, which reads
  // 0x8059 back as 89 * 0.1125 degrees.
  EXPECT_TRUE(
      commandSent("\x62"
                  "80598000"));
  setup.locked([&] { camera->zoom(5000); });
  // 5000 is clamped to 1960 and sent as the four digits 07A8.
  EXPECT_TRUE(
      commandSent("\xB3"
                  "07A8"));
  setup.locked([&] { camera->selectFocusMode2(); });
  EXPECT_TRUE(
      commandSent("\xA1"
                  "2"));
}

TEST_F(VCC4Test, InvertedCameraSendsNegatedAngles) {
  // When inverted, the 89 steps are subtracted from 0x8000 instead of added, which gives 0x7FA7.
  start(true);
  ASSERT_TRUE(ready());
  setup.locked([&] { camera->panTilt(10, 0); });
  EXPECT_TRUE(
      commandSent("\x62"
                  "7FA78000"));
}

TEST_F(VCC4Test, DigitalZoomOfTheCameraThatHasIt) {
  // The third argument is cameraType, which is 1 for this camera.
  start(false, 0, 1);
  ASSERT_TRUE(ready());
  setup.locked([&] { camera->digitalZoom(7); });
  EXPECT_TRUE(
      commandSent("\xB7"
                  "08"));
}

TEST_F(VCC4Test, ErrorCallbacksRunOncePerEpisode) {
  std::atomic<int> errors{0};
  kvtest::LambdaFunctor onError([&] { ++errors; });
  start();
  ASSERT_TRUE(ready());
  // The callback is registered only after ready, and the test waits for the focus command so the
  // startup wishes are already done before errors begin.
  setup.locked([&] { camera->addErrorCB(&onError, KvListPos::LAST); });
  // The first wishes (position, zoom, focus) are carried out before the errors.
  ASSERT_TRUE(
      commandSent("\xA1"
                  "0"));
  const size_t before = setup.fake.auxCommands().size();
  // From here on the model answers with error code '5'. Each pan wish is dropped, so getPan
  // returning to 0 marks each failed round.
  cameraModel.setCode('5');
  // Each error drops the wish, so three wishes give three error replies.
  for (int pan : {10, 20, 30}) {
    setup.locked([&] { camera->panTilt(pan, 0); });
    ASSERT_TRUE(waitUntil([&] { return setup.locked([&] { return camera->getPan() == 0; }); }));
  }
  EXPECT_GE(setup.fake.auxCommands().size(), before + 3);
  // Three errors in a row count as one episode, so the callback runs once.
  EXPECT_EQ(errors, 1);
  cameraModel.setCode('0');
  setup.locked([&] { camera->panTilt(40, 0); });
  // After a success, 40 degrees gives 355.6, rounded to 356 = 0x164, so the frame carries 0x8164.
  ASSERT_TRUE(
      commandSent("\x62"
                  "81648000"));
  // A new error after that success opens a second episode.
  cameraModel.setCode('9');
  setup.locked([&] { camera->panTilt(50, 0); });
  EXPECT_TRUE(waitUntil([&] { return errors == 2; }));
}

// Auto-update asks for the real position 2 s after the last command; the
// long reply comes in two parts through the auxiliary port.
TEST_F(VCC4Test, ReadsTheRealPositionAsALongReply) {
  // The model reports pan 0x8059 (89 steps) and tilt 0x7EF5, which is 267 steps below 0x8000. The
  // fourth start argument turns on auto-update.
  cameraModel.setPosition("80597EF5", "07A8");
  start(false, 1, 0, true);
  ASSERT_TRUE(ready());
  EXPECT_TRUE(
      waitUntil([&] { return setup.locked([&] { return camera->getPanResponse(); }) != 0; }));
  EXPECT_NEAR(setup.locked([&] { return camera->getPanResponse(); }), 89 * 0.1125, 1e-9);
  EXPECT_NEAR(setup.locked([&] { return camera->getTiltResponse(); }), -267 * 0.1125, 1e-9);
  // The first part's 6 bytes, then the remaining 8.
  EXPECT_GE(setup.fake.countCommand(kvcommand::GETAUX, 8), 1);
}

// No responder is set, so no command ever gets an answer, and the driver falls back to direction 2
// and logs that.
TEST(VCC4Silent, CameraThatNeverAnswersIsTakenAsUnidirectional) {
  ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  std::unique_ptr<KvVCC4> camera;
  kvtest::LogCapture log;
  setup.locked([&] {
    camera = std::make_unique<KvVCC4>(&setup.robot);
    camera->init();
  });
  EXPECT_TRUE(waitUntil([&] { return setup.locked([&] { return camera->isCameraReady(); }); }));
  EXPECT_EQ(setup.locked([&] { return camera->getCommDirection(); }), 2);
  EXPECT_TRUE(
      log.contains("No response from the camera.  Assuming unidirectional communications."));
  // Moves go out after their halt, each taken as done without a reply.
  setup.locked([&] { camera->panTilt(10, 0); });
  EXPECT_TRUE(waitUntil([&] {
    const auto sent = setup.fake.auxCommands();
    // The explicit length 14 keeps the header's NUL byte.
    return !sent.empty() && sent.back() == std::string(
                                               "\xFF\x30\x30\x00\x62"
                                               "80598000\xEF",
                                               14);
  }));
  setup.locked([&] { camera.reset(); });
}

}  // namespace
