/*
 * Holds the planner's tuning values and their defaults. Every setter rejects values outside a
 * field's accepted range and keeps the previous value. The exceptions are the spline degree and
 * curvature factor, which are clamped, and the two fail distances, which fall back to myPlanRes.
 * Inside setParams, planRes is stored before those fallbacks read it, so they see the new
 * resolution.
 */
#include "KvPathPlanParams.h"

#include <algorithm>

namespace {

// Most settings accept any value that is not negative.
template <class T>
void storeIfNotNegative(T* field, T value) {
  // Zero is accepted. A negative value leaves the field as it was.
  if (value >= 0) *field = value;
}

// Sizes of tables: from 0 to the bound.
void storeIfWithin(int* field, int value, int bound) {
  // Both ends are inclusive, so value == bound is stored.
  if (value >= 0 && value <= bound) *field = value;
}

}  // namespace

// These defaults stay in place for any field whose value a later setter rejects.
KvPathPlanParams::KvPathPlanParams()
    : myRobotWidth(400),
      myRobotLength(500),
      myFrontClearance(100),
      mySideClearance(50),
      myObsThreshold(0.2),
      myTransAccel(600),
      myRotAccel(400),
      myTransDecel(600),
      myRotDecel(400),
      myMaxSpeed(600),
      myMaxRotSpeed(100),
      myHeadingWt(0.8),
      myDistanceWt(0.1),
      myVelocityWt(0.1),
      mySmoothingWt(0),
      myPlanRes(100),
      myNforLinVelIncrements(4),
      myNforRotVelIncrements(4),
      mySmoothWindow(2),
      myCollisionRange(3000),
      myGoalDistanceTol(200),
      myPlanFreeSpace(1000),
      myAlignAngle(10),
      myAlignSpeed(10),
      mySplineDegree(3),
      myNumSplinePoints(5),
      myGoalOccupiedFailDistance(1000),
      myCurvatureFactor(1.0),
      myUseCollisionRangeForPlanning(false),
      myCenterAwayCost(1.0),
      myLocalPathFailDistance(1000),
      myResistance(1),
      myMarkOldPathFactor(0.75),
      myMatchLengths(2.0),
      myCheckInsideRadius(true) {}

void KvPathPlanParams::setParams(
    double robotWidth, double robotLength, double frontClearance, double sideClearance,
    double obsThreshold, double transAccel, double rotAccel, double transDecel, double rotDecel,
    double maxSpeed, double maxRotSpeed, double headingWt, double distanceWt, double velocityWt,
    double smoothingWt, double planRes, int nForLinVelIncrements, int nForRotVelIncrements,
    int smoothWindow, double collisionRange, double goalDistanceTol, double planFreeSpace,
    double alignAngle, double alignSpeed, int splineDegree, int numSplinePoints,
    double goalOccupiedFailDistance, double curvatureFactor, bool useCollisionRangeForPlanning,
    double centerAwayCost, double localPathFailDistance, short resistance, double markOldPathFactor,
    double matchLengths, bool checkInsideRadius) {
  storeIfNotNegative(&myRobotWidth, robotWidth);
  storeIfNotNegative(&myRobotLength, robotLength);
  storeIfNotNegative(&myFrontClearance, frontClearance);
  storeIfNotNegative(&mySideClearance, sideClearance);
  storeIfNotNegative(&myObsThreshold, obsThreshold);
  storeIfNotNegative(&myTransAccel, transAccel);
  storeIfNotNegative(&myRotAccel, rotAccel);
  storeIfNotNegative(&myTransDecel, transDecel);
  storeIfNotNegative(&myRotDecel, rotDecel);
  storeIfNotNegative(&myMaxSpeed, maxSpeed);
  storeIfNotNegative(&myMaxRotSpeed, maxRotSpeed);
  storeIfNotNegative(&myHeadingWt, headingWt);
  storeIfNotNegative(&myDistanceWt, distanceWt);
  storeIfNotNegative(&myVelocityWt, velocityWt);
  storeIfNotNegative(&mySmoothingWt, smoothingWt);
  // Zero is rejected here, unlike most fields, because myPlanRes becomes the fallback for the fail
  // distances below.
  if (planRes > 0) myPlanRes = planRes;
  storeIfWithin(&myNforLinVelIncrements, nForLinVelIncrements, MaxVelIncrements);
  storeIfWithin(&myNforRotVelIncrements, nForRotVelIncrements, MaxVelIncrements);
  storeIfWithin(&mySmoothWindow, smoothWindow, MaxSmoothWindow);
  storeIfNotNegative(&myCollisionRange, collisionRange);
  storeIfNotNegative(&myGoalDistanceTol, goalDistanceTol);
  storeIfNotNegative(&myPlanFreeSpace, planFreeSpace);
  storeIfNotNegative(&myAlignAngle, alignAngle);
  storeIfNotNegative(&myAlignSpeed, alignSpeed);
  // The degree is clamped rather than rejected: 0 becomes 1, and anything above MaxSplineDegree
  // becomes MaxSplineDegree.
  mySplineDegree = std::min(std::max(splineDegree, 1), MaxSplineDegree);
  if (numSplinePoints > 0) myNumSplinePoints = numSplinePoints;
  // Only a negative value falls back to myPlanRes. Zero is stored as given.
  myGoalOccupiedFailDistance = goalOccupiedFailDistance < 0 ? myPlanRes : goalOccupiedFailDistance;
  // Values under 1 become 1.0; for example, 0.5 is stored as 1.0.
  myCurvatureFactor = curvatureFactor < 1 ? 1.0 : curvatureFactor;
  myUseCollisionRangeForPlanning = useCollisionRangeForPlanning;
  // Stored unchecked, so negative values are kept.
  myCenterAwayCost = centerAwayCost;
  // Here zero also falls back to myPlanRes, unlike the goal-occupied distance above.
  myLocalPathFailDistance = localPathFailDistance <= 0 ? myPlanRes : localPathFailDistance;
  // A resistance below 1 keeps the previous value.
  if (resistance >= 1) myResistance = resistance;
  storeIfNotNegative(&myMarkOldPathFactor, markOldPathFactor);
  storeIfNotNegative(&myMatchLengths, matchLengths);
  myCheckInsideRadius = checkInsideRadius;
}

// Applies the setParams rule to these six fields only; every other field is untouched.
void KvPathPlanParams::setMotionLimits(double maxVel, double maxRotVel, double transAccel,
                                       double rotAccel, double transDecel, double rotDecel) {
  storeIfNotNegative(&myMaxSpeed, maxVel);
  storeIfNotNegative(&myMaxRotSpeed, maxRotVel);
  storeIfNotNegative(&myTransAccel, transAccel);
  storeIfNotNegative(&myRotAccel, rotAccel);
  storeIfNotNegative(&myTransDecel, transDecel);
  storeIfNotNegative(&myRotDecel, rotDecel);
}

void KvPathPlanParams::setClearances(double frontClearance, double sideClearance) {
  if (frontClearance >= 0) myFrontClearance = frontClearance;
  if (sideClearance >= 0) mySideClearance = sideClearance;
}
