/*
 * Checks KvPathPlanParams: the constructor's defaults, how setParams keeps, clamps or replaces
 * each value it is given, the bounds on the velocity-table sizes and the spline order, and how
 * setMotionLimits changes only some limits. Values holds the defaults, so a test changes only the
 * fields under test. applyTo then passes every field to setParams in one call, so a refused value
 * shows up as the default it leaves in place.
 */
#include <gtest/gtest.h>

#include "Kesto.h"

namespace {

// The constructor's values, in setParams order, so a test changes one field.
struct Values {
  double robotWidth = 400, robotLength = 500, frontClearance = 100, sideClearance = 50,
         obsThreshold = 0.2, transAccel = 600, rotAccel = 400, transDecel = 600, rotDecel = 400,
         maxSpeed = 600, maxRotSpeed = 100, headingWt = 0.8, distanceWt = 0.1, velocityWt = 0.1,
         smoothingWt = 0, planRes = 100;
  int nLin = 4, nRot = 4, smoothWindow = 2;
  double collisionRange = 3000, goalDistanceTol = 200, planFreeSpace = 1000, alignAngle = 10,
         alignSpeed = 10;
  int splineDegree = 3, numSplinePoints = 5;
  double goalOccupiedFailDistance = 1000, curvatureFactor = 1.0;
  bool useCollisionRange = false;
  double centerAwayCost = 1.0, localPathFailDistance = 1000;
  short resistance = 1;
  double markOldPathFactor = 0.75, matchLengths = 2.0;
  bool checkInsideRadius = true;

  // The arguments follow setParams' order. Many neighbouring parameters are doubles, so a swapped
  // pair would still compile and set the wrong fields.
  void applyTo(KvPathPlanParams& p) const {
    p.setParams(robotWidth, robotLength, frontClearance, sideClearance, obsThreshold, transAccel,
                rotAccel, transDecel, rotDecel, maxSpeed, maxRotSpeed, headingWt, distanceWt,
                velocityWt, smoothingWt, planRes, nLin, nRot, smoothWindow, collisionRange,
                goalDistanceTol, planFreeSpace, alignAngle, alignSpeed, splineDegree,
                numSplinePoints, goalOccupiedFailDistance, curvatureFactor, useCollisionRange,
                centerAwayCost, localPathFailDistance, resistance, markOldPathFactor, matchLengths,
                checkInsideRadius);
  }
};

// A default-constructed object already holds the values Values lists. A sample of fields of each
// type is checked here.
TEST(KvPathPlanParams, StartsWithTheDefaults) {
  KvPathPlanParams p;
  EXPECT_EQ(p.getRobotWidth(), 400);
  EXPECT_EQ(p.getRobotLength(), 500);
  EXPECT_EQ(p.getObsThreshold(), 0.2);
  EXPECT_EQ(p.getPlanRes(), 100);
  EXPECT_EQ(p.getNforLinVelIncrements(), 4);
  EXPECT_EQ(p.getSplineDegree(), 3);
  EXPECT_EQ(p.getGoalOccupiedFailDistance(), 1000);
  EXPECT_EQ(p.getResistance(), 1);
  EXPECT_EQ(p.getMatchLengths(), 2.0);
  EXPECT_FALSE(p.getUseCollisionRangeForPlanning());
  EXPECT_TRUE(p.getCheckInsideRadius());
}

TEST(KvPathPlanParams, SetParamsAppliesEachRule) {
  {
    // Each block starts from a fresh object, so a refused value reads back as the constructor's
    // value.
    KvPathPlanParams p;
    Values v;
    v.planRes = 0;
    v.goalOccupiedFailDistance = -1;
    v.robotWidth = -5;
    v.maxSpeed = 750;
    v.applyTo(p);
    // A resolution of 0 is refused and 100 stays. The negative width likewise leaves 400, while
    // the positive 750 is taken as given.
    EXPECT_EQ(p.getPlanRes(), 100);
    // The fail distance of -1 falls back to the resolution. That is 100 here, because the 0
    // resolution was refused first.
    EXPECT_EQ(p.getGoalOccupiedFailDistance(), 100);
    EXPECT_EQ(p.getRobotWidth(), 400);
    EXPECT_EQ(p.getMaxSpeed(), 750);
  }
  {
    KvPathPlanParams p;
    Values v;
    v.planRes = 50;  // the fall-backs read the resolution just stored
    v.goalOccupiedFailDistance = -1;
    v.localPathFailDistance = 0;
    v.splineDegree = 0;
    v.numSplinePoints = 0;
    v.curvatureFactor = 0.5;
    v.resistance = 0;
    v.checkInsideRadius = false;
    v.centerAwayCost = -3;
    v.applyTo(p);
    EXPECT_EQ(p.getPlanRes(), 50);
    EXPECT_EQ(p.getGoalOccupiedFailDistance(), 50);
    EXPECT_EQ(p.getLocalPathFailDistance(), 50);
    // A degree of 0 is raised to 1, while 0 spline points goes back to 5 and a resistance of 0
    // goes back to 1.
    EXPECT_EQ(p.getSplineDegree(), 1);
    EXPECT_EQ(p.getNumSplinePoints(), 5);
    // A curvature factor of 0.5 ends at 1.0, yet 2.5 in the next block is kept. The negative
    // centre-away cost and the false inside-radius flag are taken as given.
    EXPECT_EQ(p.getCurvatureFactor(), 1.0);
    EXPECT_EQ(p.getResistance(), 1);
    EXPECT_FALSE(p.getCheckInsideRadius());
    EXPECT_EQ(p.getCenterAwayCost(), -3);
  }
  {
    KvPathPlanParams p;
    Values v;
    v.splineDegree = -2;
    v.resistance = 4;
    v.curvatureFactor = 2.5;
    v.nLin = -1;
    v.applyTo(p);
    // A degree of -2 is raised to 1, as 0 was above, while -1 linear increments give back 4.
    EXPECT_EQ(p.getSplineDegree(), 1);
    EXPECT_EQ(p.getResistance(), 4);
    EXPECT_EQ(p.getCurvatureFactor(), 2.5);
    EXPECT_EQ(p.getNforLinVelIncrements(), 4);
  }
}

// The sizes of the velocity search's tables and the spline's order stay
// bounded whatever a caller passes: the robot cycle pays for them.
TEST(KvPathPlanParams, TableSizesAndSplineOrderStayWithinTheirBounds) {
  const int maxN = KvPathPlanParams::MaxVelIncrements;
  const int maxWindow = KvPathPlanParams::MaxSmoothWindow;
  const int maxDegree = KvPathPlanParams::MaxSplineDegree;
  // n goes to both increment counts. A value at its limit is kept. One past the limit drops the
  // counts back to 4 and the window back to 2, while the degree clamps to its limit. The third row
  // shows the same for values near the int maximum.
  struct Case {
    int n, window, degree;
    int wantN, wantWindow, wantDegree;
  } cases[] = {
      {maxN, maxWindow, maxDegree, maxN, maxWindow, maxDegree},
      {maxN + 1, maxWindow + 1, maxDegree + 1, 4, 2, maxDegree},
      {1500000000, 2147483647, 2147483647, 4, 2, maxDegree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    KvPathPlanParams p;
    Values v;
    v.nLin = v.nRot = c.n;
    v.smoothWindow = c.window;
    v.splineDegree = c.degree;
    v.applyTo(p);
    EXPECT_EQ(p.getNforLinVelIncrements(), c.wantN);
    EXPECT_EQ(p.getNforRotVelIncrements(), c.wantN);
    EXPECT_EQ(p.getSmoothWindow(), c.wantWindow);
    EXPECT_EQ(p.getSplineDegree(), c.wantDegree);
  }
}

// -1 leaves a limit as it was. The first call changes only its second argument, the maximal
// rotational speed, and the others keep their defaults of 600 and 400.
TEST(KvPathPlanParams, MotionLimitsChangeOnlyWhatIsNotNegative) {
  KvPathPlanParams p;
  p.setMotionLimits(-1, 50, -1, -1, -1, -1);
  EXPECT_EQ(p.getMaxRotSpeed(), 50);
  EXPECT_EQ(p.getMaxSpeed(), 600);
  EXPECT_EQ(p.getTransAccel(), 600);
  EXPECT_EQ(p.getRotDecel(), 400);
  // With every argument non-negative, each checked limit is replaced: the first, fourth, fifth and
  // sixth arguments set max speed, rotational acceleration, translational deceleration and
  // rotational deceleration.
  p.setMotionLimits(300, 20, 100, 90, 200, 80);
  EXPECT_EQ(p.getMaxSpeed(), 300);
  EXPECT_EQ(p.getRotAccel(), 90);
  EXPECT_EQ(p.getTransDecel(), 200);
  EXPECT_EQ(p.getRotDecel(), 80);
}

}  // namespace
