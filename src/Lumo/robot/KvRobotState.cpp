// Accessors of the state the controller's packets report.
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotParams.h"
#include "Lumo/KvSensorReading.h"

namespace {

// Volts per count of an I/O packet's 12-bit analog value.
const double kAnalogVoltsPerCount = 0.0048828;
// Only the low 12 bits of an analog entry form the reading.
const int kAnalogValueMask = 0xFFF;

// The input byte of the I/O packet that carries the newer table sensors.
const int kTableSensorInput = 3;

// True when any bit of the mask is set in the stall value.
bool isStalled(int stallValue, int bit) {
  return (stallValue & bit) != 0;
}

}  // namespace

KvPose KvRobot::getPose() const {
  return myGlobalPose;
}
double KvRobot::getX() const {
  return myGlobalPose.getX();
}
double KvRobot::getY() const {
  return myGlobalPose.getY();
}
double KvRobot::getTh() const {
  return myGlobalPose.getTh();
}
KvPose KvRobot::getEncoderPose() const {
  return myEncoderPose;
}
double KvRobot::getVel() const {
  return myVel;
}
double KvRobot::getRotVel() const {
  return myRotVel;
}
double KvRobot::getLatVel() const {
  return myLatVel;
}
int KvRobot::getLeftEncoder() const {
  return myLeftEncoder;
}
int KvRobot::getRightEncoder() const {
  return myRightEncoder;
}
int KvRobot::getStallValue() const {
  return myStallValue;
}
bool KvRobot::isLeftMotorStalled() const {
  return isStalled(myStallValue, 0x1);
}
bool KvRobot::isRightMotorStalled() const {
  // Both motors are read from the same stall value: the left from bit 0x1, the right from bit
  // 0x100.
  return isStalled(myStallValue, 0x100);
}
int KvRobot::getFaultFlags() const {
  return myFaultFlags;
}
double KvRobot::getBatteryVoltage() const {
  // An averaged value, not the latest packet's.
  return myBatteryAverager.getAverage();
}
double KvRobot::getRealBatteryVoltage() const {
  return myRealBatteryAverager.getAverage();
}
int KvRobot::getTemperature() const {
  return myTemperature;
}
KvRobot::ChargeState KvRobot::getChargeState() const {
  return myChargeState;
}

void KvRobot::setChargeState(ChargeState chargeState) {
  // Sets myOverriddenChargeState along with the new state.
  myOverriddenChargeState = true;
  myChargeState = chargeState;
}

void KvRobot::setStateOfCharge(double stateOfCharge) {
  myHaveStateOfCharge = true;
  myStateOfCharge = stateOfCharge;
  // The set time is kept with the value.
  myStateOfChargeSetTime.setToNow();
}

bool KvRobot::haveStateOfCharge() const {
  return myHaveStateOfCharge;
}
double KvRobot::getStateOfCharge() const {
  // Reads 0 until setStateOfCharge has been called.
  return myHaveStateOfCharge ? myStateOfCharge : 0.0;
}
double KvRobot::getStateOfChargeLow() const {
  return myStateOfChargeLow;
}
double KvRobot::getStateOfChargeShutdown() const {
  return myStateOfChargeShutdown;
}
void KvRobot::setOdometryDelay(int msec) {
  myOdometryDelay = msec;
}
int KvRobot::getOdometryDelay() const {
  return myOdometryDelay;
}
unsigned char KvRobot::getDigIn() const {
  return myDigIn;
}

// ---- I/O packet values ----

int KvRobot::getIOAnalogSize() const {
  return myIOAnalogSize;
}
int KvRobot::getIODigInSize() const {
  return myIODigInSize;
}
int KvRobot::getIODigOutSize() const {
  return myIODigOutSize;
}

unsigned char KvRobot::getIODigIn(int num) const {
  // Out-of-range numbers, negative ones included, read as 0; the output and analog getters follow
  // the same rule.
  return num >= 0 && num < myIODigInSize ? myIODigIn[num] : 0;
}

unsigned char KvRobot::getIODigOut(int num) const {
  return num >= 0 && num < myIODigOutSize ? myIODigOut[num] : 0;
}

int KvRobot::getIOAnalog(int num) const {
  return num >= 0 && num < myIOAnalogSize ? myIOAnalog[num] : 0;
}

double KvRobot::getIOAnalogVoltage(int num) const {
  if (num < 0 || num >= myIOAnalogSize) return 0.0;
  // Example: 0x1234 keeps 0x234, which is 564 counts or about 2.75 V; an out-of-range number gives
  // 0.0.
  return (myIOAnalog[num] & kAnalogValueMask) * kAnalogVoltsPerCount;
}

// ---- Sonar ----

int KvRobot::getNumSonar() const {
  return myNumSonar;
}

KvSensorReading* KvRobot::getSonarReading(int num) const {
  std::map<int, KvSensorReading*>::const_iterator it = mySonars.find(num);
  // NULL for a number that has no reading.
  return it != mySonars.end() ? it->second : NULL;
}

int KvRobot::getSonarRange(int num) const {
  const KvSensorReading* reading = getSonarReading(num);
  // -1 when the number has no reading; otherwise the range is cast to int.
  return reading != NULL ? static_cast<int>(reading->getRange()) : -1;
}

bool KvRobot::isSonarNew(int num) const {
  const KvSensorReading* reading = getSonarReading(num);
  // True only when a reading exists and its own isNew test against the robot's current counter
  // passes.
  return reading != NULL && reading->isNew(getCounter());
}

// Ties go to the lower number.
int KvRobot::getClosestSonarNumber(double startAngle, double endAngle) const {
  int closest = -1;
  unsigned int closestRange = 0;
  for (int num = 0; num < getNumSonar(); ++num) {
    const KvSensorReading* reading = getSonarReading(num);
    if (reading == NULL) {
      // A missing number is logged and skipped, and the scan goes on.
      KvLog::log(KvLog::Terse, "Have an empty sonar at number %d, there should be %d sonar.", num,
                 getNumSonar());
      continue;
    }
    if (!KvMath::angleBetween(reading->getSensorTh(), startAngle, endAngle)) continue;
    // Only a strictly smaller range wins, so ranges of 800, 500 and 500 choose sonar 1. The result
    // is -1 when no sonar lies in the sector.
    if (closest == -1 || reading->getRange() < closestRange) {
      closest = num;
      closestRange = reading->getRange();
    }
  }
  return closest;
}

int KvRobot::getClosestSonarRange(double startAngle, double endAngle) const {
  const int num = getClosestSonarNumber(startAngle, endAngle);
  // -1 when no sonar lies in the sector.
  return num == -1 ? -1 : getSonarRange(num);
}

// ---- Settings ----

void KvRobot::setEncoderCorrectionCallback(KvRetFunctor1<double, KvPoseWithTime>* functor) {
  myEncoderCorrectionCB = functor;
}

KvRetFunctor1<double, KvPoseWithTime>* KvRobot::getEncoderCorrectionCallback() const {
  return myEncoderCorrectionCB;
}

void KvRobot::setPacketsReceivedTracking(bool packetsReceivedTracking) {
  myPacketsReceivedTracking = packetsReceivedTracking;
  // Turning tracking on or off restarts the count and its start time.
  myPacketsReceivedTrackingCount = 0;
  myPacketsReceivedTrackingStarted.setToNow();
}

void KvRobot::resetTripOdometer() {
  // Distance and degrees both restart from 0, timed from now.
  myTripOdometerDistance = 0;
  myTripOdometerDegrees = 0;
  myTripOdometerStart.setToNow();
}

// ---- Table-sensing infrared and break beams ----

// Each sensor is triggered while its bit is clear: in input byte 3 of the
// I/O packet on robots with the newer sensors, else in the status packet's
// digital inputs.
bool KvRobot::isTableSensorTriggered(int ioPacketBit, int statusBit) const {
  if (!myParams->haveTableSensingIR()) return false;
  // The newer sensors need at least four input bytes; with fewer, the status packet's inputs are
  // read instead.
  if (myParams->haveNewTableSensingIR() && myIODigInSize > kTableSensorInput) {
    return (myIODigIn[kTableSensorInput] & ioPacketBit) == 0;
  }
  return (myDigIn & statusBit) == 0;
}

bool KvRobot::isLeftTableSensingIRTriggered() const {
  // Left and right swap bits between the two sources: the left IR is 0x2 in the I/O byte but 0x1
  // in the status inputs.
  return isTableSensorTriggered(0x2, 0x1);
}
bool KvRobot::isRightTableSensingIRTriggered() const {
  return isTableSensorTriggered(0x1, 0x2);
}
bool KvRobot::isLeftBreakBeamTriggered() const {
  return isTableSensorTriggered(0x4, 0x8);
}
bool KvRobot::isRightBreakBeamTriggered() const {
  return isTableSensorTriggered(0x8, 0x4);
}
