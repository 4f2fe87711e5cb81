#pragma once

#include <vector>

#include "Lumo/KvLineSegment.h"
#include "Lumo/KvPose.h"

class KvRobotAndSonar;
class KvRobotPoseProb;
class KvSonarModel;
class KvTransform;

// The sensor correction's inner loop: the probability of each reading of a
// scan from a hypothesised robot pose, exactly as
// KvRobotAndSonar::findProbOfReadingAtPose gives it, but from a copy of the
// scan taken once, so that no lock is taken per reading and each sample's
// transform is computed once for all its readings.
class KvSonarScanScorer {
 public:
  // Copies readings first .. last - 1 of the model's current scan; the
  // model's table must outlive the scorer.
  KvSonarScanScorer(KvRobotAndSonar* scan, int first, int last, double maxRange,
                    const std::vector<KvLineSegment>& lines);

  // Multiplies the sample's probability by its readings' product and folds
  // their mean agreement into its score (the mean over readings 0 .. last -
  // 1, earlier groups having been scored before); returns the group's score.
  // res (mm): a reading within it of the expected range agrees fully.
  double scoreSample(KvRobotPoseProb* sample, double res);

  // Probability of reading i (an index of the scan) from the robot pose
  // whose transform is given; closeness is the reading's distance (mm) from
  // the expected range.
  double probOfReading(int i, const KvTransform& toGlobal, double& closeness);

 private:
  int myFirst;
  int myLast;
  double myMaxRange;
  std::vector<KvLineSegment> myLines;
  std::vector<int> myRanges;
  std::vector<KvPose> myOrigins;
  std::vector<KvPose> myRays;
  KvSonarModel* myModel;
};
