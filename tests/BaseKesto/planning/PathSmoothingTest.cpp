/*
 * Checks the B-spline helpers and the path smoothing built on them. splineKnots and splineBlend
 * are compared against a direct recursive reference, tested for unit sum of weights, and run at
 * high order. smoothPath is then run on hand-made cell paths. It overwrites its input with the
 * chosen control points, every spacing-th cell, and writes the sampled curve to its output, ending
 * at the last cell. thinPath drops points closer than a given distance.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ChildChecks.h"
#include "Kesto.h"
#include "PlannerFixture.h"

namespace {

using kvtest::PlannerFixture;

TEST(KvSpline, KnotsAreClampedAtBothEnds) {
  int knots[8];
  // n = 4 gives 5 control points. With order 3, that makes n + t + 1 = 8 knots: t zeros, the inner
  // values 1 and 2, then t copies of n - t + 2 = 3.
  splineKnots(knots, 4, 3);
  const int expected[8] = {0, 0, 0, 1, 2, 3, 3, 3};
  for (int j = 0; j < 8; j++) EXPECT_EQ(knots[j], expected[j]) << j;

  // The weights of a point add up to 1 inside the knot range.
  for (double v : {0.0, 0.5, 1.7, 2.9}) {
    // Every v tested lies in [0, 3), where the weights of all five control points must add to 1.
    double sum = 0;
    for (int k = 0; k <= 4; k++) sum += splineBlend(k, 3, knots, v);
    EXPECT_NEAR(sum, 1, 1e-12) << v;
  }
}

// The recursion as written, as a reference for small orders.
double recursiveBlend(int k, int t, const int* u, double v) {
  // Order 1 is the indicator of the half-open span [u[k], u[k+1]).
  if (t <= 1) return (u[k] <= v && v < u[k + 1]) ? 1 : 0;
  bool flatLow = u[k + t - 1] == u[k];
  bool flatHigh = u[k + t] == u[k + 1];
  // Repeated knots give a zero-length span. Its term is dropped instead of dividing by zero, and
  // both flat gives 0.
  if (flatLow && flatHigh) return 0;
  if (flatLow) return (u[k + t] - v) / (u[k + t] - u[k + 1]) * recursiveBlend(k + 1, t - 1, u, v);
  if (flatHigh) return (v - u[k]) / (u[k + t - 1] - u[k]) * recursiveBlend(k, t - 1, u, v);
  return (v - u[k]) / (u[k + t - 1] - u[k]) * recursiveBlend(k, t - 1, u, v) +
         (u[k + t] - v) / (u[k + t] - u[k + 1]) * recursiveBlend(k + 1, t - 1, u, v);
}

TEST(KvSpline, WeightsAreThoseOfTheRecursion) {
  // Orders 1 to 6 with every n from t - 1 to 8. v steps by 0.25 up to the last knot n - t + 2, and
  // EXPECT_EQ demands bit-identical weights.
  for (int t = 1; t <= 6; t++)
    for (int n = t - 1; n <= 8; n++) {
      std::vector<int> knots(n + t + 1);
      splineKnots(knots.data(), n, t);
      for (double v = 0; v <= n - t + 2; v += 0.25)
        for (int k = 0; k <= n; k++)
          EXPECT_EQ(splineBlend(k, t, knots.data(), v), recursiveBlend(k, t, knots.data(), v))
              << t << " " << n << " " << k << " " << v;
    }
}

// The recursion doubled its work with every order: order 30 took minutes.
TEST(KvSpline, HighOrdersCostLittle) {
  kvtest::expectInChild(
      [] {
        // 71 knots, with the last at 40 - 30 + 2 = 12, so 0, 5.5 and 11.9 all lie inside the
        // range.
        const int n = 40, t = 30;
        std::vector<int> knots(n + t + 1);
        splineKnots(knots.data(), n, t);
        for (double v : {0.0, 5.5, 11.9}) {
          double sum = 0;
          for (int k = 0; k <= n; k++) sum += splineBlend(k, t, knots.data(), v);
          EXPECT_NEAR(sum, 1, 1e-9) << v;
        }
      },
      3000);
}

class PathSmoothingTest : public PlannerFixture {
 protected:
  // Only the 25th argument, the spline degree, varies. The rest are the defaults with resolution
  // 100.
  void setDegree(int degree) {
    myParams.setParams(400, 500, 100, 50, 0.2, 600, 400, 600, 400, 600, 100, 0.8, 0.1, 0.1, 0, 100,
                       4, 4, 2, 3000, 200, 1000, 10, 10, degree, 5, 1000, 1, false, 1, 1000, 1,
                       0.75, 2, true);
  }
};

TEST_F(PathSmoothingTest, EverySpacingthCellIsAControlAndTheLastCellEndsTheCurve) {
  std::vector<KvPose> cells = straightPath(0, 0, 10, 1);
  std::vector<KvPose> out;
  // Spacing 4 over cells 0 to 9 keeps controls 0, 4 and 8. The curve still ends at the last cell,
  // x = 9.
  myPlan->smoothPath(&cells, &out, 4, false);
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].getX(), 0);
  EXPECT_EQ(cells[1].getX(), 4);
  EXPECT_EQ(cells[2].getX(), 8);
  // The length is 9, so 9 x 2 = 18 samples.
  ASSERT_EQ(out.size(), 18u);  // two samples per cell of length 9
  EXPECT_EQ(out.front(), KvPose(0, 0));
  EXPECT_EQ(out.back(), KvPose(9, 0));
  for (size_t i = 1; i < out.size(); i++) EXPECT_GE(out[i].getX(), out[i - 1].getX());

  std::vector<KvPose> three = straightPath(0, 0, 3, 1);
  myPlan->smoothPath(&three, &out, 5, false);
  EXPECT_EQ(three.size(), 3u);  // spacing 1
}

TEST_F(PathSmoothingTest, SampleCountFollowsThePathLength) {
  std::vector<KvPose> cells = {KvPose(0, 0), KvPose(1, 0), KvPose(2, 0), KvPose(3.4, 0)};
  std::vector<KvPose> out;
  // Length 3.4 gives 3.4 x 2 = 6.8 samples, cut to 6.
  myPlan->smoothPath(&cells, &out, 1, false);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out.back(), KvPose(3.4, 0));

  std::vector<KvPose> tiny = {KvPose(0, 0), KvPose(0.3, 0)};
  out.assign(3, KvPose());
  // Length 0.3 gives 0.6, cut to 0. The output is emptied of its three placeholder poses.
  myPlan->smoothPath(&tiny, &out, 1, false);
  EXPECT_TRUE(out.empty());
}

TEST_F(PathSmoothingTest, DegreeOneHoldsEachControlPoint) {
  setDegree(1);
  std::vector<KvPose> cells = {KvPose(0, 0), KvPose(1, 1), KvPose(2, 1), KvPose(3, 1)};
  std::vector<KvPose> out;
  // Every sample equals one of the inputs, so degree 1 yields no points between them.
  myPlan->smoothPath(&cells, &out, 1, false);
  ASSERT_FALSE(out.empty());
  for (const KvPose& p : out) {
    bool isControl = false;
    for (const KvPose& c : cells) isControl = isControl || p == c;
    EXPECT_TRUE(isControl || p == KvPose(3, 1)) << p.getX() << "," << p.getY();
  }
}

// A local path exactly one spacing long has one control point besides its
// end: the curve is the straight line between them, never the window's
// corner (0, 0).
TEST_F(PathSmoothingTest, TooFewControlsLowerTheOrder) {
  for (int degree : {2, 3, 10}) {
    SCOPED_TRACE(degree);
    setDegree(degree);
    std::vector<KvPose> cells = straightPath(2, 3, 5, 1);
    std::vector<KvPose> out;
    // Spacing 5 over cells x = 2 to 6 leaves only (2, 3) as a control. Length 4 gives 8 samples.
    myPlan->smoothPath(&cells, &out, 5, false);
    ASSERT_EQ(cells.size(), 1u);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out.front(), KvPose(2, 3));
    EXPECT_EQ(out.back(), KvPose(6, 3));
    for (size_t i = 1; i < out.size(); i++) {
      EXPECT_EQ(out[i].getY(), 3) << i;
      EXPECT_GT(out[i].getX(), out[i - 1].getX()) << i;
    }
  }
}

TEST_F(PathSmoothingTest, ThinningKeepsPointsAtLeastTheDistanceApart) {
  std::vector<KvPose> in = {KvPose(0, 0), KvPose(0.5, 0), KvPose(1, 0), KvPose(1.5, 0),
                            KvPose(2, 0)};
  std::vector<KvPose> out;
  // With distance 1, from 0 to 2 in steps of 0.5, only x = 0, 1 and 2 are kept.
  EXPECT_EQ(myPlan->thinPath(in, &out, 1), 3);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], KvPose(1, 0));
  EXPECT_EQ(out[2], KvPose(2, 0));
  // An empty input gives 0 points.
  EXPECT_EQ(myPlan->thinPath({}, &out, 1), 0);
}

}  // namespace
