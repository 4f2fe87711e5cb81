/*
 * Drives a scanning laser that speaks a line-based text protocol, with the work done on its own
 * thread. blockingConnect, called directly or through asyncConnect and runThread, checks the
 * connection, exchanges version and baud commands, reads the information block and switches the
 * laser on. runThread then loops on readScan, which sends the request string built by
 * setParamsBySteps and hands the reply text over under myReadingMutex. sensorInterp, run by the
 * robot's interpretation task or by the thread when there is no robot, decodes that text into the
 * raw readings. myConnMutex serializes port access, and myDataMutex guards the step settings.
 */
#include "Lumo/KvUrg.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Lumo/KvColor.h"
#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvSerialConnection.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {

const double kStepDegrees = 0.3515625;  // 270 degrees over 768 steps
const int kLastStep = 768;
// Two characters per step: a longer scan is not one the sensor sends.
const size_t kMaxScanText = 2 * (kLastStep + 1);

// Lines keep their terminator, so a line holding only '\n' or '\r' is the empty line that ends a
// reply block.
bool isBlankLine(const char* line) {
  return line[0] == '\n' || line[0] == '\r';
}

}  // namespace

KvUrg::KvUrg(int laserNumber, const char* name)
    : KvLaser(laserNumber, name, 4095, false, true),
      myStartingStep(0),
      myEndingStep(0),
      myClusterCount(1),
      myFlipped(false),
      myClusterHalfAngle(0),
      myIsConnected(false),
      myTryingToConnect(false),
      myStartConnect(false),
      mySensorInterpCB(this, &KvUrg::sensorInterp),
      myExitCB(this, &KvUrg::disconnect) {
  myRequestString[0] = '\0';
  // disconnect runs at program exit, so the sensor is sent its baud reset command.
  Lumo::addExitCallback(&myExitCB, -10);
  laserSetName(getName());
  // The raw readings for a default full scan at 1 degree are built before any connection.
  // blockingConnect rebuilds them from the laser's parameters.
  setParams(-135, 135, 1.0, false);
  setSensorPosition(0, 0, 0);
  laserEnableSetDegrees(-135, -135, 135, 135, -135, 135);
  laserEnableSetIncrement(1.0, 0, 135);
  const std::list<std::string> bauds = {"019200", "057600", "115200", "250000", "500000", "750000"};
  laserEnableStartingBaudChoices("019200", bauds);
  laserEnableAutoBaudChoices("057600", bauds);
  setMinDistBetweenCurrent(50);
  setMaxDistToKeepCumulative(4000);
  setMinDistBetweenCumulative(200);
  setMaxSecondsToKeepCumulative(30);
  setMaxInsertDistCumulative(3000);
  setCumulativeCleanDist(75);
  setCumulativeCleanInterval(1000);
  setCumulativeCleanOffset(600);
  resetLastCumulativeCleanTime();
  setCurrentDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 170, 170), 70, 77, 200, "DefaultOn"), true);
  setCumulativeDrawingData(
      new KvDrawingData("polyDots", KvColor(0, 85, 85), 100, 62, 200, "DefaultOn"), true);
}

KvUrg::~KvUrg() {
  Lumo::remExitCallback(&myExitCB);
  if (myRobot != nullptr) {
    myRobot->remRangeDevice(this);
    myRobot->remLaser(this, true);
    myRobot->remSensorInterpTask(&mySensorInterpCB);
  }
  // The order matters here. First disconnect under the device lock, then stop the thread, and only
  // after the join delete the raw readings that sensorInterp walks.
  lockDevice();
  if (isConnected()) disconnect();
  unlockDevice();
  stopAndJoin();
  deleteRawReadings();
}

void KvUrg::deleteRawReadings() {
  if (myRawReadings == nullptr) return;
  for (KvSensorReading* reading : *myRawReadings) delete reading;
  delete myRawReadings;
  myRawReadings = nullptr;
}

void KvUrg::setRobot(KvRobot* robot) {
  // The interpretation task moves from the old robot to the new one before the base class records
  // the robot.
  if (myRobot != nullptr) myRobot->remSensorInterpTask(&mySensorInterpCB);
  if (robot != nullptr) robot->addSensorInterpTask("urg", 90, &mySensorInterpCB, nullptr);
  KvRangeDevice::setRobot(robot);
}

void KvUrg::laserSetName(const char* name) {
  // Each mutex and the exit callback get a name that includes the device name, for logging.
  myConnMutex.setLogNameVar("%s::myConnMutex", name);
  myReadingMutex.setLogNameVar("%s::myReadingMutex", name);
  myDataMutex.setLogNameVar("%s::myDataMutex", name);
  myExitCB.setNameVar("%s::exitCallback", name);
  KvLaser::laserSetName(name);
}

bool KvUrg::laserCheckParams() {
  setAbsoluteMaxRange(4095);
  return true;
}

bool KvUrg::isConnected() {
  return myIsConnected;
}

bool KvUrg::isTryingToConnect() {
  // A request from asyncConnect that runThread has not yet taken also counts as trying.
  return myStartConnect || myTryingToConnect;
}

void KvUrg::log() {
  KvLog::log(KvLog::Normal, "Vendor information: %s", myVendor.c_str());
  KvLog::log(KvLog::Normal, "Product information: %s", myProduct.c_str());
  KvLog::log(KvLog::Normal, "Firmware version: %s", myFirmwareVersion.c_str());
  KvLog::log(KvLog::Normal, "Protocol Version: %s", myProtocolVersion.c_str());
  KvLog::log(KvLog::Normal, "Serial number: %s", mySerialNumber.c_str());
  KvLog::log(KvLog::Normal, "Stat: %s", myStat.c_str());
}

// ---- Steps and readings ----

bool KvUrg::setParams(double startingDegrees, double endingDegrees, double incrementDegrees,
                      bool flipped) {
  // Degrees must lie in -135 to 135. The increment is only checked for being non-negative here;
  // setParamsBySteps rejects a cluster count below 1.
  if (startingDegrees < -135 || startingDegrees > 135 || endingDegrees < -135 ||
      endingDegrees > 135 || incrementDegrees < 0) {
    KvLog::log(KvLog::Normal, "%s::setParams: Bad params (starting %g ending %g clusterCount %g)",
               getName(), startingDegrees, endingDegrees, incrementDegrees);
    return false;
  }
  // Steps count from +135 degrees. -135 gives (135 + 135) / 0.3515625 = 768 and 135 gives 0, so a
  // full scan covers steps 0 to 768 whichever end is given first.
  const double s = (135 - startingDegrees) / kStepDegrees;
  const double e = (135 - endingDegrees) / kStepDegrees;
  // Rounding inward keeps both end steps within the requested angles.
  const int startingStep = static_cast<int>(std::ceil(std::min(s, e)));
  const int endingStep = static_cast<int>(std::floor(std::max(s, e)));
  // An increment of 1.0 degree is 2.84 steps before roundInt.
  const int clusterCount = KvMath::roundInt(incrementDegrees / kStepDegrees);
  KvLog::log(KvLog::Verbose,
             "%s: starting deg %.1f raw %.1f step %d ending deg %.1f raw %.1f step %d, cluster "
             "deg %f count %d flipped %d",
             getName(), startingDegrees, s, startingStep, endingDegrees, e, endingStep,
             incrementDegrees, clusterCount, flipped);
  return setParamsBySteps(startingStep, endingStep, clusterCount, flipped);
}

bool KvUrg::setParamsBySteps(int startingStep, int endingStep, int clusterCount, bool flipped) {
  if (startingStep < 0 || startingStep > kLastStep || endingStep < 0 || endingStep > kLastStep ||
      startingStep > endingStep || clusterCount < 1) {
    KvLog::log(KvLog::Normal,
               "%s::setParamsBySteps: Bad params (starting %d ending %d clusterCount %d)",
               getName(), startingStep, endingStep, clusterCount);
    return false;
  }
  lockDevice();
  myDataMutex.lock();
  myStartingStep = startingStep;
  myEndingStep = endingStep;
  myClusterCount = clusterCount;
  myFlipped = flipped;
  // Steps 0 to 768 in clusters of 3 give the request "G00076803" followed by a newline.
  snprintf(myRequestString, sizeof(myRequestString), "G%03d%03d%02d\n", startingStep, endingStep,
           clusterCount);
  // Each reading aims at the middle of its cluster. A cluster of three steps gives a half angle of
  // 0.52734375 degrees.
  myClusterHalfAngle = clusterCount > 1 ? clusterCount * kStepDegrees / 2 : 0;
  // The old readings are replaced while both locks are held, so sensorInterp never walks a list
  // that is being rebuilt.
  deleteRawReadings();
  myRawReadings = new std::list<KvSensorReading*>;
  const KvPose sensor = getSensorPosition();
  // There is one reading per cluster, and the ending step itself is excluded. Steps 0 to 768 in
  // threes give steps 0, 3, up to 765, which is 256 readings.
  for (int step = startingStep; step < endingStep; step += clusterCount) {
    // Unflipped angles run down from 135, so step 0 in clusters of 3 gives 134.47. Flipped angles
    // run up from -135.
    const double angle =
        flipped ? KvMath::addAngle(KvMath::addAngle(-135, step * kStepDegrees), myClusterHalfAngle)
                : KvMath::subAngle(KvMath::subAngle(135, step * kStepDegrees), myClusterHalfAngle);
    KvSensorReading* reading = new KvSensorReading(0, 0, 0);
    // The sensor offset is rounded to whole units and its heading is added to the beam angle, so
    // each reading carries its own mounting pose.
    reading->resetSensorPosition(KvMath::roundInt(sensor.getX()), KvMath::roundInt(sensor.getY()),
                                 KvMath::addAngle(angle, sensor.getTh()), false);
    myRawReadings->push_back(reading);
  }
  myDataMutex.unlock();
  unlockDevice();
  return true;
}

std::string KvUrg::getRequestString() {
  myDataMutex.lock();
  // The request is copied under myDataMutex, so readScan never sees one that setParamsBySteps is
  // halfway through writing.
  const std::string request = myRequestString;
  myDataMutex.unlock();
  return request;
}

int KvUrg::decodeValue(char high, char low) {
  // Each character carries a value counted from '0', so ('1', '0') gives 64. Values below 20
  // become 4096, one above the 4095 maximum range that laserCheckParams sets.
  const int value = ((high - '0') * 64) + (low - '0');
  return value < 20 ? 4096 : value;
}

// ---- Lines ----

// Reports whether the whole line went out.
bool KvUrg::writeLine(const char* line) {
  if (myDeviceConn == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Attempt to write string to null connection", getName());
    return false;
  }
  const int length = static_cast<int>(strlen(line));
  myConnMutex.lock();
  // A short write counts as a failure.
  const bool written = myDeviceConn->write(line, static_cast<unsigned int>(length)) == length;
  myConnMutex.unlock();
  return written;
}

bool KvUrg::readLine(char* buf, unsigned int size, unsigned int msWait) {
  if (myDeviceConn == nullptr) {
    KvLog::log(KvLog::Terse, "%s: Attempt to read line from null connection", getName());
    return false;
  }
  KvTime start;
  buf[0] = '\0';
  unsigned int used = 0;
  bool ended = false;
  myConnMutex.lock();
  while (!ended) {
    // An msWait of zero waits without limit. Two bytes are kept free for one more byte and the
    // terminating null, so a full buffer ends the read and returns false.
    if ((msWait != 0 && start.mSecSince() >= static_cast<long>(msWait)) || used + 2 > size) break;
    char byte = 0;
    const int got = myDeviceConn->read(&byte, 1, 0);
    // A read error gives up. When no byte is ready yet, the loop sleeps 1 ms and polls again.
    if (got < 0) break;
    if (got == 0) {
      KvUtil::sleep(1);
      continue;
    }
    buf[used++] = byte;
    buf[used] = '\0';
    // The terminator stays in buf, and callers strip it.
    ended = byte == '\n' || byte == '\r';
  }
  myConnMutex.unlock();
  return ended;
}

bool KvUrg::readLineStarting(char* buf, unsigned int size, const char* prefix) {
  // Requires a complete line whose start matches the prefix's length, ignoring case.
  return readLine(buf, size, myTiming.lineWait) && ::strncasecmp(buf, prefix, strlen(prefix)) == 0;
}

// ---- Connecting ----

void KvUrg::failedToConnect() {
  lockDevice();
  myTryingToConnect = false;
  unlockDevice();
  laserFailedConnect();
}

bool KvUrg::failWith(const char* message, const char* text) {
  // message is a format string with one %s for the device name. text, when given, is the reply
  // that was received, escaped for the log.
  if (text != nullptr)
    KvLog::log(KvLog::Normal, "%s: '%s'\n", getName(), KvLogText::escape(text).c_str());
  KvLog::log(KvLog::Normal, message, getName());
  failedToConnect();
  return false;
}

// A rate the platform lacks is refused (the serial connection logs it) and
// fails the attempt: talking on at the wrong rate would only read noise.
bool KvUrg::setPortBaud(const char* choice) {
  KvSerialConnection* serial = dynamic_cast<KvSerialConnection*>(myDeviceConn);
  if (serial == nullptr || serial->setBaud(atoi(choice))) return true;
  return failWith("%s::blockingConnect: Could not set the port to the chosen baud rate");
}

bool KvUrg::exchangeVersion(bool serial, const char* failMessage) {
  char buf[1024];
  if (!writeLine("V\n")) return failWith(failMessage);
  if (readLineStarting(buf, sizeof(buf), "V")) return true;
  // A non-serial connection has no baud rate to change, so one failed exchange ends the attempt.
  if (!serial) return failWith("%s::blockingConnect: Did not get back version response", buf);
  // On a serial connection the port moves to the auto baud choice, and the exchange is tried once
  // more.
  if (!setPortBaud(getAutoBaudChoice())) return false;
  KvUtil::sleep(myTiming.baudSleep);
  if (!writeLine("V\n")) return failWith(failMessage);
  if (readLineStarting(buf, sizeof(buf), "V")) return true;
  return failWith(failMessage, buf);
}

bool KvUrg::readInformation() {
  std::string* fields[] = {&myVendor,          &myProduct,      &myFirmwareVersion,
                           &myProtocolVersion, &mySerialNumber, &myStat};
  const char* keys[] = {"VEND:", "PROD:", "FIRM:", "PROT:", "SERI:", "STAT:"};
  char buf[1024];
  // Reads key lines until the blank line that ends the block, or until a line read fails. The text
  // after each matching five-character key is kept.
  while (readLine(buf, sizeof(buf), myTiming.lineWait) && !isBlankLine(buf)) {
    if (buf[0] == '\0') return failWith("%s::blockingConnect: Bad information in version response");
    buf[strlen(buf) - 1] = '\0';
    for (int i = 0; i < 6; ++i)
      if (::strncasecmp(buf, keys[i], 5) == 0) *fields[i] = buf + 5;
  }
  // Vendor through serial number must all be present, but a missing STAT line is allowed.
  for (int i = 0; i < 5; ++i)
    if (fields[i]->empty())
      return failWith("%s::blockingConnect: Missing information in version response");
  return true;
}

bool KvUrg::switchLaserOn() {
  char buf[1024];
  // The sensor echoes the command, then sends a status line starting with "0", then a blank line.
  if (!writeLine("L1\n") || !readLineStarting(buf, sizeof(buf), "L1"))
    return failWith("%s::blockingConnect: Did not get laser illumination control");
  if (!readLineStarting(buf, sizeof(buf), "0"))
    return failWith("%s::blockingConnect: Bad status on laser illumination response");
  if (!readLine(buf, sizeof(buf), myTiming.lineWait) || !isBlankLine(buf))
    return failWith("%s::blockingConnect: Extra stuff on laser illumination response");
  return true;
}

bool KvUrg::blockingConnect() {
  // The reading thread is started first, so it is already running once the connection succeeds.
  if (!getRunning()) runAsync();
  myConnMutex.lock();
  const bool haveConn = myDeviceConn != nullptr;
  const bool open = haveConn && myDeviceConn->getStatus() == KvDeviceConnection::OPEN;
  myConnMutex.unlock();
  if (!open) {
    KvLog::log(KvLog::Terse,
               haveConn ? "%s: Could not connect because the connection was not open"
                        : "%s: Could not connect because there is no connection defined",
               getName());
    failedToConnect();
    return false;
  }
  lockDevice();
  myTryingToConnect = true;
  unlockDevice();
  // The laser's parameters are settled and the scan layout rebuilt before any command goes out.
  laserPullUnsetParamsFromRobot();
  laserCheckParams();
  setParams(getStartDegrees(), getEndDegrees(), getIncrement(), getFlipped());
  const bool serial = dynamic_cast<KvSerialConnection*>(myDeviceConn) != nullptr;
  // The port opens at the starting baud choice, with a pause after each baud change.
  if (!setPortBaud(getStartingBaudChoice())) return false;
  KvUtil::sleep(myTiming.baudSleep);
  if (!exchangeVersion(serial,
                       "%s::blockingConnect: Did not get back version response (even after "
                       "switching to autobaudchoice)"))
    return false;
  char buf[1024];
  // The version echo is followed by a status line that must start with "0".
  if (!readLineStarting(buf, sizeof(buf), "0"))
    return failWith("%s::blockingConnect: Bad status on version response");
  if (serial) {
    char command[64];
    // For the auto baud choice "057600" the command is "S057600" then "7654321" and a newline. The
    // sensor changes rate, the port follows, and a fresh version exchange confirms that both sides
    // match.
    snprintf(command, sizeof(command), "S%06d7654321\n", atoi(getAutoBaudChoice()));
    writeLine(command);
    KvUtil::sleep(myTiming.baudSleep);
    if (!setPortBaud(getAutoBaudChoice())) return false;
    KvUtil::sleep(myTiming.baudSleep);
    if (!writeLine("V\n") || !readLineStarting(buf, sizeof(buf), "V"))
      return failWith("%s::blockingConnect: Did not get back version response after baud change",
                      buf);
  }
  // Every failure before this point went through failWith, which clears myTryingToConnect. The
  // connected flag is set only after all steps passed.
  if (!readInformation() || !switchLaserOn()) return false;
  lockDevice();
  myIsConnected = true;
  myTryingToConnect = false;
  unlockDevice();
  KvLog::log(KvLog::Normal, "%s: Connected to laser", getName());
  laserConnect();
  return true;
}

bool KvUrg::asyncConnect() {
  lockDevice();
  myStartConnect = true;
  unlockDevice();
  if (!getRunning()) runAsync();
  return true;
}

bool KvUrg::disconnect() {
  if (!isConnected()) return true;
  KvLog::log(KvLog::Normal, "%s: Disconnecting", getName());
  char command[64];
  // The sensor is told to return to the starting baud choice, which is the rate blockingConnect
  // opens with.
  snprintf(command, sizeof(command), "S%06d7654321\n", atoi(getStartingBaudChoice()));
  lockDevice();
  // The flag is cleared before the write, so runThread stops requesting scans.
  myIsConnected = false;
  unlockDevice();
  laserDisconnectNormally();
  return writeLine(command);
}

// ---- Reading ----

void* KvUrg::runThread(void* /*arg*/) {
  while (getRunning()) {
    lockDevice();
    // A pending asyncConnect request is taken under the lock. blockingConnect then runs unlocked,
    // because it takes the device lock itself.
    if (myStartConnect) {
      myStartConnect = false;
      myTryingToConnect = true;
      unlockDevice();
      blockingConnect();
      lockDevice();
      myTryingToConnect = false;
      unlockDevice();
      continue;
    }
    if (!myIsConnected) {
      unlockDevice();
      KvUtil::sleep(100);
      continue;
    }
    // When no reading has arrived within the timeout, the laser is marked disconnected under the
    // lock, and the error is reported after the lock is released.
    if (laserCheckLostConnection()) {
      KvLog::log(KvLog::Terse,
                 "%s:  Lost connection to the laser because of error.  Nothing received for %g "
                 "seconds (greater than the timeout of %g).",
                 getName(), getSecondsSinceLastReading(), getConnectionTimeoutSeconds());
      myIsConnected = false;
      unlockDevice();
      laserDisconnectOnError();
      continue;
    }
    unlockDevice();
    readScan();
  }
  return nullptr;
}

void KvUrg::readScan() {
  // The time is taken before the request is written, so pose interpolation uses the moment the
  // scan was asked for.
  const std::string request = getRequestString();
  KvTime requestTime;
  if (!writeLine(request.c_str())) {
    KvLog::log(KvLog::Terse, "Could not send request distance reading to urg");
    return;
  }
  char buf[1024];
  if (!readLineStarting(buf, sizeof(buf), "G")) {
    KvLog::log(KvLog::Normal, "%s: Did not get distance reading response", getName());
    return;
  }
  if (!readLineStarting(buf, sizeof(buf), "0")) {
    KvLog::log(KvLog::Normal, "%s::blockingConnect: Bad status on distance reading response",
               getName());
    return;
  }
  std::string scan;
  while (readLine(buf, sizeof(buf), myTiming.lineWait)) {
    if (buf[0] == '\0') continue;
    // The blank line completes the scan. It replaces any earlier scan that sensorInterp has not
    // yet taken.
    if (isBlankLine(buf)) {
      myReadingMutex.lock();
      myReading = scan;
      myReadingRequestTime = requestTime;
      myReadingMutex.unlock();
      // With no robot there is no interpretation task, so the reading thread decodes the scan
      // itself.
      if (myRobot == nullptr) sensorInterp();
      break;
    }
    scan.append(buf, strlen(buf) - 1);
    // Text past 1538 characters cannot be a scan, so the reply is abandoned without being handed
    // over.
    if (scan.size() > kMaxScanText) {
      KvLog::log(KvLog::Normal, "%s: Scan longer than %zu characters, dropped", getName(),
                 kMaxScanText);
      break;
    }
  }
  KvUtil::sleep(1);
}

void KvUrg::sensorInterp() {
  myReadingMutex.lock();
  std::string scan;
  // Swapping leaves the shared scan empty, so each scan is decoded at most once, and an empty
  // string means there is nothing new.
  scan.swap(myReading);
  const KvTime requestTime = myReadingRequestTime;
  myReadingMutex.unlock();
  if (scan.empty()) return;
  KvPose pose(0, 0, 0);
  KvPose encoderPose(0, 0, 0);
  // With a connected robot, both poses are interpolated at the request time, and the scan is
  // dropped if either interpolation fails. Otherwise both poses stay at the origin.
  if (myRobot != nullptr && myRobot->isConnected() &&
      (myRobot->getPoseInterpPosition(requestTime, &pose) < 0 ||
       myRobot->getEncoderPoseInterpPosition(requestTime, &encoderPose) < 0)) {
    KvLog::log(KvLog::Normal, "%s: reading too old to process", getName());
    return;
  }
  KvTransform toGlobal;
  toGlobal.setTransform(pose);
  const unsigned int counter = myRobot != nullptr ? myRobot->getCounter() : 0;
  lockDevice();
  myDataMutex.lock();
  size_t i = 0;
  for (KvSensorReading* reading : *myRawReadings) {
    // Decoding stops when fewer than two characters remain, and any readings past that point keep
    // their earlier data.
    if (i + 1 >= scan.size()) break;
    reading->newData(decodeValue(scan[i], scan[i + 1]), pose, encoderPose, toGlobal, counter,
                     requestTime, false, 0);
    i += 2;
  }
  myDataMutex.unlock();
  // The readings are stored while the device lock is still held, after every reading has been
  // updated.
  laserStoreReadings();
  unlockDevice();
}
