/*
 * Tests the LMS2xx driver at three levels, starting with its choices and parameter check on a bare
 * object. Scan telegrams are also handed straight to processPacket. The full connect, scan and
 * disconnect sequence runs against FakeLaser on a pseudo-terminal with short timings. A last group
 * runs the driver in simulation on a fake robot connection: configuration goes out as robot
 * commands, scan pieces come back as robot packets, and the driver joins them into scans. The
 * driver reports from its own thread, so callbacks count events in atomics that the tests poll
 * with waitUntil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "ConnectedRobot.h"
#include "FakeLaser.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeLaser;
using kvtest::waitUntil;

// No power-on or step delays, 400 ms answer waits and millisecond sleeps, so a connection sequence
// finishes quickly; a test needing a long wait changes one field of this.
KvLMS2xx::Timing fastTiming() {
  KvLMS2xx::Timing timing;
  timing.powerOnSeconds = 0;
  timing.widthDelay = 0;
  timing.stepDelay = 0;
  timing.widthAnswer = 400;
  timing.installAnswer = 400;
  timing.configAnswer = 400;
  timing.startAnswer = 400;
  timing.blockingStepSleep = 1;
  timing.stopToBaudSleep = 5;
  timing.baudSwitchSleep = 1;
  timing.afterDisconnectSleep = 1;
  return timing;
}

// Angles in list order; callers hold lockDevice where a driver thread may be writing the list.
std::vector<double> sensorAngles(const std::list<KvSensorReading*>* readings) {
  std::vector<double> angles;
  for (const KvSensorReading* reading : *readings) angles.push_back(reading->getSensorTh());
  return angles;
}

std::vector<unsigned int> ranges(const std::list<KvSensorReading*>* readings) {
  std::vector<unsigned int> result;
  for (const KvSensorReading* reading : *readings) result.push_back(reading->getRange());
  return result;
}

// The defaults of a fresh laser numbered 1, before laserCheckParams or any connection.
TEST(LMS2xx, OffersTheScannersChoicesWithTheirDefaults) {
  KvLMS2xx laser(1);
  EXPECT_STREQ(laser.getName(), "lms2xx_1");
  EXPECT_STREQ(laser.getDegreesChoice(), "180");
  EXPECT_STREQ(laser.getDegreesChoicesString(), "100|180");
  EXPECT_STREQ(laser.getIncrementChoice(), "one");
  EXPECT_STREQ(laser.getUnitsChoice(), "1mm");
  EXPECT_STREQ(laser.getReflectorBitsChoice(), "1ref");
  EXPECT_STREQ(laser.getStartingBaudChoice(), "9600");
  EXPECT_STREQ(laser.getAutoBaudChoice(), "38400");
  EXPECT_FALSE(laser.getPowerControlled());
  EXPECT_FALSE(laser.canSetDegrees());
  EXPECT_EQ(laser.getAbsoluteMaxRange(), 32000u);
}

// laserCheckParams derives the absolute maximum range from reflector bits and units: 2ref with 1cm
// gives 160000, 3ref with 10cm 150000, 1ref with 1mm 32000. The choose calls accept "1MM" and
// "HALF", but the check logs the first as an unknown unit and fails on the second.
TEST(LMS2xx, CheckParamsTurnsChoicesIntoTheMaximumRange) {
  struct Case {
    const char* bits;
    const char* units;
    const char* increment;
    bool ok;
    unsigned int absoluteMaxRange;
    const char* message;
  };
  const Case cases[] = {
      {"2ref", "1cm", "one", true, 160000, nullptr},
      {"3ref", "10cm", "half", true, 150000, nullptr},
      {"1ref", "1MM", "one", true, 32000, "lms2xx_1: Units set to unknown value"},
      {"1ref", "1mm", "HALF", false, 32000,
       "lms2xx_1: Bad increment choice HALF, choices are half|one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bits) + " " + c.units + " " + c.increment);
    KvLMS2xx laser(1);
    ASSERT_TRUE(laser.chooseReflectorBits(c.bits));
    ASSERT_TRUE(laser.chooseUnits(c.units));
    ASSERT_TRUE(laser.chooseIncrement(c.increment));
    // Captured after the choices are made, so only lines from laserCheckParams are seen.
    kvtest::LogCapture log;
    EXPECT_EQ(laser.laserCheckParams(), c.ok);
    EXPECT_EQ(laser.getAbsoluteMaxRange(), c.absoluteMaxRange);
    if (c.message != nullptr) {
      EXPECT_TRUE(log.hasLine(c.message));
    }
  }
}

// A scan telegram placed by a laser without a robot: zero poses.
class LMS2xxScan : public testing::Test {
 protected:
  // Loads the telegram as received bytes and passes it to processPacket under the device lock with
  // all poses zero.
  void process(const std::string& telegram) {
    KvLMS2xxPacket packet;
    packet.setLength(0);
    packet.dataToBuf(telegram.data(), static_cast<int>(telegram.size()));
    laser.lockDevice();
    laser.processPacket(&packet, KvPose(0, 0, 0), KvPose(0, 0, 0), 0, false, KvPose(0, 0, 0));
    laser.unlockDevice();
  }

  KvLMS2xx laser{1};
};

TEST_F(LMS2xxScan, ValuesTakeTheirUnitAndReflectance) {
  struct Case {
    int unitBits;
    uint16_t value;
    unsigned int range;
    int reflectance;
  };
  // With unit bits 1, 0x8123 gives range 291 (0x123) and reflectance 128 from the top bit. Bits 0
  // turn 100 into 1000, and bits 2 turn 7 into 700. Bits 3 are a bad configuration that gives 0
  // and a log line.
  const Case cases[] = {{1, 0x8123, 291, 128}, {0, 100, 1000, 0}, {2, 7, 700, 0}, {3, 100, 0, 0}};
  ASSERT_TRUE(laser.laserCheckParams());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unitBits);
    kvtest::LogCapture log;
    process(FakeLaser::scanTelegram({c.value, c.value}, c.unitBits));
    ASSERT_EQ(laser.getRawReadings()->size(), 2u);
    EXPECT_EQ(laser.getRawReadings()->front()->getRange(), c.range);
    EXPECT_EQ(laser.getRawReadings()->front()->getExtraInt(), c.reflectance);
    EXPECT_EQ(log.hasLine("lms2xx_1::processPacket: bad distance configuration in packet"),
              c.unitBits == 3);
  }
}

// 181 values over 180 degrees step one degree from -90 to 90; once flipped, the same scan runs
// from 90 to -90, after laserCheckParams is run again.
TEST_F(LMS2xxScan, AFullScanRunsAcrossTheWidthFlippedOrNot) {
  std::vector<uint16_t> values(181, 1000);
  ASSERT_TRUE(laser.laserCheckParams());
  process(FakeLaser::scanTelegram(values));
  std::vector<double> angles = sensorAngles(laser.getRawReadings());
  ASSERT_EQ(angles.size(), 181u);
  EXPECT_DOUBLE_EQ(angles.front(), -90);
  EXPECT_DOUBLE_EQ(angles[1], -89);
  EXPECT_DOUBLE_EQ(angles.back(), 90);
  laser.setFlipped(true);
  ASSERT_TRUE(laser.laserCheckParams());
  process(FakeLaser::scanTelegram(values));
  angles = sensorAngles(laser.getRawReadings());
  EXPECT_DOUBLE_EQ(angles.front(), 90);
  EXPECT_DOUBLE_EQ(angles.back(), -90);
}

// The first scan fills the raw readings; the dropped one must leave them exactly as they were.
TEST_F(LMS2xxScan, AScanThatDoesNotHoldItsCountIsDropped) {
  ASSERT_TRUE(laser.laserCheckParams());
  process(FakeLaser::scanTelegram({1000, 2000}));
  // The count word says 300 values; the telegram holds 2.
  const std::string lying = FakeLaser::telegram({0xB0, 0x2C, 0x41, 0xE8, 0x03, 0xE8, 0x03, 0});
  kvtest::LogCapture log;
  process(lying);
  EXPECT_TRUE(
      log.hasLine("lms2xx_1::processPacket: scan announces 300 readings but holds 2, "
                  "dropped"));
  EXPECT_EQ(ranges(laser.getRawReadings()), (std::vector<unsigned int>{1000, 2000}));
}

// The driver against a scripted scanner on a pseudo-terminal.
class LMS2xxOnLine : public testing::Test {
 protected:
  // The connection, timing and callbacks are all in place before any test starts connecting.
  void SetUp() override {
    ASSERT_TRUE(fake.isOpen());
    ASSERT_EQ(conn.open(fake.path().c_str()), 0);
    laser.setDeviceConnection(&conn);
    laser.setTiming(fastTiming());
    laser.addConnectCB(&onConnect);
    laser.addFailedConnectCB(&onFailed);
    laser.addDisconnectOnErrorCB(&onError);
    laser.addDisconnectNormallyCB(&onDisconnect);
    laser.addDataCB(&onData);
  }

  // The installation-mode request the fake expects: 0x20, 0x00 followed by the characters of this
  // text.
  std::vector<uint8_t> install() const {
    std::vector<uint8_t> bytes = {0x20, 0x00};
    for (char c : std::string("PLUM_ROX")) bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
  }

  FakeLaser fake;
  KvSerialConnection conn;
  // Atomic because the callbacks run on the laser's thread while the test reads them.
  std::atomic<int> connects{0}, failures{0}, errors{0}, disconnects{0}, scans{0};
  kvtest::LambdaFunctor onConnect{[this] { ++connects; }};
  kvtest::LambdaFunctor onFailed{[this] { ++failures; }};
  kvtest::LambdaFunctor onError{[this] { ++errors; }};
  kvtest::LambdaFunctor onDisconnect{[this] { ++disconnects; }};
  kvtest::LambdaFunctor onData{[this] { ++scans; }};
  KvLMS2xx laser{1};  // last: its thread uses the members above
};

// Connecting sizes the current buffer to 181, one per degree over 180, and leaves the line at the
// default auto-baud of 38400.
TEST_F(LMS2xxOnLine, ConnectsFilesScansAndStopsTheScanner) {
  ASSERT_TRUE(laser.asyncConnect());
  ASSERT_TRUE(fake.answerLMS2xxConnection());
  // The connected flag is set before the connect callbacks run.
  ASSERT_TRUE(waitUntil([&] { return laser.isConnected() && connects == 1; }));
  EXPECT_EQ(laser.getCurrentRangeBuffer()->getSize(), 181u);
  EXPECT_EQ(conn.getBaud(), 38400);

  std::vector<uint16_t> values;
  for (int i = 0; i < 181; ++i) values.push_back(static_cast<uint16_t>(1000 + i));
  std::string noise = FakeLaser::scanTelegram(values);
  noise[noise.size() - 1] ^= 0x11;  // a bad checksum is dropped, the next one taken
  ASSERT_TRUE(fake.send(noise + FakeLaser::scanTelegram(values)));
  // Only the good telegram counts as a scan, so exactly one data callback is expected.
  ASSERT_TRUE(waitUntil([&] { return scans == 1; }));
  // The laser's thread may be filling these lists, so they are read under the device lock.
  laser.lockDevice();
  const std::vector<unsigned int> got = ranges(laser.getRawReadings());
  const size_t current = laser.getCurrentBuffer()->size();
  laser.unlockDevice();
  ASSERT_EQ(got.size(), 181u);
  EXPECT_EQ(got.front(), 1000u);
  EXPECT_EQ(got.back(), 1180u);
  EXPECT_GT(current, 0u);

  EXPECT_TRUE(laser.disconnect());
  // Disconnect sends these two telegrams in this order, then closes the connection and empties the
  // current buffer.
  EXPECT_TRUE(fake.expectTelegram({0x20, 0x25}));
  EXPECT_TRUE(fake.expectTelegram({0x20, 0x42}));
  EXPECT_FALSE(laser.isConnected());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(conn.getStatus(), KvDeviceConnection::CLOSED);
  EXPECT_TRUE(laser.getCurrentBuffer()->empty());
}

TEST_F(LMS2xxOnLine, RepeatsAStepWhenTheScannerAsks) {
  // A scan during the width answer stops the output and sends the width
  // again; 0x92 to the configuration sends the password again.
  const std::vector<uint8_t> width = {0x3B, 180, 0, 100, 0};
  // Each expect waits for the driver's next telegram, and each send answers it, so the order of
  // these lines is the order of the exchange.
  ASSERT_TRUE(laser.asyncConnect());
  ASSERT_TRUE(fake.expectTelegram({0x20, 0x40}));
  ASSERT_TRUE(fake.expectTelegram(width));
  ASSERT_TRUE(fake.send(FakeLaser::scanTelegram({1000})));
  ASSERT_TRUE(fake.expectTelegram({0x20, 0x25}));
  ASSERT_TRUE(fake.expectTelegram(width));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0xBB, 0x01})));
  ASSERT_TRUE(fake.expectTelegram(install()));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0xA0, 0x00})));
  ASSERT_TRUE(fake.expect(std::string("\x02\x00\x21\x00\x77", 5)));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0x92})));
  ASSERT_TRUE(fake.expectTelegram(install()));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0xA0, 0x00})));
  ASSERT_TRUE(fake.expect(std::string("\x02\x00\x21\x00\x77", 5)));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0xF7})));
  ASSERT_TRUE(fake.expectTelegram({0x20, 0x24}));
  ASSERT_TRUE(fake.send(FakeLaser::telegram({0xA0, 0x00})));
  EXPECT_TRUE(waitUntil([&] { return laser.isConnected(); }));
}

// The three cases share one fixture; each counts failures relative to the count before it, and
// connects stays 0 throughout.
TEST_F(LMS2xxOnLine, RefusalsAndSilenceFailTheAttempt) {
  struct Case {
    const char* reply;  // to the installation-mode request; empty: none
    const char* message;
  };
  const Case cases[] = {
      {"\x01", "lms2xx_1: Could not start laser, incorrect password."},
      {"\x02", "lms2xx_1: Could not start laser, LMI fault."},
      {"", "lms2xx_1: Failed to connect to laser, no install mode ack received."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A failed attempt leaves the connection not open, so later cases reopen it first.
    if (conn.getStatus() != KvDeviceConnection::OPEN) {
      ASSERT_TRUE(conn.openSimple());
    }
    const int failuresBefore = failures;
    kvtest::LogCapture log(KvLog::Terse);
    ASSERT_TRUE(laser.asyncConnect());
    ASSERT_TRUE(fake.expectTelegram({0x3B, 180, 0, 100, 0}));
    ASSERT_TRUE(fake.send(FakeLaser::telegram({0xBB, 0x01})));
    ASSERT_TRUE(fake.expectTelegram(install()));
    if (c.reply[0] != '\0') {
      ASSERT_TRUE(fake.send(FakeLaser::telegram({0xA0, static_cast<uint8_t>(c.reply[0])})));
    }
    ASSERT_TRUE(waitUntil([&] { return failures == failuresBefore + 1; }));
    EXPECT_TRUE(log.hasLine(c.message));
    EXPECT_FALSE(laser.isConnected());
    EXPECT_FALSE(laser.isTryingToConnect());
    EXPECT_NE(conn.getStatus(), KvDeviceConnection::OPEN);
  }
  EXPECT_EQ(connects, 0);
}

TEST_F(LMS2xxOnLine, ASilentScannerIsDroppedAfterItsTimeout) {
  // With a 0.3 s timeout and no scans from the fake after connecting, the driver ends the
  // connection through the error callback.
  laser.setConnectionTimeoutSeconds(0.3);
  ASSERT_TRUE(laser.asyncConnect());
  ASSERT_TRUE(fake.answerLMS2xxConnection());
  ASSERT_TRUE(waitUntil([&] { return laser.isConnected(); }));
  kvtest::LogCapture log(KvLog::Terse);
  ASSERT_TRUE(waitUntil([&] { return errors == 1; }));
  EXPECT_FALSE(laser.isConnected());
  EXPECT_TRUE(log.contains("lms2xx_1:  Lost connection to the laser because of error."));
  EXPECT_NE(conn.getStatus(), KvDeviceConnection::OPEN);
}

// Disconnect takes its locks in the driver's order, so it neither waits on
// the thread's connection step nor leaves the thread stuck in the steps.
TEST_F(LMS2xxOnLine, DisconnectDuringTheStepsAbandonsTheAttempt) {
  KvLMS2xx::Timing timing = fastTiming();
  // A one-minute width answer keeps the thread waiting in that step, so the disconnect arrives in
  // the middle of the sequence.
  timing.widthAnswer = 60000;
  laser.setTiming(timing);
  ASSERT_TRUE(laser.asyncConnect());
  ASSERT_TRUE(fake.expectTelegram({0x3B, 180, 0, 100, 0}));
  kvtest::LogCapture log(KvLog::Terse);
  EXPECT_TRUE(laser.disconnect());
  EXPECT_TRUE(log.contains("Disconnecting from laser that was not fully connected"));
  EXPECT_TRUE(waitUntil([&] { return !laser.isTryingToConnect(); }));
  EXPECT_NE(conn.getStatus(), KvDeviceConnection::OPEN);
  EXPECT_TRUE(laser.disconnect());  // idle: nothing to do
}

// The simulated scanner on the robot link: commands 35 to 38 out, packets
// 0x60 and 0x61 in.
class SimulatedLMS2xx : public testing::Test {
 protected:
  // The robot is connected and the laser added to it before any test connects the laser.
  void SetUp() override {
    ASSERT_TRUE(setup.connect());
    laser.reset(new KvLMS2xx(1));
    laser->setUseSim(true);
    laser->addDataCB(&onData);
    setup.locked([&] { return setup.robot.addLaser(laser.get(), 1, true); });
  }
  // The laser is destroyed while the robot's lock is held, since the robot still has it
  // registered.
  void TearDown() override {
    kvtest::RobotLock lock(&setup.robot);
    laser.reset();
  }

  kvtest::ConnectedRobot setup;
  std::atomic<int> scans{0};
  kvtest::LambdaFunctor onData{[this] { ++scans; }};
  std::unique_ptr<KvLMS2xx> laser;
};

// The three packets hold 90, 30 and 61 readings at offsets 0, 90 and 120, 181 in all. Only the
// third completes the scan, so no data callback may come before it.
TEST_F(SimulatedLMS2xx, AssemblesScansFromRobotPackets) {
  ASSERT_TRUE(laser->blockingConnect());
  EXPECT_TRUE(laser->isConnected());
  EXPECT_TRUE(setup.fake.waitForCommand(36, -90, std::chrono::seconds(2)));
  EXPECT_TRUE(setup.fake.waitForCommand(37, 90, std::chrono::seconds(2)));
  EXPECT_TRUE(setup.fake.waitForCommand(38, 100, std::chrono::seconds(2)));
  EXPECT_TRUE(setup.fake.waitForCommand(35, 2, std::chrono::seconds(2)));

  ASSERT_TRUE(setup.fake.sendSimLaserPacket(0x60, 181, 0, std::vector<uint16_t>(90, 1500)));
  ASSERT_TRUE(setup.fake.sendSimLaserPacket(0x61, 181, 90, std::vector<uint16_t>(30, 1600), 7));
  // More than three status packets give the robot time to handle the first two packets before the
  // test checks that no scan has come.
  ASSERT_TRUE(waitUntil([&] { return setup.fake.statusPacketsSent() > 3; }));
  EXPECT_EQ(scans, 0);
  ASSERT_TRUE(setup.fake.sendSimLaserPacket(0x60, 181, 120, std::vector<uint16_t>(61, 1700)));
  ASSERT_TRUE(waitUntil([&] { return scans == 1; }));
  setup.locked([&] {
    laser->lockDevice();
    const std::vector<unsigned int> got = ranges(laser->getRawReadings());
    EXPECT_EQ(got.size(), 181u);
    EXPECT_EQ(got.front(), 1500u);
    // Index 100 falls in the second piece (90 to 119); the first reading, from the first piece,
    // has reflectance 0.
    EXPECT_EQ(got[100], 1600u);
    EXPECT_EQ(laser->getRawReadings()->front()->getExtraInt(), 0);
    EXPECT_EQ(got.back(), 1700u);
    EXPECT_DOUBLE_EQ(laser->getRawReadings()->front()->getSensorTh(), -90);
    laser->unlockDevice();
    return true;
  });
  EXPECT_TRUE(laser->disconnect());
  // Disconnecting sends command 35 with 2 a second time.
  EXPECT_TRUE(waitUntil([&] { return setup.fake.countCommand(35, 2) == 2; }));
}

// The thread's last disconnect sends its command under the robot's lock
// without holding the device, so a holder of the robot's lock that stops the
// thread can still query the device. Run in a child: a deadlock (with the
// robot cycle stalled in it) ends there, at the time limit.
TEST(SimulatedLMS2xxLocks, ThreadEndingUnderTheRobotsLockLeavesTheDeviceFree) {
  // Runs in a child process with a 10000 ms limit, so a deadlock fails only the child.
  kvtest::expectInChild(
      [] {
        kvtest::ConnectedRobot setup;
        ASSERT_TRUE(setup.connect());
        auto owned = std::make_unique<KvLMS2xx>(1);
        KvLMS2xx& laser = *owned;
        laser.setUseSim(true);
        setup.locked([&] { return setup.robot.addLaser(&laser, 1, true); });
        ASSERT_TRUE(laser.blockingConnect());
        {
          kvtest::RobotLock lock(&setup.robot);
          ASSERT_TRUE(laser.readInRobotCycle());
          ASSERT_TRUE(waitUntil([&] { return !laser.isConnected(); }));
          const bool deviceFree = waitUntil(
              [&] {
                // tryLockDevice returns 0 when it took the lock, which is released at once.
                if (laser.tryLockDevice() != 0) return false;
                laser.unlockDevice();
                return true;
              },
              std::chrono::seconds(2));
          if (!deviceFree) {
            ADD_FAILURE() << "the ending thread holds the device while it waits for the robot";
            std::fflush(nullptr);
            // _exit skips destructors, which would block on the held locks.
            _exit(1);  // the deadlock would hold every thread here
          }
          // The disconnect emptied the buffers: nothing nearer than the farthest range.
          EXPECT_EQ(setup.robot.checkRangeDevicesCurrentPolar(-90, 90, nullptr, nullptr, false),
                    laser.getMaxRange());
        }
        EXPECT_TRUE(waitUntil([&] { return setup.fake.countCommand(35, 2) == 2; }));
        kvtest::RobotLock lock(&setup.robot);
        // Destroyed while the robot's lock is held, as in the fixture's TearDown.
        owned.reset();
      },
      10000);
}

TEST_F(SimulatedLMS2xx, RefusesPacketsThatDoNotFitTheScan) {
  struct Case {
    int total;
    int first;
    int count;
  };
  // The cases are a scan of 0 readings, a total of 1024, a negative first index, and 10 readings
  // from 175 that run past 181. Each packet is refused with the same log text.
  const Case cases[] = {{0, 0, 1}, {1024, 0, 10}, {181, -1, 10}, {181, 175, 10}};
  ASSERT_TRUE(laser->blockingConnect());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " " << c.first << " " << c.count);
    kvtest::LogCapture log;
    ASSERT_TRUE(setup.fake.sendSimLaserPacket(0x60, c.total, c.first,
                                              std::vector<uint16_t>(c.count, 1000)));
    EXPECT_TRUE(waitUntil([&] { return log.contains("do not fit the scan or the packet"); }));
  }
  // A packet that claims more readings than it carries.
  std::vector<unsigned char> shortPayload =
      kvtest::simLaserPayload(0x60, 181, 0, std::vector<uint16_t>(3, 1000));
  shortPayload[10] = 50;
  kvtest::LogCapture log;
  ASSERT_TRUE(setup.fake.sendFrame(0x60, shortPayload));
  EXPECT_TRUE(waitUntil([&] { return log.contains("do not fit the scan or the packet"); }));
  EXPECT_EQ(scans, 0);
  // The driver carries on.
  ASSERT_TRUE(setup.fake.sendSimLaserPacket(0x60, 2, 0, {1000, 1100}));
  EXPECT_TRUE(waitUntil([&] { return scans == 1; }));
}

}  // namespace
