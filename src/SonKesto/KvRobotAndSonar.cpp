/*
 * Keeps one sonar scan of a robot in parallel per-reading arrays guarded by myMutex, and scores
 * those readings against map line segments with a KvSonarModel. scanSonar copies the usable
 * readings out under the robot's lock; scanReadingsIntoArray then sorts them by robot cycle and
 * time, stores each reading's poses, beam origin and far end in robot coordinates, range and local
 * point, and splits them into groups taken at one pose. The query methods place those local beams
 * at a given robot pose, as global points, as the lines the beams cross, or as a probability from
 * the model. The model exists only when the constructor gets both a robot and a sonar, and
 * setSonarParams reaches it only through makeProbabilityTable.
 */
#include "KvRobotAndSonar.h"

#include <algorithm>
#include <cmath>

#include "KvMutexHold.h"
#include "KvSonarBeamCaster.h"
#include "KvSonarModel.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSensorReading.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/KvTransform.h"

namespace {

// The beam constants every scan model starts from.
const double kLambdaF = 2e-05;
const double kLambdaR = 5e-05;
const double kSigma = 30;
const double kBetaMin = 0.8;
const double kBetaMax = 0.6;

}  // namespace

double getIncidentAngle(KvLineSegment& one, KvLineSegment& two) {
  // Passes the direction vectors of both segments and the length of the second to the beam caster.
  return KvSonarBeamCaster::incidentAngle(
      one.getX2() - one.getX1(), one.getY2() - one.getY1(), two.getX2() - two.getX1(),
      two.getY2() - two.getY1(), hypot(two.getX2() - two.getX1(), two.getY2() - two.getY1()));
}

KvRobotAndSonar::KvRobotAndSonar(KvRobot* aRobot, KvSonarDevice* aSonar, double maxRange,
                                 double aperture)
    : mySonarDev(aSonar),
      mySonarCount(0),
      mySonarLambdaF(0),
      mySonarLambdaR(0),
      mySonarSigma(0),
      mySonarMaxRange(0),
      mySonarBetaMin(0),
      mySonarBetaMax(0),
      mySonarAperture(0),
      mySonarModel(nullptr) {
  myMutex.setLogName("KvRobotAndSonar::myMutex");
  // Without a robot or a sonar every beam parameter stays 0 and no model is made, so
  // makeProbabilityTable returns false and findProbOfReadingAtPose returns 0.
  if (aRobot == nullptr || aSonar == nullptr) return;
  mySonarCount = aRobot->getNumSonar();
  mySonarAperture = aperture;
  mySonarMaxRange = maxRange;
  mySonarLambdaF = kLambdaF;
  mySonarLambdaR = kLambdaR;
  mySonarSigma = kSigma;
  mySonarBetaMin = kBetaMin;
  mySonarBetaMax = kBetaMax;
  mySonarModel = new KvSonarModel(mySonarLambdaF, mySonarLambdaR, mySonarSigma, mySonarMaxRange,
                                  mySonarBetaMin, mySonarBetaMax);
}

KvRobotAndSonar::~KvRobotAndSonar() {
  delete mySonarModel;
}

void KvRobotAndSonar::setSonarParams(double maxRange, double aperture) {
  // Only stores the values: the model sees them at the next makeProbabilityTable, and the range
  // shapes beam ends from the next scan on.
  mySonarMaxRange = maxRange;
  mySonarAperture = aperture;
}

bool KvRobotAndSonar::makeProbabilityTable(double rangeRes, double angleRes, double incidentLimit) {
  if (mySonarModel == nullptr) return false;
  // All current parameters are pushed first, so values from setSonarParams reach the table.
  mySonarModel->setParams(mySonarLambdaF, mySonarLambdaR, mySonarSigma, mySonarMaxRange,
                          mySonarBetaMin, mySonarBetaMax);
  return mySonarModel->makeProbabilityTable(rangeRes, angleRes, incidentLimit);
}

KvPose KvRobotAndSonar::poseAt(const std::vector<KvPose>& poses, int i) {
  // An index outside the vector gives a default KvPose instead of failing.
  if (i < 0 || static_cast<size_t>(i) >= poses.size()) return KvPose();
  return poses[i];
}

void KvRobotAndSonar::clearScan() {
  mySonarPoseTaken.clear();
  mySonarEncoderPoseTaken.clear();
  mySonarTimeTaken.clear();
  mySonarCycleTaken.clear();
  mySonarPose.clear();
  myLocalSonarRay.clear();
  myLocalSonarOrigin.clear();
  mySonarXY.clear();
  mySonarData.clear();
}

bool KvRobotAndSonar::scanSonarIntoArray(KvRangeDevice* sonar) {
  return scanSonar(sonar, nullptr);
}

bool KvRobotAndSonar::scanSonarIntoArray(KvRangeDevice* sonar, unsigned int afterCycle) {
  return scanSonar(sonar, &afterCycle);
}

bool KvRobotAndSonar::cycleAfter(unsigned int a, unsigned int b) {
  // Compares wrapping counters: the unsigned difference read as signed is positive when a is
  // later. Example: a = 2, b = 0xFFFFFFFE gives 4, so true; a = 5, b = 7 gives -2, so false; equal
  // counters give false.
  return static_cast<int>(a - b) > 0;
}

// The robot keeps the latest reading of each transducer, not the device's
// range buffers.
std::vector<const KvSensorReading*> KvRobotAndSonar::usableReadings(const KvRobot* robot) {
  // The caller must hold the robot's lock; null readings and those flagged to be ignored are left
  // out.
  std::vector<const KvSensorReading*> usable;
  for (int n = 0; n < robot->getNumSonar(); ++n) {
    const KvSensorReading* reading = robot->getSonarReading(n);
    if (reading != nullptr && !reading->getIgnoreThisReading()) usable.push_back(reading);
  }
  return usable;
}

bool KvRobotAndSonar::scanSonar(KvRangeDevice* sonar, const unsigned int* afterCycle) {
  if (sonar == nullptr) return false;
  // The device lock is held only to read the robot pointer.
  sonar->lockDevice();
  KvRobot* robot = sonar->getRobot();
  sonar->unlockDevice();
  if (robot == nullptr) return false;

  // The readings are copied before this object's mutex is taken: the task
  // takes that mutex under its own, and the robot cycle takes the task's
  // under the robot's lock, so holding it while waiting for the robot's
  // lock would close a cycle.
  std::vector<KvSensorReading> readings;
  robot->lock();
  const int count = robot->getNumSonar();
  for (const KvSensorReading* reading : usableReadings(robot))
    if (afterCycle == nullptr || cycleAfter(reading->getCounterTaken(), *afterCycle))
      readings.push_back(*reading);
  robot->unlock();
  KvMutexHold hold(&myMutex);
  // The robot's total sonar count is stored first; a non-empty scan replaces it with the number of
  // readings kept.
  mySonarCount = count;
  return scanReadingsIntoArray(std::move(readings));
}

bool KvRobotAndSonar::scanReadingsIntoArray(std::vector<KvSensorReading> readings) {
  KvMutexHold hold(&myMutex);
  clearScan();
  // An empty scan returns false with the arrays already cleared.
  if (readings.empty()) return false;
  // In the order they arrived, by their stamps within one robot cycle: a
  // sender's clock that jumps or stops cannot reorder them.
  std::stable_sort(readings.begin(), readings.end(),
                   [](const KvSensorReading& a, const KvSensorReading& b) {
                     // Earlier robot cycle first, with wrap-around handled by cycleAfter; within a
                     // cycle earlier time first, and stable_sort keeps the robot's transducer
                     // order for equal stamps.
                     if (a.getCounterTaken() != b.getCounterTaken())
                       return cycleAfter(b.getCounterTaken(), a.getCounterTaken());
                     // isAfter(t): t is later than this time.
                     return a.getTimeTaken().isAfter(b.getTimeTaken());
                   });
  mySonarCount = static_cast<int>(readings.size());
  for (const KvSensorReading& reading : readings) {
    mySonarPoseTaken.push_back(reading.getPoseTaken());
    mySonarEncoderPoseTaken.push_back(reading.getEncoderPoseTaken());
    mySonarTimeTaken.push_back(reading.getTimeTaken());
    mySonarCycleTaken.push_back(reading.getCounterTaken());
    mySonarPose.push_back(reading.getSensorPosition());
    // Each beam is kept in robot coordinates: the mount transform applied to (0, 0, 0) and to
    // (mySonarMaxRange, 0, 0).
    const KvTransform mount(reading.getSensorPosition());
    myLocalSonarOrigin.push_back(mount.doTransform(KvPose(0, 0, 0)));
    myLocalSonarRay.push_back(mount.doTransform(KvPose(mySonarMaxRange, 0, 0)));
    mySonarData.push_back(static_cast<int>(reading.getRange()));
    mySonarXY.push_back(reading.getLocalPose());
  }
  groupByPose();
  // After sorting the last reading is the latest, so its poses and cycle stand for the whole scan.
  myPoseTaken = mySonarPoseTaken.back();
  myEncoderPoseTaken = mySonarEncoderPoseTaken.back();
  myCycleTaken = mySonarCycleTaken.back();
  return true;
}

// A new group starts at a reading taken at another time (or, whatever its
// stamp, in another robot cycle) and at another pose than the group's first
// reading.
void KvRobotAndSonar::groupByPose() {
  // mySonarSame holds the first index of each group and mySonarCount at the end, so group k spans
  // [mySonarSame[k], mySonarSame[k+1]). Example: four readings with the robot moved and restamped
  // before reading 2 give {0, 2, 4}.
  mySonarSame.clear();
  mySonarSame.push_back(0);
  int ref = 0;
  for (int i = 0; i < mySonarCount; ++i) {
    const KvPose& pose = mySonarPoseTaken[i];
    const KvPose& refPose = mySonarPoseTaken[ref];
    const bool moved = pose.findDistanceTo(refPose) > 0 || pose.getTh() != refPose.getTh();
    const bool later = !mySonarTimeTaken[i].isAt(mySonarTimeTaken[ref]) ||
                       mySonarCycleTaken[i] != mySonarCycleTaken[ref];
    // Both must hold: a new time at the same pose, or a new pose at the same time and cycle, stays
    // in the group.
    if (moved && later) {
      mySonarSame.push_back(i);
      ref = i;
    }
  }
  mySonarSame.push_back(mySonarCount);
}

bool KvRobotAndSonar::scanToGlobalCoords(KvPose robotPose, std::vector<KvPose>& xyLrf) {
  if (mySonarXY.empty()) {
    KvLog::log(KvLog::Normal, "Sonar not setup right");
    return false;
  }
  xyLrf.clear();
  const KvTransform toGlobal(robotPose);
  // Bounded by both the count and the array length; readings stored as MISSING_READING give no
  // point, so xyLrf can be shorter than the scan.
  for (size_t j = 0; static_cast<int>(j) < mySonarCount && j < mySonarXY.size(); ++j) {
    if (mySonarData[j] == MISSING_READING) continue;
    xyLrf.push_back(toGlobal.doTransform(mySonarXY[j]));
  }
  return true;
}

// An index outside the scan counts as a missing reading.
int KvRobotAndSonar::rangeOf(int sonarN) const {
  if (sonarN < 0 || static_cast<size_t>(sonarN) >= mySonarData.size()) return MISSING_READING;
  return mySonarData[sonarN];
}

bool KvRobotAndSonar::findIntersectionDetails(int sonarN, KvPose robotPose, double maxRange,
                                              std::vector<KvLineSegment>& lines,
                                              double& intDistance, double& intIncidentAngle,
                                              KvPose& intPoint, KvPose& intOrigin) {
  KvMutexHold hold(&myMutex);
  // Preset before any check, so the early returns leave 2 * maxRange; maxRange 5000 gives 10000.
  intDistance = 2 * maxRange;
  if (rangeOf(sonarN) == MISSING_READING ||
      static_cast<size_t>(sonarN) >= myLocalSonarOrigin.size() ||
      static_cast<size_t>(sonarN) >= myLocalSonarRay.size() || lines.empty())
    return false;
  const KvTransform toGlobal(robotPose);
  const KvPose origin = toGlobal.doTransform(myLocalSonarOrigin[sonarN]);
  KvLineSegment beam(origin, toGlobal.doTransform(myLocalSonarRay[sonarN]));
  intOrigin = origin;
  const int line = nearestBeamHit(beam, origin, lines, intDistance, intPoint);
  if (line < 0) return false;
  // intIncidentAngle is set only on a hit, so callers start it with their own value.
  intIncidentAngle = getIncidentAngle(beam, lines[line]);
  return true;
}

int nearestBeamHit(KvLineSegment& beam, const KvPose& origin, std::vector<KvLineSegment>& lines,
                   double& distance, KvPose& point) {
  double x, y;
  const int nearest = KvSonarBeamCaster(lines).nearestHit(
      KvSonarBeamCaster::Segment(beam), origin.getX(), origin.getY(), distance, &x, &y);
  // The hit point gets heading 0; point is untouched when nothing is hit.
  if (nearest >= 0) point.setPose(x, y, 0);
  return nearest;
}

void KvRobotAndSonar::copyReadings(int first, int last, std::vector<int>* ranges,
                                   std::vector<KvPose>* origins, std::vector<KvPose>* rays,
                                   std::vector<KvPose>* posesTaken) {
  KvMutexHold hold(&myMutex);
  // last < 0 means up to the end of the scan and first is clamped to 0; indices past the arrays
  // append MISSING_READING or a default pose. Outputs are appended to, never cleared, and null
  // ones are skipped.
  if (last < 0) last = mySonarCount;
  for (int i = std::max(first, 0); i < last; ++i) {
    if (ranges != nullptr) ranges->push_back(rangeOf(i));
    if (origins != nullptr) origins->push_back(poseAt(myLocalSonarOrigin, i));
    if (rays != nullptr) rays->push_back(poseAt(myLocalSonarRay, i));
    if (posesTaken != nullptr) posesTaken->push_back(poseAt(mySonarPoseTaken, i));
  }
}

// A beam that hits nothing is scored against the model's maximum range.
double KvRobotAndSonar::findProbOfReadingAtPose(int sonarN, KvPose robotPose, double maxRange,
                                                std::vector<KvLineSegment>& lines,
                                                double& closeness) {
  double intDistance = 0;
  double intIncidentAngle = 0;
  KvPose intPoint;
  KvPose intOrigin;
  findIntersectionDetails(sonarN, robotPose, maxRange, lines, intDistance, intIncidentAngle,
                          intPoint, intOrigin);
  KvMutexHold hold(&myMutex);
  const int range = rangeOf(sonarN);
  // The gap between predicted and measured range: an intersection at 1200 with a reading of 1000
  // gives 200.
  closeness = fabs(intDistance - range);
  if (mySonarModel == nullptr) return 0;
  return mySonarModel->getProb(intIncidentAngle, intDistance, range);
}

// Missing readings are not skipped here: their beams count like any other.
std::vector<KvLineSegment> KvRobotAndSonar::findClosestLines(KvPose robotPose,
                                                             std::vector<KvLineSegment>& allLines,
                                                             double /*maxRange*/) {
  KvMutexHold hold(&myMutex);
  std::vector<KvLineSegment> crossed;
  if (myLocalSonarOrigin.empty() || myLocalSonarRay.empty() || allLines.empty()) return crossed;
  const KvTransform toGlobal(robotPose);
  std::vector<bool> taken(allLines.size(), false);
  // Beams are limited to the shortest of mySonarCount and the two beam arrays.
  const size_t beams = std::min({static_cast<size_t>(std::max(mySonarCount, 0)),
                                 myLocalSonarOrigin.size(), myLocalSonarRay.size()});
  for (size_t n = 0; n < beams; ++n) {
    KvLineSegment beam(toGlobal.doTransform(myLocalSonarOrigin[n]),
                       toGlobal.doTransform(myLocalSonarRay[n]));
    for (size_t i = 0; i < allLines.size(); ++i) {
      KvPose hit;
      // Each line is added once, at the first beam that crosses it, so the result follows beam
      // order with no duplicates.
      if (taken[i] || !beam.intersects(&allLines[i], &hit)) continue;
      taken[i] = true;
      crossed.push_back(allLines[i]);
    }
  }
  return crossed;
}
