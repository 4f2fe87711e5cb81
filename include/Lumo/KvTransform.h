#pragma once

#include <list>

#include "Lumo/KvPose.h"
#include "Lumo/KvPoseWithTime.h"

// Rigid 2-D transform from a local frame (robot, encoders) into an outer one:
// a counter-clockwise rotation by myTh, then the translation (myX, myY).
class KvTransform {
 public:
  KvTransform();
  explicit KvTransform(KvPose pose);
  KvTransform(KvPose startPose, KvPose endPose);
  KvTransform(const KvTransform& other) = default;
  KvTransform& operator=(const KvTransform& other) = default;
  virtual ~KvTransform();

  // From the frame whose origin and x axis are the pose into the frame the
  // pose is given in.
  void setTransform(KvPose pose);
  // The transform that carries startPose onto endPose.
  void setTransform(KvPose startPose, KvPose endPose);

  // Local to outer.
  KvPose doTransform(KvPose pose) const;
  KvPoseWithTime doTransform(KvPoseWithTime pose) const;
  // Outer to local.
  KvPose doInvTransform(KvPose pose) const;
  // Replace every pose of the list in place; time stamps are kept.
  void doTransform(std::list<KvPose*>* poses) const;
  void doTransform(std::list<KvPoseWithTime*>* poses) const;

 protected:
  double myX;
  double myY;
  double myTh;
  // cos and sin of -myTh.
  double myCos;
  double mySin;

 private:
  void setAngle(double th);
};
