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
  myPose = pose;
  myX = static_cast<int>(std::lround(pose.getX() / factors.dist)) & 0x7FFF;
  myY = static_cast<int>(std::lround(pose.getY() / factors.dist)) & 0x7FFF;
  myTh = static_cast<int>(std::lround(KvMath::degToRad(pose.getTh()) / factors.angle));
  myPacketsLeft = packets;
}

void KvOdometryJump::clear() {
  myPacketsLeft = 0;
}

bool KvOdometryJump::takeStatus(const KvRobotStatusFields& status, const KvRobotOdometryStep& step,
                                const Reach& reach, const KvRobotConversionFactors& factors,
                                KvRobotOdometryStep* sinceJump) {
  --myPacketsLeft;
  *sinceJump =
      KvRobotStatusDecoder::odometryStep(myX, myY, myTh, status.x, status.y, status.th, factors);
  const double jumpMisfit = partMisfit(*sinceJump, reach);
  if (jumpMisfit > 1 || jumpMisfit > motionMisfit(step, reach)) return false;
  myPacketsLeft = 0;
  return true;
}

KvPose KvOdometryJump::poseAfter(const KvRobotOdometryStep& sinceJump) const {
  return KvPose(myPose.getX() + sinceJump.x, myPose.getY() + sinceJump.y,
                KvMath::addAngle(myPose.getTh(), sinceJump.th));
}
