#pragma once

#include "Lumo/KvPose.h"

// One weighted pose hypothesis of a sample filter: x, y (mm), th (degrees,
// stored as given), a probability and the score of the last sensor correction.
// A plain value of five doubles.
class KvRobotPoseProb {
 public:
  KvRobotPoseProb();
  KvRobotPoseProb(double x, double y, double th, double prob);
  KvRobotPoseProb(KvPose pose, double prob);

  double getX() const { return myPose[0]; }
  double getY() const { return myPose[1]; }
  double getTh() const { return myPose[2]; }
  double getProb() const { return myProb; }
  double getScore() const { return myScore; }
  // The heading comes back in (-180, 180].
  KvPose getPose() const { return KvPose(myPose[0], myPose[1], myPose[2]); }

  void setPose(double x, double y, double th);
  void setPose(KvPose pose);
  void setProb(double prob) { myProb = prob; }
  void setScore(double score) { myScore = score; }

 private:
  double myPose[3];
  double myProb;
  double myScore;
};
