// The local planner and the path queries on rooms built in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Kesto.h"
#include "Lumo/KvRangeDevice.h"
#include "PlannerFixture.h"

namespace {

using kvtest::PlannerFixture;

class LocalPlannerTest : public PlannerFixture {
 protected:
  // Plans the followed path from (300, 1000) to the goal through the room.
  void planTo(KvPose goal) { ASSERT_GE(myPlan->planGlobalPath(KvPose(300, 1000), goal, true), 0); }
  // Marks the sensor grid's cells of a box (mm) occupied and keeps its
  // points as sensed, as readings would.
  void block(double x0, double y0, double x1, double y1) {
    KvPlanningGrid* grid = myPlan->getSenGrid();
    for (int x = grid->getXIndex(x0); x <= grid->getXIndex(x1); x++)
      for (int y = grid->getYIndex(y0); y <= grid->getYIndex(y1); y++) {
        grid->getGrid()[x][y] = 1;
        myPlan->getObstaclePoints()->push_back(grid->cellToPose(KvPose(x, y)));
      }
  }
  int search(KvPose robot, KvPose goal, double vel = 0, double lookAheadFactor = 1.0) {
    heading = lookAhead = goal;
    curvature = clearance = 0;
    return myPlan->searchForLocalGoal(robot, goal, &heading, &lookAhead, &curvature, &clearance,
                                      vel, 0, lookAheadFactor, 0, 0, true);
  }
  // The last search's area lies on the grid along x, give or take a cell.
  void expectSearchAreaOnTheGridAlongX() {
    KvPose center, size;
    myPlan->getSearchArea(&center, &size);
    const KvPlanningGrid* grid = myPlan->getGrid();
    EXPECT_GE(center.getX() - size.getX() / 2, grid->getMinX() - grid->getResolution());
    EXPECT_LE(center.getX() + size.getX() / 2,
              grid->getMinX() + (grid->getLengthX() + 1) * grid->getResolution());
  }
  // Whether every point of the path keeps half the robot's width from the box.
  static bool keepsClearOf(const std::vector<KvPose>& path, double x0, double y0, double x1,
                           double y1) {
    for (const KvPose& p : path)
      if (p.getX() > x0 - 150 && p.getX() < x1 + 150 && p.getY() > y0 - 150 && p.getY() < y1 + 150)
        return false;
    return true;
  }

  KvPose heading, lookAhead;
  double curvature = 0, clearance = 0;
};

TEST_F(LocalPlannerTest, EmptyPathTouchesNoOutput) {
  EXPECT_EQ(search(KvPose(300, 1000), KvPose(2700, 1000)), KvPathPlan::NO_PATH_POINTS);
  EXPECT_EQ(lookAhead, KvPose(2700, 1000));
  EXPECT_TRUE(myPlan->getPathFrom(KvPose(300, 1000), true).empty());
}

TEST_F(LocalPlannerTest, ClearPathGivesALocalPathAlongIt) {
  planTo(KvPose(2700, 1000));
  EXPECT_EQ(search(KvPose(300, 1000), KvPose(2700, 1000)), KvPathPlan::GOT_LOCAL_PATH);
  EXPECT_GT(lookAhead.getX(), 300);
  EXPECT_NEAR(lookAhead.getY(), 1000, 100);
  std::list<KvPose> local = myPlan->getPathFrom(KvPose(300, 1000), true);
  EXPECT_FALSE(local.empty());
  KvPose center, size;
  myPlan->getSearchArea(&center, &size);
  EXPECT_GT(size.getX(), 0);
  EXPECT_GT(size.getY(), 0);
  // The followed path still ends at the goal.
  EXPECT_LT(myPlan->getPath().back().findDistanceTo(KvPose(2700, 1000)), 100);
}

TEST_F(LocalPlannerTest, RobotFarFromThePathIsOffPath) {
  planTo(KvPose(2700, 1000));
  // Ten search distances of a slow robot (2 x 500 + 2 x 50) are 11 m.
  EXPECT_EQ(search(KvPose(300, 12500), KvPose(2700, 1000)), KvPathPlan::OFF_PATH);
}

TEST_F(LocalPlannerTest, UnmappedObstacleOnThePathIsGoneAround) {
  planTo(KvPose(2400, 1000));
  block(1300, 950, 1400, 1050);
  // Twice the look-ahead: a window wide enough to pass the post.
  int result = search(KvPose(300, 1000), KvPose(2400, 1000), 300, 2.0);
  EXPECT_TRUE(result == KvPathPlan::GOT_BLOCKED_LOCAL_PATH || result == KvPathPlan::GOT_LOCAL_PATH)
      << result;
  EXPECT_TRUE(keepsClearOf(myPlan->getPath(), 1300, 950, 1400, 1050));
  // The drawing's blocked cells: those of the post (and of the walls'
  // margins), not of the walls themselves.
  std::vector<KvPose> blocked = myPlan->getBlockedLocalCells();
  EXPECT_TRUE(std::any_of(blocked.begin(), blocked.end(), [](const KvPose& cell) {
    return cell.findDistanceTo(KvPose(1350, 1000)) < 100;
  }));
  for (const KvPose& cell : blocked)
    EXPECT_EQ(myPlan->getGrid()->getValue(cell.getX(), cell.getY()), 0);
}

TEST_F(LocalPlannerTest, WallAcrossTheRoomNearTheRobotBlocksThePath) {
  planTo(KvPose(2700, 1000));
  block(900, 0, 1000, 2000);
  int result = search(KvPose(300, 1000), KvPose(2700, 1000));
  EXPECT_TRUE(result == KvPathPlan::PATH_BLOCKED_NEAR || result == KvPathPlan::NO_LOCAL_PATH)
      << result;
  EXPECT_EQ(curvature, 0);
  EXPECT_EQ(clearance, 0);
}

TEST_F(LocalPlannerTest, OccupiedGoalNearTheRobotFails) {
  planTo(KvPose(1100, 1000));
  block(1050, 950, 1150, 1050);
  EXPECT_EQ(search(KvPose(300, 1000), KvPose(1100, 1000)), KvPathPlan::GOAL_OCCUPIED);
  std::vector<KvPose> collisions = myPlan->getCollisionPoints();
  ASSERT_EQ(collisions.size(), 1u);
  EXPECT_EQ(collisions[0], KvPose(1100, 1000));
}

TEST_F(LocalPlannerTest, ResetSensedCellsRestoresTheMapAroundThePose) {
  KvPathPlan bare(nullptr, &myParams, &myMap);
  EXPECT_FALSE(bare.resetSensedCells(1000, KvPose(1000, 1000)));
  block(1300, 850, 1400, 1150);
  EXPECT_GE(myPlan->getSenGrid()->getValue(1350, 1000), 1);
  EXPECT_TRUE(myPlan->resetSensedCells(1000, KvPose(1000, 1000)));
  EXPECT_EQ(myPlan->getSenGrid()->getValue(1350, 1000), 0);
}

// A slow robot keeps its last local area; one off the map (the path set up
// from where it stands) must not widen the area past the grid, whose cells
// the search copies.
TEST_F(LocalPlannerTest, RobotOffTheMapKeepsTheAreaOnTheGrid) {
  planTo(KvPose(2700, 1000));
  const KvPose robot(-1500, 1000);
  ASSERT_GE(myPlan->planStraightPath(robot, KvPose(2700, 1000), true), 0);
  search(robot, KvPose(2700, 1000));
  expectSearchAreaOnTheGridAlongX();
}

// Clearances and ranges of any size give windows within the grid.
TEST_F(LocalPlannerTest, HugeClearancesAndRangesStayWithinTheGrid) {
  planTo(KvPose(2700, 1000));
  myParams.setClearances(1e300, 1e300);
  search(KvPose(300, 1000), KvPose(2700, 1000));
  expectSearchAreaOnTheGridAlongX();

  // A range beyond any int resets the whole sensor grid; a pose far off it
  // resets nothing.
  block(1300, 850, 1400, 1150);
  EXPECT_FALSE(myPlan->resetSensedCells(1000, KvPose(1e300, 1000)));
  EXPECT_GE(myPlan->getSenGrid()->getValue(1350, 1000), 1);
  EXPECT_FALSE(myPlan->resetSensedCells(9.4e297, KvPose(-1e300, 1000)));
  EXPECT_GE(myPlan->getSenGrid()->getValue(1350, 1000), 1);
  EXPECT_TRUE(myPlan->resetSensedCells(9.4e297, KvPose(100, 100)));
  EXPECT_EQ(myPlan->getSenGrid()->getValue(1350, 1000), 0);

  // Readings are taken in within any range.
  KvRangeDevice device(10, 10, "device", 5000, -1, -1, 0, false);
  device.addReading(2050, 1550);
  EXPECT_TRUE(myPlan->incorporateRangeDevice(&device, 9.4e297, KvPose(300, 1000), true, true));
  EXPECT_GE(myPlan->getSenGrid()->getValue(2050, 1550), 1);
}

TEST_F(LocalPlannerTest, PathQueries) {
  planTo(KvPose(2700, 1000));
  EXPECT_NEAR(myPlan->getDistanceAlongPath(KvPose(300, 1000)), 2400, 150);
  EXPECT_NEAR(myPlan->getPathProgress(KvPose(1500, 1000)), 0.5, 0.1);
  EXPECT_NEAR(myPlan->getPathProgress(KvPose(2700, 1000)), 1, 0.05);
  // isPathStraight needs the local value iteration of a first search.
  EXPECT_FALSE(myPlan->isPathStraight(100));
  search(KvPose(300, 1000), KvPose(2700, 1000));
  EXPECT_TRUE(myPlan->isPathStraight(100));
  // MaxSpeed 600, accelerations 600: 300 mm to reach speed and to stop,
  // counted as a quarter second each.
  EXPECT_NEAR(myPlan->getTimeToGoal(KvPose(300, 1000)),
              (myPlan->getDistanceAlongPath(KvPose(300, 1000)) - 600) / 600 + 0.5, 0.01);
}

}  // namespace
