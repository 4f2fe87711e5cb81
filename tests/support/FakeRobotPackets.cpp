/*
 * Turns the fake controller's reports into packets through the library's KvRobotPacket, converting
 * millimetres, degrees and volts into the raw counts a controller sends. Each builder empties the
 * packet, sets its id, appends fields in wire order through the u8, u16, s16 and text helpers, and
 * finalizes it. payloadOf and simLaserPayload give raw payload bytes for tests that send or
 * compare frames directly.
 */
#include "FakeRobotPackets.h"

#include <cmath>

#include "Lumo/KvMath.h"

namespace kvtest {

namespace {

void u8(KvRobotPacket* packet, int value) {
  // The cast keeps only the low 8 bits, so out-of-range values wrap rather than saturate: 300 is
  // sent as 44.
  packet->uByteToBuf(static_cast<uint8_t>(value));
}
void u16(KvRobotPacket* packet, int value) {
  packet->uByte2ToBuf(static_cast<uint16_t>(value));
}
void s16(KvRobotPacket* packet, double value) {
  // Rounds to the nearest whole number before narrowing, so -1.6 becomes -2; values outside the
  // 16-bit range are not clamped.
  packet->byte2ToBuf(static_cast<int16_t>(std::lround(value)));
}
void text(KvRobotPacket* packet, const std::string& value) {
  packet->strToBuf(value.c_str());
}

void start(KvRobotPacket* packet, unsigned char id) {
  // Clears what an earlier build left, so one packet object can be reused for every send.
  packet->empty();
  packet->setID(id);
}

// Position counters have 15 bits and wrap.
int rawPosition(double mm, const FakeRobotConversions& conversions) {
  // The mask keeps a negative count in its 15-bit two's-complement form: -1 mm at factor 1 is sent
  // as 32767, and 32768 mm wraps to 0.
  return static_cast<int>(std::lround(mm / conversions.distConvFactor)) & 0x7FFF;
}

void addOptionalGroups(KvRobotPacket* packet, const FakeRobotStatus& status) {
  const int groups = status.optionalGroups;
  // A group is sent only together with all the groups before it, so optionalGroups = 3 sends the
  // analog/digital block, the second battery and the charge state, and nothing after them.
  if (groups >= 1) {
    u16(packet, status.analogPort);
    u8(packet, status.analog);
    u8(packet, status.digIn);
    u8(packet, status.digOut);
  }
  // The second battery goes in tenths of a volt: 12.5 V becomes 125.
  if (groups >= 2) u16(packet, static_cast<int>(std::lround(status.battery2 * 10)));
  if (groups >= 3) u8(packet, status.chargeState);
  // Rotational velocity goes in tenths of a degree per second: 15.3 deg/s is sent as 153.
  if (groups >= 4) s16(packet, status.rotVel * 10);
  if (groups >= 5) u16(packet, status.faultFlags);
  if (groups >= 6) s16(packet, status.latVel);
  if (groups >= 7) packet->byteToBuf(static_cast<int8_t>(status.temperature));
}

}  // namespace

int rawHeading(double degrees, const FakeRobotConversions& conversions) {
  // Converts degrees to radians and divides by radians per count; the int16_t cast folds the count
  // into the signed 16-bit range. With the default 0.001534, 90 degrees gives round(1.5708 /
  // 0.001534) = 1024.
  return static_cast<int16_t>(std::lround(KvMath::degToRad(degrees) / conversions.angleConvFactor));
}

void buildStatusPacket(KvRobotPacket* packet, const FakeRobotStatus& status,
                       const FakeRobotConversions& conversions) {
  // The id comes from the status's packetId, so a test can send either status form.
  start(packet, static_cast<unsigned char>(status.packetId));
  u16(packet, rawPosition(status.x, conversions));
  u16(packet, rawPosition(status.y, conversions));
  s16(packet, rawHeading(status.th, conversions));
  // Wheel velocities are divided by the velocity factor and rounded: 250 mm/s at factor 2 is sent
  // as 125.
  s16(packet, status.leftVel / conversions.velConvFactor);
  s16(packet, status.rightVel / conversions.velConvFactor);
  // The main battery goes as one byte of tenths of a volt, so values above 25.5 V wrap.
  u8(packet, static_cast<int>(std::lround(status.battery * 10)));
  s16(packet, status.stall);
  s16(packet, status.control);
  u16(packet, status.flags);
  u8(packet, status.compass);
  // A signed count byte leads, then one entry per map element in ascending sonar number: the
  // number byte, then the range in sonar units.
  packet->byteToBuf(static_cast<int8_t>(status.sonar.size()));
  for (const auto& sonar : status.sonar) {
    u8(packet, sonar.first);
    u16(packet, static_cast<int>(std::lround(sonar.second / conversions.rangeConvFactor)));
  }
  addOptionalGroups(packet, status);
  packet->finalizePacket();
}

void buildConfigPacket(KvRobotPacket* packet, const FakeRobotConfig& c) {
  // The fields follow the wire order of FakeRobotConfig; moving any line shifts every later field
  // as the receiver reads it.
  start(packet, 0x20);
  text(packet, c.type);
  text(packet, c.subType);
  text(packet, c.serialNumber);
  u8(packet, c.unused4);
  for (int value : {c.rotVelTop, c.transVelTop, c.rotAccelTop, c.transAccelTop, c.pwmMax})
    u16(packet, value);
  text(packet, c.name);
  for (int value : {c.sipCycleTime, c.hostBaud, c.aux1Baud}) u8(packet, value);
  u16(packet, c.hasGripper);
  u16(packet, c.frontSonar);
  u8(packet, c.rearSonar);
  for (int value : {c.lowBattery, c.revCount, c.watchdog}) u16(packet, value);
  u8(packet, c.normalMPacs);
  for (int value : {c.stallVal, c.stallCount, c.joyVel, c.joyRotVel, c.rotVelMax, c.transVelMax,
                    c.rotAccel, c.rotDecel, c.rotKP, c.rotKV, c.rotKI, c.transAccel, c.transDecel,
                    c.transKP, c.transKV, c.transKI})
    u16(packet, value);
  for (int value : {c.frontBumps, c.rearBumps, c.hasCharger, c.sonarCycle, c.resetBaud, c.gyroType})
    u8(packet, value);
  u16(packet, c.driftFactor);
  u8(packet, c.aux2Baud);
  u8(packet, c.aux3Baud);
  u16(packet, c.ticksMM);
  u16(packet, c.shutdownVoltage);
  text(packet, c.firmwareVersion);
  u16(packet, c.gyroCW);
  u16(packet, c.gyroCCW);
  u8(packet, c.kinematicsDelay);
  for (int value :
       {c.latVelTop, c.latAccelTop, c.latVelMax, c.latAccel, c.latDecel, c.hevoChargeThreshold})
    u16(packet, value);
  u8(packet, c.pdbPort);
  u16(packet, c.gyroRateLimit);
  // Older controllers end here; the power bits only follow the temperature.
  if (c.hasHighTemperatureShutdown) {
    packet->byteToBuf(static_cast<int8_t>(c.highTemperatureShutdown));
    u16(packet, c.powerBits);
  }
  packet->finalizePacket();
}

void buildIdentityPacket(KvRobotPacket* packet, const FakeRobotConfig& config) {
  // The identity answer leads with the name, while the CONFIG packet leads with type and subtype.
  start(packet, 2);
  text(packet, config.name);
  text(packet, config.type);
  text(packet, config.subType);
  packet->finalizePacket();
}

void buildEncoderPacket(KvRobotPacket* packet, int32_t left, int32_t right) {
  start(packet, 0x90);
  // Encoder counts go as full 32-bit values with no unit conversion.
  packet->byte4ToBuf(left);
  packet->byte4ToBuf(right);
  packet->finalizePacket();
}

void buildIOPacket(KvRobotPacket* packet, const FakeRobotIO& io) {
  start(packet, 0xF0);
  // Each list is preceded by its length byte; digital entries take one byte each, analog entries
  // two.
  u8(packet, static_cast<int>(io.digIn.size()));
  for (uint8_t value : io.digIn) u8(packet, value);
  u8(packet, static_cast<int>(io.digOut.size()));
  for (uint8_t value : io.digOut) u8(packet, value);
  u8(packet, static_cast<int>(io.analog.size()));
  for (uint16_t value : io.analog) u16(packet, value);
  packet->finalizePacket();
}

void buildGyroPacket(KvRobotPacket* packet, const std::vector<FakeGyroReading>& readings) {
  start(packet, 0x98);
  // A signed reading count comes first, then for each reading a rounded 16-bit rate and a
  // temperature byte.
  packet->byteToBuf(static_cast<int8_t>(readings.size()));
  for (const FakeGyroReading& reading : readings) {
    s16(packet, reading.rate);
    u8(packet, reading.temperature);
  }
  packet->finalizePacket();
}

void buildPacket(KvRobotPacket* packet, unsigned char id,
                 const std::vector<unsigned char>& payload) {
  start(packet, id);
  // An empty payload adds nothing, leaving a frame with the id alone.
  if (!payload.empty()) packet->dataToBuf(payload.data(), static_cast<int>(payload.size()));
  packet->finalizePacket();
}

std::vector<unsigned char> simLaserPayload(unsigned char id, int total, int first,
                                           const std::vector<uint16_t>& ranges,
                                           uint8_t reflectance) {
  std::vector<unsigned char> payload;
  // Writes the low byte first: 0x1234 becomes 34 12.
  auto add16 = [&payload](int value) {
    payload.push_back(static_cast<unsigned char>(value & 0xFF));
    payload.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  };
  // Only packet 0x60 begins with three zero 16-bit words ahead of the scan counts.
  if (id == 0x60)
    for (int i = 0; i < 3; ++i) add16(0);
  add16(total);
  add16(first);
  // The reading count is a single byte; more than 255 ranges would wrap it.
  payload.push_back(static_cast<unsigned char>(ranges.size()));
  for (uint16_t range : ranges) {
    add16(range);
    // Only 0x61 follows each range with the reflectance byte and a zero 16-bit word, so a 0x61
    // reading takes five bytes and a 0x60 reading two.
    if (id != 0x61) continue;
    payload.push_back(reflectance);
    add16(0);
  }
  return payload;
}

std::vector<unsigned char> payloadOf(const KvRobotPacket& packet) {
  // Cuts the header and footer lengths the packet reports from its buffer, reading the buffer as
  // the packet was last built.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet.getBuf());
  return std::vector<unsigned char>(bytes + packet.getHeaderLength(),
                                    bytes + packet.getLength() - packet.getFooterLength());
}

}  // namespace kvtest
