// The dynamic-window velocity search on scenes built in the test (no robot:
// the velocity passed in is the present one, the cycle 100 ms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Kesto.h"
#include "PlannerFixture.h"

namespace {

using kvtest::PlannerFixture;

class VelocitySearchTest : public PlannerFixture {
 protected:
  // The robot at (500, 1000) facing +x, on a straight followed path that
  // starts where it stands (as the local planner leaves it).
  void SetUp() override {
    PlannerFixture::SetUp();
    ASSERT_GE(myPlan->planGlobalPath(KvPose(300, 1000), KvPose(2700, 1000), true), 0);
    ASSERT_GE(myPlan->planStraightPath(robot, KvPose(2700, 1000), true), 0);
  }
  // Sensed points (global) as the local obstacle set around the robot.
  void obstacles(const std::vector<KvPose>& points) {
    myPlan->getObstaclePoints()->assign(points.begin(), points.end());
    myPlan->updateLocalObstacles(vel, 0, robot, 3000);
  }
  int search(KvPose localGoal, KvPose lookAhead) {
    return myPlan->searchForVelocities(localGoal, lookAhead, 0, 0, robot, KvPose(2700, 1000), &vel,
                                       &rotVel, &heading, 600, 0, 0);
  }

  KvPose robot{500, 1000, 0};
  double vel = 0, rotVel = 0, heading = 0;
};

TEST_F(VelocitySearchTest, NotReadyWithoutGrids) {
  KvPathPlan bare(nullptr, &myParams, &myMap);
  vel = 123;
  EXPECT_EQ(bare.searchForVelocities(KvPose(), KvPose(), 0, 0, robot, KvPose(), &vel, &rotVel,
                                     &heading, 600, 0, 0),
            KvPathPlan::NOT_READY);
  EXPECT_EQ(vel, 123);
}

TEST_F(VelocitySearchTest, TurnsInPlaceTowardsAGoalFarToTheSide) {
  // At rest, the local goal 90 degrees to the left.
  EXPECT_EQ(search(KvPose(500, 1800), KvPose(500, 1800)), KvPathPlan::ROTATE_IN_PLACE);
  EXPECT_EQ(vel, 0);
  EXPECT_EQ(rotVel, 0);
  EXPECT_NEAR(heading, 90, 1e-6);
  // Moving, the local goal 60 degrees off: towards the look-ahead point.
  vel = 300;
  EXPECT_EQ(search(KvPose(1000, 1866), KvPose(500, 0)), KvPathPlan::ROTATE_IN_PLACE);
  EXPECT_NEAR(heading, -90, 1e-6);
}

TEST_F(VelocitySearchTest, WindowOffersEvenSpeedsAndTurningStraight) {
  vel = 200;
  ASSERT_EQ(search(KvPose(1500, 1000), KvPose(1500, 1000)), KvPathPlan::GOT_VELOCITIES);
  std::vector<double> lin = myPlan->getLinVels();
  std::vector<double> rot = myPlan->getRotVels();
  ASSERT_EQ(lin.size(), 9u);  // 2 x 4 + 1 with this record's settings
  // vLow = 200 - 600 x 0.1, vHigh = 200 + 600 x 0.1.
  EXPECT_NEAR(lin.front(), 140, 1e-9);
  EXPECT_NEAR(lin.back(), 260, 1e-9);
  EXPECT_NEAR(lin[4], 200, 1e-9);
  EXPECT_NE(std::find(rot.begin(), rot.end(), 0.0), rot.end());
  // A clear straight path: straight ahead, faster than now.
  EXPECT_EQ(rotVel, 0);
  EXPECT_GT(vel, 200);
  EXPECT_NEAR(heading, 0, 1e-6);
}

// Clearance decides between pairs that follow the straight path about
// equally well: a post ahead by one side of the robot's padded outline is
// passed turning away from it, at speed.
TEST_F(VelocitySearchTest, PostAheadByOneSideIsPassedTurningAway) {
  const struct {
    double postY;
    double sign;
  } cases[] = {{1250, -1}, {750, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.postY);
    vel = 300;
    obstacles({KvPose(1000, c.postY)});
    ASSERT_EQ(search(KvPose(1500, 1000), KvPose(1500, 1000)), KvPathPlan::GOT_VELOCITIES);
    EXPECT_GT(rotVel * c.sign, 0);
    EXPECT_GT(vel, 300);
  }
  // Without the post the same search goes straight.
  vel = 300;
  obstacles({});
  ASSERT_EQ(search(KvPose(1500, 1000), KvPose(1500, 1000)), KvPathPlan::GOT_VELOCITIES);
  EXPECT_EQ(rotVel, 0);
}

// A wall touching the front of the padded outline leaves no clearance to any
// pair: the search stops the robot, pointing at the local goal.
TEST_F(VelocitySearchTest, WallAtThePaddedFrontBlocksEveryVelocity) {
  std::vector<KvPose> wall;
  for (int y = 700; y <= 1300; y += 50) wall.push_back(KvPose(850, y));
  vel = 300;
  obstacles(wall);
  EXPECT_EQ(search(KvPose(1500, 1000), KvPose(1500, 1000)), KvPathPlan::ALL_VELOCITIES_BLOCKED);
  EXPECT_EQ(vel, 0);
  EXPECT_EQ(rotVel, 0);
  EXPECT_NEAR(heading, 0, 1e-6);
}

// Below 25 mm/s the heading score decides: the robot turns towards the
// look-ahead point, to whichever side it lies.
TEST_F(VelocitySearchTest, CreepingTurnsTowardsTheLookAheadPoint) {
  const struct {
    double lookAheadY;
    double sign;
  } cases[] = {{1364, 1}, {636, -1}};  // 20 degrees left, 20 degrees right
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookAheadY);
    vel = 15;
    ASSERT_EQ(search(KvPose(1500, 1000), KvPose(1500, c.lookAheadY)), KvPathPlan::GOT_VELOCITIES);
    EXPECT_GT(rotVel * c.sign, 0);
  }
}

// From 25 mm/s on the agreement with the followed path decides: with the
// local goal straight ahead, the robot still bends the way the path does.
TEST_F(VelocitySearchTest, MovingFollowsThePathsBend) {
  const struct {
    double endY;
    double sign;
  } cases[] = {{1500, 1}, {500, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endY);
    ASSERT_GE(myPlan->planStraightPath(robot, KvPose(1700, c.endY), true), 0);
    vel = 300;
    ASSERT_EQ(search(KvPose(1500, 1000), KvPose(1500, 1000)), KvPathPlan::GOT_VELOCITIES);
    EXPECT_GT(rotVel * c.sign, 0);
  }
}

TEST_F(VelocitySearchTest, SmoothingKeepsTheCentreUnlessBeaten) {
  for (int i = 0; i < 9; i++)
    for (int j = 0; j < 9; j++) myPlan->setObjective(i, j, 1);
  myPlan->setObjective(0, 0, -1);
  ASSERT_TRUE(myPlan->smoothObjectives(2, 2));
  EXPECT_EQ(myPlan->getObjective(0, 0), -1);
  // Blocked neighbours are left out, not counted as 0.
  EXPECT_DOUBLE_EQ(myPlan->getObjective(1, 1), 1);
  // A 1-2-1 kernel along each axis.
  for (int i = 0; i < 9; i++)
    for (int j = 0; j < 9; j++) myPlan->setObjective(i, j, 0);
  myPlan->setObjective(4, 4, 16);
  ASSERT_TRUE(myPlan->smoothObjectives(2, 2));
  EXPECT_DOUBLE_EQ(myPlan->getObjective(4, 4), 4);
  EXPECT_DOUBLE_EQ(myPlan->getObjective(5, 4), 2);
  EXPECT_DOUBLE_EQ(myPlan->getObjective(5, 5), 1);
  EXPECT_DOUBLE_EQ(myPlan->getObjective(6, 4), 0);
}

TEST_F(VelocitySearchTest, PredictedMovesFollowTheirArcs) {
  double x, y, th;
  // Straight: 1 s at 100 mm/s without deceleration.
  EXPECT_DOUBLE_EQ(KvPathPlan::predictMove(100, 0, 0, 0, 0, &x, &y, &th, 1, 0), 100);
  EXPECT_NEAR(x, 100, 1e-9);
  // A quarter circle of radius 1000: 90 deg/s for 1 s at 1570.8 mm/s.
  KvPathPlan::predictMove(1570.796, 90, 0, 0, 0, &x, &y, &th, 1, 0);
  EXPECT_NEAR(x, 1000, 1);
  EXPECT_NEAR(y, 1000, 1);
  EXPECT_NEAR(th, 90, 1e-9);
  EXPECT_NEAR(KvPathPlan::findGoalHeadingScore(100, 0, 1000, 0, 0, 0, 0, 1, 0), 180, 1e-9);
}

}  // namespace
