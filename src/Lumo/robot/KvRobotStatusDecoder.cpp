/*
 * Decodes a robot status packet into a KvRobotStatusFields and turns two successive position
 * readings into an odometry step. Each bufTo call moves the packet's read position forward, so
 * decode must read fields in exactly the order the packet lays them out: first the fixed fields,
 * then the sonar list, then trailing optional groups. An optional group is present only if payload
 * is left where it starts. Odometry undoes wraparound of the 15-bit position counters before
 * scaling by the conversion factors.
 */
#include "Lumo/KvRobotStatusDecoder.h"

#include "Lumo/KvMath.h"
#include "Lumo/KvRobotPacket.h"

namespace {

// The position counters have 15 bits; a step longer than this went round.
const int kCounterWrapLimit = 4096;
// 2^15, the span of the masked counters; adding or subtracting it undoes one wrap.
const int kCounterRange = 32768;

// True while the read position is short of the data length, so the next field can still be read.
bool hasUnreadPayload(const KvRobotPacket* packet) {
  return packet->getDataReadLength() < packet->getDataLength();
}

void readSonar(KvRobotPacket* packet, const KvRobotConversionFactors& factors,
               KvRobotStatusFields* fields) {
  // A signed byte: never more than MAX_SONAR.
  const int count = packet->bufToByte();
  // A negative count is treated as zero, so the loop reads no readings.
  fields->numSonar = count > 0 ? count : 0;
  for (int i = 0; i < fields->numSonar; ++i) {
    fields->sonar[i].number = static_cast<char>(packet->bufToByte());
    // The raw value is an unsigned 16-bit number scaled by factors.range and rounded to an int.
    fields->sonar[i].range = KvMath::roundInt(packet->bufToUByte2() * factors.range);
  }
}

// Each group is read only while payload is left where it starts.
void readOptionalGroups(KvRobotPacket* packet, const KvRobotConversionFactors& factors,
                        KvRobotStatusFields* fields) {
  fields->hasIOGroup = hasUnreadPayload(packet);
  if (fields->hasIOGroup) {
    fields->analogPortSelected = packet->bufToUByte2();
    fields->analog = packet->bufToUByte();
    fields->digIn = packet->bufToUByte();
    fields->digOut = packet->bufToUByte();
  }
  // When no value is left, the fallback is the coarse voltage read in decode; a present raw value
  // is in tenths, e.g. 124 gives 12.4.
  fields->realBatteryVoltage =
      hasUnreadPayload(packet) ? packet->bufToUByte2() * 0.1 : fields->batteryVoltage;
  fields->hasChargeState = hasUnreadPayload(packet);
  if (fields->hasChargeState) fields->chargeState = packet->bufToUByte();
  // A present value is in tenths, e.g. 125 gives 12.5; otherwise half the wheel-speed difference
  // is scaled by factors.diff and converted from radians to degrees.
  fields->rotVel =
      hasUnreadPayload(packet)
          ? packet->bufToByte2() / 10.0
          : KvMath::radToDeg((fields->rightVel - fields->leftVel) / 2.0 * factors.diff);
  fields->hasFaultFlags = hasUnreadPayload(packet);
  // Only faultFlags is zeroed when absent; chargeState, latVel and temperature keep their earlier
  // values, so check the has flags before using them.
  fields->faultFlags = fields->hasFaultFlags ? packet->bufToUByte2() : 0;
  fields->hasLatVel = hasUnreadPayload(packet);
  if (fields->hasLatVel) fields->latVel = packet->bufToByte2();
  fields->hasTemperature = hasUnreadPayload(packet);
  if (fields->hasTemperature) fields->temperature = packet->bufToByte();
}

}  // namespace

bool KvRobotStatusDecoder::decode(KvRobotPacket* packet, const KvRobotConversionFactors& factors,
                                  KvRobotStatusFields* fields) {
  // The top bit is dropped, e.g. 0x8005 gives 5.
  fields->x = packet->bufToUByte2() & 0x7FFF;
  fields->y = packet->bufToUByte2() & 0x7FFF;
  fields->th = packet->bufToByte2();
  fields->leftVel = packet->bufToByte2() * factors.vel;
  fields->rightVel = packet->bufToByte2() * factors.vel;
  fields->batteryVoltage = packet->bufToUByte() * 0.1;
  fields->stallValue = packet->bufToByte2();
  // The control heading is sent relative to th: their difference is scaled by factors.angle,
  // converted to degrees and normalized by fixAngle.
  fields->control =
      KvMath::fixAngle(KvMath::radToDeg((packet->bufToByte2() - fields->th) * factors.angle));
  fields->flags = packet->bufToUByte2();
  // The raw byte is doubled, e.g. 90 gives 180.
  fields->compass = packet->bufToUByte() * 2;
  readSonar(packet, factors, fields);
  readOptionalGroups(packet, factors, fields);
  // The fields are filled even for a bad packet, so the caller must check this result before
  // trusting them.
  return packet->isValid();
}

// Steps larger than 4096 either way count as wrapped, e.g. last 32760 and now 5 give -32755, and
// adding 32768 gives 13.
int KvRobotStatusDecoder::unwrapCounterStep(int step) {
  if (step > kCounterWrapLimit) return step - kCounterRange;
  if (step < -kCounterWrapLimit) return step + kCounterRange;
  return step;
}

KvRobotOdometryStep KvRobotStatusDecoder::odometryStep(int lastX, int lastY, int lastTh, int x,
                                                       int y, int th,
                                                       const KvRobotConversionFactors& factors) {
  KvRobotOdometryStep step;
  step.x = unwrapCounterStep(x - lastX) * factors.dist;
  step.y = unwrapCounterStep(y - lastY) * factors.dist;
  // Heading steps are not unwrapped; the raw difference is scaled as it is.
  step.th = KvMath::radToDeg((th - lastTh) * factors.angle);
  return step;
}
