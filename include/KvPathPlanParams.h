#pragma once

// The planner settings that the path planning task fills and every planner
// operation reads: robot size and motion limits, grid resolution and margins,
// velocity-search weights and table sizes, goal tolerances, smoothing and the
// costs of one-way and restrictive areas. Units: mm, degrees, seconds.
//
// No lock: each field is written whole, and readers tolerate a value changing
// between two reads (setParams runs under the task's lock, setMotionLimits in
// the robot cycle).
class KvPathPlanParams {
 public:
  // Largest N of the velocity search's 2N+1 samples per axis: it rates every
  // pair of them in every robot cycle (21 x 21 pairs cost about a tenth of
  // a 100 ms cycle).
  static constexpr int MaxVelIncrements = 10;
  // Largest spline order: more smooths no further, and each order adds to
  // the cost of every sample taken in the robot cycle.
  static constexpr int MaxSplineDegree = 10;
  // Largest half width of the velocity search's smoothing window: it adds
  // the square of it to the rating of every pair.
  static constexpr int MaxSmoothWindow = 10;

  KvPathPlanParams();

  // Applies each value by its rule, in argument order: refused values leave
  // the field as it was. The fall-backs on the resolution read planRes after
  // it has been applied.
  void setParams(double robotWidth, double robotLength, double frontClearance, double sideClearance,
                 double obsThreshold, double transAccel, double rotAccel, double transDecel,
                 double rotDecel, double maxSpeed, double maxRotSpeed, double headingWt,
                 double distanceWt, double velocityWt, double smoothingWt, double planRes,
                 int nForLinVelIncrements, int nForRotVelIncrements, int smoothWindow,
                 double collisionRange, double goalDistanceTol, double planFreeSpace,
                 double alignAngle, double alignSpeed, int splineDegree, int numSplinePoints,
                 double goalOccupiedFailDistance, double curvatureFactor,
                 bool useCollisionRangeForPlanning, double centerAwayCost,
                 double localPathFailDistance, short resistance, double markOldPathFactor,
                 double matchLengths, bool checkInsideRadius);
  // Stores each value that is >= 0.
  void setMotionLimits(double maxVel, double maxRotVel, double transAccel, double rotAccel,
                       double transDecel, double rotDecel);

  // The speed-dependent clearances (mm); stores each value that is >= 0.
  void setClearances(double frontClearance, double sideClearance);

  double getRobotWidth() const { return myRobotWidth; }
  double getRobotLength() const { return myRobotLength; }
  double getFrontClearance() const { return myFrontClearance; }
  double getSideClearance() const { return mySideClearance; }
  double getObsThreshold() const { return myObsThreshold; }
  double getTransAccel() const { return myTransAccel; }
  double getRotAccel() const { return myRotAccel; }
  double getTransDecel() const { return myTransDecel; }
  double getRotDecel() const { return myRotDecel; }
  double getMaxSpeed() const { return myMaxSpeed; }
  double getMaxRotSpeed() const { return myMaxRotSpeed; }
  double getHeadingWt() const { return myHeadingWt; }
  double getDistanceWt() const { return myDistanceWt; }
  double getVelocityWt() const { return myVelocityWt; }
  double getSmoothingWt() const { return mySmoothingWt; }
  double getPlanRes() const { return myPlanRes; }
  int getNforLinVelIncrements() const { return myNforLinVelIncrements; }
  int getNforRotVelIncrements() const { return myNforRotVelIncrements; }
  int getSmoothWindow() const { return mySmoothWindow; }
  double getCollisionRange() const { return myCollisionRange; }
  double getGoalDistanceTol() const { return myGoalDistanceTol; }
  double getPlanFreeSpace() const { return myPlanFreeSpace; }
  double getAlignAngle() const { return myAlignAngle; }
  double getAlignSpeed() const { return myAlignSpeed; }
  int getSplineDegree() const { return mySplineDegree; }
  int getNumSplinePoints() const { return myNumSplinePoints; }
  double getGoalOccupiedFailDistance() const { return myGoalOccupiedFailDistance; }
  double getCurvatureFactor() const { return myCurvatureFactor; }
  bool getUseCollisionRangeForPlanning() const { return myUseCollisionRangeForPlanning; }
  double getCenterAwayCost() const { return myCenterAwayCost; }
  double getLocalPathFailDistance() const { return myLocalPathFailDistance; }
  int getResistance() const { return myResistance; }
  double getMarkOldPathFactor() const { return myMarkOldPathFactor; }
  double getMatchLengths() const { return myMatchLengths; }
  bool getCheckInsideRadius() const { return myCheckInsideRadius; }

 private:
  double myRobotWidth;
  double myRobotLength;
  double myFrontClearance;
  double mySideClearance;
  double myObsThreshold;
  double myTransAccel;
  double myRotAccel;
  double myTransDecel;
  double myRotDecel;
  double myMaxSpeed;
  double myMaxRotSpeed;
  double myHeadingWt;
  double myDistanceWt;
  double myVelocityWt;
  double mySmoothingWt;
  // mm per cell.
  double myPlanRes;
  int myNforLinVelIncrements;
  int myNforRotVelIncrements;
  int mySmoothWindow;
  double myCollisionRange;
  double myGoalDistanceTol;
  double myPlanFreeSpace;
  double myAlignAngle;
  double myAlignSpeed;
  int mySplineDegree;
  int myNumSplinePoints;
  double myGoalOccupiedFailDistance;
  double myCurvatureFactor;
  bool myUseCollisionRangeForPlanning;
  double myCenterAwayCost;
  double myLocalPathFailDistance;
  // Multiplier of the cell cost in restrictive areas.
  short myResistance;
  double myMarkOldPathFactor;
  double myMatchLengths;
  bool myCheckInsideRadius;
};
