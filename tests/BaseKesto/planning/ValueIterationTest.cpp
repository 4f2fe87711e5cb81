/*
 * Tests a grid planner that turns an occupancy array into per-cell costs, spreads a wavefront of
 * utilities out from a goal, and climbs those utilities from a start back to the goal. Each test
 * allocates its arrays through Cells, calls initializeCosts before any wavefront, then
 * iterateValues, and only then extractPath or the utility accessors. Optional one-way and
 * restrictive grids are attached before the costs or the wavefront that use them. The expected
 * values trace the cost and utility arithmetic cell by cell on small grids.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Kesto.h"
#include "LogCapture.h"

namespace {

// The goal's utility and the cost of an impassable cell; utilities fall away from this value as
// the wavefront spreads.
const double Blocked = KvValueIteration::Blocked;

// An occupancy (or one-way) array of the given size, freed with the fixture.
class Cells {
 public:
  // Only the column count is kept, because freeing the array walks its columns.
  Cells(int sizeX, int sizeY, double value) : mySizeX(sizeX) {
    EXPECT_TRUE(KvPathPlan::allocateLocalSearchMemory(&myCells, sizeX, sizeY, value));
    for (int x = 0; x < sizeX; x++)
      for (int y = 0; y < sizeY; y++) myCells[x][y] = value;
  }
  ~Cells() { KvPathPlan::freeLocalSearchMemory(myCells, mySizeX); }
  // Copying is deleted because two copies would free the same columns twice in their destructors.
  Cells(const Cells&) = delete;
  Cells& operator=(const Cells&) = delete;

  double** get() { return myCells; }
  // Indexed column first, then row, as the planner reads the array.
  double*& operator[](int x) { return myCells[x]; }

 private:
  double** myCells = nullptr;
  int mySizeX;
};

// Resolution 100 mm, no robot width, so only obstacle cells are Blocked.
void initialize(KvValueIteration& vi, Cells& occupancy) {
  // The arguments are occupancy threshold 0.5, half width 0, resolution 100 and free space 300; on
  // a clear grid each cell then costs 0.1.
  ASSERT_TRUE(vi.initializeCosts(occupancy.get(), 0.5, 0, 100, 300));
}

// Copies the path's cells into poses and hands the nodes back to deleteNodes, so only the poses
// outlive the call; count is whatever extractPath returned.
std::vector<KvPose> extract(KvValueIteration& vi, int sx, int sy, int gx, int gy, int* count) {
  std::vector<KvVINode*> nodes;
  *count = vi.extractPath(sx, sy, gx, gy, &nodes);
  std::vector<KvPose> cells;
  for (const KvVINode* node : nodes) cells.push_back(KvPose(node->getX(), node->getY()));
  vi.deleteNodes(nodes);
  return cells;
}

// With 100 mm cells, x = 1 and x = 2 lie 100 and 200 mm from the obstacle, inside the half width,
// so they are Blocked; costs then fall until they reach the 0.1 floor at x = 6.
TEST(KvValueIteration, CostsFallWithTheDistanceToTheNearestObstacle) {
  // An obstacle column at x = 0; half width 200, free space 400: span 600.
  Cells occupancy(12, 3, 0);
  for (int y = 0; y < 3; y++) occupancy[0][y] = 1;
  KvValueIteration vi(12, 3);
  ASSERT_TRUE(vi.initializeCosts(occupancy.get(), 0.2, 200, 100, 400));
  const double expected[] = {Blocked, Blocked, Blocked, 0.2, 0.15, 0.12, 0.1, 0.1, 0.1};
  for (int x = 0; x < 9; x++) EXPECT_NEAR(vi.getCost(x, 1), expected[x], 1e-12) << x;

  // Half width 250: the first cell past it costs 1.0.
  ASSERT_TRUE(vi.initializeCosts(occupancy.get(), 0.2, 250, 100, 400));
  EXPECT_EQ(vi.getCost(2, 1), Blocked);
  EXPECT_EQ(vi.getCost(3, 1), 1.0);

  // No free-space margin: everything beyond the half width costs the least.
  ASSERT_TRUE(vi.initializeCosts(occupancy.get(), 0.2, 240, 100, 0));
  EXPECT_EQ(vi.getCost(2, 1), Blocked);
  EXPECT_EQ(vi.getCost(3, 1), 0.1);
}

// A free space of any size costs no table: every traversable cell within
// it costs 1.0, as the first steps past the half width do.
TEST(KvValueIteration, HugeFreeSpaceKeepsTheCostsBounded) {
  Cells occupancy(12, 3, 0);
  for (int y = 0; y < 3; y++) occupancy[0][y] = 1;
  KvValueIteration vi(12, 3);
  // The second value is the largest finite double, so any arithmetic the free space goes through
  // must not overflow into the costs.
  for (double freeSpace : {1e300, 1.7976931348623157e308}) {
    SCOPED_TRACE(freeSpace);
    ASSERT_TRUE(vi.initializeCosts(occupancy.get(), 0.2, 200, 100, freeSpace));
    EXPECT_EQ(vi.getCost(2, 1), Blocked);
    for (int x = 3; x < 12; x++) EXPECT_EQ(vi.getCost(x, 1), 1.0) << x;
  }
}

// A threshold of 0 acts as 0.01, so a cell holding exactly 0.01 counts as an obstacle.
TEST(KvValueIteration, ThresholdZeroMeansOneHundredth) {
  Cells occupancy(3, 1, 0);
  occupancy[1][0] = 0.01;
  KvValueIteration vi(3, 1);
  ASSERT_TRUE(vi.initializeCosts(occupancy.get(), 0, 0, 100, 0));
  EXPECT_EQ(vi.getCost(0, 0), 0.1);
  EXPECT_EQ(vi.getCost(1, 0), Blocked);
}

TEST(KvValueIteration, RefusesWhatItCannotCompute) {
  kvtest::LogCapture log;
  // A negative size is logged and leaves the planner without costs, so every later step refuses.
  KvValueIteration negative(-1, 5);
  EXPECT_TRUE(log.hasLine("KvValueIteration: Negative array size"));
  EXPECT_FALSE(negative.initializeUtils());
  EXPECT_TRUE(log.hasLine("Costs not initialized"));
  EXPECT_EQ(negative.getState(), KvValueIteration::NO_COSTS);
  EXPECT_FALSE(negative.iterateValues(0, 0, 0, -1, -1));

  Cells occupancy(4, 4, 0);
  KvValueIteration vi(4, 4);
  // A null occupancy array and a zero resolution are both refused.
  EXPECT_FALSE(vi.initializeCosts(nullptr, 0.5, 0, 100, 0));
  EXPECT_FALSE(vi.initializeCosts(occupancy.get(), 0.5, 0, 0, 0));
  initialize(vi, occupancy);
  // A goal outside the 4 x 4 rectangle is refused.
  EXPECT_FALSE(vi.iterateValues(4, 0, 0, -1, -1));
  EXPECT_FALSE(vi.iterateValues(0, -1, 0, -1, -1));

  // Every accessor answers outside the rectangle without touching memory.
  vi.setCost(9, 9, 5);
  vi.setUtil(-1, 0, 5);
  // Each accessor returns its neutral value outside the grid: cost Blocked, utility and search
  // value -1, direction 360, away fraction 0, resistance 1.
  EXPECT_EQ(vi.getCost(4, 0), Blocked);
  EXPECT_EQ(vi.getUtil(0, 4), -1);
  EXPECT_EQ(vi.getSearchValue(-3, 0), -1);
  EXPECT_EQ(vi.getDirection(7, 7), 360);
  EXPECT_EQ(vi.getCenterAwayFraction(7, 7), 0);
  EXPECT_EQ(vi.getResistance(7, 7), 1);
  int count;
  // The start lies outside the grid, so no path is found and the state records NO_PATH.
  EXPECT_TRUE(extract(vi, 10, 10, 0, 0, &count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vi.getState(), KvValueIteration::NO_PATH);
}

TEST(KvValueIteration, WavefrontFromTheGoalGivesAClimbingPath) {
  Cells occupancy(10, 10, 0);
  KvValueIteration vi(10, 10);
  initialize(vi, occupancy);
  ASSERT_TRUE(vi.initializeUtils());
  ASSERT_TRUE(vi.iterateValues(5, 5, 0, -1, -1));
  // A step's utility drop is its cost times its length: 0.1 × 1 to a side neighbour and 0.1 × √2
  // to a diagonal one.
  EXPECT_EQ(vi.getUtil(5, 5), Blocked);
  EXPECT_DOUBLE_EQ(vi.getUtil(5, 6), Blocked - 0.1);
  EXPECT_DOUBLE_EQ(vi.getUtil(6, 6), Blocked - 0.1 * std::sqrt(2.0));
  // Without a start, the wavefront expands all 10 × 10 = 100 cells.
  EXPECT_EQ(vi.getExpandCount(), 100);

  int count;
  std::vector<KvPose> path = extract(vi, 0, 0, 5, 5, &count);
  EXPECT_EQ(vi.getState(), KvValueIteration::PATH_FOUND);
  // The diagonal climb from (0,0) to (5,5) visits 6 cells, both ends included.
  ASSERT_EQ(count, 6);
  for (int i = 0; i < 6; i++) EXPECT_EQ(path[i], KvPose(i, i));

  // With a start the wavefront stops once the start is expanded.
  ASSERT_TRUE(vi.iterateValues(5, 5, 0, 4, 5));
  EXPECT_LT(vi.getExpandCount(), 100);
  EXPECT_EQ(vi.getUtil(0, 0), -1);
}

TEST(KvValueIteration, GoalInsideAnObstacleStillSpreads) {
  Cells occupancy(6, 6, 0);
  occupancy[3][3] = 1;
  KvValueIteration vi(6, 6);
  initialize(vi, occupancy);
  // The goal cell is an obstacle, yet its neighbours still receive positive utilities.
  ASSERT_TRUE(vi.iterateValues(3, 3, 0, -1, -1));
  EXPECT_GT(vi.getUtil(2, 3), 0);
  int count;
  std::vector<KvPose> path = extract(vi, 0, 3, 3, 3, &count);
  EXPECT_EQ(vi.getState(), KvValueIteration::PATH_FOUND);
  EXPECT_EQ(path.back(), KvPose(3, 3));
}

TEST(KvValueIteration, UnreachedStartAndStalledClimb) {
  // A wall at x = 3 cuts the grid in two.
  Cells occupancy(7, 4, 0);
  for (int y = 0; y < 4; y++) occupancy[3][y] = 1;
  KvValueIteration vi(7, 4);
  initialize(vi, occupancy);
  // The wall leaves the start's half without any utility from the goal.
  ASSERT_TRUE(vi.iterateValues(5, 1, 0, -1, -1));
  int count;
  EXPECT_TRUE(extract(vi, 0, 1, 5, 1, &count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vi.getState(), KvValueIteration::NO_PATH);

  // A local peak short of the goal stops the climb.
  vi.setUtil(5, 3, Blocked + 1);
  std::vector<KvPose> path = extract(vi, 4, 3, 5, 1, &count);
  EXPECT_EQ(vi.getState(), KvValueIteration::STUCK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(path.back(), KvPose(5, 3));
}

TEST(KvValueIteration, NearestFreeCellWithinReach) {
  Cells occupancy(8, 3, 0);
  for (int x = 0; x < 5; x++)
    for (int y = 0; y < 3; y++) occupancy[x][y] = 1;
  KvValueIteration vi(8, 3);
  initialize(vi, occupancy);

  int x = 6, y = 1;
  // (6,1) is free, so it is kept as it is.
  EXPECT_TRUE(vi.findNearestFreeCell(&x, &y, 1));
  EXPECT_EQ(x, 6);

  x = 3;
  y = 1;
  // From (3,1), the free column x = 5 lies within 2.5 cells, and (5,0) comes first in the search
  // order.
  EXPECT_TRUE(vi.findNearestFreeCell(&x, &y, 2.5));
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 0);  // the first free neighbour in table order

  x = 0;
  y = 1;
  // The nearest free cell is 5 cells away, beyond a reach of 2, so the call fails and leaves x and
  // y unchanged.
  EXPECT_FALSE(vi.findNearestFreeCell(&x, &y, 2));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 1);
}

TEST(KvValueIteration, OneWaySectorLetsPathsRunOnlyAlongItsHeading) {
  Cells occupancy(10, 9, 0);
  Cells oneWay(10, 9, 0.0);  // heading 0 everywhere, on the centre line
  KvValueIteration vi(10, 9);
  vi.setOneWayGrid(oneWay.get());
  initialize(vi, occupancy);

  // The third argument 1 makes the wavefront obey the one-way grid; with a heading of 0, the
  // path's x never decreases.
  ASSERT_TRUE(vi.iterateValues(8, 4, 1, -1, -1));
  int count;
  std::vector<KvPose> path = extract(vi, 1, 2, 8, 4, &count);
  EXPECT_EQ(vi.getState(), KvValueIteration::PATH_FOUND);
  for (size_t i = 1; i < path.size(); i++) EXPECT_GE(path[i].getX(), path[i - 1].getX());

  // Against the heading nothing is reached.
  ASSERT_TRUE(vi.iterateValues(1, 4, 1, -1, -1));
  for (int x = 2; x < 10; x++)
    for (int y = 0; y < 9; y++) EXPECT_LE(vi.getUtil(x, y), KvValueIteration::OneWayBlocked);
  extract(vi, 8, 4, 1, 4, &count);
  EXPECT_EQ(count, 0);
}

TEST(KvValueIteration, OneWayValuesGiveDirectionAndCentreDistance) {
  Cells oneWay(2, 1, 360.0);
  // 360 marks a cell without a heading; 90.0005 is expected to read back as heading 90 with away
  // fraction 0.5.
  oneWay[1][0] = 90.0005;
  KvValueIteration vi(2, 1);
  vi.setOneWayGrid(oneWay.get());
  EXPECT_EQ(vi.getDirection(0, 0), 360);
  EXPECT_EQ(vi.getCenterAwayFraction(0, 0), 0);
  EXPECT_EQ(vi.getDirection(1, 0), 90);
  EXPECT_NEAR(vi.getCenterAwayFraction(1, 0), 0.5, 1e-9);
}

TEST(KvValueIteration, RestrictiveCellsGrowByTheHalfWidth) {
  short** restrictive = nullptr;
  ASSERT_TRUE(KvPathPlan::allocateLocalResistanceMemory(&restrictive, 9, 9, 1));
  restrictive[4][4] = 5;
  KvValueIteration vi(9, 9);
  // Side neighbours 100 mm from the restrictive cell take its value; the diagonal at 141 mm and
  // the cell at 200 mm do not.
  ASSERT_TRUE(vi.growRestrictiveCells(restrictive, 100, 100, 5));
  EXPECT_EQ(restrictive[4][5], 5);
  EXPECT_EQ(restrictive[3][4], 5);
  EXPECT_EQ(restrictive[3][3], 1);  // diagonal: 141 mm away
  EXPECT_EQ(restrictive[4][6], 1);
  EXPECT_FALSE(vi.growRestrictiveCells(nullptr, 100, 100, 5));

  // The wavefront pays the resistance when it leaves a restrictive cell.
  vi.setRestrictiveGrid(restrictive);
  Cells occupancy(9, 9, 0);
  initialize(vi, occupancy);
  ASSERT_TRUE(vi.iterateValues(4, 4, 0, -1, -1));
  // Leaving the restrictive goal costs 0.1 × 5 instead of 0.1.
  EXPECT_DOUBLE_EQ(vi.getUtil(4, 5), Blocked - 0.1 * 5);
  KvPathPlan::freeLocalResistanceMemory(restrictive, 9);
}

TEST(KvValueIteration, MarkedPathsGetCheaper) {
  Cells occupancy(4, 4, 0);
  occupancy[0][0] = 1;
  KvValueIteration vi(4, 4);
  initialize(vi, occupancy);
  // (3.7, 3.2) falls in cell (3,3), whose cost halves to 0.05; the obstacle at (0,0) keeps
  // Blocked; (9,9) lies outside the grid, and the call still succeeds.
  ASSERT_TRUE(vi.markPath({KvPose(3.7, 3.2), KvPose(0, 0), KvPose(9, 9)}, 0.5));
  EXPECT_EQ(vi.getCost(3, 3), 0.05);
  EXPECT_EQ(vi.getCost(0, 0), Blocked);
  EXPECT_DOUBLE_EQ(vi.getDistanceFromCost(3, 3, 0, 0, 1, 300), 600);
  EXPECT_EQ(vi.getDistanceFromCost(0, 0, 0, 0, 1, 300), 0);
}

}  // namespace
