// How the rest of the system starts and steers the localization: at the
// map's home poses, around a given pose, and suspended.

#include <algorithm>
#include <cmath>

#include "KvMutexHold.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"

namespace {

bool isHome(const KvMapObject* object) {
  return KvUtil::strcasecmp(object->getType(), "RobotHome") == 0 ||
         KvUtil::strcasecmp(object->getIconName(), "ICON_ROBOTHOME") == 0;
}

// How far apart two poses are in units of the spreads, all axes together.
double spreadsApart(KvPose a, KvPose b, KvPose spread) {
  const auto scaled = [](double d, double s) { return d / std::max(s, 1e-6); };
  return std::hypot(std::hypot(scaled(a.getX() - b.getX(), spread.getX()),
                               scaled(a.getY() - b.getY(), spread.getY())),
                    scaled(KvMath::subAngle(a.getTh(), b.getTh()), spread.getTh()));
}

// A single peak's mean this close to the best-scored peak stands for it.
const double kPeakSpreadsNear = 3;

}  // namespace

// The poses are copied under the map's lock and the lock is released before
// any localization, so the map's lock is never held while the filter takes
// the robot's (the robot cycle may take the map's lock under the robot's).
bool KvSonarLocalizationTask::homePoses(std::vector<KvPose>* poses) {
  myLumoMapPtr->lock();
  std::list<KvMapObject*>* objects = myLumoMapPtr->getMapObjects();
  if (objects != nullptr)
    for (const KvMapObject* object : *objects)
      if (isHome(object)) poses->push_back(object->getPose());
  myLumoMapPtr->unlock();
  return objects != nullptr;
}

bool KvSonarLocalizationTask::localizeRobotAtHomeBlocking(double spreadX, double spreadY,
                                                          double angleSpread,
                                                          double probThreshold) {
  if (myLumoMapPtr == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::localizeToHomeBlocking: No map to localize in.");
    return false;
  }
  if (lockedLines().empty()) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::localizeRobotAtHomeBlocking: No lines in the map for "
               "sonar localization to work");
    return false;
  }
  // The thread's lock keeps the localization thread's steps off the samples
  // meanwhile.
  KvThread::lock();
  const bool ok = localizeAtHomes(spreadX, spreadY, angleSpread, probThreshold);
  KvThread::unlock();
  return ok;
}

// The start pose is tried first and the homes after it; the winner's
// scored pose is carried to the final localization: its single peak, or its
// best-scored peak when its cloud kept several. A start pose from which no
// beam meets a map line scores on the readings that see nothing alone, so it
// wins over a home only when no home passes.
bool KvSonarLocalizationTask::localizeAtHomes(double spreadX, double spreadY, double angleSpread,
                                              double probThreshold) {
  const HomeSpreads spreads = {spreadX, spreadY, angleSpread, probThreshold};
  myRobot->lock();
  const KvPose start = myRobot->getPose();
  myRobot->unlock();
  KvLog::log(KvLog::Normal, "Start localization at %.0f %.0f %.1f", start.getX(), start.getY(),
             start.getTh());
  KvPose startPose;
  double startScore = tryAtHome(start, spreads, &startPose);
  const bool startSeesMap = !getClosestLines().empty();
  std::vector<KvPose> homes;
  if (!homePoses(&homes))
    KvLog::log(KvLog::Normal, "No map objects for localizing at home");
  else if (homes.empty())
    KvLog::log(KvLog::Normal, "No home in the map, localizing at the start pose");
  double bestScore = -1;
  KvPose bestPose;
  for (size_t i = 0; i < homes.size(); ++i) {
    if (i == 0) myHomePose = homes[i];
    KvPose carried;
    const double score = tryAtHome(homes[i], spreads, &carried);
    if (score > bestScore && score > getUsingPassThreshold()) {
      bestScore = score;
      myHomePose = homes[i];
      bestPose = carried;
    }
  }
  if (!(startScore > probThreshold)) startScore = -1;
  if (startScore >= 0 && (bestScore < 0 || (startSeesMap && startScore >= bestScore))) {
    bestScore = startScore;
    bestPose = startPose;
  }
  if (!(bestScore > getUsingPassThreshold()) || !localizeAtWinner(bestPose, spreads))
    return failAtHome(start, bestScore, probThreshold);
  const KvPose localized = getCurrentLocaPose();
  KvLog::log(KvLog::Normal, "Home pose set to %.0f %.0f %.1f", myHomePose.getX(), myHomePose.getY(),
             myHomePose.getTh());
  KvLog::log(KvLog::Normal, "Localized robot at %.0f %.0f %.1f with score %g (min %g).",
             localized.getX(), localized.getY(), localized.getTh(), getLocalizationScore(),
             probThreshold);
  return true;
}

// The robot ends at a pose the filter scored: a single peak's mean when it
// lies at the best-scored peak; otherwise (several peaks, or a wide cloud
// whose mean lies between its peaks where no correction weighed it) the
// cloud is drawn in around that peak.
bool KvSonarLocalizationTask::localizeAtWinner(KvPose winner, const HomeSpreads& spreads) {
  KvRobotPoseProb peak;
  if (!localizeRobotInMapInit(winner, getNumSamplesAtInit(), spreads.x, spreads.y, spreads.th,
                              spreads.threshold, false, true) ||
      !bestPeak(winner, KvPose(spreads.x, spreads.y, spreads.th), &peak))
    return false;
  const KvPose drawnIn(myPeakStdX, myPeakStdY, myPeakStdTh);
  if (lastInitPeaks() == 1 &&
      spreadsApart(getCurrentLocaPose(), peak.getPose(), drawnIn) < kPeakSpreadsNear)
    return true;
  if (!localizeRobotInMapInit(peak.getPose(), getNumSamplesAtInit(), drawnIn.getX(), drawnIn.getY(),
                              drawnIn.getTh(), spreads.threshold, false, true))
    return false;
  if (lastInitPeaks() == 1) return true;
  if (!bestPeak(peak.getPose(), drawnIn, &peak)) return false;
  placeAt(peak);
  return true;
}

// The robot goes back to where it started and the task counts as lost, so
// the result, the state and the log agree.
bool KvSonarLocalizationTask::failAtHome(KvPose start, double bestScore, double threshold) {
  moveRobotTo(start);
  {
    KvMutexHold hold(&myMutex);
    myState = LOCALIZATION_FAILED;
    myInitializedFlag = myLocalizedFlag = false;
  }
  KvLog::log(KvLog::Normal, "Could not localize robot at home (best score %g, minimum %g).",
             bestScore, threshold);
  return false;
}

// The score of a try at given, -1 when it failed (a failed try may leave an
// earlier score standing), and the scored pose it carries forward.
double KvSonarLocalizationTask::tryAtHome(KvPose given, const HomeSpreads& spreads,
                                          KvPose* carried) {
  const bool ok = localizeRobotInMapInit(given, getNumSamplesAtInit(), spreads.x, spreads.y,
                                         spreads.th, spreads.threshold, false, true);
  KvRobotPoseProb peak;
  *carried = ok && bestPeak(given, KvPose(spreads.x, spreads.y, spreads.th), &peak) ? peak.getPose()
                                                                                    : given;
  return ok ? getLocalizationScore() : -1;
}

int KvSonarLocalizationTask::lastInitPeaks() {
  KvMutexHold hold(&myMutex);
  return myLastInitPeaks;
}

// The best-scored peak of the last correction, moved on by the motion since
// its scan; false when the correction kept none. Peaks that score alike (as
// where no beam meets a line) go to the one the cloud's own spread around
// the pose tried makes likeliest.
bool KvSonarLocalizationTask::bestPeak(KvPose tried, KvPose spread, KvRobotPoseProb* peak) {
  const auto priorDistance = [&](const KvRobotPoseProb* p) {
    return spreadsApart(p->getPose(), tried, spread);
  };
  KvMutexHold hold(&myMutex);
  if (myBestPoses.empty()) return false;
  const KvRobotPoseProb* best = myBestPoses.front();
  for (const KvRobotPoseProb* candidate : myBestPoses)
    if (candidate->getScore() == best->getScore() && priorDistance(candidate) < priorDistance(best))
      best = candidate;
  *peak = *best;
  peak->setPose(KvPose(peak->getX() + myLastDelPose.getX(), peak->getY() + myLastDelPose.getY(),
                       KvMath::fixAngle(peak->getTh() + myLastDelPose.getTh())));
  return true;
}

// Where a single peak would place the robot.
void KvSonarLocalizationTask::placeAt(const KvRobotPoseProb& peak) {
  bool moveRobot;
  {
    KvMutexHold hold(&myMutex);
    myRobotSamplesPtr->setMaxPoseProb(peak.getPose(), peak.getProb());
    myLastLocaPose = peak.getPose();
    moveRobot = takeLocalizedPose(peak.getPose());
  }
  if (moveRobot) moveRobotTo(peak.getPose());
}

bool KvSonarLocalizationTask::localizeRobotAtHomeBlocking(double distSpread, double angleSpread,
                                                          double probThreshold) {
  return localizeRobotAtHomeBlocking(distSpread, distSpread, angleSpread, probThreshold);
}

bool KvSonarLocalizationTask::localizeRobotAtHomeBlocking(double distSpread, double angleSpread) {
  return localizeRobotAtHomeBlocking(distSpread, distSpread, angleSpread, getUsingPassThreshold());
}

bool KvSonarLocalizationTask::localizeRobotAtHomeBlocking() {
  return localizeRobotAtHomeBlocking(myInitStdX, myInitStdY, myInitStdTh, getUsingPassThreshold());
}

// Only one forced update can be pending: the thread localizes around the
// last pose handed over.
bool KvSonarLocalizationTask::localizeRobotAtHomeNonBlocking() {
  if (myLumoMapPtr == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::localizeRobotAtHomeNonBlocking: No map to localize in");
    return false;
  }
  if (lockedLines().empty()) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::localizeRobotAtHomeNonBlocking: No lines in the map for "
               "sonar localization to work");
    return false;
  }
  double maxScore = 0;
  std::vector<KvPose> homes;
  homePoses(&homes);
  for (const KvPose& home : homes) {
    setForceUpdateParams(getNumSamplesAtInit(), myInitStdX, myInitStdY, myInitStdTh);
    forceUpdatePose(home);
    const double score = getLocalizationScore();
    if (score > maxScore) {
      maxScore = score;
      myHomePose = home;
    }
  }
  if (getUsingPassThreshold() > maxScore) {
    KvLog::log(KvLog::Verbose,
               "KvSonarLocalizationTask::localizeRobotAtHomeNonBlocking: no homes to localize "
               "to, trying (0, 0, 0)");
    setForceUpdateParams(getNumSamplesAtInit(), myInitStdX, myInitStdY, myInitStdTh);
    forceUpdatePose(KvPose());
    myHomePose = KvPose();
  }
  return true;
}

void KvSonarLocalizationTask::setRobotPose(KvPose pose, KvPose spread, int nSam) {
  if (nSam <= 0) nSam = getNumSamplesAtInit();
  if (spread.getX() < -0.0001 && spread.getY() < -0.0001 && spread.getTh() < -0.0001)
    spread = KvPose(myInitStdX, myInitStdY, myInitStdTh);
  setForceUpdateParams(nSam, spread.getX(), spread.getY(), spread.getTh());
  forceUpdatePose(pose);
}

void KvSonarLocalizationTask::forceUpdatePose(KvPose forcePose) {
  KvMutexHold hold(&myMutex);
  myForceUpdateFlag = true;
  myForceUpdatePose = forcePose;
}

// Resuming localizes where the robot now is, its pose read under its lock
// (taken before myMutex, never under it).
void KvSonarLocalizationTask::setIdleFlag(bool f) {
  const KvPose current = f ? KvPose() : lockedRobotPose();
  {
    KvMutexHold hold(&myMutex);
    myIdleFlag = f;
    if (f) myState = LOCALIZATION_IDLE;
  }
  if (!f) forceUpdatePose(current);
}

void KvSonarLocalizationTask::setLocalizationIdle(bool f) {
  setIdleFlag(f);
}
