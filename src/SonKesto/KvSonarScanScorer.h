#pragma once

#include <vector>

#include "KvSonarBeamCaster.h"
#include "Lumo/KvLineSegment.h"

class KvRobotAndSonar;
class KvRobotPoseProb;
class KvSonarModel;

// The sensor correction's inner loop: the probability of each reading of a
// scan from a hypothesised robot pose, exactly as
// KvRobotAndSonar::findProbOfReadingAtPose gives it, but from a copy of the
// scan taken once, so that no lock is taken per reading, each sample's
// rotation is computed once for all its readings and no object is built per
// reading and line.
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
  double scoreSample(KvRobotPoseProb* sample, double res) const;

 private:
  // A reading with its transducer and beam end in the robot's frame (mm).
  struct Reading {
    int range;
    double originX, originY, rayX, rayY;
  };
  // The robot's frame at a sample: as KvTransform places a robot-frame
  // point, with the cosine and sine of minus the heading.
  struct Frame {
    double x, y, cos, sin;
  };

  // Probability of a reading from the sample whose frame is given;
  // closeness is the reading's distance (mm) from the expected range.
  double probOfReading(const Reading& reading, const Frame& frame, double& closeness) const;

  int myFirst;
  int myLast;
  double myMaxRange;
  KvSonarBeamCaster myCaster;
  std::vector<Reading> myReadings;
  KvSonarModel* myModel;
};
