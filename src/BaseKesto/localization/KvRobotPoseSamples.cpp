/*
 * Holds a fixed array of weighted pose samples and moves them through a particle filter's cycle.
 * It seeds them uniformly or as a Gaussian, shifts them by each odometry move plus noise, perturbs
 * or corrects them, resamples them in proportion to their weights, and summarises them as the best
 * or the mean pose. Randomness comes from drand48 through uniform and gaussian, so results follow
 * drand48's seed. Headings are in degrees and are wrapped with KvMath::fixAngle. Both summary
 * methods also store their result as the max pose. Most methods check for an empty set first, then
 * log and give up.
 */
#include "KvRobotPoseSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "Lumo/KvLog.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvUtil.h"

namespace {

// The conversion factors the filter has always used; kept so that results
// stay comparable with stored runs.
const double DegToRad = 0.017453293;
const double RadToDeg = 57.29577951;

double uniform() {
  return drand48();
}

// Polar method: each round of draws yields two standard deviates; the second
// waits in a process-wide cache for the next call, whatever its mean and sigma.
bool ourHaveCachedDeviate = false;
double ourCachedDeviate = 0;

// Example: drawing p=0.6 and q=0 gives s=0.36 and f≈2.38. This call then returns mean+1.43·sigma,
// and 0 waits in the cache for the next call.
double gaussian(double mean, double sigma) {
  if (ourHaveCachedDeviate) {
    ourHaveCachedDeviate = false;
    return mean + sigma * ourCachedDeviate;
  }
  double p, q, s;
  do {
    p = 2 * uniform() - 1;
    q = 2 * uniform() - 1;
    s = p * p + q * q;
  } while (s <= 0 || s >= 1);
  double f = std::sqrt(-2 * std::log(s) / s);
  ourCachedDeviate = q * f;
  ourHaveCachedDeviate = true;
  return mean + sigma * (p * f);
}

// A Gaussian pose around (x, y, th); positions further than three combined
// deviations from the centre are drawn again.
void drawGaussianPose(KvRobotPoseProb* sample, double x, double y, double th, double stdX,
                      double stdY, double stdTh) {
  // Example: stdX=3 and stdY=4 give a limit of 15. With both at 0 the limit is 0, and the first
  // draw, which lands exactly on the centre, passes.
  double limit = 3 * std::hypot(stdX, stdY);
  double gx, gy;
  do {
    gx = gaussian(x, stdX);
    gy = gaussian(y, stdY);
  } while (std::hypot(gx - x, gy - y) > limit);
  sample->setPose(gx, gy, KvMath::fixAngle(gaussian(th, stdTh)));
}

// Smallest index whose cumulative weight reaches u.
int findByCumulative(const double* cum, int num, double u) {
  // Binary search over non-decreasing sums, keeping lo below the answer and hi at or above it.
  // Example: sums 0.1, 0.7, 1.0 with u=0.5 narrow to index 1. u=0 gives 0, and a u past the last
  // sum gives num.
  int lo = -1;
  int hi = num;
  while (hi != lo + 1) {
    int mid = (hi + lo) / 2;
    if (u > cum[mid])
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

}  // namespace

KvRobotPoseSamples::KvRobotPoseSamples()
    : myNumSamples(0), myMaxScore(0), myMaxPoseProb(0, 0, 0, 0), mySamples(nullptr) {}

// A count of 0 gives an empty set without a log; a negative count or a failed allocation logs and
// leaves the set empty.
KvRobotPoseSamples::KvRobotPoseSamples(int num) : KvRobotPoseSamples() {
  if (num == 0) return;
  if (num > 0) mySamples = new (std::nothrow) KvRobotPoseProb[num];
  if (mySamples == nullptr) {
    KvLog::log(KvLog::Normal, "Cannot allocate Samples");
    return;
  }
  myNumSamples = num;
}

KvRobotPoseSamples::KvRobotPoseSamples(int num, KvPose pose) : KvRobotPoseSamples(num) {
  for (int i = 0; i < myNumSamples; i++) mySamples[i] = KvRobotPoseProb(pose, 1.0 / num);
}

KvRobotPoseSamples::~KvRobotPoseSamples() {
  delete[] mySamples;
}

void KvRobotPoseSamples::setMaxPoseProb(KvPose pose, double prob) {
  myMaxPoseProb.setPose(pose);
  myMaxPoseProb.setProb(prob);
}

void KvRobotPoseSamples::setMaxPoseProb(KvPose pose) {
  myMaxPoseProb.setPose(pose);
}

void KvRobotPoseSamples::setMeanAndVariance(double meanX, double meanY, double meanTh, double varX,
                                            double varY, double varTh) {
  myMeanPose = KvPose(meanX, meanY, meanTh);
  myVariance = KvPose(varX, varY, varTh);
}

bool KvRobotPoseSamples::checkNotEmpty() const {
  if (myNumSamples > 0) return true;
  KvLog::log(KvLog::Normal, "No of samples is < 1");
  return false;
}

bool KvRobotPoseSamples::setUniformSamples(double x, double y, double th, double rangeX,
                                           double rangeY, double rangeTh) {
  if (!checkNotEmpty()) return false;
  for (int i = 0; i < myNumSamples; i++) {
    // Each coordinate lands within half a range either side: x=1000 with rangeX=200 gives values
    // from 900 up to 1100.
    double sx = x + (uniform() - 0.5) * rangeX;
    double sy = y + (uniform() - 0.5) * rangeY;
    double sth = KvMath::fixAngle(th + (uniform() - 0.5) * rangeTh);
    mySamples[i].setPose(sx, sy, sth);
    mySamples[i].setProb(1.0 / myNumSamples);
    mySamples[i].setScore(1);
  }
  return true;
}

bool KvRobotPoseSamples::setGaussianSamples(double x, double y, double th, double stdX, double stdY,
                                            double stdTh) {
  if (!checkNotEmpty()) return false;
  for (int i = 0; i < myNumSamples; i++) {
    drawGaussianPose(&mySamples[i], x, y, th, stdX, stdY, stdTh);
    mySamples[i].setProb(1.0 / myNumSamples);
    mySamples[i].setScore(1);
  }
  return true;
}

bool KvRobotPoseSamples::predictPoseFromMove(double delr, double delt, double dela, double kMmPerMm,
                                             double kDegPerDeg, double kDegPerMm) {
  // Unlike the other updates, this returns false on an empty set without logging.
  if (myNumSamples <= 0) return false;
  // The noise grows with the move. 1000 forward with kMmPerMm=0.05 gives a range sigma of 50, and
  // the turn sigma adds kDegPerMm per unit driven to kDegPerDeg per degree turned.
  double sigmaR = std::fabs(delr) * kMmPerMm;
  double sigmaT = std::fabs(delt) * kDegPerDeg + std::fabs(delr) * kDegPerMm;
  for (int i = 0; i < myNumSamples; i++) {
    KvRobotPoseProb& s = mySamples[i];
    double r = gaussian(delr, sigmaR);
    double t = gaussian(delt, sigmaT);
    // Each sample travels along its own heading offset by dela, converted to radians for cos and
    // sin; the heading then takes the noisy turn t.
    double a = KvMath::fixAngle(s.getTh() + dela) * DegToRad;
    s.setPose(s.getX() + r * std::cos(a), s.getY() + r * std::sin(a),
              KvMath::fixAngle(s.getTh() + t));
  }
  return true;
}

bool KvRobotPoseSamples::peturbSamples(double rangeX, double rangeY, double rangeTh) {
  if (!checkNotEmpty()) return false;
  for (int i = 0; i < myNumSamples; i++) {
    KvRobotPoseProb& s = mySamples[i];
    double dx = (uniform() - 0.5) * rangeX;
    double dy = (uniform() - 0.5) * rangeY;
    double dth = (uniform() - 0.5) * rangeTh;
    s.setPose(s.getX() + dx, s.getY() + dy, KvMath::fixAngle(s.getTh() + dth));
    // Weights reset to equal but scores are kept, whereas randomizeSamples also resets each score
    // to 1.
    s.setProb(1.0 / myNumSamples);
  }
  return true;
}

void KvRobotPoseSamples::randomizeSamples(double rangeX, double rangeY, double rangeTh) {
  if (!checkNotEmpty()) return;
  for (int i = 0; i < myNumSamples; i++) {
    KvRobotPoseProb& s = mySamples[i];
    double dth = (uniform() - 0.5) * rangeTh;
    double dy = (uniform() - 0.5) * rangeY;
    double dx = (uniform() - 0.5) * rangeX;
    s.setPose(s.getX() + dx, s.getY() + dy, KvMath::fixAngle(s.getTh() + dth));
    s.setProb(1.0 / myNumSamples);
    s.setScore(1);
  }
}

void KvRobotPoseSamples::correctSamples(double dx, double dy, double dth) {
  for (int i = 0; i < myNumSamples; i++) {
    KvRobotPoseProb& s = mySamples[i];
    s.setPose(s.getX() + dx, s.getY() + dy, KvMath::fixAngle(s.getTh() + dth));
  }
}

bool KvRobotPoseSamples::reseedSamples(KvPose pose, double fraction, double stdX, double stdY,
                                       double stdTh, double score) {
  if (!checkNotEmpty()) return false;
  double wanted = myNumSamples * fraction;
  // A fraction above 1 would reach past the array.
  int count = wanted >= myNumSamples ? myNumSamples : (wanted > 0 ? static_cast<int>(wanted) : 0);
  // Example: 100 samples with fraction 0.25 redraw the first 25 around pose with weight 0.01 each,
  // and the other 75 keep their pose and weight. A fraction of 0 or less changes nothing.
  for (int i = 0; i < count; i++) {
    drawGaussianPose(&mySamples[i], pose.getX(), pose.getY(), pose.getTh(), stdX, stdY, stdTh);
    mySamples[i].setProb(fraction / count);
    mySamples[i].setScore(score);
  }
  return true;
}

bool KvRobotPoseSamples::resampleToUniform() {
  return resampleToUniform(mySamples, myNumSamples);
}

bool KvRobotPoseSamples::resampleToUniform(const KvRobotPoseProb* samples, int num) {
  // Both this set and the source must be non-empty. The source may be another array of a different
  // length, while the result always fills myNumSamples entries.
  if (!checkNotEmpty()) return false;
  if (num < 1 || samples == nullptr) {
    KvLog::log(KvLog::Normal, "No of samples is < 1");
    return false;
  }
  return drawByWeight(samples, num);
}

bool KvRobotPoseSamples::drawByWeight(const KvRobotPoseProb* samples, int num) {
  // Draws go into a separate array first, so that resampling from mySamples itself reads unchanged
  // weights. If allocation fails, the samples stay as they were.
  std::unique_ptr<double[]> cum(new (std::nothrow) double[num]);
  std::unique_ptr<KvRobotPoseProb[]> drawn(new (std::nothrow) KvRobotPoseProb[myNumSamples]);
  if (!cum || !drawn) {
    KvLog::log(KvLog::Normal,
               "KvRobotPoseSamples::resampleToUniform: cannot allocate, samples kept");
    return false;
  }
  // A negative (or NaN) weight counts as none: the sums must not fall, or
  // the search for a draw runs past their end.
  double total = 0;
  for (int i = 0; i < num; i++) {
    double prob = samples[i].getProb();
    total += prob > 0 ? prob : 0;
    cum[i] = total;
  }
  for (int k = 0; k < myNumSamples; k++) {
    // If every weight is zero, the last sum is 0, u is 0 and every draw takes the first sample.
    double u = uniform() * cum[num - 1];
    const KvRobotPoseProb& from = samples[findByCumulative(cum.get(), num, u)];
    drawn[k].setPose(from.getX(), from.getY(), from.getTh());
    drawn[k].setScore(from.getScore());
    // Drawn samples keep their pose and score, and the weights become equal: 0.01 each for 100
    // samples.
    drawn[k].setProb(1.0 / myNumSamples);
  }
  for (int k = 0; k < myNumSamples; k++) mySamples[k] = drawn[k];
  return true;
}

bool KvRobotPoseSamples::computeMaxPoseProb(KvRobotPoseProb& out) {
  if (!checkNotEmpty()) return false;
  int best = 0;
  double bestProb = -1;
  for (int i = 0; i < myNumSamples; i++)
    if (mySamples[i].getProb() > bestProb) {
      bestProb = mySamples[i].getProb();
      best = i;
    }
  out = mySamples[best];
  myMaxPoseProb = out;
  return true;
}

bool KvRobotPoseSamples::computeMeanPoseProb(KvRobotPoseProb& out) {
  if (!checkNotEmpty()) return false;
  double x = 0, y = 0, sinTh = 0, cosTh = 0, prob = 0, score = 0;
  for (int i = 0; i < myNumSamples; i++) {
    const KvRobotPoseProb& s = mySamples[i];
    x += s.getX();
    y += s.getY();
    sinTh += std::sin(s.getTh() * DegToRad);
    cosTh += std::cos(s.getTh() * DegToRad);
    prob += s.getProb();
    score += s.getScore();
  }
  double n = myNumSamples;
  // The heading is the circular mean of unit vectors: 170 and -170 degrees average to 180, not 0.
  // Position, weight and score are plain means.
  out = KvRobotPoseProb(x / n, y / n, std::atan2(sinTh / n, cosTh / n) * RadToDeg, prob / n);
  out.setScore(score / n);
  myMaxPoseProb = out;
  return true;
}

bool KvRobotPoseSamples::makeHistogramAndCumSum(double*& hist, double*& cumSum) {
  if (!checkNotEmpty()) return false;
  // Arrays passed in as null are allocated here and become the caller's to delete[]. Arrays passed
  // in must hold myNumSamples values.
  if (hist == nullptr) hist = new (std::nothrow) double[myNumSamples];
  if (cumSum == nullptr) cumSum = new (std::nothrow) double[myNumSamples];
  if (hist == nullptr || cumSum == nullptr) return false;
  double total = 0;
  for (int i = 0; i < myNumSamples; i++) {
    total += mySamples[i].getProb();
    cumSum[i] = total;
  }
  // A total of zero returns false, with cumSum holding the raw sums and hist left untouched.
  // Otherwise weights 1, 1, 2 give hist 0.25, 0.25, 0.5 and cumSum 0.25, 0.5, 1.
  if (total <= 0) return false;
  for (int i = 0; i < myNumSamples; i++) {
    cumSum[i] /= total;
    hist[i] = mySamples[i].getProb() / total;
  }
  return true;
}

std::vector<KvPose> KvRobotPoseSamples::getSamplePoses(int maxNum) const {
  std::vector<KvPose> poses;
  // Example: 1000 samples and maxNum 30 give step 33, which picks samples 0, 33, …, 990, that is
  // 31 of them. Each one adds its pose and then a point 100 along its heading, so the list holds
  // pairs.
  int step = maxNum > 0 ? myNumSamples / maxNum : 1;
  if (step < 1) step = 1;
  for (int i = 0; i < myNumSamples; i += step) {
    KvPose pose = mySamples[i].getPose();
    poses.push_back(pose);
    poses.push_back(KvPose(pose.getX() + 100 * KvMath::cos(pose.getTh()),
                           pose.getY() + 100 * KvMath::sin(pose.getTh()), 0));
  }
  return poses;
}

std::vector<KvPose> KvRobotPoseSamples::getBoundingBox() const {
  // With no samples the corners come out at the sentinel values, with the minimum above the
  // maximum.
  double minX = 1e100, minY = 1e100, maxX = -1e100, maxY = -1e100;
  for (int i = 0; i < myNumSamples; i++) {
    minX = std::min(minX, mySamples[i].getX());
    maxX = std::max(maxX, mySamples[i].getX());
    minY = std::min(minY, mySamples[i].getY());
    maxY = std::max(maxY, mySamples[i].getY());
  }
  return {KvPose(minX, minY), KvPose(maxX, minY), KvPose(maxX, maxY), KvPose(minX, maxY)};
}

void KvRobotPoseSamples::fprintSamples(int step, const char* fileName) const {
  FILE* file = KvUtil::fopen(fileName, "a");
  if (file == nullptr) return;
  if (step < 1) step = 1;
  fprintf(file, "\n");
  for (int i = 0; i < myNumSamples; i += step) {
    const KvRobotPoseProb& s = mySamples[i];
    fprintf(file, "%5.2f %5.2f %5.2f %5.2e %5.2e\n", s.getX(), s.getY(), s.getTh(), s.getProb(),
            s.getScore());
  }
  fclose(file);
}

void KvRobotPoseSamples::printSamples(int step) const {
  if (step < 1) step = 1;
  for (int i = 0; i < myNumSamples; i += step) {
    const KvRobotPoseProb& s = mySamples[i];
    KvLog::log(KvLog::Normal, "%d %5.2f %5.2f %5.2f %2.1e %5.2f", i, s.getX(), s.getY(), s.getTh(),
               s.getProb(), s.getScore());
  }
}
