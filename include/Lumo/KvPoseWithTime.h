#pragma once

#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

// A pose with the time at which it held. Pose arithmetic and comparisons are
// KvPose's: they ignore the time and + and - yield plain KvPose values.
class KvPoseWithTime : public KvPose {
 public:
  KvPoseWithTime(double x = 0, double y = 0, double th = 0, KvTime time = KvTime());
  KvPoseWithTime(const KvPoseWithTime& other) = default;
  KvPoseWithTime& operator=(const KvPoseWithTime& other) = default;
  ~KvPoseWithTime() override;

  KvTime getTime() const { return myTime; }
  void setTime(KvTime time) { myTime = time; }
  void setTimeToNow() { myTime.setToNow(); }

 protected:
  KvTime myTime;
};
