#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Lumo/KvRobotPacket.h"

namespace kvtest {

// What the fake controller reports, in the robot's units, and the builders
// that turn it into the controller's packets (built with the library's own
// KvRobotPacket). Plain functions of their inputs, so tests can use them
// without a running fake.

// The factors the controller's raw values are divided by (the robot
// multiplies them back); the defaults are those of a "tuvsa-yn".
struct FakeRobotConversions {
  double distConvFactor = 1.0;        // mm per position count
  double angleConvFactor = 0.001534;  // radians per heading count
  double velConvFactor = 1.0;         // mm/s per velocity unit
  double rangeConvFactor = 1.0;       // mm per sonar unit
  double diffConvFactor = 0.011;      // wheel speed difference to rad/s
  int vel2Divisor = 20;               // mm/s per unit of the wheel-velocity command
};

// One status packet (ids 0x32, 0x33).
struct FakeRobotStatus {
  int packetId = 0x32;
  double x = 0, y = 0, th = 0;       // mm, mm, degrees: the controller's own odometry
  double leftVel = 0, rightVel = 0;  // mm/s
  double battery = 12.5;             // volts
  int stall = 0;                     // stall and bumper word: bit 0 left, bit 8 right motor
  int control = 0;                   // heading set point, raw heading counts
  int flags = 0;
  int compass = 0;           // raw; degrees / 2
  std::map<int, int> sonar;  // sonar number -> range, mm; all sent in every packet
  // How many of the seven optional groups follow the sonar, in wire order:
  // analog port/analog/digital in/digital out, second battery, charge state,
  // rotational velocity, fault flags, lateral velocity, temperature.
  int optionalGroups = 7;
  int analogPort = 0, analog = 0, digIn = 0, digOut = 0;
  double battery2 = 12.5;  // volts
  int chargeState = 0;
  double rotVel = 0;  // deg/s
  int faultFlags = 0;
  int latVel = 0;        // mm/s
  int temperature = 25;  // degrees Celsius
};

// One I/O packet (id 0xF0).
struct FakeRobotIO {
  std::vector<uint8_t> digIn;
  std::vector<uint8_t> digOut;
  std::vector<uint16_t> analog;
};

// One reading of a gyro packet (id 0x98).
struct FakeGyroReading {
  int rate = 0;  // raw converter counts
  int temperature = 0;
};

// The CONFIG packet (id 0x20), every field in wire order. The name, type and
// subtype are also the identity the controller gives in the handshake.
struct FakeRobotConfig {
  std::string type = "Tuvsa";
  std::string subType = "tuvsa-yn";
  std::string serialNumber = "FAKE0001";
  int unused4 = 0;
  int rotVelTop = 300, transVelTop = 1000, rotAccelTop = 300, transAccelTop = 1000, pwmMax = 1000;
  std::string name = "fake";
  int sipCycleTime = 100, hostBaud = 0, aux1Baud = 0;
  int hasGripper = 0, frontSonar = 1, rearSonar = 0;
  int lowBattery = 110, revCount = 16570, watchdog = 2000, normalMPacs = 0;
  int stallVal = 255, stallCount = 50, joyVel = 300, joyRotVel = 50;
  int rotVelMax = 100, transVelMax = 500, rotAccel = 100, rotDecel = 100;
  int rotKP = 40, rotKV = 20, rotKI = 0;
  int transAccel = 300, transDecel = 300;
  int transKP = 40, transKV = 20, transKI = 0;
  int frontBumps = 5, rearBumps = 5, hasCharger = 0, sonarCycle = 40;
  int resetBaud = 0;  // 2: the controller can switch its baud rate
  int gyroType = 0;
  int driftFactor = 0, aux2Baud = 0, aux3Baud = 0, ticksMM = 0, shutdownVoltage = 0;
  std::string firmwareVersion = "fake-1.0";
  int gyroCW = 0, gyroCCW = 0, kinematicsDelay = 0;
  int latVelTop = 0, latAccelTop = 0, latVelMax = 0, latAccel = 0, latDecel = 0;
  int hevoChargeThreshold = 0, pdbPort = 0, gyroRateLimit = 0;
  bool hasHighTemperatureShutdown = true;  // the optional field is sent
  int highTemperatureShutdown = 60;
  int powerBits = 0;
};

// Heading in degrees to the controller's raw heading counts.
int rawHeading(double degrees, const FakeRobotConversions& conversions);

void buildStatusPacket(KvRobotPacket* packet, const FakeRobotStatus& status,
                       const FakeRobotConversions& conversions);
void buildConfigPacket(KvRobotPacket* packet, const FakeRobotConfig& config);
// The answer to synchronisation 2: name, type and subtype.
void buildIdentityPacket(KvRobotPacket* packet, const FakeRobotConfig& config);
void buildEncoderPacket(KvRobotPacket* packet, int32_t left, int32_t right);
void buildIOPacket(KvRobotPacket* packet, const FakeRobotIO& io);
void buildGyroPacket(KvRobotPacket* packet, const std::vector<FakeGyroReading>& readings);
void buildPacket(KvRobotPacket* packet, unsigned char id,
                 const std::vector<unsigned char>& payload);
// A built packet's bytes between its header and its checksum.
std::vector<unsigned char> payloadOf(const KvRobotPacket& packet);
// The payload of a simulated-laser packet: 0x60 (ranges only) or 0x61
// (with a reflectance per reading), readings first.. of a scan of total.
std::vector<unsigned char> simLaserPayload(unsigned char id, int total, int first,
                                           const std::vector<uint16_t>& ranges,
                                           uint8_t reflectance = 0);

}  // namespace kvtest
