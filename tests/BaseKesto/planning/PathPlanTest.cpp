/*
 * Exercises KvPathPlan on the PlannerFixture room. It covers global plans around a wall, failures
 * that keep the previous path, a start inside an obstacle, an empty map and missing settings,
 * straight paths and their length limit, and a rebuild after a resolution change. It then covers
 * KvRunningStats, range readings stamped into the sensor or map grid, index and blocking checks
 * along a path, and the local array helpers. Each test builds on the grids that setRoom prepares,
 * and any test that changes the room calls setRoom again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <vector>

#include "ChildChecks.h"
#include "Kesto.h"
#include "LogCapture.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRangeDevice.h"
#include "PlannerFixture.h"

namespace {

using kvtest::PlannerFixture;

// A wall from the floor up to y = 1200 across the middle of the room.
const KvLineSegment MiddleWall(1500, 0, 1500, 1200);

// A named fixture so the tests share PlannerFixture's room and planner.
class PathPlanTest : public PlannerFixture {};

TEST_F(PathPlanTest, GlobalPathGoesAroundTheWallFromCellCentreToCellCentre) {
  setRoom({MiddleWall});
  for (bool useSensorGrid : {false, true}) {
    SCOPED_TRACE(useSensorGrid);
    // The returned count is the number of path points. Both the map grid and the sensor grid are
    // planned on.
    int n = myPlan->planGlobalPath(KvPose(520, 480, 45), KvPose(2510, 590), useSensorGrid);
    // Callers take the planned path as a list.
    std::list<KvPose> planned = myPlan->getMainPath();
    // Copied to a vector for indexed access.
    std::vector<KvPose> path(planned.begin(), planned.end());
    ASSERT_GT(n, 0);
    ASSERT_EQ(path.size(), static_cast<size_t>(n));
    // getPath and getMainPath hold the same number of points.
    EXPECT_EQ(myPlan->getPath().size(), path.size());
    // The start snaps to the centre of its cell (5, 4), at (550, 450), with heading 0 rather than
    // the 45 given. The goal likewise becomes the centre of cell (25, 5).
    EXPECT_EQ(path.front(), KvPose(550, 450, 0));
    EXPECT_EQ(path.back().getX(), 2550);
    EXPECT_EQ(path.back().getY(), 550);
    double highest = 0;
    for (size_t i = 1; i < path.size(); i++) {
      // Each point's heading is the direction from the previous point: 57.29577951 converts
      // radians to degrees, and fixAngle normalises the result.
      double heading =
          std::atan2(path[i].getY() - path[i - 1].getY(), path[i].getX() - path[i - 1].getX()) *
          57.29577951;
      EXPECT_NEAR(path[i].getTh(), KvMath::fixAngle(heading), 1e-9);
      // No step is longer than a cell's diagonal, 100 x sqrt(2) = 141.4 mm, so the path only moves
      // between neighbouring cells.
      EXPECT_LE(path[i].findDistanceTo(path[i - 1]), 100 * std::sqrt(2.0) + 1e-9);
      highest = std::max(highest, path[i].getY());
    }
    // Over the wall's end, with room for half the robot's width.
    EXPECT_GE(highest, 1200 + 200);
  }
}

TEST_F(PathPlanTest, BadEndsAndNoWayThroughLeaveThePathsAsTheyWere) {
  // This wall spans the room's full 2000 mm height, cutting it in two.
  setRoom({KvLineSegment(1500, 0, 1500, 2000)});
  ASSERT_GT(myPlan->planGlobalPath(KvPose(500, 500), KvPose(1000, 500), false), 0);
  std::list<KvPose> before = myPlan->getMainPath();

  kvtest::LogCapture log;
  // x = 5000 lies beyond the 3000 mm room.
  EXPECT_EQ(myPlan->planGlobalPath(KvPose(500, 500), KvPose(5000, 500), false), -1);
  EXPECT_TRUE(log.hasLine("PathPlan: Bad from and/or to points for plan"));
  EXPECT_EQ(myPlan->planGlobalPath(KvPose(-500, 500), KvPose(1000, 500), false), -1);
  // (2500, 500) is on the far side of the full-height wall, so no path exists.
  EXPECT_EQ(myPlan->planGlobalPath(KvPose(500, 500), KvPose(2500, 500), false), -1);
  EXPECT_TRUE(log.hasLine("PathPlan: Cannot find main path"));
  // After all three refusals, the path from the first call is still in place.
  EXPECT_EQ(myPlan->getMainPath().size(), before.size());
  EXPECT_EQ(myPlan->getPath().back(), before.back());
}

TEST_F(PathPlanTest, StartInsideAnObstacleMovesToTheNearestFreeCell) {
  setRoom({MiddleWall});
  // (1350, 550) is too near the wall for the robot's half width; the
  // nearest free cell, in the search's order, is (11, 4).
  ASSERT_GT(myPlan->planGlobalPath(KvPose(1350, 550), KvPose(2550, 550), false), 0);
  KvPose first = myPlan->getMainPath().front();
  // (1150, 450) is the centre of cell (11, 4): 11 x 100 + 50 and 4 x 100 + 50.
  EXPECT_EQ(first, KvPose(1150, 450));
  KvValueIteration* vi = myPlan->getVI();
  KvPlanningGrid* grid = myPlan->getGrid();
  // The chosen start cell is reachable in the value iteration.
  EXPECT_NE(vi->getCost(grid->getXIndex(first.getX()), grid->getYIndex(first.getY())),
            KvValueIteration::Blocked);
}

TEST_F(PathPlanTest, MapWithoutDataGivesNoGridAndNoPlan) {
  KvMapSimple empty;
  // A map with no points or lines makes grid set-up fail. Every later call then refuses, and the
  // main path stays empty.
  KvPathPlan plan(nullptr, &myParams, &empty);
  kvtest::LogCapture log;
  EXPECT_FALSE(plan.initializeGridsAndVI(false, false, 1));
  EXPECT_EQ(plan.getGrid(), nullptr);
  EXPECT_FALSE(plan.initializeMainVI(false));
  EXPECT_EQ(plan.planGlobalPath(KvPose(0, 0), KvPose(100, 100), true), -1);
  EXPECT_EQ(plan.planStraightPath(KvPose(0, 0), KvPose(1000, 0), false), -1);
  EXPECT_TRUE(plan.getMainPath().empty());

  // Null settings also stop set-up, even with the fixture's valid map.
  KvPathPlan withoutSettings(nullptr, nullptr, &myMap);
  EXPECT_FALSE(withoutSettings.initializeGridsAndVI(false, false, 1));
}

TEST_F(PathPlanTest, StraightPathStepsOneResolutionAtATime) {
  // 40 mm is less than one 100 mm resolution, so the call gives 0 points and an empty path.
  EXPECT_EQ(myPlan->planStraightPath(KvPose(500, 500), KvPose(540, 500), false), 0);
  EXPECT_TRUE(myPlan->getMainPath().empty());
  // 260 mm splits into 3 equal steps of 86.7 mm, none longer than 100 mm, giving 4 points.
  ASSERT_EQ(myPlan->planStraightPath(KvPose(500, 500, 30), KvPose(760, 500), false), 4);
  std::vector<KvPose> path = myPlan->getPath();
  ASSERT_EQ(path.size(), 4u);
  // The first point keeps the start heading of 30.
  EXPECT_EQ(path[0], KvPose(500, 500, 30));
  EXPECT_NEAR(path[1].getX(), 500 + 260.0 / 3, 1e-9);
  EXPECT_NEAR(path[3].getX(), 760, 1e-9);
  // Here both the goal's heading and the direction of travel are 0.
  EXPECT_EQ(path[3].getTh(), 0);
}

// A straight path to a goal far off the map would hold billions of points:
// one longer than the grid's sides together is refused at once.
TEST_F(PathPlanTest, StraightPathLongerThanTheGridIsRefused) {
  ASSERT_EQ(myPlan->planStraightPath(KvPose(500, 500), KvPose(760, 500), false), 4);
  kvtest::expectInChild([&] {
    kvtest::LogCapture log;
    // 1e18 mm is far beyond the 5000 mm of the grid's two sides. The refusal keeps the 4-point
    // path from the first call.
    EXPECT_EQ(myPlan->planStraightPath(KvPose(500, 500), KvPose(1e18, 500), false), -1);
    EXPECT_TRUE(log.hasLine("PathPlan: Bad from and/or to points for plan"));
    EXPECT_EQ(myPlan->getPath().size(), 4u);
  });
  // Along both sides of the grid (30 + 20 cells) is still a path.
  EXPECT_EQ(myPlan->planStraightPath(KvPose(0, 0), KvPose(3000, 4000), false), 51);
}

TEST_F(PathPlanTest, ChangedResolutionRebuildsGridsAndValueIteration) {
  // 3000 / 100 + 1 = 31 cells along x.
  EXPECT_EQ(myPlan->getGrid()->getLengthX(), 31);
  // Only the sixteenth argument, the resolution, differs from the defaults: 200 instead of 100.
  myParams.setParams(400, 500, 100, 50, 0.2, 600, 400, 600, 400, 600, 100, 0.8, 0.1, 0.1, 0, 200, 4,
                     4, 2, 3000, 200, 1000, 10, 10, 3, 5, 1000, 1, false, 1, 1000, 1, 0.75, 2,
                     true);
  ASSERT_TRUE(myPlan->initializeGridsAndVI(false, false, 1));
  EXPECT_EQ(myPlan->getGrid()->getResolution(), 200);
  // At 200 mm the room gives 3000 / 200 + 1 = 16 by 2000 / 200 + 1 = 11 cells.
  EXPECT_EQ(myPlan->getSenGrid()->getLengthX(), 16);
  int sizeX, sizeY;
  myPlan->getVI()->getSize(&sizeX, &sizeY);
  EXPECT_EQ(sizeX, 16);
  EXPECT_EQ(sizeY, 11);
}

TEST(KvRunningStats, KeepsTheLastWindowOfValues) {
  // With a window of 3, the 1 drops out and 5, 2 and 7 remain: max 7, min 2, mean 14/3.
  KvRunningStats stats(3);
  for (double v : {1.0, 5.0, 2.0, 7.0}) stats.add(v);
  EXPECT_EQ(stats.getMax(), 7);
  EXPECT_EQ(stats.getMin(), 2);
  EXPECT_DOUBLE_EQ(stats.getMean(), 14.0 / 3);
}

// ---- Range readings ------------------------------------------------------

class RangeReadingsTest : public PlannerFixture {
 protected:
  // A device of the given name holding the readings as current readings.
  static void fill(KvRangeDevice& device, const std::vector<KvPose>& readings) {
    // All readings are added between one lock and unlock.
    device.lockDevice();
    for (const KvPose& r : readings) device.addReading(r.getX(), r.getY());
    device.unlockDevice();
  }
  // Reads the sensor grid's cell at x index i, y index j.
  double sensorCell(int i, int j) { return myPlan->getSenGrid()->getGrid()[i][j]; }
};

TEST_F(RangeReadingsTest, ReadingsWithinReachAreStampedWithTheKernel) {
  KvRangeDevice sonar(10, 10, "sonar", 5000, 0, 0, 0, false);
  // Reach is max(2 x 500, 1000) = 1000 mm from the robot at (500, 1000).
  fill(sonar, {KvPose(1500, 1050), KvPose(1400, 1050 + std::sqrt(1001.0 * 1001 - 900 * 900))});
  // The second reading is 1001 mm from (500, 1050), just past the 1000 mm reach, so only the first
  // is stamped. getObstaclePoints still counts both readings.
  ASSERT_TRUE(myPlan->incorporateRangeDevice(&sonar, 1000, KvPose(500, 1050), true, true));
  // (1500, 1050) lies in cell (15, 10). Its side and corner neighbours take the blur weights e^-1
  // and e^-2 times the centre weight.
  EXPECT_GE(sensorCell(15, 10), 1.0);
  EXPECT_NEAR(sensorCell(14, 10), 0.1221, 1e-4);
  EXPECT_NEAR(sensorCell(16, 11), 0.0449, 1e-4);
  EXPECT_EQ(sensorCell(14, 14), 0);
  EXPECT_EQ(myPlan->getGrid()->getGrid()[15][10], 0);  // the map grid keeps its cells
  EXPECT_EQ(myPlan->getObstaclePoints()->size(), 2u);

  // The next set-up restores the sensor grid from the map grid.
  ASSERT_TRUE(myPlan->initializeGridsAndVI(false, false, 1));
  // Re-running set-up copies the map grid over the sensor grid, clearing the stamp.
  EXPECT_EQ(sensorCell(15, 10), 0);
}

TEST_F(RangeReadingsTest, OnlyADeviceNamedLaserCountsUnmappedReadings) {
  for (const char* name : {"laser", "Laser"}) {
    SCOPED_TRACE(name);
    // A fresh room and planner each pass, so the second name sees no marks from the first.
    setRoom({});
    KvRangeDevice device(10, 10, name, 5000, 0, 0, 0, false);
    // One reading on a wall, one in free space.
    fill(device, {KvPose(1000, 0), KvPose(1000, 1000)});
    // With the fourth argument false, the readings go into the map grid, unlike the sensor-grid
    // stamping above.
    ASSERT_TRUE(myPlan->incorporateRangeDevice(&device, 3000, KvPose(1000, 500), false, true));
    bool isLaser = std::string(name) == "laser";
    // Only (1000, 1000) is off the room's walls, giving 1 of 2 = 0.5 for the exact name "laser".
    // "Laser" counts none.
    EXPECT_EQ(myPlan->getUnmappedReadingRatio(), isLaser ? 0.5 : 0.0);
    EXPECT_GE(myPlan->getGrid()->getGrid()[10][10], 1.0);  // stamped into the map grid
  }
  EXPECT_FALSE(myPlan->incorporateRangeDevice(nullptr, 3000, KvPose(), false, true));
}

// ---- Path checks ---------------------------------------------------------

class PathChecksTest : public PlannerFixture {};

TEST_F(PathChecksTest, PointsAreValidOnlyWhereTheMainValueIterationReaches) {
  std::vector<KvPose> path = straightPath(500, 1000, 11);
  // Before the main value iteration exists no point is valid: there is no closest index, and the
  // look-ahead stays at its start index 3.
  EXPECT_EQ(myPlan->findClosestPathIndex(KvPose(900, 1000), path, 0), -1);
  EXPECT_EQ(myPlan->findLookAheadIndex(3, 2, path), 3);
  ASSERT_TRUE(myPlan->initializeMainVI(false));
  // The nearest point to (910, 1200) is index 4 at x = 900. Searching from index 6 never goes
  // back, so it returns 6.
  EXPECT_EQ(myPlan->findClosestPathIndex(KvPose(910, 1200), path, 0), 4);
  EXPECT_EQ(myPlan->findClosestPathIndex(KvPose(910, 1200), path, 6), 6);
  EXPECT_EQ(myPlan->findLookAheadIndex(3, 2, path), 6);
  // 8 + 20 is clamped to the last index, 10.
  EXPECT_EQ(myPlan->findLookAheadIndex(8, 20, path), 10);
  EXPECT_EQ(myPlan->findPathExitIndex(4, 9, 9, 11, 0, path), 4);
  EXPECT_EQ(myPlan->findPathExitIndex(4, 9, 30, 11, 1, path), -1);
  EXPECT_EQ(myPlan->findPathExitIndex(4, 9, 8, 11, 1, path), 3);
}

TEST_F(PathChecksTest, CellBoundsGrowByPathAndNearbyReadings) {
  std::vector<KvPose> path = straightPath(500, 1000, 11);
  int minX = 100, minY = 100, maxX = -1, maxY = -1;
  // The range 3..3 is empty and leaves the bounds untouched.
  myPlan->getPathCellBounds(path, 3, 3, &minX, &minY, &maxX, &maxY);
  EXPECT_EQ(minX, 100);
  myPlan->getPathCellBounds(path, 2, 6, &minX, &minY, &maxX, &maxY);
  // Indices 2 to 5 (x = 700 to 1000) give x cells 7 to 10 and y cell 10: the end index 6 is not
  // included.
  EXPECT_EQ(minX, 7);
  EXPECT_EQ(maxX, 10);
  EXPECT_EQ(minY, 10);
  EXPECT_EQ(maxY, 10);

  // The top edge sits at cell 12 (1200 mm). (850, 1450) is 250 mm above it, inside the 300 mm
  // margin. (850, 1900) is 700 mm above and is ignored.
  maxY = 12;
  std::list<KvPose> readings = {KvPose(850, 1450), KvPose(850, 1900), KvPose(200, 1500)};
  myPlan->growBoundsByReadings(&readings, KvPose(800, 1000), 1000, 300, &minX, &minY, &maxX, &maxY);
  EXPECT_EQ(maxY, 14);  // the first reading is within 300 mm of the top edge
  EXPECT_EQ(minX, 7);   // the third is beside the box, not above or below an edge

  EXPECT_TRUE(KvPathPlan::isStrictlyInside(5, 5, 9, 9, 1, 1));
  // A value equal to the bound 1 counts as outside.
  EXPECT_FALSE(KvPathPlan::isStrictlyInside(1, 5, 9, 9, 1, 1));
}

TEST_F(PathChecksTest, BlockedPathIsFoundOnTheSensorGrid) {
  // Path points run from x = 550 to 1450 at y = 1050, one per cell along row 10.
  std::vector<KvPose> path = straightPath(550, 1050, 10);
  int blocked = -1, lastFree = -1;
  double distance = 0;
  // With nothing on the path the check returns false but still fills its outputs. blocked is the
  // end index 9 and lastFree is 7. The distance is 900 - 200 = 700 mm, from the first point to
  // index 7.
  EXPECT_FALSE(myPlan->checkPathBlocked(0, 9, &blocked, &lastFree, &distance, path));
  EXPECT_EQ(blocked, 9);
  EXPECT_EQ(lastFree, 7);
  EXPECT_DOUBLE_EQ(distance, -200 + 900);

  KvRangeDevice sonar(10, 10, "sonar", 5000, 0, 0, 0, false);
  sonar.lockDevice();
  sonar.addReading(650, 1050);
  sonar.unlockDevice();
  ASSERT_TRUE(myPlan->incorporateRangeDevice(&sonar, 1000, KvPose(550, 1050), true, true));
  // The reading at (650, 1050) is path point 1. lastFree cannot go below index 0.
  EXPECT_TRUE(myPlan->checkPathBlocked(0, 9, &blocked, &lastFree, &distance, path));
  EXPECT_EQ(blocked, 1);
  EXPECT_EQ(lastFree, 0);

  // A reading beside the path, within half the robot's width, blocks it too.
  setRoom({});
  // setRoom rebuilt the planner, removing the earlier stamp. clearCurrentReadings drops the old
  // reading from the device.
  sonar.lockDevice();
  sonar.clearCurrentReadings();
  // This reading is 200 mm off point 5 at (1050, 1050), exactly half the robot's 400 mm width.
  sonar.addReading(1050, 1250);
  sonar.unlockDevice();
  ASSERT_TRUE(myPlan->incorporateRangeDevice(&sonar, 1000, KvPose(550, 1050), true, true));
  EXPECT_TRUE(myPlan->checkPathBlocked(0, 9, &blocked, &lastFree, &distance, path));
  EXPECT_EQ(blocked, 5);
  // In each of the three checks, lastFree lies two indices before blocked, floored at 0.
  EXPECT_EQ(lastFree, 3);
}

TEST(KvPathPlanMemory, LocalArraysAreFilledWithTheirInitialValue) {
  double** search = nullptr;
  // 4 rows of 3, with every entry set to 360.0.
  ASSERT_TRUE(KvPathPlan::allocateLocalSearchMemory(&search, 4, 3, 360.0));
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(search[i][j], 360.0);
  EXPECT_TRUE(KvPathPlan::freeLocalSearchMemory(search, 4));
  // Freeing a null array of 0 rows still reports success.
  EXPECT_TRUE(KvPathPlan::freeLocalSearchMemory(nullptr, 0));
  short** resistance = nullptr;
  ASSERT_TRUE(KvPathPlan::allocateLocalResistanceMemory(&resistance, 2, 2, 1));
  EXPECT_EQ(resistance[1][1], 1);
  EXPECT_TRUE(KvPathPlan::freeLocalResistanceMemory(resistance, 2));
}

}  // namespace
