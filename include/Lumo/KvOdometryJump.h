#pragma once

#include <deque>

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
// Poses sent one after another are each expected on their own: a packet
// may show any of them, a later one perhaps in the same packet as an
// earlier, and an earlier one perhaps after a later was sent.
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
  bool isExpected() const { return !myJumps.empty(); }
  // For a status packet while a jump is expected, step being its counters'
  // step from the packet before: whether its counters jumped to a pose
  // sent. sinceJump is then the motion since, in the controller's frame,
  // and stands where the simulator stands, that pose carried on by it. An
  // expectation ends with a jump to it that could not be motion, or with
  // the last packet it may show in.
  bool takeStatus(const KvRobotStatusFields& status, const KvRobotOdometryStep& step,
                  const Reach& reach, const KvRobotConversionFactors& factors,
                  KvRobotOdometryStep* sinceJump, KvPose* stands);

 private:
  struct Jump {
    KvPose pose;
    // The counters a controller reports standing at pose.
    int x = 0;
    int y = 0;
    int th = 0;
    unsigned int packetsLeft = 0;
  };
  // Poses sent, oldest first.
  std::deque<Jump> myJumps;
};
