/*
 * Tests KvPlanningGrid. A grid is built from map points or lines and blurred with a 3 x 3 kernel.
 * Forbidden lines and areas, one-way sectors and restrictive sectors are marked and clipped to the
 * grid. Bad resolutions, missing maps, thin maps and oversized grids are refused. Kernel sizes,
 * index conversions, other robots' marks, line scans, reflector snapping and segment crossing are
 * also checked. build sets up the fixture's room and grid and checks its 21 x 11 size, so the
 * tests can index cells directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <vector>

#include "ChildChecks.h"
#include "Kesto.h"
#include "LogCapture.h"
#include "Lumo/KvMapSimple.h"
#include "MapFixtures.h"

namespace {

using kvtest::areaObject;
using kvtest::expectInChild;
using kvtest::roomWalls;
using kvtest::setScanAndObjects;

// Weights of the 3 x 3 blur kernel.
const double Centre = 1 / (1 + 4 * std::exp(-1.0) + 4 * std::exp(-2.0));
// Centre is 1 / (1 + 4e^-1 + 4e^-2) = 1 / 3.013, about 0.332, so the nine weights add up to 1.
const double Side = Centre * std::exp(-1.0);
const double Corner = Centre * std::exp(-2.0);

// A 2000 x 1000 mm room at 100 mm per cell: 21 x 11 cells from (0, 0).
class PlanningGridTest : public ::testing::Test {
 protected:
  // 2000 / 100 + 1 = 21 and 1000 / 100 + 1 = 11. restrictive is the value written into
  // restrictive-sector cells.
  void build(const std::vector<KvMapObject>& objects = {}, bool oneWay = false,
             short restrictive = 5) {
    setScanAndObjects(&myMap, {}, roomWalls(0, 0, 2000, 1000), objects);
    ASSERT_TRUE(myGrid.setUpGrid(100, &myMap, oneWay, restrictive));
    ASSERT_NE(myGrid.getGrid(), nullptr);
    ASSERT_EQ(myGrid.getLengthX(), 21);
    ASSERT_EQ(myGrid.getLengthY(), 11);
  }
  double cell(int i, int j) const { return myGrid.getGrid()[i][j]; }

  KvMapSimple myMap;
  KvPlanningGrid myGrid;
};

TEST_F(PlanningGridTest, BuildsFromPointsOrLinesAndFailsWithoutMapData) {
  {
    KvMapSimple map;
    setScanAndObjects(&map, {KvPose(0, 0), KvPose(1000, 500)}, {});
    KvPlanningGrid grid;
    EXPECT_TRUE(grid.setUpGrid(100, &map, false, 1));
    ASSERT_NE(grid.getGrid(), nullptr);
    // (1000, 500) falls in cell (10, 5), as does (1050, 550), so the queried cell reads as marked.
    EXPECT_EQ(grid.getValue(1050, 550), 1.0);
    EXPECT_TRUE(grid.isReady());
  }
  {
    KvMapSimple map;
    setScanAndObjects(&map, {}, {KvLineSegment(0, 0, 1000, 0), KvLineSegment(0, 0, 0, 500)});
    KvPlanningGrid grid;
    EXPECT_TRUE(grid.setUpGrid(100, &map, false, 1));
    ASSERT_NE(grid.getGrid(), nullptr);
    // Lines spanning 1000 by 500 mm give 11 x 6 cells.
    EXPECT_EQ(grid.getLengthX(), 11);
    EXPECT_EQ(grid.getLengthY(), 6);
  }
  {
    kvtest::LogCapture log;
    KvMapSimple empty;
    KvPlanningGrid grid;
    // A map with no data still returns true but leaves no grid. isReady and the 0 lengths show
    // that.
    EXPECT_TRUE(grid.setUpGrid(100, &empty, false, 1));
    EXPECT_TRUE(log.hasLine("Warning: No map data."));
    EXPECT_EQ(grid.getGrid(), nullptr);
    EXPECT_EQ(grid.getLengthX(), 0);
    EXPECT_FALSE(grid.isReady());
    EXPECT_EQ(grid.getValue(0, 0), 0);
  }
}

TEST_F(PlanningGridTest, RefusesBadSettingsAndTooSmallMaps) {
  setScanAndObjects(&myMap, {}, roomWalls(0, 0, 2000, 1000));
  // A resolution of 0 or below, and a null map, return false.
  EXPECT_FALSE(myGrid.setUpGrid(0, &myMap, false, 1));
  EXPECT_FALSE(myGrid.setUpGrid(-100, &myMap, false, 1));
  EXPECT_FALSE(myGrid.setUpGrid(100, nullptr, false, 1));
  EXPECT_EQ(myGrid.getGrid(), nullptr);

  kvtest::LogCapture log;
  KvMapSimple narrow;
  setScanAndObjects(&narrow, {KvPose(0, 0), KvPose(50, 500)}, {});
  KvPlanningGrid grid;
  // The map is only 50 mm wide: the call returns true, logs, and builds no grid.
  EXPECT_TRUE(grid.setUpGrid(100, &narrow, false, 1));
  EXPECT_TRUE(log.hasLine("Bad grid lengths"));
  EXPECT_EQ(grid.getGrid(), nullptr);
  EXPECT_EQ(grid.getValue(10, 10), 0);
}

TEST_F(PlanningGridTest, ForbiddenLinesMarkEveryStepButTheEndCell) {
  build({areaObject("ForbiddenLine", KvPose(50, 550), KvPose(1050, 550)),
         areaObject("ForbiddenLine", KvPose(1210, 310), KvPose(1290, 390))});
  // The line crosses cells 0 to 10 of row 5. All but the end cell 10 reach 1.0, and cell 10 is
  // only blurred.
  for (int i = 0; i < 10; i++) EXPECT_EQ(cell(i, 5), 1.0) << i;
  EXPECT_LT(cell(10, 5), 1.0);
  // Both ends in one cell: nothing marked.
  EXPECT_EQ(cell(12, 3), 0.0);
}

// Objects far outside the map or far larger than it cost no more than the
// grid: each marks the cells it covers, degenerate ones at most one, and the
// set-up ends in good time (it never did for an object at 1e18).
TEST_F(PlanningGridTest, ObjectsAreClippedToTheGrid) {
  // 1e18 mm lies far outside any grid here.
  const double far = 1e18;
  struct Case {
    const char* name;
    KvMapObject object;
    // The cells (x, 5) marked beyond the plain room's; -1 for every cell.
    int firstMarked, endMarked;
  } cases[] = {
      {"far area", areaObject("ForbiddenArea", KvPose(far, far), KvPose(far + 1000, far + 1000)), 0,
       0},
      {"far line", areaObject("ForbiddenLine", KvPose(far, 500), KvPose(2 * far, 500)), 0, 0},
      {"area around the world", areaObject("ForbiddenArea", KvPose(-far, -far), KvPose(far, far)),
       -1, -1},
      {"km area", areaObject("ForbiddenArea", KvPose(-5e5, -5e5), KvPose(5e5, 5e5), 30), -1, -1},
      {"line out of the map", areaObject("ForbiddenLine", KvPose(250, 550), KvPose(far, 550)), 2,
       21},
      {"line into the map", areaObject("ForbiddenLine", KvPose(-far, 550), KvPose(1050, 550)), 0,
       10},
      {"area without width", areaObject("ForbiddenArea", KvPose(350, 550), KvPose(350, 550)), 3, 4},
      {"line without length", areaObject("ForbiddenLine", KvPose(350, 550), KvPose(350, 550)), 0,
       0},
  };
  expectInChild([&] {
    setScanAndObjects(&myMap, {}, roomWalls(0, 0, 2000, 1000));
    KvPlanningGrid plain;
    // The plain room, as the reference for cases that mark nothing.
    ASSERT_TRUE(plain.setUpGrid(100, &myMap, false, 1));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KvMapSimple map;
      setScanAndObjects(&map, {}, roomWalls(0, 0, 2000, 1000), {c.object});
      KvPlanningGrid grid;
      ASSERT_TRUE(grid.setUpGrid(100, &map, false, 1));
      ASSERT_EQ(grid.getLengthX(), 21);
      ASSERT_EQ(grid.getLengthY(), 11);
      for (int i = 0; i < 21; i++)
        for (int j = 0; j < 11; j++) {
          double value = grid.getGrid()[i][j];
          // Only cells strictly inside the walls, x = 1 to 19, are checked to stay below 1 in row
          // 5.
          if (c.firstMarked < 0) {
            EXPECT_EQ(value, 1.0) << i << "," << j;
          } else if (c.firstMarked == c.endMarked) {
            EXPECT_EQ(value, plain.getGrid()[i][j]) << i << "," << j;
          } else if (j == 5 && i >= c.firstMarked && i < c.endMarked) {
            EXPECT_EQ(value, 1.0) << i;
          } else if (j == 5 && i > 0 && i < 20) {
            EXPECT_LT(value, 1.0) << i;
          }
        }
    }
  });
}

// One-way and restrictive objects far away or around the world likewise.
TEST_F(PlanningGridTest, SectorsAndBoundariesAreClippedToTheGrid) {
  const double far = 1e18;
  expectInChild([&] {
    setScanAndObjects(&myMap, {}, roomWalls(0, 0, 2000, 1000),
                      {areaObject("OneWaySector", KvPose(-far, -far), KvPose(far, far)),
                       areaObject("OneWaySector", KvPose(far, far), KvPose(far + 1, far + 1)),
                       areaObject("RestrictiveSector", KvPose(-far, -far), KvPose(far, far), 45),
                       areaObject("RestrictiveBoundary", KvPose(far, 0), KvPose(-far, 0))});
    ASSERT_TRUE(myGrid.setUpGrid(100, &myMap, true, 5));
    ASSERT_NE(myGrid.getOneWayGrid(), nullptr);
    ASSERT_NE(myGrid.getRestrictiveGrid(), nullptr);
    for (int i = 0; i < 21; i++)
      for (int j = 0; j < 11; j++) {
        // 360 is what a cell outside any sector holds, as (1, 1) shows below. The world-covering
        // sector leaves no such cell, and every cell takes the restrictive value 5.
        EXPECT_NE(myGrid.getOneWayGrid()[i][j], 360.0) << i << "," << j;
        EXPECT_EQ(myGrid.getRestrictiveGrid()[i][j], 5) << i << "," << j;
      }
  });
}

// A resolution that would make a grid of gigabytes is refused like a map
// without cells.
TEST_F(PlanningGridTest, GridOfTooManyCellsIsRefused) {
  setScanAndObjects(&myMap, {}, roomWalls(0, 0, 2000, 1000));
  kvtest::LogCapture log;
  // 2000 / 0.2 + 1 = 10001 and 1000 / 0.2 + 1 = 5001 give about 50 million cells. The call returns
  // true but builds no grid.
  EXPECT_TRUE(myGrid.setUpGrid(0.2, &myMap, false, 1));
  EXPECT_EQ(myGrid.getGrid(), nullptr);
  EXPECT_EQ(myGrid.getLengthX(), 0);
  EXPECT_TRUE(log.hasLine("Planning grid of 10001 x 5001 cells is too large"));
}

TEST_F(PlanningGridTest, BlurKeepsMarksAndSpreadsOneCellInside) {
  KvMapSimple map;
  // The two corner points fix the extent. (1050, 550) marks cell (10, 5).
  setScanAndObjects(&map, {KvPose(0, 0), KvPose(2000, 1000), KvPose(1050, 550)}, {});
  KvPlanningGrid grid;
  ASSERT_TRUE(grid.setUpGrid(100, &map, false, 1));
  double** c = grid.getGrid();
  ASSERT_NE(c, nullptr);
  // The blur leaves a marked cell at 1.0 and gives its side and corner neighbours Side and Corner.
  EXPECT_EQ(c[10][5], 1.0);
  EXPECT_NEAR(c[9][5], Side, 1e-12);
  EXPECT_NEAR(c[10][6], Side, 1e-12);
  EXPECT_NEAR(c[11][4], Corner, 1e-12);
  EXPECT_NEAR(Corner, 0.0449, 1e-4);
  EXPECT_NEAR(Side, 0.1221, 1e-4);
  // The border ring never changes; the cell inside it does.
  EXPECT_EQ(c[0][0], 1.0);
  EXPECT_EQ(c[0][1], 0.0);
  EXPECT_EQ(c[1][0], 0.0);
  // (1, 1)'s only marked neighbour is the corner point at (0, 0).
  EXPECT_NEAR(c[1][1], Corner, 1e-12);
  ASSERT_NE(grid.getKernel(), nullptr);
  EXPECT_NEAR(grid.getKernel()[1][1], Centre, 1e-12);
}

TEST_F(PlanningGridTest, KernelSizesAreOdd) {
  kvtest::LogCapture log;
  // An even size of 4 becomes 5, and the 25 weights add up to 1.
  EXPECT_TRUE(myGrid.makeKernel(4));
  EXPECT_EQ(myGrid.getKernelSize(), 5);
  double sum = 0;
  for (int a = 0; a < 5; a++)
    for (int b = 0; b < 5; b++) sum += myGrid.getKernel()[a][b];
  EXPECT_NEAR(sum, 1, 1e-12);
  EXPECT_FALSE(myGrid.makeKernel(0));
  EXPECT_FALSE(myGrid.makeKernel(1));
  EXPECT_TRUE(log.hasLine("Kernel size < 2"));
}

TEST_F(PlanningGridTest, ForbiddenAreasIgnoreLetterCaseButNeedTheirCorners) {
  // The first name differs only in letter case and is still filled. The second object, made with
  // the plain constructor and its false flag, leaves cell (15, 5) below 0.2.
  std::vector<KvMapObject> objects = {
      areaObject("forbiddenAREA", KvPose(500, 300), KvPose(700, 500)),
      KvMapObject("ForbiddenArea", KvPose(1500, 500), "", "ICON", "", false, KvPose(1400, 400),
                  KvPose(1600, 600))};
  build(objects);
  for (int i = 5; i <= 7; i++)
    for (int j = 3; j <= 5; j++) EXPECT_EQ(cell(i, j), 1.0) << i << "," << j;
  EXPECT_LT(cell(15, 5), 0.2);
}

TEST_F(PlanningGridTest, TurnedAreaIsFilledInTheMapFrame) {
  // The rectangle (300..500, -700..-500) turned by 90 degrees covers x
  // 500..700, y 300..500.
  build({areaObject("ForbiddenArea", KvPose(300, -700), KvPose(500, -500), 90)});
  // Cell (6, 4) covers 600 to 699 by 400 to 499, inside the turned area. Cell (4, 4) is outside
  // it.
  EXPECT_EQ(cell(6, 4), 1.0);
  EXPECT_LT(cell(4, 4), 0.2);
}

TEST_F(PlanningGridTest, OneWayAndRestrictiveGridsExistOnlyWithTheirObjects) {
  build({}, true, 5);
  // One-way grids are asked for, but with no sector objects neither grid exists.
  EXPECT_EQ(myGrid.getOneWayGrid(), nullptr);
  EXPECT_EQ(myGrid.getRestrictiveGrid(), nullptr);

  KvPlanningGrid grid;
  KvMapSimple map;
  setScanAndObjects(&map, {}, roomWalls(0, 0, 2000, 1000),
                    {areaObject("OneWaySector", KvPose(300, 300), KvPose(1500, 700)),
                     areaObject("RestrictiveSector", KvPose(1600, 100), KvPose(1800, 300))});
  ASSERT_TRUE(grid.setUpGrid(100, &map, true, 5));
  ASSERT_NE(grid.getOneWayGrid(), nullptr);
  ASSERT_NE(grid.getRestrictiveGrid(), nullptr);
  // Heading 0; the last sample in cell (9, 5) is (950, 550): 50 of the 200 mm
  // half width away from the centre line.
  EXPECT_NEAR(grid.getOneWayGrid()[9][5], 0.00025, 1e-12);
  // Cell (1, 1) is outside the sector.
  EXPECT_EQ(grid.getOneWayGrid()[1][1], 360.0);
  // Cell (17, 2) is inside the restrictive sector and takes 5. Cells outside it hold 1.
  EXPECT_EQ(grid.getRestrictiveGrid()[17][2], 5);
  EXPECT_EQ(grid.getRestrictiveGrid()[10][5], 1);

  // A sector without width sits on its centre line.
  KvPlanningGrid flat;
  KvMapSimple flatMap;
  setScanAndObjects(&flatMap, {}, roomWalls(0, 0, 2000, 1000),
                    {areaObject("OneWaySector", KvPose(-700, 550), KvPose(-300, 550), -90)});
  ASSERT_TRUE(flat.setUpGrid(100, &flatMap, true, 5));
  ASSERT_NE(flat.getOneWayGrid(), nullptr);
  // Turning by -90 maps (x, y) to (y, -x), so the line lies on x = 550 from y = 300 to 700. Cell
  // (5, 5) takes the heading -90.
  EXPECT_EQ(flat.getOneWayGrid()[5][5], -90.0);
}

TEST_F(PlanningGridTest, IndexConversions) {
  build();
  // -150 / 100 truncates to -1, and 999 / 100 truncates to 9.
  EXPECT_EQ(myGrid.getXIndex(-50), 0);  // truncated toward zero
  EXPECT_EQ(myGrid.getXIndex(-150), -1);
  EXPECT_EQ(myGrid.getYIndex(999), 9);
  // An index maps back to its cell's low edge, not its centre.
  EXPECT_EQ(myGrid.getXFromIndex(3), 300);
  EXPECT_EQ(myGrid.poseToCell(KvPose(250, 730)), KvPose(2, 7));
  // A fractional index scales as given: 2.5 x 100 = 250.
  EXPECT_EQ(myGrid.cellToPose(KvPose(2.5, 7)), KvPose(250, 700));
  // Points off the grid, or NaN, read 0.
  EXPECT_EQ(myGrid.getValue(-1000, 500), 0);
  EXPECT_EQ(myGrid.getValue(500, 1e12), 0);
  EXPECT_EQ(myGrid.getValue(std::nan(""), 500), 0);
}

TEST_F(PlanningGridTest, OtherRobotsAreMarkedInsideTheGridAndCleared) {
  KvPlanningGrid empty;
  kvtest::LogCapture log;
  // A grid never set up cannot allocate the object grid.
  EXPECT_FALSE(empty.allocateObjGrid());
  EXPECT_TRUE(log.hasLine("Cannot allocate new obj memory 0"));

  build();
  std::list<KvMultiRobotPoseAndRadius> robots = {KvMultiRobotPoseAndRadius(KvPose(50, 550), 200),
                                                 KvMultiRobotPoseAndRadius(KvPose(-900, 0), 200)};
  // Robots cannot be added before the object grid is allocated.
  EXPECT_FALSE(myGrid.addOtherRobots(robots));
  ASSERT_TRUE(myGrid.allocateObjGrid());
  ASSERT_TRUE(myGrid.addOtherRobots(robots));
  // The radius of 200 mm is 2 cells around (0, 5). (2, 5) is 2 cells off and (1, 6) is sqrt(2)
  // off, while (2, 7) is sqrt(8), about 2.83, away. The robot at (-900, 0) lies off the grid and
  // does not make the call fail.
  EXPECT_EQ(myGrid.getValue(250, 550), 1.0);
  EXPECT_EQ(myGrid.getValue(150, 650), 1.0);
  EXPECT_LT(myGrid.getValue(250, 750), 1.0);  // outside the disc of 2 cells
  ASSERT_TRUE(myGrid.clearOtherRobots());
  EXPECT_LT(myGrid.getValue(250, 550), 1.0);

  // A radius wider than any int of cells covers the grid, no more.
  std::list<KvMultiRobotPoseAndRadius> wide = {KvMultiRobotPoseAndRadius(KvPose(1050, 550), 1e300)};
  // The radius far exceeds any int number of cells, yet the call marks the whole grid and
  // succeeds.
  ASSERT_TRUE(myGrid.addOtherRobots(wide));
  EXPECT_EQ(myGrid.getValue(50, 50), 1.0);
  EXPECT_EQ(myGrid.getValue(1950, 950), 1.0);
}

TEST_F(PlanningGridTest, ScanLineStopsAtTheFirstObstacle) {
  build({areaObject("ForbiddenLine", KvPose(1050, 100), KvPose(1050, 900))});
  double x = -1, y = -1;
  // The scan returns 0 here as well. The hit on the line at x = 1050 shows only through x and y.
  EXPECT_EQ(myGrid.scanLineForObstacle(250, 550, 1950, 550, &x, &y, 0.5, 0), 0);
  EXPECT_NEAR(x, 1050, 50);
  EXPECT_EQ(y, 550);
  // Nothing at the far end: 0 and the outputs untouched.
  x = y = -1;
  EXPECT_EQ(myGrid.scanLineForObstacle(250, 550, 450, 550, &x, &y, 0.5, 0), 0);
  EXPECT_EQ(x, -1);
}

TEST(KvPlanningGridReflectors, SnapToTheFacingReflector) {
  KvMapSimple map;
  setScanAndObjects(&map, {}, roomWalls(0, 0, 4000, 4000),
                    {areaObject("Reflector", KvPose(2000, 1000), KvPose(1000, 1000))});
  KvPlanningGrid grid;
  ASSERT_TRUE(grid.setUpSimpleGrid(100, &map));
  std::vector<KvPose> drawing;
  ASSERT_TRUE(grid.getReflectorDrawing(drawing));
  ASSERT_EQ(drawing.size(), 2u);
  // The drawing holds the reflector's midpoint, then a point 1000 mm from it along the normal.
  EXPECT_EQ(drawing[0], KvPose(1500, 1000));
  EXPECT_EQ(drawing[1], KvPose(1500, 0));  // the normal faces -y

  KvPose pose(1400, 1100);
  // A pose 100 mm off the reflector moves to its midpoint.
  EXPECT_TRUE(grid.snapToReflector(KvPose(1400, 0), &pose, 500, 30));
  EXPECT_EQ(pose, KvPose(1500, 1000));
  KvPose far(1400, 3000);
  // (1400, 3000) is 2000 mm from the reflector, so it is refused and left unchanged.
  EXPECT_FALSE(grid.snapToReflector(KvPose(1400, 0), &far, 500, 30));
  EXPECT_EQ(far, KvPose(1400, 3000));
  KvPose crossing(1200, 1100);
  // The crossing keeps x = 1200, where the line from (1200, 0) meets the reflector at y = 1000.
  EXPECT_TRUE(grid.snapToReflectorCrossing(KvPose(1200, 0), &crossing, 500, 30));
  EXPECT_EQ(crossing, KvPose(1200, 1000));

  KvPose a(0, 0), b(100, 0), c(300, -50), d(300, 50), out;
  // c-d meets a-b's line at (300, 0), beyond b, so the result is b, (100, 0).
  ASSERT_TRUE(KvPlanningGrid::segmentCrossing(&a, &b, &c, &d, &out));
  EXPECT_EQ(out, KvPose(100, 0));  // clamped onto a-b
  KvPose e(0, 10), f(100, 10);
  // e-f runs parallel to a-b, so there is no crossing.
  EXPECT_FALSE(KvPlanningGrid::segmentCrossing(&a, &b, &e, &f, &out));
}

}  // namespace
