// The "Packet Handler" task and the robot's own handlers of the status,
// encoder and I/O packets.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <mutex>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotConfigPacketReader.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvRobotParams.h"
#include "Lumo/KvRobotStatusDecoder.h"
#include "Lumo/KvSensorReading.h"

namespace {

const int kResetPacketId = 0xFF;
const int kEncoderPacketId = 0x90;
const int kIOPacketId = 0xF0;

// Status packets are 0x32 and 0x33; any id 0x3n counts as one for the cycle.
bool isStatusId(int id) {
  return id == 0x32 || id == 0x33;
}
bool isStatusFamily(int id) {
  return (id & 0xF0) == 0x30;
}

bool isKnownChargeState(int state) {
  return state >= KvRobot::CHARGING_UNKNOWN && state <= KvRobot::CHARGING_FLOAT;
}

// Reads a count byte and that many bytes into store; returns the count.
int readByteList(KvRobotPacket* packet, unsigned char* store) {
  const int count = packet->bufToUByte();
  for (int i = 0; i < count; ++i) store[i] = packet->bufToUByte();
  return count;
}

// Keeps the analog values that arrived: a count past the packet's bytes
// stops at the last whole value, one past the store at the store's end (the
// rest are dropped). Returns the number stored.
int readAnalogList(KvRobotPacket* packet, int* store, int capacity) {
  const int count = packet->bufToUByte();
  const int held = (packet->getDataLength() - packet->getDataReadLength()) / 2;
  if (count > held)
    KvLog::log(KvLog::Normal,
               "KvRobot::processIOPacket: I/O packet announces %d analog values but holds %d, "
               "keeping those",
               count, held);
  const int arrived = std::min(count, held);
  for (int i = 0; i < arrived; ++i) {
    const int value = packet->bufToUByte2();
    if (i < capacity) store[i] = value;
  }
  return std::min(arrived, capacity);
}

// Counts items by the second of the wall clock.
void countThisSecond(time_t* lastSecond, int* currentCount, int* count) {
  const time_t now = time(NULL);
  if (now != *lastSecond) {
    *lastSecond = now;
    *count = *currentCount;
    *currentCount = 0;
  }
  ++*currentCount;
}

// The count of the last whole second: the completed one while the clock
// still reads the second last counted, the running one a second later.
int countOfLastSecond(time_t lastSecond, int currentCount, int count) {
  const time_t now = time(NULL);
  if (now == lastSecond) return count;
  if (now == lastSecond + 1) return currentCount;
  return 0;
}

}  // namespace

// ---- The cycle task ----

void KvRobot::packetHandler() {
  const KvTime start;
  if (myAsyncConnectFlag) {
    lock();
    asyncConnectHandler(false);
    unlock();
    return;
  }
  if (!myIsConnected) return;
  bool sawStatus = drainPackets(start);
  if (myCycleChained && !sawStatus) waitForStatusPacket(start);
  dropWhenSilent();
  if (myPacketsReceivedTracking) {
    KvLog::log(KvLog::Normal, "Rcvd: time taken %ld", start.mSecSince());
  }
}

// Hands over what has arrived, stopping after half a controller cycle so a
// backlog cannot eat the robot cycle. True when a status packet came.
bool KvRobot::drainPackets(const KvTime& start) {
  const long limit = myOrigRobotConfig != NULL && myOrigRobotConfig->hasPacketArrived()
                         ? myOrigRobotConfig->getSipCycleTime() / 2
                         : static_cast<long>(myCycleTime / 2);
  bool sawStatus = false;
  KvRobotPacket* packet;
  while ((packet = receiveCyclePacket(0)) != NULL) {
    trackReceivedPacket("prePacket", packet, start);
    if (isStatusFamily(packet->getID())) sawStatus = true;
    handlePacket(packet);
    if (start.mSecSince() > limit) break;
  }
  return sawStatus;
}

// Ties a chained cycle to the controller: waits up to two cycle times from
// the task's start for this cycle's status packet.
void KvRobot::waitForStatusPacket(const KvTime& start) {
  const long window = 2 * static_cast<long>(getCycleTime());
  while (myCycleChained && mySyncLoop.getRunning()) {
    const long wait = window - start.mSecSince();
    KvRobotPacket* packet = receiveCyclePacket(wait > 0 ? static_cast<unsigned int>(wait) : 0);
    if (packet == NULL) return;
    trackReceivedPacket("Packet", packet, start);
    const bool isStatus = isStatusFamily(packet->getID());
    handlePacket(packet);
    if (isStatus) return;
  }
}

KvRobotPacket* KvRobot::receiveCyclePacket(unsigned int msWait) {
  std::lock_guard<KvMutex> hold(myConnMutex);
  return myReceiver.receivePacket(msWait);
}

// The count and start time belong to setPacketsReceivedTracking, which sets
// them under the robot's lock.
void KvRobot::trackReceivedPacket(const char* kind, KvRobotPacket* packet, const KvTime& start) {
  if (!myPacketsReceivedTracking) return;
  std::lock_guard<KvMutex> hold(myMutex);
  if (!myPacketsReceivedTracking) return;
  KvLog::log(KvLog::Normal, "Rcvd: %s (%ld) 0x%x at %ld (%ld)", kind,
             static_cast<long>(myPacketsReceivedTrackingCount++), packet->getID(),
             start.mSecSince(), myPacketsReceivedTrackingStarted.mSecSince());
}

// Runs the disconnect-on-error callbacks without the robot's lock.
void KvRobot::dropWhenSilent() {
  const int timeout = myTimeoutTime;
  if (timeout <= 0 || !myIsConnected) return;
  const long silence = myLastPacketReceivedTime.mSecSince();
  if (silence <= timeout) return;
  KvLog::log(KvLog::Terse,
             "Losing connection because nothing received from robot in %d milliseconds (greater "
             "than the timeout of %d).",
             static_cast<int>(silence), timeout);
  dropConnection();
}

bool KvRobot::handlePacket(KvRobotPacket* packet) {
  lock();
  myLastPacketReceivedTime = packet->getTimeReceived();
  if (packet->getID() == kResetPacketId) {
    KvLog::log(KvLog::Terse, "Losing connection because robot was reset.");
    // As after a silence, the disconnect-on-error callbacks run without the
    // robot's lock: one that ends the program joins threads that may be
    // waiting for it.
    unlock();
    dropConnection();
    return false;
  }
  const bool taken = offerToHandlers(packet);
  if (!taken) {
    KvLog::log(KvLog::Normal, "No packet handler wanted packet with ID: 0x%x", packet->getID());
  }
  unlock();
  return taken;
}

// ---- Status packets ----

bool KvRobot::processMotorPacket(KvRobotPacket* packet) {
  if (!isStatusId(packet->getID())) return false;
  KvRobotStatusFields status;
  if (!KvRobotStatusDecoder::decode(packet, conversionFactors(), &status)) {
    KvLog::log(KvLog::Normal,
               "KvRobot::processMotorPacket: status packet of %d payload bytes is too short for "
               "its fields, not applied",
               packet->getDataLength());
    return true;
  }
  const KvTime received = packet->getTimeReceived();
  countThisSecond(&myTimeLastMotorPacket, &myMotorPacCurrentCount, &myMotorPacCount);
  KvRobotOdometryStep step;
  KvRobotOdometryStep sinceJump;
  KvPose stands;
  bool jumped = false;
  if (myFirstEncoderPose) {
    startEncoderPose(status);
  } else {
    step = KvRobotStatusDecoder::odometryStep(myLastX, myLastY, myLastTh, status.x, status.y,
                                              status.th, conversionFactors());
    if (myOdometryJump.isExpected())
      jumped = myOdometryJump.takeStatus(status, step, reachSinceLastStatus(status, received),
                                         conversionFactors(), &sinceJump, &stands);
  }
  myLastX = status.x;
  myLastY = status.y;
  myLastTh = status.th;
  applyStatusFields(status, received);
  if (jumped)
    followOdometryJump(step, &sinceJump, stands, received);
  else
    advancePoses(step, &step, received);
  logReceivedMotion(status, step);
  myLastOdometryReceivedTime = received;
  myLastOdometryReceivedTime.addMSec(-myOdometryDelay);
  myInterpolation.addReading(myLastOdometryReceivedTime, myGlobalPose);
  myEncoderInterpolation.addReading(myLastOdometryReceivedTime, myEncoderPose);
  return true;
}

// At the velocities the controller reported in the packet before and in
// this one. A packet stands for a robot cycle however early it comes (the
// one before it may have been late), and for as long as it was late.
KvOdometryJump::Reach KvRobot::reachSinceLastStatus(const KvRobotStatusFields& status,
                                                    KvTime received) const {
  const double sinceLast = myLastOdometryReceivedTime.mSecSince(received) - myOdometryDelay;
  const double cycle = myCycleTime;
  const double shortest = std::max(0.0, std::min(sinceLast, cycle)) / 1000;
  const double longest = std::max(sinceLast, cycle) / 1000;
  const double before = std::fabs(myVel);
  const double now = std::fabs((status.leftVel + status.rightVel) / 2);
  const double turns[] = {myRotVel * shortest, myRotVel * longest, status.rotVel * shortest,
                          status.rotVel * longest};
  KvOdometryJump::Reach reach;
  reach.minLength = std::min(before, now) * shortest;
  reach.maxLength = std::max(before, now) * longest;
  reach.minTurn = *std::min_element(std::begin(turns), std::end(turns));
  reach.maxTurn = *std::max_element(std::begin(turns), std::end(turns));
  return reach;
}

// The raw pose follows the controller's counters, so that its later steps
// are turned from the frame they come in; the encoder pose (by which
// readings are placed) and the odometers take only what the robot drove
// since the jump. The robot stands where the simulator was put, carried on
// by that motion; where a pose sent later is still to show, its jump puts
// the robot there in turn. (The counters' step may be read through their
// wrap: only its heading matters.)
void KvRobot::followOdometryJump(const KvRobotOdometryStep& step, KvRobotOdometryStep* sinceJump,
                                 const KvPose& stands, KvTime received) {
  KvLog::log(KvLog::Normal,
             "KvRobot::processMotorPacket: the odometry jumped by %.0f mm and %.0f degrees to "
             "where the simulator was put: taken as no motion",
             std::hypot(step.x, step.y), KvMath::fixAngle(step.th));
  advancePoses(step, sinceJump, received);
  moveTo(stands, true);
}

KvRobotConversionFactors KvRobot::conversionFactors() const {
  KvRobotConversionFactors factors;
  factors.dist = myParams->getDistConvFactor();
  factors.angle = myParams->getAngleConvFactor();
  factors.vel = myParams->getVelConvFactor();
  factors.range = myParams->getRangeConvFactor();
  factors.diff = myParams->getDiffConvFactor();
  return factors;
}

// The first status packet of a connection sets the encoder poses and keeps
// the global pose by re-fitting the encoder transform.
void KvRobot::startEncoderPose(const KvRobotStatusFields& status) {
  const KvRobotConversionFactors factors = conversionFactors();
  myFirstEncoderPose = false;
  // No step to tell a jump from: the odometry starts here.
  myOdometryJump.clear();
  myRawEncoderPose.setPose(status.x * factors.dist, status.y * factors.dist,
                           KvMath::radToDeg(status.th * factors.angle));
  myEncoderPose = myRawEncoderPose;
  myEncoderTransform.setTransform(myEncoderPose, myGlobalPose);
}

void KvRobot::applyStatusFields(const KvRobotStatusFields& status, KvTime received) {
  myLeftVel = status.leftVel;
  myRightVel = status.rightVel;
  myVel = (myLeftVel + myRightVel) / 2.0;
  myBatteryVoltage = status.batteryVoltage;
  myBatteryAverager.add(myBatteryVoltage);
  myStallValue = status.stallValue;
  myControl = status.control;
  myFlags = status.flags;
  myCompass = status.compass;
  // Placed with the poses of the previous status packet, not yet moved.
  for (int i = 0; i < status.numSonar; ++i) {
    processNewSonar(status.sonar[i].number, status.sonar[i].range, received);
  }
  if (status.hasIOGroup) {
    myAnalogPortSelected = status.analogPortSelected;
    myAnalog = status.analog;
    myDigIn = status.digIn;
    myDigOut = status.digOut;
  }
  myRealBatteryVoltage = status.realBatteryVoltage;
  myRealBatteryAverager.add(myRealBatteryVoltage);
  if (!myOverriddenChargeState) {
    // A state this robot does not know is reported as unknown.
    myChargeState = status.hasChargeState && isKnownChargeState(status.chargeState)
                        ? static_cast<ChargeState>(status.chargeState)
                        : CHARGING_UNKNOWN;
  }
  myRotVel = status.rotVel;
  myHasFaultFlags = status.hasFaultFlags;
  myFaultFlags = status.faultFlags;
  if (status.hasLatVel) myLatVel = status.latVel;
  if (status.hasTemperature) myTemperature = status.temperature;
}

// Moves the raw encoder pose by the controller's step, the encoder pose by
// the (optionally corrected) motion and the global pose with it. The motion
// is left as applied to the encoder pose.
void KvRobot::advancePoses(KvRobotOdometryStep rawStep, KvRobotOdometryStep* step,
                           KvTime received) {
  myRawEncoderPose.setPose(myRawEncoderPose.getX() + rawStep.x, myRawEncoderPose.getY() + rawStep.y,
                           KvMath::addAngle(myRawEncoderPose.getTh(), rawStep.th));
  if (myEncoderCorrectionCB != NULL)
    step->th = myEncoderCorrectionCB->invokeR(KvPoseWithTime(step->x, step->y, step->th, received));
  // The controller's step is in its own frame; turn it into the encoder
  // pose's frame (a correction, a jump followed or a dead-reckoned pose set
  // turns the one from the other).
  const KvTransform turn(KvPose(0, 0, myRawEncoderPose.getTh()),
                         KvPose(0, 0, KvMath::addAngle(myEncoderPose.getTh(), step->th)));
  const KvPose turned = turn.doTransform(KvPose(step->x, step->y, 0));
  step->x = turned.getX();
  step->y = turned.getY();
  myEncoderPose.setTime(received);
  myEncoderPose.setPose(myEncoderPose.getX() + step->x, myEncoderPose.getY() + step->y,
                        KvMath::addAngle(myEncoderPose.getTh(), step->th));
  myGlobalPose = myEncoderTransform.doTransform(static_cast<KvPose>(myEncoderPose));
  const double distance = sqrt(step->x * step->x + step->y * step->y);
  myTripOdometerDistance += distance;
  myOdometerDistance += distance;
  myTripOdometerDegrees += fabs(step->th);
  myOdometerDegrees += fabs(step->th);
}

void KvRobot::logReceivedMotion(const KvRobotStatusFields& status,
                                const KvRobotOdometryStep& step) {
  if (myLogMovementReceived) {
    KvLog::log(KvLog::Normal,
               "Global (%5.0f %5.0f %5.0f) Encoder (%5.0f %5.0f %5.0f) Raw (%5.0f %5.0f %5.0f) "
               "Rawest (%5d %5d %5d) Delta (%5.0f %5.0f %5.0f) Conv %5.2f",
               myGlobalPose.getX(), myGlobalPose.getY(), myGlobalPose.getTh(), myEncoderPose.getX(),
               myEncoderPose.getY(), myEncoderPose.getTh(), myRawEncoderPose.getX(),
               myRawEncoderPose.getY(), myRawEncoderPose.getTh(), status.x, status.y, status.th,
               step.x, step.y, step.th, myParams->getDistConvFactor());
  }
  const double heading = getTh();
  const double headingChange = myLastHeading - heading;
  if (myLogVelocitiesReceived && !hasLatVel()) {
    KvLog::log(KvLog::Normal,
               "     TransVel: %4.0f RotVel: %4.0f(%4.0f) Heading %4.0f TransAcc %4.0f RotAcc "
               "%4.0f(%4.0f)",
               myVel, myRotVel, headingChange, heading, myVel - myLastVel, myRotVel - myLastRotVel,
               myLastCalculatedRotVel - headingChange);
  } else if (myLogVelocitiesReceived) {
    KvLog::log(KvLog::Normal,
               "     TransVel: %4.0f RotVel: %4.0f(%4.0f) Heading %4.0f DTrans %4.0f DRot "
               "%4.0f(%4.0f) LatVel: %4.0f DLat %4.0f",
               myVel, myRotVel, headingChange, heading, myVel - myLastVel, myRotVel - myLastRotVel,
               myLastCalculatedRotVel - headingChange, myLatVel, myLatVel - myLastLatVel);
  }
  myLastVel = myVel;
  myLastRotVel = myRotVel;
  myLastLatVel = myLatVel;
  myLastHeading = heading;
  myLastCalculatedRotVel = myLastHeading - heading;
}

void KvRobot::processNewSonar(char sonarNumber, int range, KvTime timeReceived) {
  std::map<int, KvSensorReading*>::iterator it = mySonars.find(sonarNumber);
  if (it == mySonars.end() || it->second == NULL) {
    if (!myWarnedAboutExtraSonar) {
      KvLog::log(KvLog::Normal,
                 "Robot gave back extra sonar reading!  Either the parameter file for the robot "
                 "or the firmware needs updating.");
      myWarnedAboutExtraSonar = true;
    }
    return;
  }
  it->second->newData(range, getPose(), getEncoderPose(), getToGlobalTransform(), getCounter(),
                      timeReceived, false, 0);
  countThisSecond(&myTimeLastSonarPacket, &mySonarPacCurrentCount, &mySonarPacCount);
}

// ---- Encoder and I/O packets ----

bool KvRobot::processEncoderPacket(KvRobotPacket* packet) {
  if (packet->getID() != kEncoderPacketId) return false;
  myLeftEncoder = packet->bufToByte4();
  myRightEncoder = packet->bufToByte4();
  return true;
}

bool KvRobot::processIOPacket(KvRobotPacket* packet) {
  if (packet->getID() != kIOPacketId) return false;
  // The digital lists are read whole before anything is applied: a list cut
  // short would report inputs it never carried (a clear bit reads as a
  // triggered table sensor).
  unsigned char digIn[sizeof myIODigIn];
  unsigned char digOut[sizeof myIODigOut];
  const int digInSize = readByteList(packet, digIn);
  const int digOutSize = readByteList(packet, digOut);
  if (!packet->isValid()) {
    KvLog::log(KvLog::Normal,
               "KvRobot::processIOPacket: I/O packet of %d payload bytes is too short for its "
               "fields, not applied",
               packet->getDataLength());
    return true;
  }
  myLastIOPacketReceivedTime = packet->getTimeReceived();
  myIODigInSize = digInSize;
  std::copy(digIn, digIn + digInSize, myIODigIn);
  myIODigOutSize = digOutSize;
  std::copy(digOut, digOut + digOutSize, myIODigOut);
  myIOAnalogSize = readAnalogList(packet, myIOAnalog,
                                  static_cast<int>(sizeof myIOAnalog / sizeof myIOAnalog[0]));
  return true;
}

int KvRobot::getMotorPacCount() const {
  return countOfLastSecond(myTimeLastMotorPacket, myMotorPacCurrentCount, myMotorPacCount);
}

int KvRobot::getSonarPacCount() const {
  return countOfLastSecond(myTimeLastSonarPacket, mySonarPacCurrentCount, mySonarPacCount);
}
