/*
 * Fuses a gyro's heading with the wheel encoders' turn. The constructor registers a stabilizing
 * callback and a user task. On each connection, stabilizingCallback reads the robot's original
 * config. For an analog gyro it installs the packet handler and the encoder-correction callback.
 * For a controller gyro it only allows gyro-only mode. Gyro packets go through handleGyroPacket,
 * which learns the zero rate in updateZeroRate and adds each reading to myHeading in integrate.
 * encoderCorrect then blends the heading change since the last correction with the encoders' turn,
 * weighting each by its variance.
 */
#include "Lumo/KvAnalogGyro.h"

#include <algorithm>
#include <cmath>

#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvRobotParams.h"

namespace {

// The only packet id handleGyroPacket claims; for any other id it returns false and reads nothing.
const unsigned char kGyroPacketId = 0x98;
const int kAnalogGyro = 1;
const int kControllerGyro = 2;
const int kGyroFaultFlag = 0x10;
// Each reading is taken to span this long when its rate becomes a heading change, which is 40
// readings per second.
const double kReadingPeriodSeconds = 0.025;
// Used to count how many whole readings the packet's unread bytes hold.
const int kReadingBytes = 3;  // rate (2) and temperature (1)

}  // namespace

// myAverage starts at 0, so integrate ignores readings until updateZeroRate has learned a zero
// rate.
KvAnalogGyro::KvAnalogGyro(KvRobot* robot)
    : myRobot(robot),
      myIsActive(true),
      myIsGyroOnlyActive(false),
      myHaveGottenData(false),
      myHaveNewData(false),
      myScalingFactor(0),
      myAverage(0),
      myAverageTotal(0),
      myAverageCount(0),
      myGyroNoise(0.01),
      myGyroRotationFactor(0.001),
      myEncoderRotationFactor(0.25),
      myEncoderTranslationFactor(4.0),
      myAccumulatedEncoderDelta(0),
      myHeading(0),
      myLastHeading(0),
      myTemperature(0),
      myGyroType(0),
      myHasGyroOnlyMode(false),
      myGyroWorking(true),
      myLogAnomalies(false),
      myHandleGyroPacketCB(this, &KvAnalogGyro::handleGyroPacket),
      myEncoderCorrectCB(this, &KvAnalogGyro::encoderCorrect),
      myStabilizingCB(this, &KvAnalogGyro::stabilizingCallback),
      myUserTaskCB(this, &KvAnalogGyro::userTaskCallback) {
  myHandleGyroPacketCB.setName("KvAnalogGyro");
  myUserTaskCB.setName("KvAnalogGyro");
  myRobot->addStabilizingCB(&myStabilizingCB, KvListPos::LAST);
  // A robot that is already connected has passed its stabilizing step, so the setup runs here at
  // once.
  if (myRobot->isConnected()) stabilizingCallback();
  myRobot->addUserTask("KvAnalogGyro", 50, &myUserTaskCB, nullptr);
}

// Undoes every registration made by the constructor and stabilizingCallback, and sends the
// gyro-off command.
KvAnalogGyro::~KvAnalogGyro() {
  myRobot->comInt(kvcommand::GYRO, 0);
  myRobot->remPacketHandler(&myHandleGyroPacketCB);
  myRobot->remStabilizingCB(&myStabilizingCB);
  myRobot->remUserTask(&myUserTaskCB);
  myRobot->setEncoderCorrectionCallback(nullptr);
}

// getHasGyro takes precedence over getGyroType. With neither set, nothing changes, and myGyroType
// keeps its earlier value, which is 0 on a new object.
void KvAnalogGyro::stabilizingCallback() {
  const KvRobotConfigPacketReader* config = myRobot->getOrigRobotConfig();
  if (config == nullptr) return;
  if (config->getHasGyro()) {
    myGyroType = kAnalogGyro;
    myHasGyroOnlyMode = false;
    myHaveGottenData = false;
    myRobot->setEncoderCorrectionCallback(&myEncoderCorrectCB);
    // Every connection runs this; one entry in the handler list is enough.
    myRobot->remPacketHandler(&myHandleGyroPacketCB);
    myRobot->addPacketHandler(&myHandleGyroPacketCB, KvListPos::LAST);
    myScalingFactor = myRobot->getRobotParams()->getGyroScaler();
    // Only before the connection is up is the stabilizing time raised to at least 3000; a longer
    // time already set is kept.
    if (!myRobot->isConnected()) {
      KvLog::log(KvLog::Normal, "Stabilizing gyro");
      if (myRobot->getStabilizingTime() < 3000) myRobot->setStabilizingTime(3000);
    }
    // Turns on the analog gyro's packets.
    myRobot->comInt(kvcommand::GYRO, 1);
  } else if (config->getGyroType() >= kControllerGyro) {
    myGyroType = kControllerGyro;
    myHasGyroOnlyMode = true;
    // No packets are handled for this kind, so data counts as gotten at once.
    myHaveGottenData = true;
    if (!myRobot->isConnected()) KvLog::log(KvLog::Normal, "Stabilizing microcontroller gyro");
    myRobot->setStabilizingTime(2000);
    // Applied only when no odometry delay is set, so an existing delay is kept.
    if (myRobot->getOdometryDelay() == 0) myRobot->setOdometryDelay(25);
  }
}

// Returns true for every packet with the gyro id, even one that carries no readings.
bool KvAnalogGyro::handleGyroPacket(KvRobotPacket* packet) {
  if (packet->getID() != kGyroPacketId) return false;
  const int count = packet->bufToByte();
  // Only readings whose three bytes arrived are integrated: a missing one
  // would read as a rate of 0, far from the zero rate, and turn the heading.
  const int held = (packet->getDataLength() - packet->getDataReadLength()) / kReadingBytes;
  if (count > held)
    KvLog::log(KvLog::Normal,
               "KvAnalogGyro::handleGyroPacket: packet announces %d readings but holds %d, "
               "integrating those",
               count, held);
  // A count of zero or less runs no loop and leaves myHaveGottenData unchanged.
  const int arrived = std::min(count, held);
  if (arrived > 0) myHaveGottenData = true;
  for (int i = 0; i < arrived; ++i) {
    const int rate = packet->bufToByte2();
    const int temperature = packet->bufToUByte();
    // The zero rate is updated first, so a window that ends on this reading sets the average that
    // integrate uses for it.
    updateZeroRate(rate);
    integrate(rate, temperature);
  }
  return true;
}

// The window's mean becomes the zero-rate value once the robot has stood
// still for more than a second with steady readings.
void KvAnalogGyro::updateZeroRate(int rate) {
  // Counts as still only when both the translational and rotational velocities are under 1.
  const bool standingStill =
      std::fabs(myRobot->getVel()) < 1 && std::fabs(myRobot->getRotVel()) < 1;
  const double mean = myAverageCount > 0 ? myAverageTotal / myAverageCount : 0;
  // A reading is steady when it lies within 0.5% of the window's mean. Example: with mean 512 the
  // tolerance is 2.56, so 514 is steady and 515 is not. An empty window accepts any reading.
  const bool steady = myAverageCount == 0 || 0.005 * mean > std::fabs(mean - rate);
  // One unsteady reading or any motion drops the whole window, and this reading with it.
  if (!steady || !standingStill) {
    restartAverageWindow();
    return;
  }
  // After more than 1000 ms and more than 25 readings, the mean becomes the zero rate. A fresh
  // window starts with the current reading as its first.
  if (myAverageStartTime.mSecSince() > 1000 && myAverageCount > 25) {
    myAverage = mean;
    restartAverageWindow();
  }
  myAverageTotal += rate;
  ++myAverageCount;
}

void KvAnalogGyro::restartAverageWindow() {
  myAverageTotal = 0;
  myAverageCount = 0;
  myAverageStartTime.setToNow();
}

void KvAnalogGyro::integrate(int rate, int temperature) {
  // Until a zero rate is known, readings change neither the heading nor myTemperature.
  if (myAverage == 0) return;
  // 10-bit converter over 5 V, 300 deg/s at 2.5 V; the gyro turns the other way.
  double degPerSec = -((rate - myAverage) * 5.0 / 1023 * 300 / 2.5 * myScalingFactor);
  myTemperature = temperature;
  const bool nearlyStill = std::fabs(myRobot->getVel()) < 2 && std::fabs(myRobot->getRotVel()) < 2;
  // Dead band: while nearly still, readings within 2 counts of the zero rate add no turn.
  if (nearlyStill && std::fabs(rate - myAverage) < 2) degPerSec = 0;
  myHeading = KvMath::fixAngle(myHeading + degPerSec * kReadingPeriodSeconds);
  // Tells encoderCorrect that the heading has moved on since its last blend.
  myHaveNewData = true;
}

// Returns the turn the robot should use for this encoder step. Without new gyro data, the
// encoder's turn passes through and is added to myAccumulatedEncoderDelta. With new data, the
// accumulated encoder turn is blended with the gyro's turn since myLastHeading. When inactive, the
// state is still reset but the raw encoder turn is returned.
double KvAnalogGyro::encoderCorrect(KvPoseWithTime deltaPose) {
  const double deltaTh = deltaPose.getTh();
  if (!myHaveNewData) {
    myAccumulatedEncoderDelta += deltaTh;
    return deltaTh;
  }
  const double encoderTurn = KvMath::fixAngle(deltaTh + myAccumulatedEncoderDelta);
  const double gyroTurn = KvMath::subAngle(myHeading, myLastHeading);
  // With the defaults this is 0.01²·10 = 0.001, plus 0.001 per degree the gyro turned.
  const double gyroVariance =
      myGyroNoise * myGyroNoise * 10 + std::fabs(gyroTurn) * myGyroRotationFactor;
  // Only this step's encoder turn counts here, at 0.25 per degree, plus 4 per unit of distance
  // moved.
  const double encoderVariance =
      std::fabs(deltaTh) * myEncoderRotationFactor +
      std::hypot(deltaPose.getX(), deltaPose.getY()) * myEncoderTranslationFactor;
  if (myLogAnomalies) logAnomaly(gyroTurn, encoderTurn);
  const double correction =
      blend(encoderTurn, gyroTurn, gyroVariance, encoderVariance) - myAccumulatedEncoderDelta;
  myHaveNewData = false;
  myLastHeading = myHeading;
  myAccumulatedEncoderDelta = 0;
  return myIsActive ? correction : deltaTh;
}

// The source with the smaller uncertainty weighs more; when only the gyro
// turned, the gyro wins.
double KvAnalogGyro::blend(double encoderTurn, double gyroTurn, double gyroVariance,
                           double encoderVariance) const {
  // Both variances near zero give no turn at all.
  if (std::fabs(gyroVariance + encoderVariance) < 1e-8) return 0;
  if (std::fabs(encoderTurn) < 1 && std::fabs(gyroTurn) > 2) return KvMath::fixAngle(gyroTurn);
  // Example: encoder 2°, gyro 3°, gyro variance 0.004, encoder variance 0.5 gives (0.004·2 +
  // 0.5·3) / 0.504 ≈ 2.99°, close to the gyro.
  return KvMath::fixAngle((gyroVariance * encoderTurn + encoderVariance * gyroTurn) /
                          (gyroVariance + encoderVariance));
}

// g: the gyro's turn, e: the encoders' turn (degrees).
void KvAnalogGyro::logAnomaly(double g, double e) const {
  // Only a turn of 1 degree or more by either source is judged. After that only the first matching
  // case logs; 0.66666 means a two-thirds ratio.
  if (std::fabs(g) < 1 && std::fabs(e) < 1) return;
  if (std::fabs(e) < 1 && std::fabs(g) > 2)
    KvLog::log(KvLog::Normal,
               "KvAnalogGyro::anomaly: Gyro (%.1f) moved but encoder (%.1f) didn't, using gyro", g,
               e);
  else if ((g < -1 && e > 1) || (e < -1 && g > 1))
    KvLog::log(KvLog::Normal, "KvAnalogGyro::anomaly: gyro (%.1f) moved opposite of robot (%.1f)",
               g, e);
  else if (std::fabs(0.66666 * g) > std::fabs(e))
    KvLog::log(KvLog::Normal, "KvAnalogGyro::anomaly: robot (%.1f) moved less than gyro (%.1f)", e,
               g);
  else if (std::fabs(0.66666 * e) > std::fabs(g))
    KvLog::log(KvLog::Normal, "KvAnalogGyro::anomaly: gyro (%.1f) moved less than robot (%.1f)", g,
               e);
}

// Logs only when the state changes. The command reaches only a controller gyro.
void KvAnalogGyro::activate() {
  if (!myIsActive || myIsGyroOnlyActive) KvLog::log(KvLog::Normal, "Activating gyro");
  myIsActive = true;
  myIsGyroOnlyActive = false;
  switchControllerGyro(1);
}

void KvAnalogGyro::deactivate() {
  if (myIsActive || myIsGyroOnlyActive) KvLog::log(KvLog::Normal, "Dectivating gyro");
  myIsActive = false;
  myIsGyroOnlyActive = false;
  switchControllerGyro(0);
}

// Only a controller gyro sets myHasGyroOnlyMode. Clearing myIsActive makes encoderCorrect pass the
// encoders' turn through unchanged.
void KvAnalogGyro::activateGyroOnly() {
  if (!myHasGyroOnlyMode) {
    KvLog::log(KvLog::Normal,
               "An attempt was made (and rejected) to set gyro only mode on a gyro that cannot "
               "do that mode");
    return;
  }
  if (!(myIsActive && myIsGyroOnlyActive)) KvLog::log(KvLog::Normal, "Activating gyro only");
  myIsActive = false;
  myIsGyroOnlyActive = true;
  switchControllerGyro(2);
}

// Command 58: 0 off, 1 on, 2 gyro only; only the controller's own gyro
// listens to it.
void KvAnalogGyro::switchControllerGyro(short argument) {
  if (myGyroType == kControllerGyro) myRobot->comInt(kvcommand::GYRO, argument);
}

// Polls the gyro fault bit on each run. myGyroWorking starts true, so only changes of the bit are
// logged.
void KvAnalogGyro::userTaskCallback() {
  const bool fault = (myRobot->getFaultFlags() & kGyroFaultFlag) != 0;
  if (fault && myGyroWorking) {
    KvLog::log(KvLog::Normal, "KvAnalogGyro: Gyro failed");
    myGyroWorking = false;
  } else if (!fault && !myGyroWorking) {
    KvLog::log(KvLog::Normal, "KvAnalogGyro: Gyro recovered");
    myGyroWorking = true;
  }
}
