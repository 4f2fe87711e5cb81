// How the rest of the system starts and steers the localization: at the
// map's home poses, around a given pose, and suspended.

#include "KvMutexHold.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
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

bool KvSonarLocalizationTask::localizeAtHomes(double spreadX, double spreadY, double angleSpread,
                                              double probThreshold) {
  const int numSamples = getNumSamplesAtInit();
  double bestScore = -1;
  KvPose bestPose;
  myRobot->lock();
  const KvPose start = myRobot->getPose();
  myRobot->unlock();
  KvLog::log(KvLog::Normal, "Start localization at %.0f %.0f %.1f", start.getX(), start.getY(),
             start.getTh());
  localizeRobotInMapInit(start, numSamples, spreadX, spreadY, angleSpread, probThreshold, false,
                         true);
  double score = getLocalizationScore();
  if (score > bestScore && score > probThreshold) {
    bestScore = score;
    bestPose = getCurrentLocaPose();
  }
  std::vector<KvPose> homes;
  if (!homePoses(&homes)) KvLog::log(KvLog::Normal, "No map objects for localizing at home");
  for (size_t i = 0; i < homes.size(); ++i) {
    if (i == 0) myHomePose = homes[i];
    localizeRobotInMapInit(homes[i], numSamples, spreadX, spreadY, angleSpread, probThreshold,
                           false, true);
    score = getLocalizationScore();
    if (score > bestScore && score > getUsingPassThreshold()) {
      bestScore = score;
      myHomePose = homes[i];
      bestPose = getCurrentLocaPose();
    }
  }
  if (!(bestScore > getUsingPassThreshold())) {
    moveRobotTo(start);
    KvLog::log(KvLog::Normal, "Could not localize robot at home (best score %g, minimum %g).",
               bestScore, probThreshold);
    return false;
  }
  if (!localizeRobotInMapInit(bestPose, numSamples, spreadX, spreadY, angleSpread, probThreshold,
                              false, true)) {
    KvLog::log(KvLog::Normal, "Could not localize robot at home (best score %g, minimum %g).",
               bestScore, probThreshold);
    return false;
  }
  const KvPose localized = getCurrentLocaPose();
  KvLog::log(KvLog::Normal, "Home pose set to %.0f %.0f %.1f", myHomePose.getX(), myHomePose.getY(),
             myHomePose.getTh());
  KvLog::log(KvLog::Normal, "Localized robot at %.0f %.0f %.1f with score %g (min %g).",
             localized.getX(), localized.getY(), localized.getTh(), getLocalizationScore(),
             probThreshold);
  return true;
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
