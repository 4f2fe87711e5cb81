#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kesto.h"
#include "Lumo/KvRobot.h"
#include "PlannerFixture.h"

namespace {

using kvtest::PlannerFixture;

// With the default settings: rear edge at x = -250, padded front at 350,
// padded sides at y = +-250.
const double HalfLength = 250, Front = 350, SideWidth = 250;
const double Range = 3000;

class ClearanceTest : public PlannerFixture {
 protected:
  // The robot at the origin facing +x, so local and global coincide.
  void obstacles(const std::vector<KvPose>& points, double vel = 0) {
    myPlan->getObstaclePoints()->assign(points.begin(), points.end());
    myPlan->updateLocalObstacles(vel, 0, KvPose(0, 0, 0), Range);
  }
  double straight(double vel = 300) { return myPlan->findClearance(vel, 0, 0, 0, 0, Range, false); }
};

TEST_F(ClearanceTest, NoObstaclesLeaveTheWholeRange) {
  obstacles({});
  EXPECT_EQ(straight(), Range);
  EXPECT_EQ(myPlan->findClearance(300, 20, 0, 0, 0, Range, false), Range);
  EXPECT_FALSE(myPlan->checkFootprintCollision());
  EXPECT_FALSE(myPlan->checkObstaclesInsideRadius());
}

TEST_F(ClearanceTest, StraightClearanceIsTheGapToThePaddedFront) {
  const struct {
    double x, y, clearance;
  } cases[] = {
      {Front + 300, 0, 300},         {Front - 50, 0, 0},
      {Front + 300, SideWidth, 300}, {Front + 300, -SideWidth - 1, Range},
      {-HalfLength, 0, Range},       {-HalfLength + 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    obstacles({KvPose(c.x, c.y)});
    EXPECT_DOUBLE_EQ(straight(), c.clearance);
  }
  // A huge turning radius counts as straight.
  obstacles({KvPose(Front + 300, 0)});
  EXPECT_DOUBLE_EQ(myPlan->findClearance(1000, 1, 0, 0, 0, Range, false), 300);
}

TEST_F(ClearanceTest, ArcClearanceFollowsTheTurn) {
  // Turning in place: the left side's point (312.2, 250) meets (0, 400) after
  // turning by acos(0.625) about the centre.
  obstacles({KvPose(0, 400)});
  EXPECT_NEAR(myPlan->findClearance(0, 10, 0, 0, 0, Range, false), 400 * std::acos(0.625), 1e-6);
  // Turning the other way the point lies behind every crossing.
  EXPECT_EQ(myPlan->findClearance(0, -10, 0, 0, 0, Range, false), Range);

  // The arc test considers a point on the rear edge that the straight test skips.
  obstacles({KvPose(-HalfLength, 300)});
  EXPECT_NEAR(myPlan->findClearance(0, 10, 0, 0, 0, Range, false),
              std::hypot(HalfLength, 300) * M_PI / 2, 1e-6);
  EXPECT_EQ(straight(), Range);

  // A left arc of radius 1000 mm towards a point ahead on the left.
  obstacles({KvPose(800, 600)});
  double arc = myPlan->findClearance(100, 100 / 1000.0 * 57.29577951, 0, 0, 0, Range, true);
  EXPECT_GT(arc, 0);
  EXPECT_LT(arc, 800);
  EXPECT_EQ(myPlan->getClearanceDisplay().size(), 10u);
}

TEST_F(ClearanceTest, LocalObstaclesReachAtLeastTheStoppingDistance) {
  // Standing still the padded front (350 mm) is the stopping distance.
  myPlan->getObstaclePoints()->assign({KvPose(300, 0), KvPose(2000, 0)});
  myPlan->updateLocalObstacles(0, 0, KvPose(0, 0, 0), 100);
  EXPECT_EQ(straight(), 0);
  // At 600 mm/s with 600 mm/s² of deceleration: 300 + 350 + 60 mm.
  myPlan->getObstaclePoints()->assign({KvPose(700, 0), KvPose(800, 0)});
  myPlan->updateLocalObstacles(600, 0, KvPose(0, 0, 0), 100);
  EXPECT_DOUBLE_EQ(straight(), 350);
}

TEST_F(ClearanceTest, PointsInsideTheRobotAreCollisions) {
  myPlan->getObstaclePoints()->assign({KvPose(1100, 1000)});
  myPlan->updateLocalObstacles(0, 0, KvPose(1000, 1000, 90), Range);
  EXPECT_TRUE(myPlan->checkFootprintCollision());
  ASSERT_EQ(myPlan->getCollisionPoints().size(), 1u);
  EXPECT_NEAR(myPlan->getCollisionPoints()[0].getX(), 1100, 1e-9);
  EXPECT_NEAR(myPlan->getCollisionPoints()[0].getY(), 1000, 1e-9);

  const std::vector<KvPose> square = {KvPose(1, 1), KvPose(-1, 1), KvPose(-1, -1), KvPose(1, -1)};
  EXPECT_TRUE(KvPathPlan::pointInPolygon(square, KvPose(0, 0)));
  EXPECT_FALSE(KvPathPlan::pointInPolygon(square, KvPose(2, 0)));
  EXPECT_FALSE(KvPathPlan::pointInPolygon({}, KvPose(0, 0)));
}

TEST_F(ClearanceTest, InsideRadiusCheckUsesTheRobotsRadiusWhenSwitchedOn) {
  KvRobot robot(NULL, true, false, true, false);
  ASSERT_GT(robot.getRobotRadius(), 0);
  for (bool checkInsideRadius : {true, false}) {
    SCOPED_TRACE(checkInsideRadius);
    myParams.setParams(400, 500, 100, 50, 0.2, 600, 400, 600, 400, 600, 100, 0.8, 0.1, 0.1, 0, 100,
                       4, 4, 2, 3000, 200, 1000, 10, 10, 3, 5, 1000, 1, false, 1, 1000, 1, 0.75, 2,
                       checkInsideRadius);
    KvPathPlan plan(&robot, &myParams, &myMap);
    plan.getObstaclePoints()->assign({KvPose(10, 0)});
    plan.updateLocalObstacles(0, 0, robot.getPose(), Range);
    EXPECT_EQ(plan.checkObstaclesInsideRadius(), checkInsideRadius);
  }
}

}  // namespace
