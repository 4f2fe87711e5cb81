// How the rest of the system starts and steers the localization: at the
// map's home poses, around a given pose, and suspended.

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

// The start pose is tried first and the homes after it; the winner's own
// pose is carried to the final localization: its single peak, or the pose it
// was tried at when its cloud kept several. A start pose from which no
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

// A final localization that keeps several peaks places the robot at its
// cloud's mean (where the beam model scores mirrored headings alike, the
// mean between them lies nearest the truth) and draws the cloud in around
// it: the robot stays only where that localization scores above the
// threshold. A mean between two places alike scores nothing, and fails.
bool KvSonarLocalizationTask::localizeAtWinner(KvPose winner, const HomeSpreads& spreads) {
  if (!localizeRobotInMapInit(winner, getNumSamplesAtInit(), spreads.x, spreads.y, spreads.th,
                              spreads.threshold, false, true))
    return false;
  if (lastInitPeaks() == 1) return true;
  placeAtSamplesMean();
  if (!localizeRobotInMapInit(getCurrentLocaPose(), getNumSamplesAtInit(), myPeakStdX, myPeakStdY,
                              myPeakStdTh, spreads.threshold, false, true))
    return false;
  if (lastInitPeaks() != 1) placeAtSamplesMean();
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
// earlier score standing), and the pose it carries forward.
double KvSonarLocalizationTask::tryAtHome(KvPose given, const HomeSpreads& spreads,
                                          KvPose* carried) {
  const bool ok = localizeRobotInMapInit(given, getNumSamplesAtInit(), spreads.x, spreads.y,
                                         spreads.th, spreads.threshold, false, true);
  *carried = ok && lastInitPeaks() == 1 ? getCurrentLocaPose() : given;
  return ok ? getLocalizationScore() : -1;
}

int KvSonarLocalizationTask::lastInitPeaks() {
  KvMutexHold hold(&myMutex);
  return myLastInitPeaks;
}

// The best estimate a cloud of several peaks gives: the mean of its samples
// (with the motion since the scan), where the robot is placed as a single
// peak would place it.
void KvSonarLocalizationTask::placeAtSamplesMean() {
  KvRobotPoseProb mean;
  bool moveRobot;
  KvPose placed;
  {
    KvMutexHold hold(&myMutex);
    if (!myRobotSamplesPtr->computeMeanPoseProb(mean)) return;
    placed = KvPose(mean.getX() + myLastDelPose.getX(), mean.getY() + myLastDelPose.getY(),
                    KvMath::fixAngle(mean.getTh() + myLastDelPose.getTh()));
    myRobotSamplesPtr->setMaxPoseProb(placed, mean.getProb());
    myLastLocaPose = placed;
    moveRobot = takeLocalizedPose(placed);
  }
  if (moveRobot) moveRobotTo(placed);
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
    KvSonarLocalizationTask::setRobotPose(home, KvPose(-1, -1, -1), 0);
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
    KvSonarLocalizationTask::setRobotPose(KvPose(), KvPose(-1, -1, -1), 0);
    myHomePose = KvPose();
  }
  return true;
}

// The defaults are read under the hold that gives the request, so a parse
// meanwhile cannot mix old and new ones.
void KvSonarLocalizationTask::setRobotPose(KvPose pose, KvPose spread, int nSam) {
  KvMutexHold hold(&myMutex);
  if (nSam <= 0) nSam = myNumSamplesAtInit;
  if (spread.getX() < -0.0001 && spread.getY() < -0.0001 && spread.getTh() < -0.0001)
    spread = KvPose(myInitStdX, myInitStdY, myInitStdTh);
  requestForcedUpdate(pose, nSam, spread.getX(), spread.getY(), spread.getTh());
  myRelocalizingFlag = true;
}

// Given whole under one hold: the thread never takes this pose with another
// request's count or spreads.
void KvSonarLocalizationTask::requestForcedUpdate(KvPose pose, int numSamples, double xStd,
                                                  double yStd, double tStd) {
  KvMutexHold hold(&myMutex);
  myForceUpdateNumSamples = numSamples;
  myForceUpdateXStd = xStd;
  myForceUpdateYStd = yStd;
  myForceUpdateTStd = tStd;
  myForceUpdatePose = pose;
  myForceUpdateFlag = true;
}

void KvSonarLocalizationTask::forceUpdatePose(KvPose forcePose) {
  KvMutexHold hold(&myMutex);
  myForceUpdateFlag = true;
  myForceUpdatePose = forcePose;
}

// Resuming localizes where the robot now is, its pose read under its lock
// (taken before myMutex, never under it). From then on the localization
// reads as initializing, not idle: whoever asks whether it is held idle
// (a relocalization deciding whether to resume it after its own hold) is
// told it is not, though that localization has yet to start.
void KvSonarLocalizationTask::setIdleFlag(bool f) {
  const KvPose current = f ? KvPose() : lockedRobotPose();
  KvMutexHold hold(&myMutex);
  myIdleFlag = f;
  if (f) {
    myState = LOCALIZATION_IDLE;
    return;
  }
  if (myState == LOCALIZATION_IDLE) myState = LOCALIZATION_INIT_COMPUTING;
  forceUpdatePose(current);
}

void KvSonarLocalizationTask::setLocalizationIdle(bool f) {
  setIdleFlag(f);
}
