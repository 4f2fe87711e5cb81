#include "Lumo/KvLMS2xx.h"

#include <cstdlib>
#include <cstring>

#include "Lumo/KvColor.h"
#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvListPos.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

const int kConnected = 12;
const unsigned char kScanTelegram = 0xB0;
const unsigned char kStopOutput[] = {0x20, 0x25};
const unsigned char kStartOutput[] = {0x20, 0x24};
const unsigned char kBaud9600[] = {0x20, 0x42};
const unsigned char kPowerOn[] = {0x10};

// Range and reflectance of one scan value by the reflector bits.
void splitValue(unsigned int value, int reflectorBits, int* range, int* reflectance) {
  switch (reflectorBits) {
    case 1:
      *range = value & 0x7FFF;
      *reflectance = ((value >> 15) & 1) * 128;
      break;
    case 2:
      *range = value & 0x3FFF;
      *reflectance = ((value >> 14) & 3) * 64;
      break;
    case 3:
      *range = value & 0x1FFF;
      *reflectance = ((value >> 13) & 7) * 32;
      break;
    default:
      *range = value & 0x7FFF;
      *reflectance = 0;
  }
}

KvTime before(KvTime time, int ms) {
  time.addMSec(-ms);
  return time;
}

}  // namespace

KvLMS2xx::KvLMS2xx(int laserNumber, const char* name, bool appendLaserNumberToName)
    : KvLaser(laserNumber, name, 32000, false, appendLaserNumberToName),
      myState(0),
      mySimPacketHandler(this, &KvLMS2xx::simPacketHandler, nullptr),
      mySensorInterpCB(this, &KvLMS2xx::sensorInterpCallback),
      myStartConnect(false),
      myReadInRobotCycle(false),
      myAssembleReadings(new std::list<KvSensorReading*>),
      mySpareReadings(new std::list<KvSensorReading*>),
      mySimReadingIndex(0),
      mySimReadingTotal(0),
      myOffsetAmount(0),
      myIncrementAmount(0),
      myPacket(0),
      myUseSim(false),
      myReflectorBits(1),
      myHalfIncrement(false),
      mySimCounter(0),
      myReceiver(0, true, false),
      myStateMutex(true),
      myExitCB(this, &KvLMS2xx::disconnect) {
  setInstallPassword("PLUM_ROX");
  laserSetName(getName());
  setDefaultTcpPort(8102);
  setDefaultPortType("serial");
  Lumo::addExitCallback(&myExitCB, -10);
  laserEnableDegreesChoices("180", {{"180", 180.0}, {"100", 100.0}});
  laserEnableIncrementChoices("one", {{"one", 1.0}, {"half", 0.5}});
  laserEnableUnitsChoices("1mm", {"1mm", "1cm", "10cm"});
  laserEnableSetPowerControlled(false);
  laserEnableReflectorBitsChoices("1ref", {"1ref", "2ref", "3ref"});
  laserEnableStartingBaudChoices("9600", {"9600", "19200", "38400"});
  laserEnableAutoBaudChoices("38400", {"9600", "19200", "38400"});
  myRawReadings = mySpareReadings;
  setMinDistBetweenCurrent(50);
  setMaxDistToKeepCumulative(6000);
  setMinDistBetweenCumulative(200);
  setMaxSecondsToKeepCumulative(30);
  setMaxInsertDistCumulative(3000);
  setCumulativeCleanDist(75);
  setCumulativeCleanInterval(1000);
  resetLastCumulativeCleanTime();
  setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 200, "DefaultOn"), true);
  setCumulativeDrawingData(
      new KvDrawingData("polyDots", KvColor(125, 125, 125), 100, 60, 200, "DefaultOn"), true);
}

// Disconnects in the caller's thread (which may hold the robot's lock the
// simulated laser needs), then ends the thread before the members go.
KvLMS2xx::~KvLMS2xx() {
  Lumo::remExitCallback(&myExitCB);
  if (myRobot != nullptr) {
    myRobot->remRangeDevice(this);
    myRobot->remLaser(this, true);
    myRobot->remPacketHandler(&mySimPacketHandler);
    myRobot->remSensorInterpTask(&mySensorInterpCB);
  }
  lockDevice();
  if (isConnected()) disconnect();
  unlockDevice();
  stopAndJoin();
  myRawReadings = nullptr;
  deleteReadings(myAssembleReadings);
  deleteReadings(mySpareReadings);
  for (KvLMS2xxPacket* packet : myPackets) delete packet;
}

void KvLMS2xx::deleteReadings(std::list<KvSensorReading*>* readings) {
  for (KvSensorReading* reading : *readings) delete reading;
  delete readings;
}

// Adding a laser to a robot sets its robot again: the tasks move, never
// doubled.
void KvLMS2xx::setRobot(KvRobot* robot) {
  if (myRobot != nullptr) {
    myRobot->remPacketHandler(&mySimPacketHandler);
    myRobot->remSensorInterpTask(&mySensorInterpCB);
  }
  if (robot != nullptr) {
    robot->addPacketHandler(&mySimPacketHandler, KvListPos::LAST);
    robot->addSensorInterpTask("lms2xx", 90, &mySensorInterpCB, nullptr);
  }
  KvRangeDevice::setRobot(robot);
}

void KvLMS2xx::laserSetName(const char* name) {
  myStateMutex.setLogNameVar("%s::myStateMutex", name);
  myExitCB.setNameVar("%s::exitCallback", name);
  mySimPacketHandler.setNameVar("%s::simPacketHandler", name);
  myConnMutex.setLogNameVar("%s::myConnMutex", name);
  KvLaser::laserSetName(name);
}

void KvLMS2xx::setDeviceConnection(KvDeviceConnection* conn) {
  myConnMutex.lock();
  myReceiver.setDeviceConnection(conn);
  KvLaser::setDeviceConnection(conn);
  myConnMutex.unlock();
}

void KvLMS2xx::setInstallPassword(const char* password) {
  memset(myInstallPassword, 0, sizeof(myInstallPassword));
  strncpy(myInstallPassword, password != nullptr ? password : "", 8);
}

bool KvLMS2xx::isConnected() { return myState == kConnected; }

bool KvLMS2xx::isTryingToConnect() {
  return (myState != 0 && myState != kConnected) || myStartConnect;
}

void KvLMS2xx::switchState(int state) {
  myStateMutex.lock();
  myState = state;
  myStateStart.setToNow();
  myStateMutex.unlock();
}

// ---- Parameters ----

bool KvLMS2xx::laserCheckParams() {
  const double sign = getFlipped() ? -1 : 1;
  myOffsetAmount = sign * getDegreesChoiceDouble() / 2;
  myIncrementAmount = sign * getIncrementChoiceDouble();
  const std::string bits = getReflectorBitsChoice();
  if (KvUtil::strcasecmp(bits, "1ref") == 0) {
    myReflectorBits = 1;
  } else if (KvUtil::strcasecmp(bits, "2ref") == 0) {
    myReflectorBits = 2;
  } else if (KvUtil::strcasecmp(bits, "3ref") == 0) {
    myReflectorBits = 3;
  } else {
    KvLog::log(KvLog::Normal, "%s: Bad reflectorBits choice %s, choices are %s", getName(),
               bits.c_str(), getReflectorBitsChoicesString());
    return false;
  }
  const std::string increment = getIncrementChoice();
  if (increment != "half" && increment != "one") {
    KvLog::log(KvLog::Normal, "%s: Bad increment choice %s, choices are %s", getName(),
               increment.c_str(), getIncrementChoicesString());
    return false;
  }
  myHalfIncrement = increment == "half";
  // mm, by reflector bits (rows) and units "1mm", "1cm", "10cm" (columns).
  static const unsigned int kMaxRange[3][3] = {
      {32000, 320000, 150000}, {16000, 160000, 150000}, {8000, 80000, 150000}};
  const std::string units = getUnitsChoice();
  int column = 0;
  if (units == "1cm") {
    column = 1;
  } else if (units == "10cm") {
    column = 2;
  } else if (units != "1mm") {
    KvLog::log(KvLog::Terse, "%s: Units set to unknown value", getName());
  }
  setAbsoluteMaxRange(kMaxRange[myReflectorBits - 1][column]);
  return true;
}

// ---- Connecting ----

bool KvLMS2xx::prepareConnect() {
  if (!getRunning()) runAsync();
  if (!laserPullUnsetParamsFromRobot()) {
    KvLog::log(KvLog::Normal, "%s: Couldn't pull params from robot", getName());
    return false;
  }
  return laserCheckParams();
}

bool KvLMS2xx::asyncConnect() {
  if (isConnected()) {
    KvLog::log(KvLog::Terse, "%s: already connected to laser.", getName());
    return false;
  }
  if (!prepareConnect()) return false;
  if (!myUseSim && myDeviceConn == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Invalid device connection, cannot connect.", getName());
    return false;
  }
  lockDevice();
  myStartConnect = true;
  unlockDevice();
  return true;
}

bool KvLMS2xx::blockingConnect() {
  if (!prepareConnect()) return false;
  if (myUseSim) return internalConnectSim();
  if (myDeviceConn == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Invalid device connection, cannot connect.", getName());
    return false;
  }
  lockDevice();
  switchState(1);
  unlockDevice();
  return runConnectSteps(myTiming.blockingStepSleep);
}

// Each step runs under the device lock and myConnMutex, in that order. A
// state of 0 after a step that asked to go on means that disconnect
// abandoned the attempt: the loop ends instead of waiting on state 0.
bool KvLMS2xx::runConnectSteps(int sleepMs) {
  int result = 0;
  while (getRunning()) {
    lockDevice();
    myConnMutex.lock();
    result = internalConnectHandler();
    const bool abandoned = result == 0 && myState == 0;
    myConnMutex.unlock();
    unlockDevice();
    if (result != 0 || abandoned) break;
    KvUtil::sleep(static_cast<unsigned int>(sleepMs));
  }
  return result == 1;
}

bool KvLMS2xx::internalConnectSim() {
  lockDevice();
  const double offset = myOffsetAmount;
  const double increment = myIncrementAmount;
  unlockDevice();
  bool sent = false;
  if (myRobot != nullptr) {
    myRobot->lock();
    sent = myRobot->comInt(kvcommand::SIM_LASER_START_ANGLE,
                           static_cast<short>(-KvMath::roundInt(offset))) &&
           myRobot->comInt(kvcommand::SIM_LASER_END_ANGLE,
                           static_cast<short>(KvMath::roundInt(offset))) &&
           myRobot->comInt(kvcommand::SIM_LASER_INCREMENT,
                           static_cast<short>(KvMath::roundInt(increment * 100))) &&
           myRobot->comInt(kvcommand::SIM_LASER_ENABLE, 2);
    myRobot->unlock();
  }
  lockDevice();
  if (!sent) {
    myConnMutex.lock();
    failConnect(nullptr);
    myConnMutex.unlock();
    unlockDevice();
    KvLog::log(KvLog::Terse, "%s: Failed to connect to simulated laser.", getName());
    return false;
  }
  switchState(kConnected);
  myLastReading.setToNow();
  unlockDevice();
  laserConnect();
  KvLog::log(KvLog::Terse, "%s: Connected to simulated laser.", getName());
  return true;
}

// Called with the device lock and myConnMutex held, so the failed-connect
// callbacks run under them.
int KvLMS2xx::failConnect(const char* message) {
  if (message != nullptr) KvLog::log(KvLog::Terse, message, getName());
  switchState(0);
  if (myDeviceConn != nullptr) myDeviceConn->close();
  laserFailedConnect();
  return 2;
}

bool KvLMS2xx::sendCommand(const unsigned char* bytes, int size) {
  if (myDeviceConn == nullptr) return false;
  myPacket.empty();
  for (int i = 0; i < size; ++i) myPacket.uByteToBuf(bytes[i]);
  myPacket.finalizePacket();
  return myDeviceConn->write(myPacket.getBuf(), myPacket.getLength()) == myPacket.getLength();
}

template <class Handle>
int KvLMS2xx::awaitAnswer(int timeoutMs, const char* timeoutMessage, Handle handle) {
  while (KvLMS2xxPacket* packet = myReceiver.receivePacket(0)) {
    const int result = handle(packet);
    delete packet;
    if (result >= 0) return result;
  }
  if (myStateStart.mSecSince() > timeoutMs) return failConnect(timeoutMessage);
  return 0;
}

bool KvLMS2xx::stopOutputAndRepeat(int repeatState) {
  if (!sendCommand(kStopOutput, sizeof(kStopOutput))) return false;
  switchState(repeatState);
  return true;
}

int KvLMS2xx::stepOpen() {
  if (myDeviceConn == nullptr)
    return failConnect("%s: Failed to connect to laser, have no deviceConnection.");
  if (myDeviceConn->getStatus() != KvDeviceConnection::OPEN) {
    KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
    if (serial != nullptr) serial->setBaud(atoi(getStartingBaudChoice()));
    if (!myDeviceConn->openSimple())
      return failConnect("%s: Failed to connect to laser, could not open port.");
  }
  if (!getPowerControlled()) {
    switchState(3);
    return stepBaud();
  }
  KvLog::log(KvLog::Terse, "%s: waiting for laser to power on.", getName());
  if (!sendCommand(kPowerOn, sizeof(kPowerOn)))
    return failConnect("%s: Failed to connect to laser, could not send init.");
  switchState(2);
  return 0;
}

int KvLMS2xx::stepBaud() {
  KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
  if (serial == nullptr) {
    switchState(4);
    return 0;
  }
  const int rate = atoi(getAutoBaudChoice());
  unsigned char command[] = {0x20, 0};
  if (rate == 9600) {
    command[1] = 0x42;
  } else if (rate == 19200) {
    command[1] = 0x41;
  } else if (rate == 38400) {
    command[1] = 0x40;
  } else {
    KvLog::log(KvLog::Terse, "%s: Do not know how to autobaud to %d", getName(), rate);
    return failConnect(nullptr);
  }
  if (!sendCommand(command, sizeof(command)))
    return failConnect("%s: Failed to connect to laser, could not send baud command.");
  KvUtil::sleep(static_cast<unsigned int>(myTiming.baudSwitchSleep));
  serial->setBaud(rate);
  switchState(4);
  return 0;
}

int KvLMS2xx::stepDelayedSend(int delay, const unsigned char* bytes, int size,
                              const char* failMessage, int nextState) {
  if (myStateStart.mSecSince() < delay) return 0;
  if (!sendCommand(bytes, size)) return failConnect(failMessage);
  switchState(nextState);
  return 0;
}

int KvLMS2xx::stepConfigure() {
  unsigned char reflectorCode = 5;
  if (myReflectorBits == 2) {
    reflectorCode = 3;
  } else if (myReflectorBits == 3) {
    reflectorCode = 1;
  } else if (myReflectorBits != 1) {
    KvLog::log(KvLog::Terse, "%s: Bits set to unknown value", getName());
  }
  const std::string units = getUnitsChoice();
  unsigned char unitsCode = 1;
  if (units == "1cm") {
    unitsCode = 0;
  } else if (units == "10cm") {
    unitsCode = 2;
  } else if (units != "1mm") {
    KvLog::log(KvLog::Terse, "%s: Units set to unknown value", getName());
  }
  unsigned char config[33] = {0x77, 0, 0, 70, 0, 0, reflectorCode, unitsCode, 0, 0, 2, 2};
  return stepDelayedSend(myTiming.stepDelay, config, sizeof(config),
                         "%s: Failed to connect to laser, could not send set mode command.", 9);
}

int KvLMS2xx::internalConnectHandler() {
  switch (myState) {
    case 1:
      return stepOpen();
    case 2:
      return awaitAnswer(myTiming.powerOnSeconds * 1000 + 999,
                         "%s: Failed to connect to laser, no poweron received.",
                         [this](KvLMS2xxPacket* packet) {
                           if (packet->getID() != 0x90) return -1;
                           switchState(3);
                           return 0;
                         });
    case 3:
      return stepBaud();
    case 4: {
      const int width = std::abs(KvMath::roundInt(2 * myOffsetAmount));
      const int increment = std::abs(KvMath::roundInt(100 * myIncrementAmount));
      const unsigned char command[] = {0x3B, static_cast<unsigned char>(width & 0xFF),
                                       static_cast<unsigned char>(width >> 8),
                                       static_cast<unsigned char>(increment & 0xFF),
                                       static_cast<unsigned char>(increment >> 8)};
      return stepDelayedSend(myTiming.widthDelay, command, sizeof(command),
                             "%s: Failed to connect to laser, could not send configure command.",
                             5);
    }
    case 5:
      return awaitAnswer(
          myTiming.widthAnswer,
          "%s: Failed to connect to laser, no configure acknowledgement received.",
          [this](KvLMS2xxPacket* packet) {
            if (packet->getID() == 0xBB) {
              if (packet->bufToUByte() != 1)
                return failConnect("%s: Could not configure laser, failed connect.");
              switchState(6);
              return 0;
            }
            if (packet->getID() == kScanTelegram) {
              KvLog::log(KvLog::Terse, "%s: extra data packet while waiting for configure ack",
                         getName());
              return stopOutputAndRepeat(4) ? 0 : -1;
            }
            KvLog::log(KvLog::Terse, "%s: Got a 0x%x", getName(), packet->getID());
            return -1;
          });
    case 6: {
      unsigned char command[10] = {0x20, 0x00};
      memcpy(command + 2, myInstallPassword, 8);
      return stepDelayedSend(myTiming.stepDelay, command, sizeof(command),
                             "%s: Failed to connect to laser, could not send start command.", 7);
    }
    case 7:
      return awaitAnswer(
          myTiming.installAnswer, "%s: Failed to connect to laser, no install mode ack received.",
          [this](KvLMS2xxPacket* packet) {
            if (packet->getID() == 0xA0) {
              switch (packet->bufToUByte()) {
                case 0:
                  switchState(8);
                  return 0;
                case 1:
                  return failConnect("%s: Could not start laser, incorrect password.");
                case 2:
                  return failConnect("%s: Could not start laser, LMI fault.");
                default:
                  return failConnect("%s: Could not start laser, unknown problem.");
              }
            }
            if (packet->getID() == kScanTelegram) {
              KvLog::log(KvLog::Terse, "%s: extra data packet", getName());
              return stopOutputAndRepeat(6) ? 0 : -1;
            }
            KvLog::log(KvLog::Terse, "%s: bad packet 0x%x", getName(), packet->getID());
            return -1;
          });
    case 8:
      return stepConfigure();
    case 9:
      return awaitAnswer(
          myTiming.configAnswer,
          "%s: Failed to connect to laser, no set mode acknowledgement received.",
          [this](KvLMS2xxPacket* packet) {
            if (packet->getID() == 0xF7 || packet->getID() == 0x92) {
              switchState(packet->getID() == 0xF7 ? 10 : 6);
              return 0;
            }
            if (packet->getID() == kScanTelegram) {
              KvLog::log(KvLog::Terse, "%s: extra data packet", getName());
              return stopOutputAndRepeat(6) ? 0 : -1;
            }
            KvLog::log(KvLog::Terse, "%s: Got a 0x%x", getName(), packet->getID());
            return -1;
          });
    case 10:
      return stepDelayedSend(myTiming.stepDelay, kStartOutput, sizeof(kStartOutput),
                             "%s: Failed to connect to laser, could not send start command.", 11);
    case 11:
      return awaitAnswer(
          myTiming.startAnswer, "%s: Failed to connect to laser, no start acknowledgement received.",
          [this](KvLMS2xxPacket* packet) {
            if (packet->getID() != 0xA0) return -1;
            switch (packet->bufToUByte()) {
              case 0:
                KvLog::log(KvLog::Terse, "%s: Connected to the laser.", getName());
                switchState(kConnected);
                myLastReading.setToNow();
                laserConnect();
                return 1;
              case 1:
                return failConnect("%s: Could not start laser laser, incorrect password.");
              case 2:
                return failConnect("%s: Could not start laser laser, LMI fault.");
              default:
                return failConnect("%s: Could not start laser laser, unknown problem.");
            }
          });
    default:
      KvLog::log(KvLog::Verbose, "%s: In bad connection state", getName());
      return 0;
  }
}

// ---- Reading ----

void* KvLMS2xx::runThread(void* /*arg*/) {
  while (getRunningWithLock()) {
    lockDevice();
    if (myStartConnect) {
      myStartConnect = false;
      switchState(1);
      unlockDevice();
      if (myUseSim)
        internalConnectSim();
      else
        runConnectSteps(1);
    } else {
      unlockDevice();
    }
    readStep();
    KvUtil::sleep(1);
  }
  lockDevice();
  if (isConnected()) disconnect();
  unlockDevice();
  return nullptr;
}

bool KvLMS2xx::readInRobotCycle() {
  if (myRobot == nullptr) return false;
  myReadInRobotCycle = true;
  if (getRunning()) stopRunning();
  return true;
}

void KvLMS2xx::readStep() {
  lockDevice();
  if (isConnected() && laserCheckLostConnection()) {
    myCurrentBuffer.clear();
    myCumulativeBuffer.clear();
    KvLog::log(KvLog::Terse,
               "%s:  Lost connection to the laser because of error.  Nothing received for %g "
               "seconds (greater than the timeout of %g).",
               getName(), getSecondsSinceLastReading(), getConnectionTimeoutSeconds());
    myConnMutex.lock();
    switchState(0);
    if (myDeviceConn != nullptr) myDeviceConn->close();
    myConnMutex.unlock();
    unlockDevice();
    laserDisconnectOnError();
    return;
  }
  const bool readHere = !myUseSim && isConnected();
  unlockDevice();
  if (!readHere) return;
  myConnMutex.lock();
  KvLMS2xxPacket* packet = myReceiver.receivePacket(0);
  myConnMutex.unlock();
  if (packet == nullptr) return;
  lockDevice();
  if (myRobot != nullptr) {
    myPackets.push_back(packet);
  } else {
    processPacket(packet, KvPose(0, 0, 0), KvPose(0, 0, 0), 0, false, KvPose(0, 0, 0));
    delete packet;
  }
  unlockDevice();
}

// The robot cycle, with the robot's lock held.
void KvLMS2xx::sensorInterpCallback() {
  if (myReadInRobotCycle) readStep();
  lockDevice();
  adjustRawReadings(myHalfIncrement);
  while (!myPackets.empty()) {
    KvLMS2xxPacket* packet = myPackets.front();
    myPackets.pop_front();
    const KvTime t1 = before(packet->getTimeReceived(), 13);
    KvPose pose(0, 0, 0);
    KvPose encoderPose(0, 0, 0);
    const bool havePose = myRobot->getPoseInterpPosition(t1, &pose) >= 0;
    const bool haveEncoderPose = myRobot->getEncoderPoseInterpPosition(t1, &encoderPose) >= 0;
    if (havePose && haveEncoderPose) {
      KvPose earlier;
      const bool deinterlace =
          myHalfIncrement && myRobot->getEncoderPoseInterpPosition(
                                 before(packet->getTimeReceived(), 27), &earlier) >= 0;
      KvPose delta(0, 0, 0);
      if (deinterlace) {
        KvTransform toEncoder;
        toEncoder.setTransform(encoderPose);
        delta = toEncoder.doInvTransform(earlier);
      }
      processPacket(packet, pose, encoderPose, myRobot->getCounter(), deinterlace, delta);
    } else if (myRobot->isConnected()) {
      KvLog::log(KvLog::Normal, "%s::processPacket: too old to process", getName());
    } else {
      processPacket(packet, havePose ? pose : KvPose(0, 0, 0),
                    haveEncoderPose ? encoderPose : KvPose(0, 0, 0), myRobot->getCounter(), false,
                    KvPose(0, 0, 0));
    }
    delete packet;
  }
  unlockDevice();
}

void KvLMS2xx::sizeReadings(std::list<KvSensorReading*>* readings, size_t count,
                            const char* message) {
  while (readings->size() > count) {
    KvLog::log(KvLog::Verbose, message, getName());
    delete readings->front();
    readings->pop_front();
  }
  while (readings->size() < count) readings->push_back(new KvSensorReading(0, 0, 0));
}

void KvLMS2xx::swapReadingLists() {
  std::swap(myAssembleReadings, mySpareReadings);
  myRawReadings = mySpareReadings;
}

void KvLMS2xx::processPacket(KvLMS2xxPacket* packet, KvPose pose, KvPose encoderPose,
                             unsigned int counter, bool deinterlace, KvPose deinterlaceDelta) {
  if (packet->getID() != kScanTelegram) return;
  const KvTime t1 = before(packet->getTimeReceived(), 13);
  const KvTime t2 = before(packet->getTimeReceived(), 27);
  packet->resetRead();
  const unsigned int word = packet->bufToUByte2();
  const int count = static_cast<int>(word & 0x3FF);
  static const int kUnitFactor[] = {10, 1, 100, 0};  // cm, mm, dm, bad
  const int unitBits = static_cast<int>((word >> 14) & 3);
  if (unitBits == 3)
    KvLog::log(KvLog::Terse, "%s::processPacket: bad distance configuration in packet", getName());
  // The values, then the status byte and the checksum.
  const int room = (packet->getLength() - 3 - packet->getReadLength()) / 2;
  if (count > room) {
    KvLog::log(KvLog::Normal,
               "%s::processPacket: scan announces %d readings but holds %d, dropped", getName(),
               count, room < 0 ? 0 : room);
    return;
  }
  sizeReadings(myAssembleReadings, static_cast<size_t>(count),
               "%s::processPacket, too many readings, popping one.");
  KvTransform toGlobal;
  toGlobal.setTransform(pose);
  const KvPose sensor = getSensorPosition();
  double angle = KvMath::subAngle(sensor.getTh(), myOffsetAmount);
  int index = 0;
  for (KvSensorReading* reading : *myAssembleReadings) {
    int range = 0;
    int reflectance = 0;
    splitValue(packet->bufToUByte2(), myReflectorBits, &range, &reflectance);
    range *= kUnitFactor[unitBits];
    if (deinterlace && index % 2 == 0) {
      reading->resetSensorPosition(KvMath::roundInt(sensor.getX() + deinterlaceDelta.getX()),
                                   KvMath::roundInt(sensor.getY() + deinterlaceDelta.getY()),
                                   KvMath::addAngle(angle, deinterlaceDelta.getTh()), false);
      reading->newData(range, pose, encoderPose, toGlobal, counter, t2, false, reflectance);
    } else {
      reading->resetSensorPosition(KvMath::roundInt(sensor.getX()),
                                   KvMath::roundInt(sensor.getY()), angle, false);
      reading->newData(range, pose, encoderPose, toGlobal, counter, t1, false, reflectance);
    }
    angle = KvMath::addAngle(angle, myIncrementAmount);
    ++index;
  }
  swapReadingLists();
  myLastReading.setToNow();
  laserStoreReadings();
}

// ---- The simulated laser ----

// Packets whose counts and indexes do not fit the scan, or that hold fewer
// readings than they announce, are dropped: nothing is written outside the
// scan's readings.
bool KvLMS2xx::simPacketHandler(KvRobotPacket* packet) {
  const unsigned char id = packet->getID();
  if (id != 0x60 && id != 0x61) return false;
  lockDevice();
  if (!myUseSim) {
    KvLog::log(KvLog::Terse,
               "%s: Got a packet from the simulator with laser information, but the laser is not "
               "being simulated, major trouble.",
               getName());
    unlockDevice();
    return true;
  }
  if (id == 0x60)
    for (int i = 0; i < 3; ++i) packet->bufToByte2();
  const int total = packet->bufToByte2();
  const int first = packet->bufToByte2();
  const int count = packet->bufToUByte();
  const int bytesPerReading = id == 0x60 ? 2 : 5;
  const int left = packet->getLength() - packet->getFooterLength() - packet->getReadLength();
  if (total <= 0 || total > 1023 || first < 0 || first + count > total ||
      count * bytesPerReading > left) {
    KvLog::log(KvLog::Normal,
               "%s::simPacketHandler: readings %d to %d of %d do not fit the scan or the packet, "
               "dropped",
               getName(), first, first + count - 1, total);
    unlockDevice();
    return true;
  }
  if (first == 0) {
    mySimPose = myRobot->getPose();
    mySimTransform = myRobot->getToGlobalTransform();
    mySimEncoderTransform = myRobot->getEncoderTransform();
    mySimCounter = myRobot->getCounter();
  }
  sizeReadings(myAssembleReadings, static_cast<size_t>(total),
               "KvLMS2xx::simPacketHandler, too many readings, popping one.");
  mySimReadingIndex = first;
  mySimReadingTotal = total;
  const KvPose encoderPose = mySimEncoderTransform.doInvTransform(mySimPose);
  const KvPose sensor = getSensorPosition();
  double angle = sensor.getTh() - myOffsetAmount + first * myIncrementAmount;
  auto it = myAssembleReadings->begin();
  std::advance(it, first);
  for (int i = 0; i < count; ++i, ++it) {
    const int range = packet->bufToUByte2();
    int reflectance = 0;
    if (id == 0x61) {
      reflectance = packet->bufToUByte();
      packet->bufToUByte2();
    }
    (*it)->resetSensorPosition(KvMath::roundInt(sensor.getX()), KvMath::roundInt(sensor.getY()),
                               angle, false);
    (*it)->newData(range, mySimPose, encoderPose, mySimTransform, mySimCounter,
                   packet->getTimeReceived(), false, reflectance);
    angle = KvMath::addAngle(angle, myIncrementAmount);
  }
  if (first + count == total) {
    swapReadingLists();
    laserStoreReadings();
  }
  unlockDevice();
  return true;
}

// ---- Disconnecting ----

bool KvLMS2xx::disconnect() {
  lockDevice();
  myStateMutex.lock();
  const int state = myState;
  if (state == 0) {
    myStateMutex.unlock();
    unlockDevice();
    return true;
  }
  if (state != kConnected) {
    myStateMutex.unlock();
    myConnMutex.lock();
    switchState(0);
    const bool closed = myDeviceConn != nullptr && myDeviceConn->close();
    myConnMutex.unlock();
    unlockDevice();
    KvLog::log(KvLog::Terse,
               "%s: Disconnecting from laser that was not fully connected to...  this may cause "
               "problems later.",
               getName());
    return closed;
  }
  myCurrentBuffer.clear();
  myCumulativeBuffer.clear();
  KvLog::log(KvLog::Terse, "%s: Disconnecting from laser.", getName());
  switchState(0);
  myStateMutex.unlock();
  unlockDevice();
  if (!myUseSim) return stopRealScanner();
  bool sent = false;
  if (myRobot != nullptr) {
    myRobot->lock();
    sent = myRobot->comInt(kvcommand::SIM_LASER_ENABLE, 2);
    myRobot->unlock();
  }
  laserDisconnectNormally();
  return sent;
}

bool KvLMS2xx::stopRealScanner() {
  myConnMutex.lock();
  while (KvLMS2xxPacket* packet = myReceiver.receivePacket(0)) delete packet;
  const bool stopSent = sendCommand(kStopOutput, sizeof(kStopOutput));
  KvUtil::sleep(static_cast<unsigned int>(myTiming.stopToBaudSleep));
  const bool baudSent = sendCommand(kBaud9600, sizeof(kBaud9600));
  if (baudSent) {
    KvUtil::sleep(static_cast<unsigned int>(myTiming.baudSwitchSleep));
    KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
    if (serial != nullptr) serial->setBaud(9600);
  }
  const bool closed = stopSent && baudSent && myDeviceConn->close();
  myConnMutex.unlock();
  KvUtil::sleep(static_cast<unsigned int>(myTiming.afterDisconnectSleep));
  laserDisconnectNormally();
  return closed;
}
