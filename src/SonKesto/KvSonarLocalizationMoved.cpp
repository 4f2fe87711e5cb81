/*
 * The moved step of the sonar particle filter: the samples are shaken, carried by odometry from
 * the last localized encoder pose through each group of sonar readings and weighed by that group,
 * then resampled. The best pose is committed to the robot. localizeRobotInMapMoved takes the
 * thread's turn and publishes the result, localizeMovedSteps runs the step, and predictAndCorrect
 * handles one reading group. applyMovedStep commits under the robot's lock and then myMutex.
 * Reading cycles, the last localized encoder pose and the flags are shared with other threads
 * under myMutex.
 */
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
#include "Lumo/KvUtil.h"

bool KvSonarLocalizationTask::localizeRobotInMapMoved(int numSamples, double distFactor,
                                                      double angFactor, double thresFactor) {
  // Callers from outside and the thread's own steps take turns on the
  // samples; the thread already holds this recursive lock when it steps.
  std::lock_guard<KvThread> turn(*this);
  adoptPendingScanModel();
  if (!readyToLocalize("localizeRobotInMapMoved")) return false;
  const bool ok = localizeMovedSteps(numSamples, distFactor, angFactor, thresFactor);
  publishSamples();
  return ok;
}

bool KvSonarLocalizationTask::localizeMovedSteps(int numSamples, double distFactor,
                                                 double angFactor, double thresFactor) {
  const bool verbose = getVerboseFlag();
  double kr, kt, kd;
  unsigned int used;
  {
    KvMutexHold hold(&myMutex);
    // The step first records the cycle it starts from; only a successful scan moves it on to the
    // cycle actually taken.
    used = myUsedReadingCycle;
    myLastStepReadingCycle = used;
    myState = LOCALIZATION_MOVE_COMPUTING;
    myLocalizingFlag = true;
    kr = mySystemErrorPtr->getRobotMotionErrorKrParam();
    kt = mySystemErrorPtr->getRobotMotionErrorKtParam();
    kd = mySystemErrorPtr->getRobotMotionErrorKdParam();
  }
  if (thresFactor < 0) {
    KvLog::log(KvLog::Normal, "Bad factors!");
    leaveStep(true);
    return false;
  }
  // Only readings no successful step has weighed; a retry after a failed
  // step may weigh that step's again.
  if (!myRobotAndSonarPtr->scanSonarIntoArray(mySonar, used)) {
    leaveStep(true);
    return false;
  }
  {
    KvMutexHold hold(&myMutex);
    myLastStepReadingCycle = myRobotAndSonarPtr->getCycleTaken();
  }
  // No leaveStep here: resizeFromPreResamples calls it itself before returning false.
  if (!resizeFromPreResamples(numSamples)) return false;
  {
    KvMutexHold hold(&myMutex);
    // The max score reads 0 until a sensor correction sets it, so a step that fails midway shows
    // no stale score.
    myRobotSamplesPtr->setMaxScore(0);
  }
  if (!myRobotSamplesPtr->peturbSamples(myPeturbX * distFactor, myPeturbY * distFactor,
                                        myPeturbTh * angFactor)) {
    KvLog::log(KvLog::Normal, "Failed to Peturb Samples");
    leaveStep(true);
    return false;
  }
  KvPose from;
  {
    KvMutexHold hold(&myMutex);
    myRobotMovedFlag = false;
    // The odometry chain starts at the encoder pose of the last localization, so motion is never
    // counted twice between steps.
    from = myLastLocaEncoderPose;
  }
  myRobot->lock();
  const KvTransform encoderToGlobal = myRobot->getEncoderTransform();
  myRobot->unlock();
  const double maxRange = getSonarMaxRange();
  const std::vector<KvLineSegment> closest =
      findClosestLines(myRobotAndSonarPtr->getSonarPoseTaken(0), maxRange);
  {
    KvMutexHold hold(&myMutex);
    myClosestLines = closest;
  }
  const std::vector<int> groups = myRobotAndSonarPtr->getSonarSame();
  // Each consecutive pair of entries bounds one group of readings. For example, {0, 8, 16} gives
  // readings 0 to 7 and 8 to 15. A vector of fewer than two entries runs no group and leaves the
  // samples only shaken.
  for (size_t g = 0; g + 1 < groups.size(); ++g) {
    const KvPose to = myRobotAndSonarPtr->getSonarEncoderPoseTaken(groups[g]);
    if (!predictAndCorrect(encoderToGlobal, from, to, kr, kt, kd, groups[g], groups[g + 1],
                           maxRange, closest, verbose))
      return false;
    // The next group is predicted from where this one was taken.
    from = to;
  }
  int peaks;
  KvRobotPoseProb best;
  if (!resampleAndFindBest(peaks, best, verbose, true)) return false;
  double xMean, yMean, thMean, xStd, yStd, tStd;
  findAllStatistics(xMean, yMean, thMean, xStd, yStd, tStd);
  if (peaks != 1) {
    if (verbose)
      KvLog::log(KvLog::Normal, "Mean %5.2f %5.2f %5.2f : Std %5.2f %5.2f %5.2f", xMean, yMean,
                 thMean, xStd, yStd, tStd);
    // Here all three deviations must each be under their limit. The cloud then collapses to its
    // mean, counted as one peak with full score.
    if (xStd < myPeakStdX && yStd < myPeakStdY && tStd < myPeakStdTh) {
      best = KvRobotPoseProb(xMean, yMean, thMean, 1);
      KvMutexHold hold(&myMutex);
      myRobotSamplesPtr->setMaxScore(1.0);
      peaks = 1;
    }
  }
  {
    KvMutexHold hold(&myMutex);
    myLastLocaPose = best.getPose();
    myLastLocaEncoderPose = myRobotAndSonarPtr->getEncoderPoseTaken();
  }
  if (verbose)
    KvLog::log(KvLog::Normal, "Mean localized Pose:\t %5.2f %5.2f %5.2f %f", best.getX(),
               best.getY(), best.getTh(), best.getProb());
  const double score = getLocalizationScore();
  // No peak always fails. Several peaks never fail here whatever the score. A single peak fails
  // when its score is below thresFactor.
  if (peaks == 0 || (peaks == 1 && score < thresFactor)) {
    const KvPose odometry = fallBackToOdometry(true);
    KvLog::log(KvLog::Normal, "Bad Localization (Move)! %5.0f %5.0f %5.0f : Score %5.2e %5.2f",
               odometry.getX(), odometry.getY(), odometry.getTh(), score, thresFactor);
    setLastLocaTimeToNow();
    return false;
  }
  // The scan was taken earlier, so the pose is carried forward by the motion since then before it
  // is applied.
  const KvPose delta = motionSinceScan(encoderToGlobal, verbose);
  const KvPose corrected(best.getX() + delta.getX(), best.getY() + delta.getY(),
                         KvMath::fixAngle(best.getTh() + delta.getTh()));
  if (verbose)
    KvLog::log(KvLog::Normal, "Best Current Pose (after Corr):\t %5.2f %5.2f %5.2f %e",
               corrected.getX(), corrected.getY(), corrected.getTh(), best.getProb());
  if (!applyMovedStep(peaks, best, delta, corrected)) {
    logStepSuperseded();
    return false;
  }
  setLastLocaTimeToNow();
  return true;
}

// Decided and done under the robot's lock, which a relocalization holds
// around its move and its forced request (or, on a simulator, the hold of
// the localization until the simulator follows): a request or the hold is
// here, or it comes after this move. Either replaces this step, whose
// samples predate it.
bool KvSonarLocalizationTask::applyMovedStep(int peaks, const KvRobotPoseProb& best, KvPose delta,
                                             KvPose corrected) {
  std::lock_guard<KvRobot> robot(*myRobot);
  bool moveRobot = false;
  {
    KvMutexHold hold(&myMutex);
    myLocalizingFlag = false;
    // The localizing flag is already cleared, so a superseded step still leaves the task free to
    // localize again.
    if (stepSuperseded()) return false;
    myLocalizedFlag = true;
    myLastDelPose = delta;
    if (peaks == 1) {
      projectScan(best.getPose());
      myRobotSamplesPtr->setMaxPoseProb(corrected, best.getProb());
      myCurrentLocaPose = corrected;
      myTrueCurrentPose = corrected;
      myLocaTime = KvUtil::getTime();
      // The robot is moved only when correcting it is enabled. The move happens at 638, outside
      // myMutex but still under the robot's lock.
      moveRobot = myCorrectRobotFlag;
    } else {
      // With several peaks no pose is trusted, and the current pose stays the odometry-tracked
      // one.
      myCurrentLocaPose = myTrueCurrentPose;
    }
    // The next step scans only readings newer than this cycle.
    myUsedReadingCycle = myRobotAndSonarPtr->getCycleTaken();
    myState = LOCALIZATION_SUCCESS;
  }
  if (moveRobot) myRobot->moveTo(corrected, true);
  return true;
}

// A new count is drawn from the last step's weighted copy, not spread
// afresh. A failure clears the localizing flag, so the task can localize
// again; like the other early exits it leaves the state as it was.
bool KvSonarLocalizationTask::resizeFromPreResamples(int numSamples) {
  // An unchanged count keeps the current samples as they are.
  if (myRobotSamplesPtr != nullptr && myRobotSamplesPtr->getNumSamples() == numSamples) return true;
  if (!initializeSamples(numSamples)) {
    KvLog::log(KvLog::Normal, "Failed to set Gaussian Samples");
    leaveStep(true);
    return false;
  }
  bool drawn;
  {
    KvMutexHold hold(&myMutex);
    // Drawing needs a saved, non-empty weighted copy. Without one the new set is not filled and
    // the step fails.
    drawn = myPreResamplesPtr != nullptr && myPreResamplesPtr->getNumSamples() > 0 &&
            myRobotSamplesPtr->resampleToUniform(myPreResamplesPtr->getRPSample(0),
                                                 myPreResamplesPtr->getNumSamples());
  }
  if (!drawn) {
    KvLog::log(KvLog::Normal, "Failed to resample across different no of samples");
    leaveStep(true);
  }
  return drawn;
}

// Moves the samples by the odometry from one encoder pose to the next,
// carried into the global frame, then weighs them with that group's
// readings.
bool KvSonarLocalizationTask::predictAndCorrect(const KvTransform& encoderToGlobal, KvPose from,
                                                KvPose to, double kr, double kt, double kd,
                                                int first, int end, double maxRange,
                                                const std::vector<KvLineSegment>& closest,
                                                bool verbose) {
  const KvPose a = encoderToGlobal.doTransform(from);
  const KvPose b = encoderToGlobal.doTransform(to);
  const double delr = a.findDistanceTo(b);
  // The heading of travel is taken only over more than 10 units of distance, where its direction
  // is meaningful. For example, from (0,0,0) to (100,100,90) this gives delr about 141, dela 45
  // and delt 90.
  const double dela = delr > 10 ? KvMath::subAngle(a.findAngleTo(b), a.getTh()) : 0;
  const double delt = KvMath::subAngle(b.getTh(), a.getTh());
  if (!myRobotSamplesPtr->predictPoseFromMove(delr, delt, dela, kr, kt, kd)) {
    KvLog::log(KvLog::Normal, "Bad Prediction!");
    failStep(true);
    return false;
  }
  // A failed correction falls back to odometry and stamps the localization time, like a bad final
  // score.
  if (!correctPoseFromSensor(first, end, maxRange, closest)) {
    const KvPose odometry = fallBackToOdometry(true);
    KvLog::log(KvLog::Normal, "Bad Sensor Correction! %5.0f %5.0f %5.0f", odometry.getX(),
               odometry.getY(), odometry.getTh());
    setLastLocaTimeToNow();
    return false;
  }
  logCorrected(verbose);
  // The weighted copy is saved after each group; resizeFromPreResamples later draws new counts
  // from it.
  saveSamples(false);
  return true;
}

int KvSonarLocalizationTask::dynamicallyAdjustNumSamples(double /*dr*/, double dt) {
  const int n = getNumSamples();
  const double s = getLocalizationScore();
  const double t = getUsingPassThreshold();
  const int nMin = getMinNumSamples();
  const double a = getNumSamplesAngleFactor();
  int count = n;
  // The count shrinks only while the score passes the threshold. Otherwise the current count is
  // kept.
  if (s > t) {
    double f = 0;
    // f is nonzero only for turns under 22.5. For example, n=1000, s=0.5, dt=10 and a=1 give
    // f=0.556, factor=0.722 and count 722. With dt=0, f=1 and the count is 500. With dt≥22.5 the
    // count stays at n.
    if (8 * dt < 180) f = (180 - 8 * dt * a) / 180;
    const double factor = std::min(1.0, 1 - s * f);
    // The count never drops below the configured minimum.
    count = std::max(static_cast<int>(n * factor), nMin);
  }
  setCurrentNumSamples(count);
  return count;
}
