#include <cmath>
#include <mutex>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSonarLocalizationTask.h"
#include "KvSystemError.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSonarDevice.h"

// The samples this step leaves are shown to other threads whatever the
// outcome. A call from another thread while the localization thread steps
// (or another caller holds its turn) is handed over to that thread as a
// forced update instead of waiting for it; the thread runs it after that
// step.
bool KvSonarLocalizationTask::localizeRobotInMapInit(KvPose given, int numSamples, double stdX,
                                                     double stdY, double stdT, double thresFactor,
                                                     bool warn, bool setInitializedToFalse) {
  const bool ourTurn = KvThread::tryLock() == 0;
  const bool ok = localizeInitTurn(given, numSamples, stdX, stdY, stdT, thresFactor, warn,
                                   setInitializedToFalse, ourTurn, nullptr);
  if (ourTurn) KvThread::unlock();
  return ok;
}

bool KvSonarLocalizationTask::localizeInitTurn(KvPose given, int numSamples, double stdX,
                                               double stdY, double stdT, double thresFactor,
                                               bool warn, bool setInitializedToFalse, bool ourTurn,
                                               const unsigned int* afterCycle) {
  if (ourTurn) adoptPendingScanModel();
  if (!readyToLocalize("localizeRobotInMapInit")) return false;
  bool handedOver;
  {
    KvMutexHold hold(&myMutex);
    myState = LOCALIZATION_INIT_COMPUTING;
    handedOver = myLocalizingFlag || !ourTurn;
    if (setInitializedToFalse) myInitializedFlag = false;
    // Never two filters on one sample set: the running one takes this over
    // and runs it once its step is done.
    if (handedOver) requestForcedUpdate(given, numSamples, stdX, stdY, stdT);
  }
  if (handedOver) {
    KvLog::log(KvLog::Normal, "In the middle of localization now");
    return true;
  }
  if (stdX < 0 || stdY < 0 || stdT < 0 || thresFactor <= 0) {
    KvLog::log(KvLog::Normal, "Bad standard deviations or thresholds!");
    KvMutexHold hold(&myMutex);
    myLocalizingFlag = myLocalizedFlag = false;
    return false;
  }
  const bool ok = localizeInitSteps(given, numSamples, stdX, stdY, stdT, warn,
                                    setInitializedToFalse, afterCycle);
  publishSamples();
  return ok;
}

bool KvSonarLocalizationTask::localizeInitSteps(KvPose given, int numSamples, double stdX,
                                                double stdY, double stdT, bool warn,
                                                bool setInitializedToFalse,
                                                const unsigned int* afterCycle) {
  const bool verbose = getVerboseFlag();
  double savedX, savedY, savedT;
  {
    KvMutexHold hold(&myMutex);
    savedX = mySystemErrorPtr->getRobotPoseErrorXParam();
    savedY = mySystemErrorPtr->getRobotPoseErrorYParam();
    savedT = mySystemErrorPtr->getRobotPoseErrorTParam();
    myCurrentLocaPose = given;
    mySystemErrorPtr->setRobotPoseErrorParams(stdX, stdY, stdT);
    myLocalizingFlag = true;
    if (setInitializedToFalse) myInitializedFlag = false;
  }
  const bool scanned = afterCycle != nullptr
                           ? myRobotAndSonarPtr->scanSonarIntoArray(mySonar, *afterCycle)
                           : myRobotAndSonarPtr->scanSonarIntoArray(mySonar);
  if (!scanned) {
    KvLog::log(KvLog::Normal,
               "KvSonarLocalizationTask: Warning: Failed to get sonar readings from robot.");
    failStep(false);
    return false;
  }
  if ((myRobotSamplesPtr == nullptr || myRobotSamplesPtr->getNumSamples() != numSamples) &&
      !initializeSamples(numSamples)) {
    KvLog::log(KvLog::Normal, "Failed to get Samples memory");
    failStep(false);
    return false;
  }
  if (!myRobotSamplesPtr->setGaussianSamples(given.getX(), given.getY(), given.getTh(), stdX, stdY,
                                             stdT)) {
    KvLog::log(KvLog::Normal, "Failed to set Gaussian Samples");
    killBadSamples(0.2);
    failStep(false);
    return false;
  }
  const double maxRange = getSonarMaxRange();
  const std::vector<KvLineSegment> closest = findClosestLines(given, maxRange);
  {
    KvMutexHold hold(&myMutex);
    myClosestLines = closest;
  }
  if (!correctPoseFromSensor(0, myRobotAndSonarPtr->getSonarCount(), maxRange, closest)) {
    KvLog::log(KvLog::Normal, "(Init) Bad Localization Sensor Correction!");
    fallBackToOdometry(false);
    return false;
  }
  logCorrected(verbose);
  int peaks;
  KvRobotPoseProb best;
  saveSamples(false);
  if (!resampleAndFindBest(peaks, best, verbose, false)) return false;
  double xMean, yMean, thMean, xStd, yStd, tStd;
  findAllStatistics(xMean, yMean, thMean, xStd, yStd, tStd);
  if (verbose)
    KvLog::log(KvLog::Normal, "Mean %5.2f %5.2f %5.2f : Std %5.2f %5.2f %5.2f", xMean, yMean,
               thMean, xStd, yStd, tStd);
  // One tight cloud is one peak whatever the peak count said.
  if (std::hypot(xStd, yStd) < std::hypot(myPeakStdX, myPeakStdY) && tStd < myPeakStdTh) {
    best = KvRobotPoseProb(xMean, yMean, thMean, 1);
    peaks = 1;
  }
  const KvPose scanEncoderPose = myRobotAndSonarPtr->getEncoderPoseTaken();
  {
    KvMutexHold hold(&myMutex);
    myLastLocaPose = best.getPose();
    myLastLocaEncoderPose = scanEncoderPose;
  }
  if (verbose)
    KvLog::log(KvLog::Normal, "Mean localized Pose:\t %5.2f %5.2f %5.2f %f", best.getX(),
               best.getY(), best.getTh(), best.getProb());
  const double score = getLocalizationScore();
  const double threshold = getUsingPassThreshold();
  if (score < threshold) {
    if (warn) KvLog::log(KvLog::Normal, "Bad Localization! %1.0e / %1.0e", score, threshold);
    fallBackToOdometry(false);
    setLastLocaTimeToNow();
    return false;
  }
  myRobot->lock();
  const KvTransform encoderToGlobal = myRobot->getEncoderTransform();
  myRobot->unlock();
  const KvPose delta = motionSinceScan(encoderToGlobal, verbose);
  const KvPose corrected(best.getX() + delta.getX(), best.getY() + delta.getY(),
                         KvMath::fixAngle(best.getTh() + delta.getTh()));
  if (verbose)
    KvLog::log(KvLog::Normal, "Best Current Pose:\t %5.2f %5.2f %5.2f %e", corrected.getX(),
               corrected.getY(), corrected.getTh(), best.getProb());
  const bool applied = applyInitStep(peaks, best, delta, corrected);
  {
    KvMutexHold hold(&myMutex);
    mySystemErrorPtr->setRobotPoseErrorParams(savedX, savedY, savedT);
  }
  // Superseded, it is no failure: the request that replaced it runs next.
  if (!applied)
    logStepSuperseded();
  else
    setLastLocaTimeToNow();
  return true;
}

// As a step after motion (applyMovedStep): decided and done under the
// robot's lock, so a relocalization's move and request come before, and
// replace this step, or after this move. Only a step of the localization's
// own thread gives way: the request runs there next. A caller's own
// localization, or one held idle (the request then waits), still localizes;
// held idle, without moving the robot (takeLocalizedPose).
bool KvSonarLocalizationTask::applyInitStep(int peaks, const KvRobotPoseProb& best, KvPose delta,
                                            KvPose corrected) {
  const bool ownThread = KvThread::self() == this;
  std::lock_guard<KvRobot> robot(*myRobot);
  bool moveRobot = false;
  {
    KvMutexHold hold(&myMutex);
    myLocalizingFlag = false;
    if (ownThread && myForceUpdateFlag && !myIdleFlag) return false;
    myLocalizedFlag = true;
    if (peaks == 1) projectScan(best.getPose());
    myRobotSamplesPtr->setMaxPoseProb(corrected, best.getProb());
    myLastDelPose = delta;
    if (peaks == 1)
      moveRobot = takeLocalizedPose(corrected);
    else
      myCurrentLocaPose = myTrueCurrentPose;
    myLastLocaPose = myCurrentLocaPose;
    myLastLocaEncoderPose = myTrueEncoderPose;
    myLastInitPeaks = peaks;
    myUsedReadingCycle = myRobotAndSonarPtr->getCycleTaken();
    myInitializedFlag = true;
    myState = LOCALIZATION_SUCCESS;
  }
  if (moveRobot) myRobot->moveTo(corrected, true);
  return true;
}
