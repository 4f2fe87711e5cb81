/*
 * Exercises the fake robot controller from the host side. The fixture opens a loopback TCP
 * connection to it and drives it by hand through the library's packet sender and receiver, then
 * checks both the packets that come back and the frames the fake records. Config, status and
 * simulation settings are made before the handshake. The handshake is syncs 0, 1 and 2 followed by
 * open command 1, and only that handshake starts the status stream. Standalone tests cover the
 * frame parser fed in chunks and serving over a pseudo terminal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "FakeRobotController.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeRobotController;
using std::chrono::milliseconds;

// A host driven by hand through the library's TCP connection, sender and
// receiver, talking to the fake.
class FakeRobotControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before startTcp so status runs at 20 ms from the first packet; the streaming test's 4 *
    // 20 - 5 ms bound relies on this period.
    fake.setStatusPeriod(milliseconds(20));
    // The port is only meaningful after startTcp succeeds; conn.open reports 0 on success.
    ASSERT_TRUE(fake.startTcp());
    ASSERT_GT(fake.port(), 0);
    ASSERT_EQ(0, conn.open("127.0.0.1", fake.port()));
  }

  // The next packet with this id within timeoutMs; other packets are skipped.
  KvRobotPacket* packetWithId(int id, long timeoutMs = 1000) {
    KvTime start;
    // Polls in 50 ms slices so the overall timeout is checked between receives. Packets with other
    // ids, such as the periodic status packets, are discarded. A too short timeout therefore looks
    // the same as a missing answer: nullptr.
    while (start.mSecSince() < timeoutMs) {
      KvRobotPacket* packet = receiver.receivePacket(50);
      if (packet != nullptr && packet->getID() == id) return packet;
    }
    return nullptr;
  }

  // Synchronisation 0, 1 and 2 with their echoes, then open.
  void connectAndOpen() {
    // Each sync waits for its own echo before the next one goes out.
    for (unsigned char sync = 0; sync < 3; ++sync) {
      ASSERT_TRUE(sender.com(sync));
      ASSERT_NE(packetWithId(sync), nullptr) << "no echo of " << int(sync);
    }
    ASSERT_TRUE(sender.comInt(1, 1));
    // Opening shows only on the fake's side, so the wait polls isOpen instead of expecting a reply
    // packet.
    ASSERT_TRUE(kvtest::waitUntil([&] { return fake.isOpen(); }));
  }

  // Declared first so it is destroyed last, after the host side is gone. conn must precede sender
  // and receiver because both are built from its address during member initialisation.
  FakeRobotController fake;
  KvTcpConnection conn;
  KvRobotPacketSender sender{&conn};
  KvRobotPacketReceiver receiver{&conn, false};
};

// Sends synchronisation 0 over conn with a sender and receiver of its own;
// the fake echoes it.
void expectSyncEchoed(KvDeviceConnection* conn) {
  // Its own sender and receiver let it serve connections other than the fixture's, such as a
  // second TCP connection or the pseudo terminal.
  KvRobotPacketSender sender(conn);
  KvRobotPacketReceiver receiver(conn, false);
  ASSERT_TRUE(sender.com(0));
  // No id filter: the very first packet must be the echo, so the fake must not already be
  // streaming status on this connection.
  KvRobotPacket* echo = receiver.receivePacket(1000);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->getID(), 0);
}

std::string textFrom(KvRobotPacket* packet) {
  // Each call copies the next text from the packet's read position, so successive calls walk
  // through the packet's strings in order; 256 bytes caps the copy.
  char text[256];
  packet->bufToStr(text, sizeof text);
  return text;
}

TEST_F(FakeRobotControllerTest, AnswersTheHandshakeAndTheConfigRequest) {
  kvtest::FakeRobotConfig config;
  config.name = "bot7";
  config.subType = "velk";
  config.transVelTop = 2200;
  fake.setConfig(config);

  ASSERT_TRUE(sender.com(0));
  ASSERT_NE(packetWithId(0), nullptr);
  ASSERT_TRUE(sender.com(1));
  ASSERT_NE(packetWithId(1), nullptr);
  ASSERT_TRUE(sender.com(2));
  // Sync 2's reply carries three texts, read below as name, type and subtype.
  KvRobotPacket* identity = packetWithId(2);
  ASSERT_NE(identity, nullptr);
  EXPECT_EQ(textFrom(identity), "bot7");
  EXPECT_EQ(textFrom(identity), "Tuvsa");
  EXPECT_EQ(textFrom(identity), "velk");
  // The handshake alone does not open the fake.
  EXPECT_FALSE(fake.isOpen());

  ASSERT_TRUE(sender.comInt(1, 1));
  ASSERT_TRUE(kvtest::waitUntil([&] { return fake.isOpen(); }));
  // Command 18 with argument 1 requests the config, which comes back with id 0x20.
  ASSERT_TRUE(sender.comInt(18, 1));
  KvRobotPacket* configPacket = packetWithId(0x20);
  ASSERT_NE(configPacket, nullptr);
  EXPECT_EQ(textFrom(configPacket), "Tuvsa");
  EXPECT_EQ(textFrom(configPacket), "velk");
  EXPECT_EQ(textFrom(configPacket), "FAKE0001");
  // Skips the one byte between the serial number and RotVelTop.
  configPacket->bufToUByte();
  // RotVelTop was not set above, so 300 is the fake's default; TransVelTop shows the value that
  // was set.
  EXPECT_EQ(configPacket->bufToUByte2(), 300);   // RotVelTop
  EXPECT_EQ(configPacket->bufToUByte2(), 2200);  // TransVelTop
  EXPECT_TRUE(configPacket->isValid());

  ASSERT_TRUE(sender.comInt(2, 1));
  ASSERT_TRUE(kvtest::waitUntil([&] { return !fake.isOpen(); }));
  const std::vector<kvtest::FakeRobotFrame> frames = fake.frames();
  // Syncs 0, 1 and 2, open (1), config request (18), close (2). The command code alone does not
  // tell sync 1 from the open, so frames[3] is also checked by its argument.
  ASSERT_EQ(frames.size(), 6u);
  const int commands[] = {0, 1, 2, 1, 18, 2};
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].command, commands[i]) << i;
  EXPECT_TRUE(frames[0].hasNoArgument());
  EXPECT_EQ(frames[3].intArgument(), 1);
  EXPECT_EQ(fake.badFrames(), 0);
}

TEST_F(FakeRobotControllerTest, StreamsScriptedStatusAtThePeriodOnceOpen) {
  kvtest::FakeRobotStatus status;
  status.x = 1000;
  status.y = -200;
  status.th = 90;
  status.leftVel = 100;
  status.rightVel = -120;
  status.battery = 12.3;
  status.stall = 0x0101;
  status.sonar = {{0, 500}, {3, 1200}};
  status.digIn = 0x5A;
  status.optionalGroups = 1;
  fake.setStatus(status);
  // Not yet open, so no status packet arrives even though a status is set.
  EXPECT_EQ(packetWithId(0x32, 100), nullptr);

  connectAndOpen();
  KvRobotPacket* packet = packetWithId(0x32);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->bufToUByte2(), 1000);
  // y is sent masked to 15 bits: -200 & 0x7FFF is 32768 - 200 = 32568.
  EXPECT_EQ(packet->bufToUByte2(), (-200) & 0x7FFF);  // 15-bit counter
  // 90 degrees is pi/2 radians; divided by 0.001534 that is about 1023.99, which rounds to 1024.
  EXPECT_EQ(packet->bufToByte2(), std::lround(3.14159265358979 / 2 / 0.001534));
  EXPECT_EQ(packet->bufToByte2(), 100);
  EXPECT_EQ(packet->bufToByte2(), -120);
  // Battery 12.3 goes out as one byte in tenths: 123.
  EXPECT_EQ(packet->bufToUByte(), 123);
  EXPECT_EQ(packet->bufToByte2(), 0x0101);
  EXPECT_EQ(packet->bufToByte2(), 0);   // control
  EXPECT_EQ(packet->bufToUByte2(), 0);  // flags
  EXPECT_EQ(packet->bufToUByte(), 0);   // compass
  // Sonar count 2, then each reading as its index byte and a two-byte range, in the order given in
  // status.sonar.
  EXPECT_EQ(packet->bufToByte(), 2);
  EXPECT_EQ(packet->bufToByte(), 0);
  EXPECT_EQ(packet->bufToUByte2(), 500);
  EXPECT_EQ(packet->bufToByte(), 3);
  EXPECT_EQ(packet->bufToUByte2(), 1200);
  EXPECT_EQ(packet->bufToUByte2(), 0);  // analog port
  EXPECT_EQ(packet->bufToUByte(), 0);   // analog
  EXPECT_EQ(packet->bufToUByte(), 0x5A);
  EXPECT_EQ(packet->bufToUByte(), 0);  // digital outputs
  EXPECT_TRUE(packet->isValid());
  // Reaching the data length shows that the layout read above covers the whole payload.
  EXPECT_EQ(packet->getDataReadLength(), packet->getDataLength());

  const int sentBefore = fake.statusPacketsSent();
  const KvTime start;
  // Five more packets span at least four 20 ms periods (80 ms); 5 ms of slack gives the 75 ms
  // bound.
  ASSERT_TRUE(kvtest::waitUntil([&] { return fake.statusPacketsSent() >= sentBefore + 5; }));
  EXPECT_GE(start.mSecSince(), 4 * 20 - 5);
}

TEST_F(FakeRobotControllerTest, RecordsCommandsForTestsToWaitFor) {
  connectAndOpen();
  // Drops the handshake frames so the three commands below are frames 0 to 2.
  fake.clearFrames();
  ASSERT_TRUE(sender.comInt(11, -300));
  ASSERT_TRUE(sender.com2Bytes(32, 5, -5));
  ASSERT_TRUE(sender.comStr(70, "hello"));

  EXPECT_TRUE(fake.waitForCommand(70, milliseconds(1000)));
  EXPECT_TRUE(fake.waitForCommand(11, -300, milliseconds(1000)));
  // The argument must match too, so 300 is not found; the short 30 ms timeouts keep the failing
  // cases quick.
  EXPECT_FALSE(fake.waitForCommand(11, 300, milliseconds(30)));
  EXPECT_FALSE(fake.waitForCommand(12, milliseconds(30)));
  EXPECT_EQ(fake.countCommand(11), 1);
  // com2Bytes packs two bytes into one argument: 5 << 8 is 1280, and -5 as a byte is 0xFB (251),
  // giving 1531.
  EXPECT_EQ(fake.countCommand(32, (5 << 8) | 0xFB), 1);
  const std::vector<kvtest::FakeRobotFrame> frames = fake.frames();
  ASSERT_EQ(frames.size(), 3u);
  // The string argument is recorded with its length byte 5 in front and a trailing zero byte, 7
  // bytes in all.
  EXPECT_EQ(frames[2].dataArgument(), std::string("\x05hello\0", 7));
  EXPECT_LE(frames[0].time, frames[1].time);
  EXPECT_LE(frames[1].time, frames[2].time);
}

TEST_F(FakeRobotControllerTest, SendsEncoderIOAndGyroPackets) {
  // 70000 is beyond 16 bits, so the encoder fields are seen to be four bytes wide.
  fake.setEncoders(-5, 70000);
  // Three groups. Each goes out as a count byte followed by its values, and the third group's
  // values are two bytes wide.
  fake.setIO({{0x01, 0x02}, {0x03}, {0x0FFF}});
  connectAndOpen();
  // Command 19 makes the fake send the encoder packet, read below as two four-byte values.
  ASSERT_TRUE(sender.comInt(19, 2));
  KvRobotPacket* encoder = packetWithId(0x90);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(encoder->bufToByte4(), -5);
  EXPECT_EQ(encoder->bufToByte4(), 70000);

  // IO and gyro packets are pushed by the test, not requested.
  ASSERT_TRUE(fake.sendIOPacket());
  KvRobotPacket* io = packetWithId(0xF0);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->bufToUByte(), 2);
  EXPECT_EQ(io->bufToUByte(), 0x01);
  EXPECT_EQ(io->bufToUByte(), 0x02);
  EXPECT_EQ(io->bufToUByte(), 1);
  EXPECT_EQ(io->bufToUByte(), 0x03);
  EXPECT_EQ(io->bufToUByte(), 1);
  EXPECT_EQ(io->bufToUByte2(), 0x0FFF);

  ASSERT_TRUE(fake.sendGyroPacket({{-20, 30}}));
  KvRobotPacket* gyro = packetWithId(0x98);
  ASSERT_NE(gyro, nullptr);
  // One reading: count 1, a signed two-byte value, then an unsigned byte.
  EXPECT_EQ(gyro->bufToByte(), 1);
  EXPECT_EQ(gyro->bufToByte2(), -20);
  EXPECT_EQ(gyro->bufToUByte(), 30);
}

TEST_F(FakeRobotControllerTest, ControllerLeftOpenAnswersSyncWithStatus) {
  // Open without a handshake, so the first sync is answered with a status packet instead of an
  // echo. The unfiltered receive sees that first packet.
  fake.setOpen(true);
  ASSERT_TRUE(sender.com(0));
  KvRobotPacket* packet = receiver.receivePacket(1000);
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->getID(), 0x32);
  ASSERT_TRUE(sender.comInt(2, 1));
  ASSERT_TRUE(kvtest::waitUntil([&] { return !fake.isOpen(); }));
}

TEST_F(FakeRobotControllerTest, SilentControllerRecordsButAnswersNothing) {
  fake.setSilent(true);
  ASSERT_TRUE(sender.com(0));
  // The command is recorded even though nothing is sent back.
  ASSERT_TRUE(fake.waitForCommand(0, milliseconds(1000)));
  EXPECT_EQ(receiver.receivePacket(100), nullptr);
  // Clearing silence restores echoes on the same connection.
  fake.setSilent(false);
  ASSERT_TRUE(sender.com(0));
  EXPECT_NE(packetWithId(0), nullptr);
}

TEST_F(FakeRobotControllerTest, DroppedLinkClosesTheHostsConnectionAndTheNextOneIsServed) {
  connectAndOpen();
  ASSERT_NE(packetWithId(0x32), nullptr);
  fake.dropLink();
  ASSERT_TRUE(kvtest::waitUntil([&] {
    // Each poll waits up to 10 ms; the wait ends once read reports failure, which is how the host
    // sees the dropped link.
    char byte;
    return conn.read(&byte, 1, 10) < 0;
  }));
  // Dropping the link also closes the fake.
  EXPECT_FALSE(fake.isOpen());

  KvTcpConnection again;
  // The listener still accepts a new connection and serves it normally.
  ASSERT_EQ(0, again.open("127.0.0.1", fake.port()));
  expectSyncEchoed(&again);
}

// The seconds from sending command with argument until reached holds.
double secondsUntil(KvRobotPacketSender* sender, int command, int argument,
                    const std::function<bool()>& reached) {
  // Timing starts before the command is sent. If reached never holds, the wait's EXPECT fails and
  // the returned time is about the 5 s limit.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(sender->comInt(command, argument));
  EXPECT_TRUE(kvtest::waitUntil(reached, std::chrono::seconds(5)));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The simulated robot drives and turns no faster, and speeds up and slows
// down no faster, than its CONFIG packet declares.
TEST_F(FakeRobotControllerTest, SimulationHonoursTheDeclaredTurnRateAndAccelerations) {
  // The bounds come from the fake's own config, so they follow whatever defaults it has.
  const kvtest::FakeRobotConfig config = fake.getConfig();
  fake.setSimulation(true);
  connectAndOpen();
  const auto vel = [&] { return fake.getStatus().leftVel; };
  // Asking for twice the maximum checks that speed is capped at transVelMax. From rest, v at
  // acceleration a takes v / a seconds, so for example 1000 at 500 takes at least 2 s; 0.9 leaves
  // slack for timing.
  const double speedingUp = secondsUntil(&sender, 11, 2 * config.transVelMax,
                                         [&] { return vel() >= config.transVelMax; });
  EXPECT_GE(speedingUp, 0.9 * config.transVelMax / config.transAccel);
  EXPECT_DOUBLE_EQ(vel(), config.transVelMax);
  EXPECT_NEAR(fake.getStatus().y, 0, 1e-9);
  const double x = fake.getStatus().x;
  // x is taken before braking so the distance covered while stopping can be measured.
  const double slowingDown = secondsUntil(&sender, 11, 0, [&] { return vel() == 0; });
  EXPECT_GE(slowingDown, 0.9 * config.transVelMax / config.transDecel);
  // Braking at the declared rate covers v^2 / 2a.
  EXPECT_GE(fake.getStatus().x - x,
            0.8 * config.transVelMax * config.transVelMax / 2 / config.transDecel);

  // Command 21 sets the turn rate, likewise asked for at twice its maximum.
  const double turningUp = secondsUntil(&sender, 21, 2 * config.rotVelMax, [&] {
    return fake.getStatus().rotVel >= config.rotVelMax;
  });
  EXPECT_GE(turningUp, 0.9 * config.rotVelMax / config.rotAccel);
  EXPECT_DOUBLE_EQ(fake.getStatus().rotVel, config.rotVelMax);
  // Stopping the turn first makes the heading test start from rest.
  secondsUntil(&sender, 21, 0, [&] { return fake.getStatus().rotVel == 0; });
  // A heading 90 degrees away: the turn keeps under the top rate and ends
  // on the heading.
  double fastest = 0;
  // fixAngle keeps the target in the library's angle range; it is rounded because comInt sends an
  // integer.
  const int heading = static_cast<int>(std::lround(KvMath::fixAngle(fake.getStatus().th + 90)));
  ASSERT_TRUE(sender.comInt(12, heading));
  EXPECT_TRUE(kvtest::waitUntil(
      [&] {
        // Only status snapshots are visible, so fastest keeps the highest turn rate seen while
        // polling.
        const kvtest::FakeRobotStatus status = fake.getStatus();
        fastest = std::max(fastest, status.rotVel);
        // Done within half a degree of the target and at a turn rate below 1; subAngle handles the
        // wrap-around.
        return std::fabs(KvMath::subAngle(status.th, heading)) < 0.5 &&
               std::fabs(status.rotVel) < 1;
      },
      std::chrono::seconds(10)));
  EXPECT_LE(fastest, config.rotVelMax);
  EXPECT_GT(fastest, 0.5 * config.rotVelMax);
}

// As a simulator does, the simulator pose puts the robot there and its
// odometry reports that pose from then on.
TEST_F(FakeRobotControllerTest, SimulatorPosePutsTheRobotAndItsOdometryThere) {
  fake.setSimulation(true);
  // Sets the true pose before connecting; the pose command below must move both the true pose and
  // odometry.
  fake.placeRobot(KvPose(1500, 3000, 0));
  connectAndOpen();
  KvRobotPacket packet;
  // Built by hand in this layout: a zero byte, then x, y and th as four-byte values, written raw
  // to conn.
  packet.setID(kvcommand::SIM_SET_POSE);
  packet.uByteToBuf(0);
  for (int value : {8000, -1000, 180}) packet.byte4ToBuf(value);
  // Finalised only after all the data is in, so the buffer is complete when it is written.
  packet.finalizePacket();
  ASSERT_GE(conn.write(packet.getBuf(), packet.getLength()), 0);
  // x changes from 1500 to 8000 only when the pose command is applied.
  ASSERT_TRUE(kvtest::waitUntil([&] { return fake.getStatus().x == 8000; }));
  const kvtest::FakeRobotStatus status = fake.getStatus();
  EXPECT_EQ(KvPose(status.x, status.y, status.th), KvPose(8000, -1000, 180));
  EXPECT_EQ(fake.truePose(), KvPose(8000, -1000, 180));
}

TEST(FakeRobotFrameParser, CutsFramesFromAStreamInAnyChunksAndCountsBadOnes) {
  // Noise before the first header must be skipped. The frame with the wrong checksum must be
  // counted but not returned.
  const std::vector<unsigned char> stream = {
      'W',  'M',  'S',  '2',  '\r',                          // noise
      0xFA, 0xFB, 0x06, 0x0B, 0x1B, 0x2C, 0x01, 0x37, 0x1C,  // comInt(11, -300)
      0xFA, 0xFB, 0x03, 0x01, 0x00, 0x02,                    // bad checksum
      0xFA, 0xFB, 0x03, 0x01, 0x00, 0x01,                    // com(1)
  };
  // Chunks of 1, 4 and the whole stream check that frames split across add calls are joined.
  for (size_t chunk : {size_t(1), size_t(4), stream.size()}) {
    SCOPED_TRACE(chunk);
    // A fresh parser for each chunk size, so badFrames counts only that pass.
    kvtest::FakeRobotFrameParser parser;
    std::vector<kvtest::FakeRobotFrame> frames;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      const size_t n = std::min(chunk, stream.size() - i);
      for (const kvtest::FakeRobotFrame& frame : parser.add(stream.data() + i, n))
        frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, 11);
    EXPECT_TRUE(frames[0].hasIntArgument());
    EXPECT_EQ(frames[0].intArgument(), -300);
    EXPECT_EQ(frames[1].command, 1);
    EXPECT_TRUE(frames[1].hasNoArgument());
    EXPECT_EQ(parser.badFrames(), 1);
  }
}

TEST(FakeRobotControllerSerial, ServesAPseudoTerminalAndSkipsTheWakeUpBytes) {
  FakeRobotController fake;
  ASSERT_TRUE(fake.startPseudoTerminal());
  KvSerialConnection port;
  ASSERT_EQ(0, port.open(fake.terminalPath().c_str()));
  // Wake-up bytes go ahead of the first sync. The fake keeps them in receivedBytes, and they must
  // not count as bad frames.
  ASSERT_EQ(5, port.write("WMS2\r", 5));
  // The helper's assertions only return from the helper; this macro stops the test when they fail.
  ASSERT_NO_FATAL_FAILURE(expectSyncEchoed(&port));
  EXPECT_EQ(fake.receivedBytes().compare(0, 5, "WMS2\r"), 0);
  KvRobotPacketSender sender(&port);
  // Command 50 with 3 sets the fake's baud index to 3.
  ASSERT_TRUE(sender.comInt(50, 3));
  ASSERT_TRUE(kvtest::waitUntil([&] { return fake.baudIndex() == 3; }));
  EXPECT_EQ(fake.badFrames(), 0);
}

}  // namespace
