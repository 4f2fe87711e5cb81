#pragma once

#include "Lumo/KvPose.h"

// Another robot as the planning grid marks it: a pose (mm, degrees) and the
// radius (mm) of the disc it covers.
class KvMultiRobotPoseAndRadius {
 public:
  KvMultiRobotPoseAndRadius(KvPose pose, double radius) : myPose(pose), myRadius(radius) {}
  KvMultiRobotPoseAndRadius(const KvMultiRobotPoseAndRadius& other) = default;
  virtual ~KvMultiRobotPoseAndRadius() = default;

  double getX() const { return myPose.getX(); }
  double getY() const { return myPose.getY(); }
  double getRadius() const { return myRadius; }

 protected:
  KvPose myPose;
  double myRadius;
};
