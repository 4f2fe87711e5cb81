#include "Lumo/KvOdometryJump.h"

#include <algorithm>
#include <cmath>

#include "Lumo/KvMath.h"

namespace {

// Margins for the packets' timing (a share of the reach) and the counters'
// rounding: mm and degrees.
const double kTimingShare = 0.25;
const double kDistanceMargin = 30;
const double kAngleMargin = 3;

// How far value lies outside [low, high].
double outside(double value, double low, double high) {
  return std::max({0.0, low - value, value - high});
}

// Of a step: how far its length and its turn lie outside the ranges given,
// weighed by the margins.
double misfit(const KvRobotOdometryStep& step, double minLength, double maxLength, double minTurn,
              double maxTurn) {
  const double lengthOff = outside(std::hypot(step.x, step.y), minLength, maxLength);
  const double turnOff = outside(KvMath::fixAngle(step.th), minTurn, maxTurn);
  const double turn = std::max(std::fabs(minTurn), std::fabs(maxTurn));
  return std::max(lengthOff / (kDistanceMargin + kTimingShare * maxLength),
                  turnOff / (kAngleMargin + kTimingShare * turn));
}

// How far a step is from motion the robot drives within reach, in units of
// the margins: 0 a fit, above 1 out of reach. A step of motion drives what
// a packet's time allows; the step since a jump some part of it, from none
// on.
double motionMisfit(const KvRobotOdometryStep& step, const KvOdometryJump::Reach& reach) {
  return misfit(step, reach.minLength, reach.maxLength, reach.minTurn, reach.maxTurn);
}

double partMisfit(const KvRobotOdometryStep& step, const KvOdometryJump::Reach& reach) {
  return misfit(step, 0, reach.maxLength, std::min(0.0, reach.minTurn),
                std::max(0.0, reach.maxTurn));
}

}  // namespace

void KvOdometryJump::expect(const KvPose& pose, unsigned int packets,
                            const KvRobotConversionFactors& factors) {
  Jump jump;
  jump.pose = pose;
  jump.x = static_cast<int>(std::lround(pose.getX() / factors.dist)) & 0x7FFF;
  jump.y = static_cast<int>(std::lround(pose.getY() / factors.dist)) & 0x7FFF;
  jump.th = static_cast<int>(std::lround(KvMath::degToRad(pose.getTh()) / factors.angle));
  jump.packetsLeft = packets;
  myJumps.push_back(jump);
}

void KvOdometryJump::clear() {
  myJumps.clear();
}

// Of poses that fit, the one that fits best is taken (the oldest of
// equals): two sent close together may both fit, and the one shown leaves
// no step between them counted as motion. Which one leaves the pose the
// same, as the pose carried on by the motion since is where the counters
// read. Its expectation ends only when the packet could not be motion: one
// that could may have come before the simulator took the command (a pose
// sent near where it stood), and the jump may still show.
bool KvOdometryJump::takeStatus(const KvRobotStatusFields& status, const KvRobotOdometryStep& step,
                                const Reach& reach, const KvRobotConversionFactors& factors,
                                KvRobotOdometryStep* sinceJump, KvPose* stands) {
  const double stepMisfit = motionMisfit(step, reach);
  auto jump = myJumps.end();
  double bestMisfit = std::min(1.0, stepMisfit);
  for (auto candidate = myJumps.begin(); candidate != myJumps.end(); ++candidate) {
    const KvRobotOdometryStep since = KvRobotStatusDecoder::odometryStep(
        candidate->x, candidate->y, candidate->th, status.x, status.y, status.th, factors);
    const double jumpMisfit = partMisfit(since, reach);
    if (jumpMisfit > bestMisfit || (jump != myJumps.end() && jumpMisfit == bestMisfit)) continue;
    jump = candidate;
    bestMisfit = jumpMisfit;
    *sinceJump = since;
  }
  const bool jumped = jump != myJumps.end();
  if (jumped) {
    *stands = KvPose(jump->pose.getX() + sinceJump->x, jump->pose.getY() + sinceJump->y,
                     KvMath::addAngle(jump->pose.getTh(), sinceJump->th));
    if (stepMisfit > 1) myJumps.erase(jump);
  }
  for (Jump& left : myJumps) --left.packetsLeft;
  myJumps.erase(std::remove_if(myJumps.begin(), myJumps.end(),
                               [](const Jump& left) { return left.packetsLeft == 0; }),
                myJumps.end());
  return jumped;
}
