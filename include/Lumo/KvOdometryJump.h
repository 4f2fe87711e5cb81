#pragma once

#include "Lumo/KvPose.h"
#include "Lumo/KvRobotStatusDecoder.h"

// A simulator sent to a pose (robot command 224) stands there from then on,
// its odometry reading that pose: its counters jump, in whichever status
// packet comes after it took the command. Told the pose, the robot tells
// that step from motion however small it is: a packet is the jump when its
// counters read, from the pose sent, no more than the robot drives in the
// packet's time, and that explains the packet at least as well as a step
// of motion from the packet before does. A jump taken for motion could not
// be told back; a packet of motion taken for the jump (its counters within
// reach of the pose) is harmless, as the pose is then read from the
// counters as the simulator's own.
//
// Pure: no robot, no lock, no log. The robot keeps one under its lock.
class KvOdometryJump {
 public:
  // What the robot drives between two status packets, at the speeds the
  // two report, for as short and as long a time as the second may stand for.
  struct Reach {
    double minLength = 0;  // mm
    double maxLength = 0;
    double minTurn = 0;  // degrees, signed
    double maxTurn = 0;
  };

  // pose: mm, mm, degrees, as sent; the jump shows within the next packets
  // status packets.
  void expect(const KvPose& pose, unsigned int packets, const KvRobotConversionFactors& factors);
  void clear();
  bool isExpected() const { return myPacketsLeft > 0; }
  // For a status packet while the jump is expected, step being its counters'
  // step from the packet before: whether its counters jumped to the pose.
  // sinceJump is then the motion since, in the controller's frame. The
  // expectation ends with the jump or with the last packet it may show in.
  bool takeStatus(const KvRobotStatusFields& status, const KvRobotOdometryStep& step,
                  const Reach& reach, const KvRobotConversionFactors& factors,
                  KvRobotOdometryStep* sinceJump);
  // Where the simulator stands having moved by sinceJump from the pose.
  KvPose poseAfter(const KvRobotOdometryStep& sinceJump) const;

 private:
  KvPose myPose;
  // The counters a controller reports standing at myPose.
  int myX = 0;
  int myY = 0;
  int myTh = 0;
  unsigned int myPacketsLeft = 0;
};
