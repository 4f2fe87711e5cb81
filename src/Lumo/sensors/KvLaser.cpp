/*
 * Holds the state every laser driver shares on top of the threaded range device: its name,
 * connection pointer, range limits, five callback lists and the per-second scan count.
 * laserStoreReadings takes the scan in myRawReadings and files the kept points into the current
 * buffer and the cumulative buffer, erasing old points a new beam passes through, then runs the
 * data callbacks. laserConnect sizes the current buffer from the degree and increment settings
 * before the connect callbacks run. laserCheckLostConnection reports when no scan has come within
 * the timeout.
 */
#include "Lumo/KvLaser.h"

#include <cmath>
#include <limits>
#include <string>

#include "Lumo/KvDeviceConnection.h"
#include "Lumo/KvLineSegment.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSensorReading.h"

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();
// The largest scan a current buffer is sized for; an increment of 0 or one
// far below any sensor's step would otherwise size it past memory.
const double kMaxScanReadings = 32000;

// The device name: the given name (cut to 1003 characters) with "_" and the
// number when asked.
std::string laserName(const char* name, int laserNumber, bool appendLaserNumberToName) {
  std::string base(name != nullptr ? name : "");
  if (base.size() > 1003) base.resize(1003);
  if (!appendLaserNumberToName) {
    // Appending the number is what keeps several lasers' names apart, e.g. ("lms2xx", 2, true)
    // gives "lms2xx_2".
    if (laserNumber != 1)
      KvLog::log(KvLog::Verbose,
                 "KvLaser::%s: Laser created with number %d, but the number is not appended to "
                 "the name which may break things (especially since this number is greater than "
                 "1_",
                 base.c_str(), laserNumber);
    return base;
  }
  return base + "_" + std::to_string(laserNumber);
}

}  // namespace

// Each minimum starts at +infinity and each maximum at -infinity, so every finite value fails the
// bound tests until a driver enables the setting with real bounds.
KvLaser::KvLaser(int laserNumber, const char* name, unsigned int absoluteMaxRange,
                 bool locationDependent, bool appendLaserNumberToName)
    : KvRangeDeviceThreaded(361, 200, name, absoluteMaxRange, 0, 0, 0, locationDependent),
      myLaserNumber(laserNumber),
      myDeviceConn(nullptr),
      myConnectionTimeoutSeconds(8.0),
      mySensorPose(0, 0, 0),
      myHaveSensorPose(false),
      myCumulativeCleanDist(0),
      myCumulativeCleanDistSquared(0),
      myCumulativeCleanInterval(0),
      myCumulativeCleanOffset(0),
      myAbsoluteMaxRange(absoluteMaxRange),
      myMaxRangeSet(false),
      myCumulativeBufferSizeSet(false),
      myFlippedSet(false),
      myLaserFlipped(false),
      myCanSetDegrees(false),
      myStartDegreesMin(kInfinity),
      myStartDegreesMax(-kInfinity),
      myStartDegreesSet(false),
      myStartDegrees(0),
      myEndDegreesMin(kInfinity),
      myEndDegreesMax(-kInfinity),
      myEndDegreesSet(false),
      myEndDegrees(0),
      myCanChooseDegrees(false),
      myDegreesChoiceSet(false),
      myDegreesChoiceDouble(-kInfinity),
      myCanSetIncrement(false),
      myIncrementMin(kInfinity),
      myIncrementMax(-kInfinity),
      myIncrementSet(false),
      myIncrement(0),
      myCanChooseIncrement(false),
      myIncrementChoiceSet(false),
      myIncrementChoiceDouble(-kInfinity),
      myCanChooseUnits(false),
      myUnitsChoiceSet(false),
      myCanChooseReflectorBits(false),
      myReflectorBitsChoiceSet(false),
      myCanSetPowerControlled(false),
      myPowerControlledSet(false),
      myPowerControlled(true),
      myCanChooseStartingBaud(false),
      myStartingBaudChoiceSet(false),
      myCanChooseAutoBaud(false),
      myAutoBaudChoiceSet(false),
      myDefaultTcpPort(8102),
      myInfoLogLevel(KvLog::Verbose),
      myReadingCountSecond(0),
      myReadingCountCurrent(0),
      myReadingCountPrevious(0),
      myRobotRunningAndConnected(false) {
  myName = laserName(name, laserNumber, appendLaserNumberToName);
  // Qualified so this class's own naming runs during construction. It also names the thread and
  // every callback list.
  KvLaser::laserSetName(myName.c_str());
  setSensorPosition(0, 0, 0);
  // setSensorPosition marks a pose as given, and clearing the flag keeps this zero pose from
  // counting as one.
  myHaveSensorPose = false;
}

KvLaser::~KvLaser() = default;

void KvLaser::laserSetName(const char* name) {
  myName = name != nullptr ? name : "";
  myTask.setThreadName(myName.c_str());
  myConnectCBList.setNameVar("%s::myConnectCBList", myName.c_str());
  myFailedConnectCBList.setNameVar("%s::myFailedConnectCBList", myName.c_str());
  myDisconnectOnErrorCBList.setNameVar("%s::myDisconnectOnErrorCBList", myName.c_str());
  myDisconnectNormallyCBList.setNameVar("%s::myDisconnectNormallyCBList", myName.c_str());
  myDataCBList.setNameVar("%s::myDataCBList", myName.c_str());
}

void KvLaser::setConnectionTimeoutSeconds(double seconds) {
  // Negative values become 0, and 0 turns off the timeout test in laserCheckLostConnection.
  myConnectionTimeoutSeconds = seconds > 0 ? seconds : 0;
}

double KvLaser::getConnectionTimeoutSeconds() const {
  return myConnectionTimeoutSeconds;
}

void KvLaser::setDeviceConnection(KvDeviceConnection* conn) {
  myConnMutex.lock();
  myDeviceConn = conn;
  myConnMutex.unlock();
}

KvDeviceConnection* KvLaser::getDeviceConnection() {
  return myDeviceConn;
}

// ---- Ranges ----

void KvLaser::setMaxRange(unsigned int maxRange) {
  // Example: with an absolute maximum of 8000, a request for 9000 is logged and stored as 8000.
  if (maxRange > myAbsoluteMaxRange) {
    KvLog::log(KvLog::Terse,
               "%s::setMaxRange: Tried to set the max range to %u which is above the "
               "absoluteMaxRange on the device of %d, capping it",
               getName(), maxRange, myAbsoluteMaxRange);
    maxRange = myAbsoluteMaxRange;
  }
  KvRangeDevice::setMaxRange(maxRange);
  // Marked as set so laserPullUnsetParamsFromRobot leaves it alone, even when it was capped.
  myMaxRangeSet = true;
}

void KvLaser::setAbsoluteMaxRange(unsigned int maxRange) {
  KvLog::log(myInfoLogLevel, "%s: Setting absolute max range to %u", getName(), maxRange);
  myAbsoluteMaxRange = maxRange;
  // Re-applying the current maximum caps it under the new absolute one. It also marks the max
  // range as set, so LaserMaxRange from the robot params is no longer taken.
  setMaxRange(getMaxRange());
}

void KvLaser::setCumulativeBufferSize(size_t size) {
  KvRangeDevice::setCumulativeBufferSize(size);
  myCumulativeBufferSizeSet = true;
}

void KvLaser::applyTransform(KvTransform trans, bool doCumulative) {
  myCurrentBuffer.applyTransform(trans);
  if (myRawReadings != nullptr)
    for (KvSensorReading* reading : *myRawReadings) reading->applyTransform(trans);
  if (doCumulative) myCumulativeBuffer.applyTransform(trans);
}

// ---- Callbacks ----

void KvLaser::addConnectCB(KvFunctor* functor, int priority) {
  // Connect callbacks run at the end of laserConnect, after the current buffer has been sized.
  myConnectCBList.addCallback(functor, priority);
}
void KvLaser::remConnectCB(KvFunctor* functor) {
  myConnectCBList.remCallback(functor);
}
void KvLaser::addFailedConnectCB(KvFunctor* functor, int priority) {
  myFailedConnectCBList.addCallback(functor, priority);
}
void KvLaser::remFailedConnectCB(KvFunctor* functor) {
  myFailedConnectCBList.remCallback(functor);
}
void KvLaser::addDisconnectOnErrorCB(KvFunctor* functor, int priority) {
  myDisconnectOnErrorCBList.addCallback(functor, priority);
}
void KvLaser::remDisconnectOnErrorCB(KvFunctor* functor) {
  myDisconnectOnErrorCBList.remCallback(functor);
}
void KvLaser::addDisconnectNormallyCB(KvFunctor* functor, int priority) {
  myDisconnectNormallyCBList.addCallback(functor, priority);
}
void KvLaser::remDisconnectNormallyCB(KvFunctor* functor) {
  myDisconnectNormallyCBList.remCallback(functor);
}
void KvLaser::addDataCB(KvFunctor* functor, int priority) {
  // Data callbacks run from laserProcessReadings once per filed scan.
  myDataCBList.addCallback(functor, priority);
}
void KvLaser::remDataCB(KvFunctor* functor) {
  myDataCBList.remCallback(functor);
}

// ---- Filing a scan ----

void KvLaser::laserStoreReadings() {
  // An empty scan files nothing, is not counted and runs no data callbacks.
  if (myRawReadings == nullptr || myRawReadings->empty()) return;
  // An interval of 0 or less cleans on every scan. Otherwise only the first scan after the
  // interval has passed cleans, and it restarts the timer.
  bool clean = myCumulativeCleanInterval <= 0 ||
               myCumulativeLastClean.mSecSince() > myCumulativeCleanInterval;
  if (clean) myCumulativeLastClean.setToNow();

  const KvSensorReading* first = myRawReadings->front();
  // The whole scan takes the first reading's pose. storeCumulative draws each beam from this pose,
  // so it must be set before the loop.
  myCurrentBuffer.setPoseTaken(first->getPoseTaken());
  myCurrentBuffer.setEncoderPoseTaken(first->getEncoderPoseTaken());
  myCurrentBuffer.beginRewrite();
  double lastX = 0;
  double lastY = 0;
  for (KvSensorReading* reading : *myRawReadings) {
    const double th = reading->getSensorTh();
    // Ignored angles are whole degrees. A reading at 10.4 checks 11 and 10, so ignoring 10 drops
    // every reading strictly between 9 and 11.
    if (myIgnoreReadings.count(static_cast<int>(std::ceil(th))) != 0 ||
        myIgnoreReadings.count(static_cast<int>(std::floor(th))) != 0)
      reading->setIgnoreThisReading(true);
    if (reading->getIgnoreThisReading()) continue;
    const double x = reading->getX();
    const double y = reading->getY();
    const double range = reading->getRange();
    // A max range of 0 disables this test.
    if (myMaxRange != 0 && range > myMaxRange) {
      // A beam that saw nothing within range still clears what lay on it.
      reading->setIgnoreThisReading(true);
      storeCumulative(x, y, range, clean, true);
      continue;
    }
    // A point too close to the last kept one goes into neither buffer. The comparison starts from
    // (0, 0), so a first point that near the origin is dropped too.
    if (myMinDistBetweenCurrentSquared > 1e-7) {
      if (KvMath::squaredDistanceBetween(x, y, lastX, lastY) <= myMinDistBetweenCurrentSquared)
        continue;
      lastX = x;
      lastY = y;
    }
    storeCumulative(x, y, range, clean, false);
    myCurrentBuffer.rewriteReading(x, y);
  }
  myCurrentBuffer.endRewrite();
  laserProcessReadings();
}

void KvLaser::storeCumulative(double x, double y, double range, bool clean, bool onlyClean) {
  if (myCumulativeBuffer.getSize() == 0) return;
  // Cleaning needs a clean distance of at least 1, so that its square is at least 1.
  const bool cleaning = clean && myCumulativeCleanDistSquared >= 1;
  const KvPose robot = myCurrentBuffer.getPoseTaken();
  // A reading beyond the insert limit, when that limit is over 1, may still clean but is not
  // added.
  bool add = !onlyClean && !(myMaxInsertDistCumulative > 1 && range > myMaxInsertDistCumulative);
  if (!add && !cleaning) return;
  const KvLineSegment beam(x, y, robot.getX(), robot.getY());
  std::list<KvPoseWithTime*>* stored = myCumulativeBuffer.getBuffer();
  if (cleaning) myCumulativeBuffer.beginInvalidationSweep();
  for (KvRangeBuffer::Iterator it = stored->begin(); it != stored->end(); ++it) {
    const KvPoseWithTime& old = **it;
    // Any stored point within the minimum distance blocks adding. Without cleaning there is
    // nothing more to find, so the loop stops there.
    if (myMinDistBetweenCumulativeSquared > 1e-7 &&
        KvMath::squaredDistanceBetween(x, y, old.getX(), old.getY()) <
            myMinDistBetweenCumulativeSquared) {
      add = false;
      if (!cleaning) break;
    }
    if (!cleaning) continue;
    KvPose foot;
    // An old point is erased when getPerpPoint succeeds, the point lies closer to the beam than
    // the clean distance, and the foot is more than 50 units (squared 2500) from the reading, so
    // points near the hit itself survive.
    if (beam.getPerpPoint(&old, &foot) &&
        KvMath::squaredDistanceBetween(foot.getX(), foot.getY(), old.getX(), old.getY()) <
            myCumulativeCleanDistSquared &&
        KvMath::squaredDistanceBetween(foot.getX(), foot.getY(), x, y) > 2500)
      myCumulativeBuffer.invalidateReading(it);
  }
  if (cleaning) myCumulativeBuffer.endInvalidationSweep();
  // Adding after the sweep keeps the new point out of its own invalidation pass.
  if (add) myCumulativeBuffer.addReading(x, y);
}

// ---- Connection events ----

void KvLaser::laserConnect() {
  lockDevice();
  // Restarting the reading timer here keeps laserCheckLostConnection from counting the time spent
  // connecting.
  myLastReading.setToNow();
  unlockDevice();
  double width = 360;
  if (myCanSetDegrees) {
    width = myEndDegrees - myStartDegrees;
    KvLog::log(myInfoLogLevel, "%s: Using degrees settings of %g to %g for %g degrees", getName(),
               myStartDegrees, myEndDegrees, width);
  } else if (myCanChooseDegrees) {
    width = myDegreesChoiceDouble;
    KvLog::log(myInfoLogLevel, "%s: Using choice of %g degrees", getName(), width);
  } else {
    KvLog::log(KvLog::Terse, "%s: Don't have any settings for degrees, arbitrarily using 360",
               getName());
  }
  int size = 1000;
  if (myCanSetIncrement || myCanChooseIncrement) {
    const double increment = myCanSetIncrement ? myIncrement : myIncrementChoiceDouble;
    KvLog::log(myInfoLogLevel, "%s: Using increment setting of %g degrees", getName(), increment);
    // One reading per step plus the closing edge: 180 degrees at 0.5 gives ceil(360) + 1 = 361.
    const double readings = std::ceil(width / increment) + 1;
    // The negated test also catches NaN. An increment of 0 gives infinity and so 32000. A negative
    // increment, or 0 degrees at increment 0, gives a negative or NaN count and so the default
    // 1000.
    if (!(readings >= 1 && readings <= kMaxScanReadings)) {
      // What no setting at all would give, or the largest scan.
      size = readings > kMaxScanReadings ? static_cast<int>(kMaxScanReadings) : size;
      KvLog::log(KvLog::Terse,
                 "%s: %g degrees at an increment of %g do not give a usable scan size, using %d",
                 getName(), width, increment, size);
    } else {
      size = static_cast<int>(readings);
    }
    KvLog::log(myInfoLogLevel, "%s: Setting current buffer size to %d", getName(), size);
  } else {
    KvLog::log(KvLog::Terse,
               "%s: Don't have any settings for degrees, arbitrarily using 1000 for current "
               "buffer size",
               getName());
  }
  lockDevice();
  setCurrentBufferSize(static_cast<size_t>(size));
  unlockDevice();
  KvLog::log(myInfoLogLevel, "%s: Connected", getName());
  myConnectCBList.invoke();
}

void KvLaser::laserFailedConnect() {
  KvLog::log(myInfoLogLevel, "%s: Failed to connect", getName());
  myFailedConnectCBList.invoke();
}

void KvLaser::laserDisconnectNormally() {
  KvLog::log(myInfoLogLevel, "%s: Disconnected normally", getName());
  myDisconnectNormallyCBList.invoke();
}

void KvLaser::laserDisconnectOnError() {
  KvLog::log(KvLog::Normal, "%s: Disconnected because of error", getName());
  myDisconnectOnErrorCBList.invoke();
}

void KvLaser::laserProcessReadings() {
  const time_t now = time(nullptr);
  // On the first scan of a new second, the finished second's count moves to previous and counting
  // starts again.
  if (now != myReadingCountSecond) {
    myReadingCountSecond = now;
    myReadingCountPrevious = myReadingCountCurrent;
    myReadingCountCurrent = 0;
  }
  ++myReadingCountCurrent;
  myLastReading.setToNow();
  myDataCBList.invoke();
}

int KvLaser::getReadingCount() {
  const time_t now = time(nullptr);
  lockDevice();
  int count = 0;
  // Within the second of the last scan, the finished second's count is reported. One second later,
  // with no scan yet, that count is still in current, and anything older gives 0. Example: after
  // 10 scans during second 100, it reports 10 at 101 before any scan, and 0 at 103.
  if (now == myReadingCountSecond)
    count = myReadingCountPrevious;
  else if (now == myReadingCountSecond + 1)
    count = myReadingCountCurrent;
  unlockDevice();
  return count;
}

double KvLaser::getSecondsSinceLastReading() const {
  return myLastReading.mSecSince() / 1000.0;
}

bool KvLaser::laserCheckLostConnection() {
  const double timeout = getConnectionTimeoutSeconds();
  // With a robot, the timeout counts only once the robot has been seen running and connected. Once
  // exceeded, it reports true on every call until laserProcessReadings restarts the timer.
  if ((myRobot == nullptr || myRobotRunningAndConnected) && timeout > 0 &&
      myLastReading.mSecSince() > timeout * 1000)
    return true;
  if (!myRobotRunningAndConnected && myRobot != nullptr && myRobot->isRunning() &&
      myRobot->isConnected()) {
    // The first time the robot is running and connected the timer restarts, so the wait before
    // that is not counted.
    myRobotRunningAndConnected = true;
    myLastReading.setToNow();
  }
  return false;
}
