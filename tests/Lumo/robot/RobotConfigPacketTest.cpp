/*
 * Tests the CONFIG packet reader. Packets built from a fake config are handed straight to
 * packetHandler to check field decoding, short or unexpected packets, the arrival callback, and
 * the text the reader builds and logs. A handler only takes a CONFIG packet while a request is
 * outstanding, so tests request first. A second fixture connects the robot to a fake controller
 * over loopback TCP and counts the request frames that requestPacket and connected() really send,
 * including the 200 ms resend gate. A last test runs a full handshake and a running robot.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FakeRobotController.h"
#include "FakeRobotPackets.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "PseudoTerminal.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeRobotConfig;
using std::chrono::milliseconds;

// Upper bound for waits on the fake and on asynchronous arrival.
const milliseconds kWait{3000};

// Lets a test age the last request instead of sleeping through the resend
// interval.
class ProbeReader : public KvRobotConfigPacketReader {
 public:
  using KvRobotConfigPacketReader::KvRobotConfigPacketReader;
  // A negative addMSec moves the stored request time back by ms.
  void ageLastRequest(long ms) { myLastPacketRequest.addMSec(-ms); }
};

struct ArrivalCounter {
  // Bound through KvFunctorC as the reader's arrival callback, so count shows how often a decode
  // fired it.
  void arrived() { ++count; }
  int count = 0;
};

// Every field distinct, 16-bit fields above 255, so a wrong width or order
// shows up as a wrong value.
FakeRobotConfig distinctConfig() {
  // Flag-like fields use values other than 1 (hasGripper 0x0100, rearSonar 7, resetBaud 2) to show
  // how the reader reduces them. pwmMax 65535 fills all 16 bits, and highTemperatureShutdown is
  // negative to check its sign.
  FakeRobotConfig c;
  c.type = "Tuvsa";
  c.subType = "tuvsa-yn";
  c.serialNumber = "SN-4711";
  c.unused4 = 0xEE;
  c.rotVelTop = 301;
  c.transVelTop = 2202;
  c.rotAccelTop = 303;
  c.transAccelTop = 2404;
  c.pwmMax = 65535;
  c.name = "robbie";
  c.sipCycleTime = 101;
  c.hostBaud = 4;
  c.aux1Baud = 5;
  c.hasGripper = 0x0100;
  c.frontSonar = 1;
  c.rearSonar = 7;
  c.lowBattery = 1105;
  c.revCount = 16570;
  c.watchdog = 2001;
  c.normalMPacs = 1;
  c.stallVal = 1255;
  c.stallCount = 1050;
  c.joyVel = 1300;
  c.joyRotVel = 1051;
  c.rotVelMax = 1100;
  c.transVelMax = 1500;
  c.rotAccel = 1101;
  c.rotDecel = 1102;
  c.rotKP = 1040;
  c.rotKV = 1020;
  c.rotKI = 1001;
  c.transAccel = 1301;
  c.transDecel = 1302;
  c.transKP = 1041;
  c.transKV = 1021;
  c.transKI = 1002;
  c.frontBumps = 6;
  c.rearBumps = 3;
  c.hasCharger = 2;
  c.sonarCycle = 40;
  c.resetBaud = 2;
  c.gyroType = 1;
  c.driftFactor = 1234;
  c.aux2Baud = 8;
  c.aux3Baud = 9;
  c.ticksMM = 1128;
  c.shutdownVoltage = 1190;
  c.firmwareVersion = "fw-2.7";
  c.gyroCW = 1200;
  c.gyroCCW = 1201;
  c.kinematicsDelay = 33;
  c.latVelTop = 1401;
  c.latAccelTop = 1402;
  c.latVelMax = 1403;
  c.latAccel = 1404;
  c.latDecel = 1405;
  c.hevoChargeThreshold = 1406;
  c.pdbPort = 250;
  c.gyroRateLimit = 1407;
  c.hasHighTemperatureShutdown = true;
  c.highTemperatureShutdown = -20;
  c.powerBits = 0x8001;
  return c;
}

KvRobotPacket configPacket(const FakeRobotConfig& config) {
  KvRobotPacket packet;
  kvtest::buildConfigPacket(&packet, config);
  // The read position goes back to the payload start, as for a received packet.
  packet.resetRead();
  return packet;
}

// A CONFIG packet holding the first size payload bytes of the config's packet.
KvRobotPacket cutConfigPacket(const FakeRobotConfig& config, size_t size) {
  KvRobotPacket full = configPacket(config);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(full.getBuf());
  // The payload is the built frame without its first four bytes and its last two.
  std::vector<unsigned char> payload(bytes + 4, bytes + full.getLength() - 2);
  EXPECT_LE(size, payload.size());
  payload.resize(size);
  KvRobotPacket packet;
  // Rebuilt as a 0x20 packet from the shortened payload, so only the length differs from a whole
  // packet.
  kvtest::buildPacket(&packet, 0x20, payload);
  packet.resetRead();
  return packet;
}

// Requests the config and hands the reader the answer; whether it took it.
bool answerRequest(KvRobotConfigPacketReader* reader, const FakeRobotConfig& config) {
  reader->requestPacket();
  KvRobotPacket packet = configPacket(config);
  // The result says whether the handler consumed the packet.
  return reader->packetHandler(&packet);
}

size_t payloadSize(const FakeRobotConfig& config) {
  // Data length of the whole packet, the reference for the cut sizes below.
  return configPacket(config).getDataLength();
}

class RobotConfigPacketTest : public ::testing::Test {
 protected:
  // Not in the library's list and without exit callback: the test owns it.
  KvRobot myRobot{"configTest", true, false, true, false};
};

TEST_F(RobotConfigPacketTest, DecodesEveryFieldOfTheConfigPacket) {
  const FakeRobotConfig c = distinctConfig();
  KvRobotConfigPacketReader reader(&myRobot);
  ASSERT_TRUE(answerRequest(&reader, c));
  ASSERT_TRUE(reader.hasPacketArrived());

  EXPECT_STREQ(reader.getType(), "Tuvsa");
  EXPECT_STREQ(reader.getSubType(), "tuvsa-yn");
  EXPECT_STREQ(reader.getSerialNumber(), "SN-4711");
  EXPECT_STREQ(reader.getName(), "robbie");
  EXPECT_STREQ(reader.getFirmwareVersion(), "fw-2.7");
  struct Field {
    const char* name;
    long actual;
    long expected;
  };
  // Through a const reference, so every getter is checked as callable on a const reader.
  const KvRobotConfigPacketReader& r = reader;
  // Flag getters compare with 1: hasGripper 0x0100, rearSonar 7, normalMPacs 1, resetBaud 2 and
  // gyro type 1 all decode to 1.
  const Field fields[] = {
      {"RotVelTop", r.getRotVelTop(), c.rotVelTop},
      {"TransVelTop", r.getTransVelTop(), c.transVelTop},
      {"RotAccelTop", r.getRotAccelTop(), c.rotAccelTop},
      {"TransAccelTop", r.getTransAccelTop(), c.transAccelTop},
      {"PwmMax", r.getPwmMax(), c.pwmMax},
      {"SipCycleTime", r.getSipCycleTime(), c.sipCycleTime},
      {"HostBaud", r.getHostBaud(), c.hostBaud},
      {"Aux1Baud", r.getAux1Baud(), c.aux1Baud},
      {"HasGripper", r.getHasGripper(), 1},
      {"FrontSonar", r.getFrontSonar(), 1},
      {"RearSonar", r.getRearSonar(), 1},
      {"LowBattery", r.getLowBattery(), c.lowBattery},
      {"RevCount", r.getRevCount(), c.revCount},
      {"Watchdog", r.getWatchdog(), c.watchdog},
      {"NormalMPacs", r.getNormalMPacs(), 1},
      {"StallVal", r.getStallVal(), c.stallVal},
      {"StallCount", r.getStallCount(), c.stallCount},
      {"JoyVel", r.getJoyVel(), c.joyVel},
      {"JoyRotVel", r.getJoyRotVel(), c.joyRotVel},
      {"RotVelMax", r.getRotVelMax(), c.rotVelMax},
      {"TransVelMax", r.getTransVelMax(), c.transVelMax},
      {"RotAccel", r.getRotAccel(), c.rotAccel},
      {"RotDecel", r.getRotDecel(), c.rotDecel},
      {"RotKP", r.getRotKP(), c.rotKP},
      {"RotKV", r.getRotKV(), c.rotKV},
      {"RotKI", r.getRotKI(), c.rotKI},
      {"TransAccel", r.getTransAccel(), c.transAccel},
      {"TransDecel", r.getTransDecel(), c.transDecel},
      {"TransKP", r.getTransKP(), c.transKP},
      {"TransKV", r.getTransKV(), c.transKV},
      {"TransKI", r.getTransKI(), c.transKI},
      {"FrontBumps", r.getFrontBumps(), c.frontBumps},
      {"RearBumps", r.getRearBumps(), c.rearBumps},
      {"HasCharger", r.getHasCharger(), c.hasCharger},
      {"SonarCycle", r.getSonarCycle(), c.sonarCycle},
      {"ResetBaud", r.getResetBaud(), 1},
      {"HasGyro", r.getHasGyro(), 1},
      {"GyroType", r.getGyroType(), c.gyroType},
      {"DriftFactor", r.getDriftFactor(), c.driftFactor},
      {"Aux2Baud", r.getAux2Baud(), c.aux2Baud},
      {"Aux3Baud", r.getAux3Baud(), c.aux3Baud},
      {"TicksMM", r.getTicksMM(), c.ticksMM},
      {"ShutdownVoltage", r.getShutdownVoltage(), c.shutdownVoltage},
      {"GyroCW", r.getGyroCW(), c.gyroCW},
      {"GyroCCW", r.getGyroCCW(), c.gyroCCW},
      {"KinematicsDelay", r.getKinematicsDelay(), c.kinematicsDelay},
      {"LatVelTop", r.getLatVelTop(), c.latVelTop},
      {"LatAccelTop", r.getLatAccelTop(), c.latAccelTop},
      {"LatVelMax", r.getLatVelMax(), c.latVelMax},
      {"LatAccel", r.getLatAccel(), c.latAccel},
      {"LatDecel", r.getLatDecel(), c.latDecel},
      {"HevoChargeThreshold", r.getHevoChargeThreshold(), c.hevoChargeThreshold},
      {"PDBPort", r.getPDBPort(), c.pdbPort},
      {"GyroRateLimit", r.getGyroRateLimit(), c.gyroRateLimit},
      {"HighTemperatureShutdown", r.getHighTemperatureShutdown(), c.highTemperatureShutdown},
      {"PowerBits", r.getPowerBits(), c.powerBits},
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(field.actual, field.expected);
  }
}

TEST_F(RobotConfigPacketTest, FlagBytesDecideResetBaudAndGyro) {
  struct Case {
    int resetBaudByte;
    int gyroType;
    bool resetBaud;
    bool hasGyro;
  };
  // Among these cases only reset-baud byte 2 reads as true and only gyro type 1 gives a gyro; the
  // gyro type itself is kept as sent.
  const Case cases[] = {{2, 1, true, true}, {1, 2, false, false}, {0, 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "reset baud byte " << c.resetBaudByte << ", gyro type " << c.gyroType);
    FakeRobotConfig config = distinctConfig();
    config.resetBaud = c.resetBaudByte;
    config.gyroType = c.gyroType;
    KvRobotConfigPacketReader reader(&myRobot);
    ASSERT_TRUE(answerRequest(&reader, config));
    EXPECT_EQ(reader.getResetBaud(), c.resetBaud);
    EXPECT_EQ(reader.getHasGyro(), c.hasGyro);
    EXPECT_EQ(reader.getGyroType(), c.gyroType);
  }
}

TEST_F(RobotConfigPacketTest, OlderPacketsLackTemperatureLimitAndPowerBits) {
  FakeRobotConfig withoutTail = distinctConfig();
  withoutTail.hasHighTemperatureShutdown = false;
  const FakeRobotConfig full = distinctConfig();
  struct Case {
    const char* name;
    KvRobotPacket packet;
    int temperature;
    int powerBits;
  };
  // Without the temperature byte the limit reads -128 and the power bits 0. Cutting only the last
  // two bytes removes just the power bits, so they are the final two-byte field.
  const Case cases[] = {
      {"ends after the gyro rate limit", configPacket(withoutTail), -128, 0},
      {"ends after the temperature limit", cutConfigPacket(full, payloadSize(full) - 2), -20, 0},
      {"complete", configPacket(full), -20, 0x8001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvRobotConfigPacketReader reader(&myRobot);
    reader.requestPacket();
    // A copy, because the handler reads from it and the cases are const.
    KvRobotPacket packet = c.packet;
    EXPECT_TRUE(reader.packetHandler(&packet));
    EXPECT_TRUE(reader.hasPacketArrived());
    EXPECT_EQ(reader.getGyroRateLimit(), full.gyroRateLimit);
    EXPECT_EQ(reader.getHighTemperatureShutdown(), c.temperature);
    EXPECT_EQ(reader.getPowerBits(), c.powerBits);
  }
}

TEST_F(RobotConfigPacketTest, CutPacketIsDroppedAndRequestStaysOutstanding) {
  const FakeRobotConfig config = distinctConfig();
  // Dropping the two power-bit bytes and the one temperature byte leaves the shortest payload the
  // reader accepts.
  const size_t required = payloadSize(config) - 3;  // through the gyro rate limit
  struct Case {
    const char* name;
    size_t size;
  };
  // 6 + 9 + 8 = 23 bytes: Tuvsa, tuvsa-yn and SN-4711, each one byte longer than its text.
  const Case cases[] = {
      {"empty payload", 0},
      {"inside the type text", 3},
      {"after the three texts", 6 + 9 + 8},
      {"one byte short of the gyro rate limit", required - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::LogCapture log;
    ArrivalCounter counter;
    KvFunctorC<ArrivalCounter> arrivedCB(&counter, &ArrivalCounter::arrived);
    KvRobotConfigPacketReader reader(&myRobot, false, &arrivedCB);
    reader.requestPacket();
    KvRobotPacket cut = cutConfigPacket(config, c.size);
    // A short packet is still consumed, but it neither marks arrival nor fires the callback. It is
    // logged with its size.
    EXPECT_TRUE(reader.packetHandler(&cut));
    EXPECT_FALSE(reader.hasPacketArrived());
    EXPECT_TRUE(reader.hasPacketBeenRequested());
    EXPECT_EQ(counter.count, 0);
    EXPECT_TRUE(log.hasLine("KvRobotConfigPacketReader::packetHandler: CONFIG packet too short (" +
                            std::to_string(c.size) +
                            " data bytes), ignored; the request stays outstanding"));

    // A whole packet afterwards is taken, showing that the request stayed open.
    KvRobotPacket whole = configPacket(config);
    EXPECT_TRUE(reader.packetHandler(&whole));
    EXPECT_TRUE(reader.hasPacketArrived());
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(reader.getTransVelTop(), config.transVelTop);
  }
}

TEST_F(RobotConfigPacketTest, LeavesPacketsItDoesNotAwait) {
  const FakeRobotConfig first = distinctConfig();
  FakeRobotConfig second = first;
  second.transVelTop = 999;

  KvRobotConfigPacketReader reader(&myRobot);
  KvRobotPacket unasked = configPacket(first);
  // With no request outstanding, even a valid CONFIG packet is left for other handlers.
  EXPECT_FALSE(reader.packetHandler(&unasked)) << "no request outstanding";
  EXPECT_FALSE(reader.hasPacketArrived());

  reader.requestPacket();
  KvRobotPacket status;
  kvtest::buildPacket(&status, 0x32, {1, 2, 3});
  status.resetRead();
  EXPECT_FALSE(reader.packetHandler(&status)) << "not a CONFIG packet";
  EXPECT_EQ(status.getDataReadLength(), 0) << "read position left for the next handler";

  KvRobotPacket answer = configPacket(first);
  EXPECT_TRUE(reader.packetHandler(&answer));
  KvRobotPacket late = configPacket(second);
  // Decoding closes the request, so a later CONFIG packet is refused and the first values stay.
  EXPECT_FALSE(reader.packetHandler(&late)) << "already decoded";
  EXPECT_EQ(reader.getTransVelTop(), first.transVelTop);
}

TEST_F(RobotConfigPacketTest, ArrivalCallbackRunsForEachDecodedPacket) {
  ArrivalCounter counter;
  KvFunctorC<ArrivalCounter> arrivedCB(&counter, &ArrivalCounter::arrived);
  ProbeReader reader(&myRobot, false, &arrivedCB);
  for (int expected = 1; expected <= 2; ++expected) {
    // Aged past the resend interval, so each round really sends a new request.
    reader.ageLastRequest(1000);
    EXPECT_TRUE(reader.requestPacket());
    EXPECT_FALSE(reader.hasPacketArrived()) << "a new request clears the arrival";
    KvRobotPacket packet = configPacket(distinctConfig());
    EXPECT_TRUE(reader.packetHandler(&packet));
    EXPECT_EQ(counter.count, expected);
  }
}

TEST_F(RobotConfigPacketTest, RequestGoesOutAsConfigCommandWithArgumentOne) {
  kvtest::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.isOpen());
  KvSerialConnection serial;
  ASSERT_EQ(serial.open(terminal.slaveName().c_str()), 0);
  // The robot writes its requests through serial. It is detached at the end because serial is a
  // local that dies before the fixture's robot.
  myRobot.setDeviceConnection(&serial);
  KvRobotConfigPacketReader reader(&myRobot);

  EXPECT_FALSE(reader.hasPacketBeenRequested());
  EXPECT_TRUE(reader.requestPacket());
  EXPECT_TRUE(reader.hasPacketBeenRequested());
  // The request frame is compared byte for byte as read on the terminal's other side.
  EXPECT_EQ(terminal.read(9), std::string("\xFA\xFB\x06\x12\x3B\x01\x00\x13\x3B", 9));
  myRobot.setDeviceConnection(nullptr);
}

// Requests over loopback TCP to the fake controller, which stays closed and
// so answers nothing.
class RobotConfigRequestTest : public RobotConfigPacketTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(myFake.startTcp());
    ASSERT_EQ(myConnection.open("127.0.0.1", myFake.port()), 0);
    // The robot sends its requests over this connection to the fake.
    myRobot.setDeviceConnection(&myConnection);
  }
  // Detached before the members go, so the robot keeps no address of the destroyed connection.
  void TearDown() override { myRobot.setDeviceConnection(nullptr); }

  // CONFIG requests received since the last clear; the pulse sent behind
  // them proves that every earlier frame has arrived.
  int requestsReceived() {
    // TCP keeps order, so once the fake records this command 0, every request sent before it has
    // arrived too.
    EXPECT_TRUE(myRobot.com(0));
    EXPECT_TRUE(myFake.waitForCommand(0, kWait));
    EXPECT_EQ(myFake.countCommand(18), myFake.countCommand(18, 1)) << "always with argument 1";
    const int requests = myFake.countCommand(18, 1);
    // Clearing lets the next case count from zero.
    myFake.clearFrames();
    return requests;
  }

  kvtest::FakeRobotController myFake;
  KvTcpConnection myConnection;
};

TEST_F(RobotConfigRequestTest, OutstandingRequestIsResentOnlyAfter200Ms) {
  struct Case {
    long agedMs;
    int requests;
  };
  // Within the 200 ms interval a second request is not sent, although requestPacket still returns
  // true. Aged 250 ms, it goes out.
  const Case cases[] = {{0, 1}, {100, 1}, {250, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "second request " << c.agedMs << " ms later");
    ProbeReader reader(&myRobot);
    EXPECT_TRUE(reader.requestPacket());
    reader.ageLastRequest(c.agedMs);
    EXPECT_TRUE(reader.requestPacket());
    EXPECT_TRUE(reader.hasPacketBeenRequested());
    EXPECT_EQ(requestsReceived(), c.requests);
  }
}

TEST_F(RobotConfigRequestTest, RequestAfterArrivalDependsOnOnlyOneRequest) {
  for (bool onlyOne : {true, false}) {
    SCOPED_TRACE(onlyOne ? "only one request" : "repeated requests");
    KvRobotConfigPacketReader reader(&myRobot, onlyOne);
    EXPECT_TRUE(reader.requestPacket());
    KvRobotPacket packet = configPacket(distinctConfig());
    ASSERT_TRUE(reader.packetHandler(&packet));
    // With onlyOne, a decoded reader refuses further requests. Otherwise a new request goes out at
    // once, because the resend gate applies only while a request is outstanding, and it clears the
    // arrival.
    EXPECT_EQ(reader.requestPacket(), !onlyOne);
    EXPECT_EQ(reader.hasPacketArrived(), onlyOne);
    EXPECT_EQ(reader.hasPacketBeenRequested(), !onlyOne);
    EXPECT_EQ(requestsReceived(), onlyOne ? 1 : 2);
  }
}

TEST_F(RobotConfigRequestTest, ConnectionResendsOnlyAnOutstandingRequest) {
  struct Case {
    const char* name;
    bool request;
    bool answer;
    int requests;
  };
  const Case cases[] = {
      {"never requested", false, false, 0},
      {"outstanding", true, false, 2},
      {"answered", true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvRobotConfigPacketReader reader(&myRobot);
    if (c.request) reader.requestPacket();
    KvRobotPacket packet = configPacket(distinctConfig());
    if (c.answer) {
      ASSERT_TRUE(reader.packetHandler(&packet));
    }
    // connected() resends only an outstanding request, at once and without the 200 ms gate. A
    // reader that never requested, or was answered, sends nothing.
    reader.connected();
    EXPECT_EQ(requestsReceived(), c.requests);
  }
}

// The text of buildString for distinctConfig, with or without the lateral
// lines.
std::string expectedText(bool lateral, const std::string& powerBits) {
  // Values are those of distinctConfig; flag fields print as true.
  std::string text =
      "General information:\n"
      "Robot is type 'Tuvsa' subtype 'tuvsa-yn'\n"
      "serial number 'SN-4711' name 'robbie'\n"
      "firmware version 'fw-2.7'\n"
      "Intrinsic properties and unsettable maxes:\n"
      "TransVelTop 2202 TransAccelTop 2404\n"
      "RotVelTop 301 RotAccelTop 303\n";
  if (lateral) text += "LatVelTop 1401 LatAccelTop 1402\n";
  text +=
      "PWMMax 65535 ResetBaud true\n"
      "Current values:\n"
      "TransVelMax 1500 TransAccel 1301 TransDecel 1302\n"
      "RotVelMax 1100 RotAccel 1101 RotDecel 1102\n";
  if (lateral) text += "LatVelMax 1403 LatAccel 1404 LatDecel 1405\n";
  text +=
      "Accessories:\n"
      "Gripper true FrontSonar true RearSonar true Charger 2 GyroType 1\n"
      "FrontBumps 6 RearBumps 3\n"
      "Settings:\n"
      "SipCycle 101 SonarCycle 40 HostBaud 4 Aux1Baud 5\n"
      "StallVal 1255 StallCount 1050 RevCount 16570 Watchdog 2001\n"
      "GyroRateLimit 1407\n"
      "JoyVel 1300 JoyRVel 1051 NormalMotorPackets true\n"
      "PID Settings:\n"
      "Trans kp 1041 kv 1021 ki 1002\n"
      "Rot kp 1040 kv 1020 ki 1001\n"
      "Other:\n"
      "DriftFactor 1234 KinematicsDelay 33\n"
      "Aux2Baud setting 8 Aux3Baud setting 9\n"
      "PDBPort setting 250\n"
      "TicksMM 1128 GyroCW 1200 GyroCCW 1201\n"
      "ShutdownVoltage 1190 HevoChargeTreshold 1406\n"
      "HighTempShutdown -20 PowerBits " +
      powerBits + "\n";
  return text;
}

TEST_F(RobotConfigPacketTest, TextShowsEveryValueAndLateralLinesOnlyWithLateralMotion) {
  for (bool lateral : {false, true}) {
    SCOPED_TRACE(lateral ? "lateral motion" : "no lateral motion");
    // The lateral case runs second because the robot params, once set, stay for the rest of the
    // test.
    if (lateral) myRobot.setRobotParams(new KvRobotDunko);
    ASSERT_EQ(myRobot.hasLatVel(), lateral);
    KvRobotConfigPacketReader reader(&myRobot);
    ASSERT_TRUE(answerRequest(&reader, distinctConfig()));
    EXPECT_EQ(reader.buildString(), expectedText(lateral, "10000000 00000001"));
    std::string movement =
        "TransVelMax 1500 TransAccel 1301 TransDecel 1302\n"
        "RotVelMax 1100 RotAccel 1101 RotDecel 1102\n";
    if (lateral) movement += "LatVelMax 1403 LatAccel 1404 LatDecel 1405\n";
    EXPECT_EQ(reader.buildStringMovement(), movement);
  }
}

TEST_F(RobotConfigPacketTest, PowerBitsReadFromBitZero) {
  struct Case {
    int powerBits;
    const char* text;
  };
  // Bits print from bit 0 upward in two groups of eight. 0x0F0 sets bits 4 to 7, so the first
  // group reads 00001111, and 0x8001 puts bit 15 at the end of the second group.
  const Case cases[] = {{0, "00000000 00000000"},
                        {1, "10000000 00000000"},
                        {0x8001, "10000000 00000001"},
                        {0x0F0, "00001111 00000000"},
                        {0xFFFF, "11111111 11111111"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeRobotConfig config = distinctConfig();
    config.powerBits = c.powerBits;
    KvRobotConfigPacketReader reader(&myRobot);
    ASSERT_TRUE(answerRequest(&reader, config));
    EXPECT_EQ(reader.buildString(), expectedText(false, c.text));
  }
}

TEST_F(RobotConfigPacketTest, LogWritesTheTextVerbatimWithControllerTextEscaped) {
  FakeRobotConfig config = distinctConfig();
  // A format directive and an escape sequence in the controller's name.
  config.name = "50%s\x1b[2J";
  KvRobotConfigPacketReader reader(&myRobot);
  ASSERT_TRUE(answerRequest(&reader, config));
  EXPECT_STREQ(reader.getName(), "50%s\x1b[2J") << "the accessor keeps the raw text";
  const std::string text = reader.buildString();
  // The built text shows the escape byte as \x1B, while %s stays literal.
  EXPECT_NE(text.find("serial number 'SN-4711' name '50%s\\x1B[2J'\n"), std::string::npos) << text;

  // Terse capture; each log call must emit its text unchanged as one line.
  kvtest::LogCapture log(KvLog::Terse);
  reader.log();
  reader.logMovement();
  EXPECT_EQ(log.lines(), (std::vector<std::string>{text, reader.buildStringMovement()}));
}

// Over a real handshake: the robot's own reader asks while connecting, and a
// second reader gets its answer through the running robot's packet handlers.
TEST(RobotConfigPacketHandshakeTest, RobotReadsTheControllersConfigPacket) {
  kvtest::FakeRobotController fake;
  // Starts from the fake's defaults and changes only the values checked below.
  FakeRobotConfig config = fake.getConfig();
  config.transVelTop = 1777;
  config.firmwareVersion = "fake-9.1";
  fake.setConfig(config);
  ASSERT_TRUE(fake.startTcp());
  KvTcpConnection connection;
  connection.setPort("127.0.0.1", fake.port());
  KvRobot robot("handshake", true, false, true, false);
  robot.setDeviceConnection(&connection);

  // The connect handshake itself requests the config, so the original reader already holds the
  // answer and has no request outstanding.
  ASSERT_TRUE(robot.blockingConnect());
  const KvRobotConfigPacketReader* original = robot.getOrigRobotConfig();
  ASSERT_NE(original, nullptr);
  EXPECT_TRUE(original->hasPacketArrived());
  EXPECT_FALSE(original->hasPacketBeenRequested());
  EXPECT_EQ(original->getTransVelTop(), 1777);
  EXPECT_STREQ(original->getFirmwareVersion(), "fake-9.1");

  // From here the robot's own thread runs the packet handlers. The reader is therefore created,
  // asked, checked and destroyed only while the robot's lock is held.
  robot.runAsync(true);
  ArrivalCounter counter;
  KvFunctorC<ArrivalCounter> arrivedCB(&counter, &ArrivalCounter::arrived);
  std::unique_ptr<KvRobotConfigPacketReader> reader;
  robot.lock();
  reader.reset(new KvRobotConfigPacketReader(&robot, false, &arrivedCB));
  EXPECT_TRUE(reader->requestPacket());
  robot.unlock();
  const auto arrived = [&] {
    robot.lock();
    const bool done = counter.count == 1 && reader->hasPacketArrived();
    robot.unlock();
    return done;
  };
  EXPECT_TRUE(kvtest::waitUntil(arrived, kWait));
  robot.lock();
  EXPECT_EQ(reader->getTransVelTop(), 1777);
  reader.reset();
  robot.unlock();
  // Stops the loop, then waits up to 3000 ms to confirm it exited.
  robot.stopRunning(true);
  EXPECT_EQ(robot.waitForRunExit(3000), KvRobot::WAIT_RUN_EXIT);
}

}  // namespace
