#pragma once

#include <vector>

#include "KvRobotPoseProb.h"
#include "Lumo/KvPose.h"

// The sample set of a Monte Carlo localization: N weighted poses in one
// contiguous array, with the operations that spread, move, perturb, resample
// and reduce them. Every random draw comes from the process-wide drand48
// generator; the Gaussian draws share one process-wide cached deviate.
// Lengths in mm, angles in degrees; every heading an operation produces is
// normalised into (-180, 180].
//
// No locks: the owner calls every operation from one thread (the drand48
// state and the cached deviate are not guarded).
class KvRobotPoseSamples {
 public:
  KvRobotPoseSamples();
  // num samples at (0, 0, 0) with prob 0; N = 0 (logged) when the array
  // cannot be allocated.
  explicit KvRobotPoseSamples(int num);
  // num samples at pose with prob 1/num.
  KvRobotPoseSamples(int num, KvPose pose);
  ~KvRobotPoseSamples();
  KvRobotPoseSamples(const KvRobotPoseSamples&) = delete;
  KvRobotPoseSamples& operator=(const KvRobotPoseSamples&) = delete;

  int getNumSamples() const { return myNumSamples; }
  // The i-th sample itself; 0 <= i < getNumSamples() is the caller's duty.
  KvRobotPoseProb* getRPSample(int i) { return &mySamples[i]; }
  double getMaxScore() const { return myMaxScore; }
  void setMaxScore(double score) { myMaxScore = score; }
  KvRobotPoseProb getMaxPoseProb() const { return myMaxPoseProb; }
  void setMaxPoseProb(KvPose pose, double prob);
  void setMaxPoseProb(KvPose pose);
  void setMeanAndVariance(double meanX, double meanY, double meanTh, double varX, double varY,
                          double varTh);

  // Uniform within the ranges centred on (x, y, th); prob 1/N, score 1.
  bool setUniformSamples(double x, double y, double th, double rangeX, double rangeY,
                         double rangeTh);
  // Gaussian around (x, y, th), positions beyond three combined deviations
  // drawn again; prob 1/N, score 1.
  bool setGaussianSamples(double x, double y, double th, double stdX, double stdY, double stdTh);
  // Moves every sample by delr mm in direction dela (relative to its heading)
  // and turns it by delt, with Gaussian noise from the error factors.
  bool predictPoseFromMove(double delr, double delt, double dela, double kMmPerMm,
                           double kDegPerDeg, double kDegPerMm);
  // Uniform moves within the ranges; prob 1/N, the score stays.
  bool peturbSamples(double rangeX, double rangeY, double rangeTh);
  // Uniform moves within the ranges; prob 1/N, score 1.
  void randomizeSamples(double rangeX, double rangeY, double rangeTh);
  // Shifts every sample; probability and score stay.
  void correctSamples(double dx, double dy, double dth);
  // Replaces the first trunc(N * fraction) samples (never more than N) by
  // Gaussian draws around pose, each with prob fraction / count and score.
  bool reseedSamples(KvPose pose, double fraction, double stdX, double stdY, double stdTh,
                     double score);

  // Multinomial resampling by weight: N draws from this set, or from the num
  // given samples; every output has prob 1/N and keeps its source's score.
  bool resampleToUniform();
  bool resampleToUniform(const KvRobotPoseProb* samples, int num);
  // The sample of the largest prob (the first of equal ones); also kept as
  // the max pose.
  bool computeMaxPoseProb(KvRobotPoseProb& out);
  // Unweighted means of position, heading (through sine and cosine), prob
  // and score; also kept as the max pose.
  bool computeMeanPoseProb(KvRobotPoseProb& out);
  // Normalised weights and their cumulative sums. A null argument receives a
  // new array of N doubles, which the caller owns. False on an empty set or
  // when the weights add up to 0 or less.
  bool makeHistogramAndCumSum(double*& hist, double*& cumSum);

  // Every (N / maxNum)-th sample's pose followed by the point 100 mm ahead
  // of it, for drawing the samples as short arrows.
  std::vector<KvPose> getSamplePoses(int maxNum) const;
  // Corners (minX, minY), (maxX, minY), (maxX, maxY), (minX, maxY).
  std::vector<KvPose> getBoundingBox() const;
  // Appends every step-th sample to fileName; silent when it cannot be opened.
  void fprintSamples(int step, const char* fileName) const;
  void printSamples(int step) const;

 private:
  // Logs and answers false when the set is empty.
  bool checkNotEmpty() const;
  // Draws N outputs from the num given samples by weight into this set.
  bool drawByWeight(const KvRobotPoseProb* samples, int num);

  int myNumSamples;
  double myMaxScore;
  KvRobotPoseProb myMaxPoseProb;
  KvRobotPoseProb* mySamples;
  KvPose myMeanPose;
  KvPose myVariance;
};
