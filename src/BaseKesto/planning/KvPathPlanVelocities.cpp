// The dynamic-window velocity search: the velocity pairs the robot can reach
// within one cycle, rated by clearance, heading (or smoothness), speed and
// agreement with the path; the best admissible pair wins.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "KvPathPlan.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRobot.h"

namespace {

// Factor for turning radius in the same distance units as linear speed: r = v / w * RadToDeg, with
// w in degrees per time unit.
const double RadToDeg = 57.29577951;
const double Pi = 3.141592653589793;

// The window of reachable velocities this cycle.
struct VelocityWindow {
  // vLow..vHigh and wLow..wHigh bound the samples searched this cycle; up and down are the largest
  // rotational changes allowed towards higher and lower w. Each is the acceleration or the
  // deceleration limit, depending on whether that change speeds up or slows down the present turn.
  double vLow, vHigh, wLow, wHigh, up, down;
};

// Scales (v, w) onto a bound of one of them, keeping the turning radius.
void clampKeepingRadius(double* scaled, double* bounded, double bound) {
  // The ratio of the two values is kept by multiplying the other one by |bound / bounded|. For
  // example, v = 100 and w = 20 clamped to w = 10 gives v = 50. When the bounded value is 0 there
  // is no radius to keep, so only it changes.
  if (*bounded != 0) *scaled *= std::fabs(bound / *bounded);
  *bounded = bound;
}

}  // namespace

// Copies the 2N + 1 linear samples of the latest search.
std::vector<double> KvPathPlan::getLinVels() const {
  return std::vector<double>(myLinVels, myLinVels + 2 * myNforLinVelIncrements + 1);
}

std::vector<double> KvPathPlan::getRotVels() const {
  return std::vector<double>(myRotVels, myRotVels + 2 * myNforRotVelIncrements + 1);
}

// 180 when the turn made in the given time exactly meets the angle, lower by the miss. For
// example, angle 30 with rotVel 10 for time 2 gives 170.
double KvPathPlan::findHeadingScore(double rotVel, double angle, double time) {
  return 180 - std::fabs(angle - rotVel * time);
}

// Appends two rectangles as pairs of edge end points, 16 poses in all: the body, and the body
// widened by the side clearance and lengthened by the front clearance only ahead. The robot's own
// transform is preferred over robotPose when a robot is attached.
void KvPathPlan::drawRobotOutline(KvPose robotPose) {
  double hL = myParams->getRobotLength() / 2, hW = myParams->getRobotWidth() / 2;
  double sW = hW + myParams->getSideClearance();
  double fL = hL + myParams->getFrontClearance();
  KvTransform toGlobal =
      myRobot != nullptr ? myRobot->getToGlobalTransform() : KvTransform(robotPose);
  const KvPose corners[8] = {KvPose(hL, hW), KvPose(-hL, hW), KvPose(-hL, -hW), KvPose(hL, -hW),
                             KvPose(fL, sW), KvPose(-hL, sW), KvPose(-hL, -sW), KvPose(fL, -sW)};
  std::lock_guard<KvMutex> lock(myDisplayMutex);
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 4; c++) {
      // The modulo closes each rectangle back to its first corner.
      myRobotOutlineDisplay.push_back(toGlobal.doTransform(corners[4 * r + c]));
      myRobotOutlineDisplay.push_back(toGlobal.doTransform(corners[4 * r + (c + 1) % 4]));
    }
}

// Returns a status code. Only GOT_VELOCITIES comes from the full search: it caps the top speed,
// may choose a turn in place, builds the window, samples it, rates each pair by clearance,
// heading, speed and path match, smooths the ratings, then picks and clamps the best pair. On
// NOT_READY the outputs are left untouched.
int KvPathPlan::searchForVelocities(KvPose localGoal, KvPose lookAheadPose, double curvature,
                                    double, KvPose robotPose, KvPose goal, double* vel,
                                    double* rotVel, double* heading, double goalDecel, double,
                                    double slowDownDistance) {
  if (myParams == nullptr || myGrid == nullptr || mySenGrid == nullptr || myLinVels == nullptr ||
      myRotVels == nullptr || myObjectiveTable == nullptr || myClearanceTable == nullptr ||
      myHeadingTable == nullptr || myVelocityTable == nullptr || myPathMatchTable == nullptr)
    return NOT_READY;
  {
    std::lock_guard<KvMutex> lock(myDisplayMutex);
    myTrajectoryDisplay.clear();
    myRobotOutlineDisplay.clear();
    myClearanceDisplay.clear();
  }
  drawRobotOutline(robotPose);

  const double th = robotPose.getTh();
  const double angleGoal = KvMath::fixAngle(robotPose.findAngleTo(localGoal) - th);
  const double angleLook = KvMath::fixAngle(robotPose.findAngleTo(lookAheadPose) - th);
  const double TA = myParams->getTransAccel(), TD = myParams->getTransDecel();
  const double RA = myParams->getRotAccel(), RD = myParams->getRotDecel();
  const double maxSpeed = myParams->getMaxSpeed(), maxRot = myParams->getMaxRotSpeed();
  // The cycle time is converted from milliseconds to seconds, with 100 ms when there is no robot.
  const double dt = (myRobot != nullptr ? myRobot->getCycleTime() : 100) / 1000.0;
  double vmax = maxSpeed;
  double vfloor = maxSpeed > 0 ? 0 : maxSpeed;
  double range = myParams->getCollisionRange();
  double vin = *vel;
  // The range covers at least the stopping distance plus one cycle of travel. For example, vin =
  // 500, TD = 250 and dt = 0.1 give 500 + 50 = 550.
  if (TD > 0) range = std::max(range, vin * vin / (2 * TD) + vin * dt);

  double v = myRobot != nullptr ? myRobot->getVel() : vin;
  double w = myRobot != nullptr ? myRobot->getRotVel() : 0;
  *vel = v;
  *rotVel = w;
  double clearNow = findClearance(v, w, robotPose.getX(), robotPose.getY(), th, 100000, true);
  double margin = clearNow - v * dt;
  // From v² = 2·a·d, the robot can still stop within the free margin on its present arc. For
  // example, a margin of 200 with TD = 400 allows 400. A negative margin drops vmax to 0 for
  // positive maxSpeed.
  vmax = margin < 0 ? vfloor : std::min(vmax, std::sqrt(2 * margin * TD));
  // Near the end of the path, vmax is one cycle of the stronger deceleration below the present
  // speed.
  if (slowDownDistance > getRemainingPathLength(robotPose))
    vmax = std::max(0.0, v - std::max(TD, goalDecel) * dt);
  vmax = std::min(vmax, std::fabs(v) + TA * dt);

  myCurvatureStats->add(std::fabs(curvature));
  curvature *= myParams->getCurvatureFactor();
  double wNeed = v * curvature;
  double dw = wNeed - w;
  double change = std::fabs(w - wNeed);
  // A growing turn is limited by rotational acceleration and an easing one by deceleration. vmax
  // shrinks by the share of the needed change that one cycle can give. For example, a reachable
  // step of 10 against a needed change of 40 quarters vmax.
  if ((w > 0 && dw > 0) || (w < 0 && dw < 0)) {
    if (change > RA * dt) vmax *= RA * dt / change;
  } else if (dw != 0 && change > RD * dt) {
    vmax *= RD * dt / change;
  }
  // Turn-rate demands measured elsewhere slow vmax in proportion when they exceed the limits.
  if (myMaxRotAccelNeeded > RA && myMaxRotAccelNeeded > 0) vmax *= RA / myMaxRotAccelNeeded;
  if (myMaxRotDecelNeeded > RD && myMaxRotDecelNeeded > 0) vmax *= RD / myMaxRotDecelNeeded;

  // Turn in place first when the way on lies far to the side.
  const KvPose* turnTo = nullptr;
  // When slow and far off the local goal, the robot faces the goal. Otherwise, beyond 45 degrees,
  // it faces the look-ahead pose. Both cases output zero velocities.
  if (std::fabs(v) < myParams->getAlignSpeed() && std::fabs(angleGoal) > myParams->getAlignAngle())
    turnTo = &localGoal;
  else if (std::fabs(angleGoal) > 45)
    turnTo = &lookAheadPose;
  if (turnTo != nullptr) {
    *heading = robotPose.findAngleTo(*turnTo);
    *vel = 0;
    *rotVel = 0;
    // With an obstacle inside the turning radius, the robot keeps its present heading.
    if (checkObstaclesInsideRadius()) {
      *heading = th;
      return OBSTACLE_INSIDE_RADIUS;
    }
    return ROTATE_IN_PLACE;
  }

  // Reverse motion is never searched, so a negative speed starts the window at 0.
  if (v < 0) v = *vel = 0;
  VelocityWindow win;
  win.vLow = v - TD * dt;
  win.vHigh = v + TA * dt;
  // When w < 0, raising w eases the turn, so the deceleration limit applies; the mirror holds for
  // lowering w when w > 0.
  win.up = w < 0 ? RD * dt : RA * dt;
  win.down = w > 0 ? RD * dt : RA * dt;
  win.wLow = w - win.down;
  win.wHigh = w + win.up;
  if (win.vLow < 0) win.vLow = 0;
  // A capped top slides the whole window down to keep its full width (TA + TD)·dt, floored at 0.
  if (win.vHigh > vmax) {
    win.vHigh = vmax;
    win.vLow = std::max(0.0, vmax - (TA + TD) * dt);
  }
  if (win.wLow < 0 && std::fabs(win.wLow) > maxRot) win.wLow = -maxRot;
  if (win.wHigh > maxRot) win.wHigh = maxRot;

  const int nLin = 2 * myNforLinVelIncrements + 1;
  const int nRot = 2 * myNforRotVelIncrements + 1;
  for (double** table :
       {myClearanceTable, myHeadingTable, myVelocityTable, myPathMatchTable, myObjectiveTable})
    for (int i = 0; i < nLin; i++) std::fill(table[i], table[i] + nRot, 0.0);
  // Samples are spread evenly. For example, N = 2 over 0..100 gives 0, 25, 50, 75 and 100.
  for (int i = 0; i < nLin; i++)
    myLinVels[i] = nLin == 1 ? win.vHigh
                             : win.vLow + i * (win.vHigh - win.vLow) / (2 * myNforLinVelIncrements);
  // A single rotational sample is the present turn rate.
  for (int j = 0; j < nRot; j++)
    myRotVels[j] =
        nRot == 1 ? w : win.wLow + j * (win.wHigh - win.wLow) / (2 * myNforRotVelIncrements);
  // When the window spans zero turn, every rotational sample and the window shift so the sample
  // nearest zero becomes exactly 0, giving a straight-line candidate.
  if (win.wLow * win.wHigh < 0) {
    int nearest = 0;
    double smallest = 1000;
    for (int j = 0; j < nRot; j++)
      if (std::fabs(myRotVels[j]) < smallest) {
        smallest = std::fabs(myRotVels[j]);
        nearest = j;
      }
    double shift = myRotVels[nearest];
    for (int j = 0; j < nRot; j++) myRotVels[j] -= shift;
    win.wLow -= shift;
    win.wHigh -= shift;
  }
  // The pair whose radius lies closest to the path's radius has its linear sample rescaled to
  // match it exactly, but only when that radius lies strictly inside the sampled range. The
  // rescale moves that whole row.
  if (std::fabs(curvature) > 0) {
    double target = RadToDeg / curvature;
    double best = 1e10, smallestR = 1e10, largestR = -1e10;
    int bestI = -1;
    double bestR = 0;
    for (int i = 0; i < nLin; i++)
      for (int j = 0; j < nRot; j++) {
        double r = myRotVels[j] == 0 ? 1e10 : myLinVels[i] / myRotVels[j] * RadToDeg;
        smallestR = std::min(smallestR, r);
        largestR = std::max(largestR, r);
        if (std::fabs(r - target) < best) {
          best = std::fabs(r - target);
          bestI = i;
          bestR = r;
        }
      }
    // A radius of 0 (turning in place) cannot be scaled onto the path's.
    if (bestI >= 0 && bestR != 0 && bestR > smallestR && bestR < largestR)
      myLinVels[bestI] *= target / bestR;
  }

  int blockedPairs = 0;
  double maxClearance = -10000;
  {
    std::lock_guard<KvMutex> lock(mySenMutex);
    for (int i = 0; i < nLin; i++)
      for (int j = 0; j < nRot; j++) {
        double c = findClearance(myLinVels[i], myRotVels[j], robotPose.getX(), robotPose.getY(), th,
                                 range, false);
        // Clearance is capped at the range; a value of 0 or below marks the pair blocked with -1.
        myClearanceTable[i][j] = c > 0 ? std::min(c, range) : -1;
        if (c <= 0) blockedPairs++;
        maxClearance = std::max(maxClearance, myClearanceTable[i][j]);
      }
  }
  if (blockedPairs == nLin * nRot) {
    *rotVel = 0;
    *vel = 0;
    *heading = robotPose.findAngleTo(localGoal);
    return ALL_VELOCITIES_BLOCKED;
  }

  // When the present arc is already too close, the heading is rated towards the local goal rather
  // than the look-ahead pose.
  double angle = margin < 0 ? angleGoal : angleLook;
  double maxHeading = -100000;
  for (int i = 0; i < nLin; i++)
    for (int j = 0; j < nRot; j++) {
      // A limit of 0 gives no stopping time; the second applies.
      double t = std::max({TD > 0 ? std::fabs(myLinVels[i]) / TD : 0,
                           RD > 0 ? std::fabs(myRotVels[j]) / RD : 0, 1.0});
      double score;
      // Below speed 25, the heading score is used. Above it, a Gaussian of the distance from the
      // present (v, w), measured in window widths scaled by the sample counts, favours small
      // changes.
      if (v < 25) {
        score = findHeadingScore(myRotVels[j], angle, t);
      } else {
        double linSpan = (TA + TD) * dt, rotSpan = win.up + win.down;
        double dv = linSpan > 0 ? (myLinVels[i] - v) * nLin / linSpan : 0;
        double dr = rotSpan > 0 ? (myRotVels[j] - w) * nRot / rotSpan : 0;
        score = std::exp(-(dv * dv + dr * dr) / 2) / 6.283185307179586;
      }
      myHeadingTable[i][j] = score;
      maxHeading = std::max(maxHeading, score);
    }

  // The match length is the look-ahead, at least half the robot length, at most the configured
  // multiple of it, and at most the range.
  double length = myParams->getRobotLength();
  double matchLength = myLookAhead;
  if (length / 2 > matchLength) matchLength = length / 2;
  if (matchLength > length * myParams->getMatchLengths())
    matchLength = length * myParams->getMatchLengths();
  if (matchLength > range) matchLength = range;
  // The path is taken only up to the first point past twice the match length, with running
  // distances. With no path, the straight robot-to-goal segment is used instead.
  std::vector<KvPose> followed = getPath();
  std::vector<KvPose> matched;
  std::vector<double> cumulative;
  if (followed.empty()) {
    matched = {robotPose, goal};
    cumulative = {0, robotPose.findDistanceTo(goal)};
  }
  for (size_t k = 0; k < followed.size(); k++) {
    double d = k == 0 ? 0 : cumulative.back() + followed[k].findDistanceTo(followed[k - 1]);
    matched.push_back(followed[k]);
    cumulative.push_back(d);
    if (d > 2 * matchLength) break;
  }
  double maxMatch = -10000;
  for (int i = 0; i < nLin; i++)
    for (int j = 0; j < nRot; j++) {
      myPathMatchTable[i][j] =
          matchPath(myLinVels[i], myRotVels[j], robotPose.getX(), robotPose.getY(), th, matchLength,
                    matched, cumulative, false);
      maxMatch = std::max(maxMatch, myPathMatchTable[i][j]);
    }

  // At low speed, the heading weight rates heading and path match is ignored. At higher speed, the
  // smoothing weight rates the Gaussian and the heading weight moves to path match.
  double wHeading = v < 25 ? myParams->getHeadingWt() : myParams->getSmoothingWt();
  double wMatch = v < 25 ? 0 : myParams->getHeadingWt();
  for (int i = 0; i < nLin; i++)
    for (int j = 0; j < nRot; j++) {
      // Each table is divided by its own maximum. Blocked pairs keep clearance -1 and an objective
      // of -1, so they never win over any free pair.
      double& c = myClearanceTable[i][j];
      if (c != -1 && maxClearance != 0) c /= maxClearance;
      if (maxHeading != 0) myHeadingTable[i][j] /= maxHeading;
      myVelocityTable[i][j] = win.vHigh != 0 ? myLinVels[i] / std::fabs(win.vHigh) : 0;
      if (maxMatch != 0) myPathMatchTable[i][j] /= maxMatch;
      myObjectiveTable[i][j] = c < 0 ? -1
                                     : myHeadingTable[i][j] * wHeading +
                                           c * myParams->getDistanceWt() +
                                           myVelocityTable[i][j] * myParams->getVelocityWt() +
                                           myPathMatchTable[i][j] * wMatch;
    }
  smoothObjectives(myParams->getSmoothWindow(), myParams->getSmoothWindow());

  // The search starts at the centre sample, and only a strictly higher objective replaces it.
  int bi = nLin / 2, bj = nRot / 2;
  for (int i = 0; i < nLin; i++)
    for (int j = 0; j < nRot; j++)
      if (myObjectiveTable[i][j] > myObjectiveTable[bi][bj]) {
        bi = i;
        bj = j;
      }
  v = myLinVels[bi];
  w = myRotVels[bj];
  if (v < win.vLow) clampKeepingRadius(&w, &v, win.vLow);
  if (v > win.vHigh) clampKeepingRadius(&w, &v, win.vHigh);
  if (w < win.wLow) clampKeepingRadius(&v, &w, win.wLow);
  if (w > win.wHigh) clampKeepingRadius(&v, &w, win.wHigh);

  // Differential drive: the turn in degrees is converted to wheel speed offsets over half the
  // width. When either wheel exceeds maxSpeed, v and w are scaled together, which keeps the
  // radius.
  double wheel = w * Pi / 180 * myParams->getRobotWidth() / 2;
  double vR = v + wheel, vL = v - wheel;
  if (std::fabs(vR) > maxSpeed) {
    double f = maxSpeed / std::fabs(vR);
    v *= f;
    w *= f;
  }
  if (std::fabs(vL) > maxSpeed) {
    double f = maxSpeed / std::fabs(vL);
    v *= f;
    w *= f;
  }
  *vel = v;
  *rotVel = w;
  *heading = robotPose.findAngleTo(localGoal);
  return GOT_VELOCITIES;
}

// Each free pair becomes a weighted mean of its free neighbours, with weights (halfLin −
// |k|)·(halfRot − |l|). These fall to 0 at the window edge; for example, with halves of 2 the
// centre weighs 4. Edge indices repeat through clamping. The velocity table is used as scratch and
// is left holding the result. A halfLin of 0 leaves the table unchanged.
bool KvPathPlan::smoothObjectives(int halfLin, int halfRot) {
  if (halfLin == 0) return true;
  const int nLin = 2 * myNforLinVelIncrements + 1;
  const int nRot = 2 * myNforRotVelIncrements + 1;
  auto clampTo = [](int k, int n) { return std::min(std::max(k, 0), n - 1); };
  for (int i = 0; i < nLin; i++)
    for (int j = 0; j < nRot; j++) {
      if (myObjectiveTable[i][j] < 0) {
        myVelocityTable[i][j] = -1;
        continue;
      }
      double sum = 0, weights = 0;
      for (int k = -halfLin; k < halfLin; k++)
        for (int l = -halfRot; l < halfRot; l++) {
          double value = myObjectiveTable[clampTo(i + k, nLin)][clampTo(j + l, nRot)];
          if (value < 0) continue;
          double weight = (halfLin - std::abs(k)) * (halfRot - std::abs(l));
          sum += weight * value;
          weights += weight;
        }
      myVelocityTable[i][j] = weights != 0 ? sum / weights : 0;
    }
  for (int i = 0; i < nLin; i++)
    std::copy(myVelocityTable[i], myVelocityTable[i] + nRot, myObjectiveTable[i]);
  return true;
}

double KvPathPlan::predictMove(double vel, double rotVel, double x, double y, double th,
                               double* outX, double* outY, double* outTh, double dt, double decel) {
  // Distance under constant deceleration: v·dt − ½·decel·dt².
  double dist = dt * (2 * vel - decel * dt) / 2;
  double newTh = th + rotVel * dt;
  if (rotVel == 0) {
    *outX = x + dist * KvMath::cos(th);
    *outY = y + dist * KvMath::sin(th);
    *outTh = th;
    return dist;
  }
  // Turning radius; a radius of 0 is a turn in place with no change of position, and a very large
  // radius is treated as straight along the new heading.
  double R = vel / rotVel * RadToDeg;
  *outTh = newTh;
  if (R == 0) {
    *outX = x;
    *outY = y;
    return 0;
  }
  if (std::fabs(R) > 20000) {
    *outX = x + dist * KvMath::cos(newTh);
    *outY = y + dist * KvMath::sin(newTh);
    return dist;
  }
  // The centre of the turn lies at (x − R·sin t, y + R·cos t). phi is the start angle about that
  // centre, advanced by the arc angle dist / R.
  double t = th * 0.017453293;
  double phi = t - 1.5707963267948966 + dist / R;
  *outX = x - R * std::sin(t) + R * std::cos(phi);
  *outY = y + R * std::cos(t) + R * std::sin(phi);
  return dist;
}

// 180 minus the angle between the predicted heading and the direction from the predicted point to
// the goal.
double KvPathPlan::findGoalHeadingScore(double vel, double rotVel, double goalX, double goalY,
                                        double x, double y, double th, double dt, double decel) {
  double px, py, pth;
  predictMove(vel, rotVel, x, y, th, &px, &py, &pth, dt, decel);
  return 180 - std::fabs(KvMath::fixAngle(KvPose(px, py).findAngleTo(KvPose(goalX, goalY)) - pth));
}
