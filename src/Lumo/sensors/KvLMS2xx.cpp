/*
 * Turns scans from a laser scanner, or reading packets from the robot simulator, into lists of
 * KvSensorReading. A background thread (runThread) starts connections and reads packets through
 * readStep. With a robot, packets queue in myPackets and are processed in sensorInterpCallback
 * under the robot's lock, using poses interpolated at the time each packet was received. Without a
 * robot they are processed at once. Each scan is assembled in myAssembleReadings and then swapped
 * with mySpareReadings, which myRawReadings shows, so readers only see finished scans. The device
 * lock guards the queue, lists and derived parameters; myConnMutex guards the connection and
 * receiver.
 */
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
#include "Lumo/KvRobotPacket.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

// Range and reflectance of one scan value by the reflector bits.
void splitValue(unsigned int value, int reflectorBits, int* range, int* reflectance) {
  // With n reflector bits, the top n bits of the 16-bit value are reflectance, scaled by 128, 64
  // or 32, and the rest is range. Example: 2 bits, value 0x8005 gives range 5 and reflectance 2×64
  // = 128. Any other bit count keeps 15 range bits and reflectance 0.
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
  // Works on a copy, so the caller's time is unchanged.
  time.addMSec(-ms);
  return time;
}

}  // namespace

// Passes 32000 as KvLaser's range value. Both reading lists are allocated here, owned by the
// object and freed in the destructor.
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
  // setInstallPassword keeps at most 8 characters.
  setInstallPassword("PLUM_ROX");
  laserSetName(getName());
  setDefaultTcpPort(8102);
  setDefaultPortType("serial");
  // Registers disconnect as an exit callback at priority -10; the destructor removes it.
  Lumo::addExitCallback(&myExitCB, -10);
  laserEnableDegreesChoices("180", {{"180", 180.0}, {"100", 100.0}});
  laserEnableIncrementChoices("one", {{"one", 1.0}, {"half", 0.5}});
  laserEnableUnitsChoices("1mm", {"1mm", "1cm", "10cm"});
  laserEnableSetPowerControlled(false);
  laserEnableReflectorBitsChoices("1ref", {"1ref", "2ref", "3ref"});
  laserEnableStartingBaudChoices("9600", {"9600", "19200", "38400"});
  laserEnableAutoBaudChoices("38400", {"9600", "19200", "38400"});
  // The spare list holds the last completed scan, and myRawReadings shows it.
  myRawReadings = mySpareReadings;
  setMinDistBetweenCurrent(50);
  setMaxDistToKeepCumulative(6000);
  setMinDistBetweenCumulative(200);
  setMaxSecondsToKeepCumulative(30);
  setMaxInsertDistCumulative(3000);
  setCumulativeCleanDist(75);
  setCumulativeCleanInterval(1000);
  resetLastCumulativeCleanTime();
  setCurrentDrawingData(new KvDrawingData("polyDots", KvColor(0, 0, 255), 80, 75, 200, "DefaultOn"),
                        true);
  setCumulativeDrawingData(
      new KvDrawingData("polyDots", KvColor(125, 125, 125), 100, 60, 200, "DefaultOn"), true);
}

// Disconnects in the caller's thread (which may hold the robot's lock the
// simulated laser needs), then ends the thread before the members go. The
// device lock is not held around disconnect: the simulated laser's command
// takes the robot's lock, which comes first.
KvLMS2xx::~KvLMS2xx() {
  Lumo::remExitCallback(&myExitCB);
  if (myRobot != nullptr) {
    // Removed from the robot first, so the robot no longer calls back into this object while it is
    // torn down.
    myRobot->remRangeDevice(this);
    myRobot->remLaser(this, true);
    myRobot->remPacketHandler(&mySimPacketHandler);
    myRobot->remSensorInterpTask(&mySensorInterpCB);
  }
  if (isConnected()) disconnect();
  stopAndJoin();
  // Cleared before the lists are freed, so it never points at a deleted list.
  myRawReadings = nullptr;
  deleteReadings(myAssembleReadings);
  deleteReadings(mySpareReadings);
  for (KvLMS2xxPacket* packet : myPackets) delete packet;
}

void KvLMS2xx::deleteReadings(std::list<KvSensorReading*>* readings) {
  // Frees each reading and then the list itself.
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
    // The simulator handler goes to the end of the robot's handler list.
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
  // Held so that readStep's receivePacket never runs against a connection that is being swapped.
  myConnMutex.lock();
  myReceiver.setDeviceConnection(conn);
  KvLaser::setDeviceConnection(conn);
  myConnMutex.unlock();
}

void KvLMS2xx::setInstallPassword(const char* password) {
  // Zeroed first, so a shorter password is padded with zeros up to the 8 bytes the install command
  // copies.
  memset(myInstallPassword, 0, sizeof(myInstallPassword));
  strncpy(myInstallPassword, password != nullptr ? password : "", 8);
}

// ---- Parameters ----

// Compared exactly: another text counts as "1mm" after its log line.
int KvLMS2xx::unitsIndex() const {
  const std::string units = getUnitsChoice();
  if (units == "1cm") return 1;
  if (units == "10cm") return 2;
  if (units != "1mm") KvLog::log(KvLog::Terse, "%s: Units set to unknown value", getName());
  return 0;
}

bool KvLMS2xx::laserCheckParams() {
  // A flipped laser negates offset and increment, so angles sweep the other way. Example: "180"
  // with "one" gives offset 90 and increment 1; flipped, -90 and -1.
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
  // Only "half" or "one" can reach here; "half" turns on deinterlacing in the robot cycle.
  myHalfIncrement = increment == "half";
  // mm, by reflector bits (rows) and units "1mm", "1cm", "10cm" (columns).
  static const unsigned int kMaxRange[3][3] = {
      {32000, 320000, 150000}, {16000, 160000, 150000}, {8000, 80000, 150000}};
  // Row by reflector bits, column by unitsIndex. Example: "2ref" with "1cm" gives 160000.
  setAbsoluteMaxRange(kMaxRange[myReflectorBits - 1][unitsIndex()]);
  return true;
}

// ---- Reading ----

void* KvLMS2xx::runThread(void* /*arg*/) {
  while (getRunningWithLock()) {
    lockDevice();
    // myStartConnect is consumed under the device lock. The connect steps then run without it,
    // because runConnectSteps takes it for each step.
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
  // Without the device lock: see the destructor.
  if (isConnected()) disconnect();
  return nullptr;
}

bool KvLMS2xx::readInRobotCycle() {
  if (myRobot == nullptr) return false;
  myReadInRobotCycle = true;
  // Stopping the thread leaves reading to sensorInterpCallback. A robot is needed to run that
  // callback.
  if (getRunning()) stopRunning();
  return true;
}

void KvLMS2xx::readStep() {
  lockDevice();
  // The loss check runs only while connected. It clears both buffers, switches to state 0 and
  // closes under myConnMutex, and reports the error only after the device lock is released.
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
  // Decided under the device lock, but the connection is read without it.
  if (!readHere) return;
  myConnMutex.lock();
  KvLMS2xxPacket* packet = myReceiver.receivePacket(0);
  myConnMutex.unlock();
  if (packet == nullptr) return;
  lockDevice();
  if (myRobot != nullptr) {
    // Queued packets are owned by sensorInterpCallback, which deletes them. Without a robot a
    // packet is processed with zero poses and freed here.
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
    // Poses are interpolated at 13 ms before receipt, the same t1 that processPacket stamps on the
    // readings.
    const KvTime t1 = before(packet->getTimeReceived(), 13);
    KvPose pose(0, 0, 0);
    KvPose encoderPose(0, 0, 0);
    const bool havePose = myRobot->getPoseInterpPosition(t1, &pose) >= 0;
    const bool haveEncoderPose = myRobot->getEncoderPoseInterpPosition(t1, &encoderPose) >= 0;
    // With half increment, an encoder pose 27 ms before receipt gives delta: the earlier pose
    // expressed relative to encoderPose, later added to the even-indexed readings.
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
  // Trims from the front or pads with zeroed readings until the list holds exactly count entries,
  // reusing the readings already there.
  while (readings->size() > count) {
    KvLog::log(KvLog::Verbose, message, getName());
    delete readings->front();
    readings->pop_front();
  }
  while (readings->size() < count) readings->push_back(new KvSensorReading(0, 0, 0));
}

void KvLMS2xx::swapReadingLists() {
  // The list just filled becomes the spare that myRawReadings shows, and the old spare is reused
  // for the next scan.
  std::swap(myAssembleReadings, mySpareReadings);
  myRawReadings = mySpareReadings;
}

void KvLMS2xx::processPacket(KvLMS2xxPacket* packet, KvPose pose, KvPose encoderPose,
                             unsigned int counter, bool deinterlace, KvPose deinterlaceDelta) {
  // Only scan telegrams carry readings; others are ignored.
  if (packet->getID() != SCAN_TELEGRAM) return;
  const KvTime t1 = before(packet->getTimeReceived(), 13);
  const KvTime t2 = before(packet->getTimeReceived(), 27);
  packet->resetRead();
  const unsigned int word = packet->bufToUByte2();
  // The low 10 bits are the count, and the top two bits select a millimetre factor. Example:
  // 0x4169 gives count 361 and bits 1, factor 1. Bits 3 log an error and give factor 0, so every
  // range becomes 0.
  const int count = static_cast<int>(word & 0x3FF);
  static const int kUnitFactor[] = {10, 1, 100, 0};  // cm, mm, dm, bad
  const int unitBits = static_cast<int>((word >> 14) & 3);
  if (unitBits == 3)
    KvLog::log(KvLog::Terse, "%s::processPacket: bad distance configuration in packet", getName());
  // The values, then the status byte and the checksum.
  const int room = (packet->getLength() - 3 - packet->getReadLength()) / 2;
  // Example: length 730 with 6 bytes already read leaves (730−3−6)/2 = 360 values, so a count of
  // 361 is dropped.
  if (count > room) {
    KvLog::log(KvLog::Normal, "%s::processPacket: scan announces %d readings but holds %d, dropped",
               getName(), count, room < 0 ? 0 : room);
    return;
  }
  sizeReadings(myAssembleReadings, static_cast<size_t>(count),
               "%s::processPacket, too many readings, popping one.");
  KvTransform toGlobal;
  toGlobal.setTransform(pose);
  const KvPose sensor = getSensorPosition();
  // The first reading is at heading minus offset, and each next one adds the increment. Example:
  // heading 0, offset 90, increment 0.5 gives −90, −89.5, …
  double angle = KvMath::subAngle(sensor.getTh(), myOffsetAmount);
  int index = 0;
  for (KvSensorReading* reading : *myAssembleReadings) {
    int range = 0;
    int reflectance = 0;
    splitValue(packet->bufToUByte2(), myReflectorBits, &range, &reflectance);
    range *= kUnitFactor[unitBits];
    // When deinterlacing, even-indexed readings get the delta-shifted position and the earlier
    // time t2; odd ones use t1.
    if (deinterlace && index % 2 == 0) {
      reading->resetSensorPosition(KvMath::roundInt(sensor.getX() + deinterlaceDelta.getX()),
                                   KvMath::roundInt(sensor.getY() + deinterlaceDelta.getY()),
                                   KvMath::addAngle(angle, deinterlaceDelta.getTh()), false);
      reading->newData(range, pose, encoderPose, toGlobal, counter, t2, false, reflectance);
    } else {
      reading->resetSensorPosition(KvMath::roundInt(sensor.getX()), KvMath::roundInt(sensor.getY()),
                                   angle, false);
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
  // Returning false lets other handlers take the packet; true marks it as consumed, including when
  // it is rejected below.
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
  // A 0x61 reading is 2 range bytes, 1 reflectance byte and 2 bytes that are read and ignored.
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
    // Captured only at the first chunk, so every chunk of one scan uses the same pose and counter.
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
  // Starts at the angle of reading first, so a chunk carries on where the previous one stopped.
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
  // Only the chunk that reaches total publishes the scan; earlier chunks stay in the private
  // assembly list.
  if (first + count == total) {
    swapReadingLists();
    laserStoreReadings();
  }
  unlockDevice();
  return true;
}
