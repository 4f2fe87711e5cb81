// What the task tells about its sample set: peaks, mean and spread, the
// histogram, the uncertainty outline, and the map lines worth testing.

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "KvMutexHold.h"
#include "KvRobotAndSonar.h"
#include "KvRobotPoseProb.h"
#include "KvRobotPoseSamples.h"
#include "KvSonarLocalizationTask.h"
#include "KvSystemError.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvTransform.h"

namespace {

const double kRadPerDeg = 0.017453293;
const double kDegPerRad = 57.29577951;

// Whether sample lies where candidate does (within 0.1 mm and 0.1 degree)
// with a score above threshold: a copy the resampler drew.
bool isCopyOf(KvRobotPoseProb* sample, const KvRobotPoseProb* candidate, double threshold) {
  return hypot(sample->getX() - candidate->getX(), sample->getY() - candidate->getY()) < 0.1 &&
         sample->getScore() > threshold &&
         fabs(KvMath::fixAngle(sample->getTh() - candidate->getTh())) < 0.1;
}

}  // namespace

// Orders samples by descending score. The strict comparison keeps std::sort's ordering valid when
// scores are equal.
bool sonarPoseProbCompare(KvRobotPoseProb* a, KvRobotPoseProb* b) {
  return a->getScore() > b->getScore();
}

// Filters the lines by distance on a copy, without holding myMutex. The mutex is taken only when
// some line is in range.
std::vector<KvLineSegment> KvSonarLocalizationTask::findClosestLines(KvPose robotPose,
                                                                     double range) {
  std::vector<KvLineSegment> candidates;
  for (const KvLineSegment& line : lockedLines())
    if (line.getDistToLine(robotPose) <= range) candidates.push_back(line);
  if (candidates.empty()) return candidates;
  // The scan model's mutex is taken inside the task's.
  KvMutexHold hold(&myMutex);
  // With no scan model there is nothing to test against, so the result is empty.
  if (myRobotAndSonarPtr == nullptr) return std::vector<KvLineSegment>();
  return myRobotAndSonarPtr->findClosestLines(robotPose, candidates, range);
}

// Returns a copy, so callers can iterate over it without holding the mutex.
std::vector<KvLineSegment> KvSonarLocalizationTask::lockedLines() {
  KvMutexHold hold(&myMutex);
  return myLines;
}

// The new list replaces the old one under the mutex, where the drawings
// copy it.
int KvSonarLocalizationTask::findBestPoses(KvRobotPoseSamples* mrsp, double factor) {
  const int n = mrsp != nullptr ? mrsp->getNumSamples() : 0;
  if (n < 1) return 0;
  // Starts below any probability, so the first sample always replaces it.
  double maxProb = -1;
  for (int i = 0; i < n; ++i) maxProb = std::max(maxProb, mrsp->getRPSample(i)->getProb());

  std::vector<KvRobotPoseProb*> bestPoses;
  const double threshold = getUsingPassThreshold();
  for (int i = 0; i < n; ++i) {
    const KvRobotPoseProb* sample = mrsp->getRPSample(i);
    // A candidate needs probability above the given fraction of the peak and a score above the
    // pass threshold. For example, with factor 0.9 and maxProb 0.02, probability must exceed
    // 0.018.
    if (sample->getProb() > maxProb * factor && sample->getScore() > threshold)
      bestPoses.push_back(new KvRobotPoseProb(*sample));
  }
  std::sort(bestPoses.begin(), bestPoses.end(), sonarPoseProbCompare);
  {
    KvMutexHold hold(&myMutex);
    // The previous list ends up in bestPoses and is freed after the mutex is released.
    myBestPoses.swap(bestPoses);
  }
  for (KvRobotPoseProb* old : bestPoses) delete old;
  const int candidates = static_cast<int>(myBestPoses.size());
  if (candidates == 0) return 0;

  const bool verbose = getVerboseFlag();
  // Candidates come from the set passed in, before resampling. A candidate counts as a peak only
  // if the resampled set still holds a copy of it.
  const int live = myRobotSamplesPtr != nullptr ? myRobotSamplesPtr->getNumSamples() : 0;
  int survivors = 0;
  for (const KvRobotPoseProb* candidate : myBestPoses) {
    for (int i = 0; i < live; ++i) {
      KvRobotPoseProb* sample = myRobotSamplesPtr->getRPSample(i);
      if (!isCopyOf(sample, candidate, threshold)) continue;
      if (verbose)
        KvLog::log(KvLog::Normal, "Peak %d preserved %5.2f %5.2f %5.2f : %5.2f", survivors,
                   candidate->getX(), candidate->getY(), candidate->getTh(), sample->getScore());
      ++survivors;
      break;
    }
  }
  return std::min(candidates, survivors);
}

// The mean is weighted by probability, and the heading uses the circular mean. For example, equal
// weights at 170 and -170 give a heading of 180, not 0. The spreads are unweighted population
// deviations over all n samples.
bool KvSonarLocalizationTask::findAllStatistics(double& xMean, double& yMean, double& thMean,
                                                double& xStd, double& yStd, double& tStd) {
  KvRobotPoseSamples* samples = myRobotSamplesPtr;
  const int n = samples != nullptr ? samples->getNumSamples() : 0;
  if (n < 1) return false;
  double sumX = 0, sumY = 0, sumCos = 0, sumSin = 0, sumP = 0;
  for (int i = 0; i < n; ++i) {
    const KvRobotPoseProb* s = samples->getRPSample(i);
    const double p = s->getProb();
    sumX += p * s->getX();
    sumY += p * s->getY();
    sumCos += p * cos(s->getTh() * kRadPerDeg);
    sumSin += p * sin(s->getTh() * kRadPerDeg);
    sumP += p;
  }
  // When every probability is 0, no weighted mean exists. The means are zeroed, the spreads are
  // left untouched, and the set is not updated.
  if (sumP == 0) {
    xMean = yMean = thMean = 0;
    return false;
  }
  xMean = sumX / sumP;
  yMean = sumY / sumP;
  thMean = atan2(sumSin / sumP, sumCos / sumP) * kDegPerRad;
  double squaresX = 0, squaresY = 0, squaresTh = 0;
  for (int i = 0; i < n; ++i) {
    const KvRobotPoseProb* s = samples->getRPSample(i);
    const double dth = KvMath::fixAngle(s->getTh() - thMean);
    squaresX += (s->getX() - xMean) * (s->getX() - xMean);
    squaresY += (s->getY() - yMean) * (s->getY() - yMean);
    squaresTh += dth * dth;
  }
  xStd = sqrt(squaresX / n);
  yStd = sqrt(squaresY / n);
  tStd = sqrt(squaresTh / n);
  samples->setMeanAndVariance(xMean, yMean, thMean, xStd * xStd, yStd * yStd, tStd * tStd);
  return true;
}

// The display copies are published even when no estimate is found. Off-diagonal terms are zeroed
// only afterwards, so the display keeps the full covariance.
bool KvSonarLocalizationTask::findLocalizationMeanVar(KvPose& mean, KvMatrix& Var) {
  {
    KvMutexHold hold(&myMutex);
    if (!myInitializedFlag || myRobotSamplesPtr == nullptr ||
        myRobotSamplesPtr->getNumSamples() < 1 || myState == LOCALIZATION_IDLE)
      return false;
  }
  const bool found = findMCLMeanVar(mean, Var);
  {
    // The drawings read these under the mutex.
    KvMutexHold hold(&myMutex);
    myDisplayMCLRet = found;
    myDisplayMCLVar = Var;
    myDisplayMCLMean = mean;
  }
  if (!found) return false;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != c) Var(r, c) = 0;
  return true;
}

// The stored estimate, grown by the odometry since it was stored: the
// motion error of that path, turned into the robot's current heading, is
// added to the stored covariance scaled by the localization score.
bool KvSonarLocalizationTask::findMCLMeanVar(KvPose& mean, KvMatrix& Var) {
  KvPose storedMean;
  KvMatrix stored;
  KvPose lastEncoder;
  {
    KvMutexHold hold(&myMutex);
    storedMean = myLastLocaMean;
    stored = myLastLocaVar;
    lastEncoder = myLastLocaEncoderPose;
  }
  if (stored.getRows() != 3 || stored.getCols() != 3) return false;

  const double score = getLocalizationScore();
  // The covariance grows as the score drops, with the factor capped at 1e6. For example, a score
  // of 0.5 doubles it. A score of 0 or below uses the cap.
  const double factor = score > 0 ? std::min(1e6, 1 / score) : 1e6;
  const double r22 = stored(2, 2);
  KvMatrix R = stored * factor;
  // The heading term is divided by the score without the cap. For example, r22 of 4 at a score of
  // 0.5 becomes 8.
  R(2, 2) = score > 0 ? r22 / score : r22;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != c) R(r, c) = 0;

  // The robot's lock keeps the transform, the encoder pose and the heading from one robot cycle.
  myRobot->lock();
  const KvTransform toGlobal = myRobot->getEncoderTransform();
  const KvPose from = toGlobal.doTransform(lastEncoder);
  const KvPose to = toGlobal.doTransform(myRobot->getEncoderPose());
  const double heading = myRobot->getTh();
  myRobot->unlock();
  mean = storedMean + (to - from);

  const double delr = from.findDistanceTo(to);
  double delt = KvMath::fixAngle(to.getTh() - from.getTh());
  // Beyond 100 mm, the turn counts both the rotation to face the direction of travel and the
  // rotation from it to the final heading. For example, from heading 0 to (0, 200) at heading 0,
  // the turn is 90 + 90 = 180 rather than 0.
  if (delr > 100) {
    const double direction = from.findAngleTo(to);
    delt = fabs(KvMath::fixAngle(direction - from.getTh())) +
           fabs(KvMath::fixAngle(to.getTh() - direction));
  }
  const double stdr = getMotionErrorParam(0) * delr;
  const double stdt = getMotionErrorParam(1) * delt;
  const double stdd = getMotionErrorParam(2) * delr;
  KvMatrix Q0(3, 3, 0.0);
  Q0(0, 0) = stdr * stdr;
  // The drift term couples x with heading, symmetrically.
  Q0(0, 2) = Q0(2, 0) = stdd * stdd;
  Q0(2, 2) = stdt * stdt;
  // Every entry starts at 1. Only the upper 2x2 block is overwritten with the rotation by the
  // current heading.
  KvMatrix G(3, 3, 1.0);
  G(0, 0) = G(1, 1) = KvMath::cos(heading);
  G(0, 1) = -KvMath::sin(heading);
  G(1, 0) = KvMath::sin(heading);
  Var = G * Q0 * G.transpose() + R;
  return true;
}

// An empty set has no first probability to start the sums with. Under the
// mutex, where the filter replaces the set's contents.
bool KvSonarLocalizationTask::fillHistogram(double*& hist, double*& cumSum, int& numSamples) {
  KvMutexHold hold(&myMutex);
  if (myPreResamplesPtr == nullptr || myPreResamplesPtr->getNumSamples() < 1) return false;
  const int n = myPreResamplesPtr->getNumSamples();
  // If either allocation fails, unique_ptr frees the other and the method returns false.
  std::unique_ptr<double[]> probs(new (std::nothrow) double[n]);
  std::unique_ptr<double[]> sums(new (std::nothrow) double[n]);
  if (!probs || !sums) return false;
  for (int i = 0; i < n; ++i) {
    probs[i] = myPreResamplesPtr->getRPSample(i)->getProb();
    // Running total. For example, probabilities 0.2, 0.3 and 0.5 give 0.2, 0.5 and 1.0.
    sums[i] = i == 0 ? probs[0] : sums[i - 1] + probs[i];
  }
  numSamples = n;
  // Ownership passes to the caller. Both arrays come from new[].
  hist = probs.release();
  cumSum = sums.release();
  return true;
}

// Returns eight points: the four corners of the box one standard deviation around the mean, the
// mean itself, and the ends of three rays along heading+dt, heading-dt and the heading. The rays
// are at least 1000 mm long. For example, dx 300 and dy 400 give a hypot of 500, so the length is
// 1000.
std::vector<KvPose> KvSonarLocalizationTask::makeMeanVarPoints(KvPose& mean, KvMatrix& Var) {
  const double x = mean.getX();
  const double y = mean.getY();
  const double t = mean.getTh();
  const double dx = sqrt(Var(0, 0));
  const double dy = sqrt(Var(1, 1));
  const double dt = sqrt(Var(2, 2));
  const double len = std::max(hypot(dx, dy), 1000.0);
  const double t1 = KvMath::fixAngle(t + dt);
  const double t2 = KvMath::fixAngle(t - dt);
  return {KvPose(x + dx, y + dy),
          KvPose(x + dx, y - dy),
          KvPose(x - dx, y - dy),
          KvPose(x - dx, y + dy),
          KvPose(x, y),
          KvPose(x + len * KvMath::cos(t1), y + len * KvMath::sin(t1)),
          KvPose(x + len * KvMath::cos(t2), y + len * KvMath::sin(t2)),
          KvPose(x + len * KvMath::cos(t), y + len * KvMath::sin(t))};
}
