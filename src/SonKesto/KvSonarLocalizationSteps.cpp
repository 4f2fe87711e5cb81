// What the two filter steps share: their failure exits, resampling and the
// choice of the best pose, and applying a correction.

#include <cmath>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSonarLocalizationTask.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"

// Both steps need map lines and a sonar; the missing sonar is logged under
// the initialisation's name by either.
bool KvSonarLocalizationTask::readyToLocalize(const char* operation) {
  if (lockedLines().empty() || getReloadingMapFlag()) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::%s: No lines in the map for sonar localization to work",
               operation);
    return false;
  }
  bool haveModel;
  {
    // Replaced under the mutex; a caller without the thread's lock reads it.
    KvMutexHold hold(&myMutex);
    haveModel = myRobotAndSonarPtr != nullptr;
  }
  if (mySonar == nullptr || !haveModel) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask::localizeRobotInMapInit: No sonar device setup");
    return false;
  }
  return true;
}

// Every failure clears the localizing flag, so the task never stays in a
// state where it hands every request over to a step that no longer runs.
void KvSonarLocalizationTask::failStep(bool recordTime) {
  {
    KvMutexHold hold(&myMutex);
    myState = LOCALIZATION_FAILED;
  }
  leaveStep(recordTime);
}

// An early exit of a step: the state stays where the step put it.
void KvSonarLocalizationTask::leaveStep(bool recordTime) {
  {
    KvMutexHold hold(&myMutex);
    myLocalizingFlag = myLocalizedFlag = false;
  }
  if (recordTime) setLastLocaTimeToNow();
}

// A model that a connect callback built while a step held the thread's lock
// waits until a step takes its turn; the caller holds the thread's lock.
void KvSonarLocalizationTask::adoptPendingScanModel() {
  KvRobotAndSonar* old;
  {
    KvMutexHold hold(&myMutex);
    if (myPendingScanModel == nullptr) return;
    old = myRobotAndSonarPtr;
    myRobotAndSonarPtr = myPendingScanModel;
    myPendingScanModel = nullptr;
  }
  delete old;
}

// Readers of the localized pose see the odometry pose until the next
// success.
KvPose KvSonarLocalizationTask::fallBackToOdometry(bool alsoLocaPose) {
  KvMutexHold hold(&myMutex);
  myLocalizingFlag = myLocalizedFlag = false;
  if (alsoLocaPose) myCurrentLocaPose = myTrueCurrentPose;
  myRobotSamplesPtr->setMaxPoseProb(myTrueCurrentPose);
  myState = LOCALIZATION_FAILED;
  return myTrueCurrentPose;
}

void KvSonarLocalizationTask::logCorrected(bool verbose) {
  if (!verbose) return;
  KvRobotPoseProb best;
  double score;
  {
    KvMutexHold hold(&myMutex);
    best = myRobotSamplesPtr->getMaxPoseProb();
    score = myRobotSamplesPtr->getMaxScore();
  }
  KvLog::log(KvLog::Normal,
             "Sensor Corrected Pose:\t %5.2f %5.2f %5.2f\t Prob = %1.2e Log = %5.2f Good = %5.4f",
             best.getX(), best.getY(), best.getTh(), best.getProb(), std::log(best.getProb()),
             score);
}

// One peak is best described by the mean of the cloud, several by the most
// probable sample.
bool KvSonarLocalizationTask::resampleAndFindBest(int& peaks, KvRobotPoseProb& best, bool verbose,
                                                  bool recordTime) {
  if (!myRobotSamplesPtr->resampleToUniform()) {
    KvLog::log(KvLog::Normal, "Failed during Resample");
    failStep(recordTime);
    return false;
  }
  peaks = findBestPoses(myPreResamplesPtr, myPeakFactor);
  if (verbose) KvLog::log(KvLog::Normal, "There are %d peaks", peaks);
  bool found;
  {
    // Both keep their answer as the set's most probable pose.
    KvMutexHold hold(&myMutex);
    found = peaks == 1 ? myRobotSamplesPtr->computeMeanPoseProb(best)
                       : myRobotSamplesPtr->computeMaxPoseProb(best);
  }
  if (!found) {
    KvLog::log(KvLog::Normal,
               peaks == 1 ? "Failed during Mean Samples" : "Failed during Max Samples");
    failStep(recordTime);
  }
  return found;
}

void KvSonarLocalizationTask::projectScan(KvPose pose) {
  KvMutexHold hold(&myMutex);
  myRobotAndSonarPtr->scanToGlobalCoords(pose, myXYBuffer);
  myBufferPose = pose;
}

// The robot's motion since the scan's newest reading, in the global frame.
KvPose KvSonarLocalizationTask::motionSinceScan(const KvTransform& encoderToGlobal, bool verbose) {
  KvPose now;
  {
    KvMutexHold hold(&myMutex);
    now = myTrueEncoderPose;
  }
  const KvPose g1 = encoderToGlobal.doTransform(now);
  const KvPose g0 = encoderToGlobal.doTransform(myRobotAndSonarPtr->getEncoderPoseTaken());
  const KvPose delta(g1.getX() - g0.getX(), g1.getY() - g0.getY(),
                     KvMath::fixAngle(g1.getTh() - g0.getTh()));
  if (verbose)
    KvLog::log(KvLog::Normal, "Correction by Pose:\t %5.2f %5.2f %5.2f", delta.getX(), delta.getY(),
               delta.getTh());
  return delta;
}

// With myMutex held, after an initial localization: readers see pose as
// the robot's; whether the robot itself is to be moved there.
bool KvSonarLocalizationTask::takeLocalizedPose(KvPose pose) {
  myCurrentLocaPose = myTrueCurrentPose = pose;
  myLocaTime = KvUtil::getTime();
  return myCorrectRobotFlag && !myIdleFlag;
}

void KvSonarLocalizationTask::moveRobotTo(KvPose pose) {
  myRobot->lock();
  myRobot->moveTo(pose, true);
  myRobot->unlock();
}
