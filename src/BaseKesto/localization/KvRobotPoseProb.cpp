#include "KvRobotPoseProb.h"

// The score has no meaning until a correction writes it; it starts at 0.
KvRobotPoseProb::KvRobotPoseProb() : myPose{0, 0, 0}, myProb(0), myScore(0) {}

KvRobotPoseProb::KvRobotPoseProb(double x, double y, double th, double prob)
    : myPose{x, y, th}, myProb(prob), myScore(0) {}

KvRobotPoseProb::KvRobotPoseProb(KvPose pose, double prob)
    : myPose{pose.getX(), pose.getY(), pose.getTh()}, myProb(prob), myScore(0) {}

void KvRobotPoseProb::setPose(double x, double y, double th) {
  myPose[0] = x;
  myPose[1] = y;
  myPose[2] = th;
}

void KvRobotPoseProb::setPose(KvPose pose) {
  setPose(pose.getX(), pose.getY(), pose.getTh());
}
