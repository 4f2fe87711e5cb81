/*
 * Exercises the Lumo geometry types with gtest: the KvMath angle, rounding, distance and random
 * helpers, then KvPose, KvPoseWithTime, KvLine, KvLineSegment and KvTransform. Most tests are
 * table-driven: a local array of inputs and expected outputs is looped under SCOPED_TRACE, so a
 * failure names its row. Shared helpers compare headings through subAngle so values on either side
 * of the ±180 seam match, and expectComparisons checks four comparison operators from one table.
 * The logging test points KvLog at a file in a temporary directory and restores standard-output
 * logging before reading that file back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "Lumo/Lumo.h"
#include "TempDir.h"

namespace {

// Used to check that a function either passes NaN through or maps it to zero.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Headings near +-180 may come back on either side of the seam.
void expectSameHeading(double actual, double expected) {
  // subAngle normalises the difference, so 180 against -180 gives fixAngle(360) = 0 and passes,
  // where a plain difference of 360 would fail.
  EXPECT_NEAR(KvMath::subAngle(actual, expected), 0, 1e-9) << actual << " vs " << expected;
}

// Positions get 1e-6 of slack because the transforms go through degree trigonometry, which does
// not land on exact doubles.
void expectNearPose(const KvPose& actual, const KvPose& expected) {
  EXPECT_NEAR(actual.getX(), expected.getX(), 1e-6);
  EXPECT_NEAR(actual.getY(), expected.getY(), 1e-6);
  expectSameHeading(actual.getTh(), expected.getTh());
}

// Two values and what each comparison of them gives (gt: b < a).
template <typename T>
struct ComparisonCase {
  // Shown by SCOPED_TRACE so a failing row can be found by its label.
  const char* name;
  T a, b;
  // Expected results of a == b, a != b, a < b and b < a; the tables show eq and ne can both be
  // false, so != is not simply the negation of ==.
  bool eq, ne, lt, gt;
};

template <typename T>
void expectComparisons(const std::vector<ComparisonCase<T>>& cases) {
  for (const ComparisonCase<T>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.eq);
    EXPECT_EQ(c.a != c.b, c.ne);
    EXPECT_EQ(c.a < c.b, c.lt);
    // gt is checked as b < a, so only operator< is needed for ordering.
    EXPECT_EQ(c.b < c.a, c.gt);
  }
}

// ---- KvMath -------------------------------------------------------------

TEST(KvMath, FixAngleNormalisesIntoHalfOpenRange) {
  // The table pins fixAngle to the half-open range (-180, 180]: -180 maps to 180, and 1000 wraps
  // to 1000 - 3*360 = -80; 3e9 leaves 3e9 - 8333333*360 = 120.
  const struct {
    double in, out;
  } cases[] = {
      {0, 0},      {180, 180},       {-180, 180},    {190, -170},    {-190, 170}, {540, 180},
      {-540, 180}, {720, 0},         {1000, -80},    {359.5, -0.5},  {-370, -10}, {360, 0},
      {-360, 0},   {-179.9, -179.9}, {179.9, 179.9}, {-725.5, -5.5}, {3e9, 120},  {-3e9, -120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(KvMath::fixAngle(c.in), c.out);
  }
  // NaN is not mapped to any number; it comes back as NaN.
  EXPECT_TRUE(std::isnan(KvMath::fixAngle(NaN)));
}

TEST(KvMath, AddAndSubtractAnglesNormaliseTheResult) {
  // 170 + 20 = 190 is folded to -170; -90 + -90 = -180 is folded to 180, keeping the range
  // half-open.
  EXPECT_DOUBLE_EQ(KvMath::addAngle(170, 20), -170);
  EXPECT_DOUBLE_EQ(KvMath::subAngle(-170, 20), 170);
  EXPECT_DOUBLE_EQ(KvMath::addAngle(-90, -90), 180);
  EXPECT_DOUBLE_EQ(KvMath::subAngle(10, 30), -20);
}

TEST(KvMath, TrigonometryWorksInDegrees) {
  // pi written to full double precision so EXPECT_DOUBLE_EQ can demand that degToRad(180) hits the
  // same double.
  const double pi = 3.141592653589793;
  EXPECT_DOUBLE_EQ(KvMath::degToRad(180), pi);
  EXPECT_DOUBLE_EQ(KvMath::radToDeg(pi / 2), 90);
  // Near rather than equal, since converting 60 degrees to radians rounds and cos of the rounded
  // value is not exactly 0.5.
  EXPECT_NEAR(KvMath::cos(60), 0.5, 1e-15);
  EXPECT_NEAR(KvMath::sin(30), 0.5, 1e-15);
  EXPECT_NEAR(KvMath::cos(180), -1, 1e-15);
  // Arguments are (y, x) as in std::atan2 and the result is in degrees; (0, -1) gives 180, not
  // -180.
  const struct {
    double y, x, deg;
  } atans[] = {{1, 1, 45}, {0, -1, 180}, {-1, 0, -90}, {0, 1, 0}, {1, -1, 135}};
  for (const auto& c : atans) {
    SCOPED_TRACE(testing::Message() << c.y << ", " << c.x);
    EXPECT_DOUBLE_EQ(KvMath::atan2(c.y, c.x), c.deg);
  }
  EXPECT_DOUBLE_EQ(KvMath::fabs(-2.5), 2.5);
}

TEST(KvMath, RoundIntTakesFloorOfValuePlusPoint49AndClamps) {
  // roundInt is floor(value + 0.49): 2.5 gives floor(2.99) = 2, 2.51 gives floor(3.0) = 3, -2.5
  // gives floor(-2.01) = -3; 2147483646.6 + 0.49 exceeds INT_MAX and clamps, -2147483648.2 + 0.49
  // floors to INT_MIN, and NaN gives 0.
  const struct {
    double in;
    int out;
  } cases[] = {
      {2.5, 2},
      {2.51, 3},
      {-2.5, -3},
      {-2.49, -2},
      {0, 0},
      {2.0, 2},
      {0.51, 1},
      {1e10, INT_MAX},
      {-1e10, INT_MIN},
      {2147483646.6, INT_MAX},
      {-2147483648.2, INT_MIN},
      {NaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(KvMath::roundInt(c.in), c.out);
  }
}

TEST(KvMath, RoundShortTakesFloorOfValuePlusPoint49AndClampsTo16Bits) {
  // Same rounding clamped to short: 32766.51 + 0.49 = 32767.0 gives 32767, while -32768.6 + 0.49
  // floors to -32769 and clamps to -32768.
  const struct {
    double in;
    short out;
  } cases[] = {
      {2.5, 2},           {2.51, 3},          {-2.5, -3},       {-2.49, -2},
      {40000, 32767},     {-40000, -32768},   {32767.3, 32767}, {32766.51, 32767},
      {-32768.0, -32768}, {-32768.6, -32768}, {1e10, 32767},    {NaN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(KvMath::roundShort(c.in), c.out);
  }
}

TEST(KvMath, AngleBetweenIsStrictlyInsideCounterClockwiseSector) {
  // True only strictly inside the sector swept counter-clockwise from start to end: 170..-170 is
  // the 20-degree wedge through 180, the endpoints themselves are excluded, an equal start and end
  // give an empty sector, and inputs are normalised first (400 is 40, 360..450 is 0..90).
  const struct {
    double angle, start, end;
    bool inside;
  } cases[] = {
      {175, 170, -170, true},   {0, 170, -170, false},   {170, 170, -170, false},
      {-170, 170, -170, false}, {-175, 170, -170, true}, {180, 170, -170, true},
      {45, 0, 90, true},        {0, 0, 90, false},       {90, 0, 90, false},
      {-90, 0, 90, false},      {10, 20, 20, false},     {20, 20, 20, false},
      {400, 0, 90, true},       {45, 360, 450, true},    {100, 90, -180, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " in " << c.start << ".." << c.end);
    EXPECT_EQ(KvMath::angleBetween(c.angle, c.start, c.end), c.inside);
  }
}

TEST(KvMath, DistancesBetweenPoints) {
  // A 3-4-5 triangle, so both the root and its square come out exact.
  EXPECT_DOUBLE_EQ(KvMath::distanceBetween(0, 0, 3, 4), 5);
  EXPECT_DOUBLE_EQ(KvMath::squaredDistanceBetween(1, 1, 4, 5), 25);
  EXPECT_DOUBLE_EQ(KvMath::distanceBetween(-2, 7, -2, 7), 0);
}

TEST(KvMath, IsNormalRejectsZeroSubnormalInfiniteAndNaN) {
  // Matches std::isnormal: zero and the smallest subnormal are rejected along with infinity and
  // NaN.
  const struct {
    double in;
    bool normal;
  } cases[] = {
      {1.0, true},
      {-1e300, true},
      {0.0, false},
      {std::numeric_limits<double>::denorm_min(), false},
      {std::numeric_limits<double>::infinity(), false},
      {NaN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(KvMath::isNormal(c.in), c.normal);
  }
}

TEST(KvMath, RandomStaysInItsRanges) {
  // The seed is reported in every failure so a run can be repeated.
  const long seed = 12345;
  srand48(seed);
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  // random() is checked to lie in [0, getRandMax()), that is below 2^31.
  EXPECT_EQ(KvMath::getRandMax(), 2147483648LL);
  // Each value drawn from random(0, 9) is marked; with 2000 draws every one of the ten inclusive
  // values is expected to appear.
  bool seen[10] = {};
  for (int i = 0; i < 2000; ++i) {
    const long r = KvMath::random();
    ASSERT_GE(r, 0);
    ASSERT_LT(r, KvMath::getRandMax());
    const int v = KvMath::random(0, 9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen[v] = true;
    // The full int range is drawn only for its side effects.
    const int wide = KvMath::random(INT_MIN, INT_MAX);
    (void)wide;  // an overflow or division by zero aborts the sanitizer build
  }
  for (int v = 0; v < 10; ++v) EXPECT_TRUE(seen[v]) << v;
  // When the upper bound is not above the lower one, random(lo, hi) returns lo.
  EXPECT_EQ(KvMath::random(5, 5), 5);
  EXPECT_EQ(KvMath::random(5, 4), 5);
  EXPECT_EQ(KvMath::random(5, -100), 5);
}

// ---- KvPose -------------------------------------------------------------

TEST(KvPose, HeadingIsNormalisedOnEverySet) {
  // The constructor normalises the heading as fixAngle does, so -180 is stored as 180.
  EXPECT_DOUBLE_EQ(KvPose(1, 2, -180).getTh(), 180);
  // A default pose is all zeros.
  KvPose p;
  EXPECT_DOUBLE_EQ(p.getX(), 0);
  EXPECT_DOUBLE_EQ(p.getY(), 0);
  EXPECT_DOUBLE_EQ(p.getTh(), 0);
  p.setTh(359.5);
  EXPECT_DOUBLE_EQ(p.getTh(), -0.5);
  p.setTh(-370);
  EXPECT_DOUBLE_EQ(p.getTh(), -10);
  p.setPose(5, 6, 190);
  EXPECT_EQ(p, KvPose(5, 6, -170));
  p.setPose(KvPose(7, 8, 540));
  EXPECT_EQ(p, KvPose(7, 8, 180));
  // x and y are stored as given, with no rounding.
  p.setX(-3.25);
  p.setY(4.5);
  EXPECT_DOUBLE_EQ(p.getX(), -3.25);
  EXPECT_DOUBLE_EQ(p.getY(), 4.5);
}

TEST(KvPose, SumAndDifferenceWorkComponentByComponent) {
  // Components add one by one, then the heading is normalised: 170 + 20 gives -170; in the
  // difference -170 - 20 = -190 gives 170.
  const KvPose sum = KvPose(1, 2, 170) + KvPose(10, 20, 20);
  EXPECT_DOUBLE_EQ(sum.getX(), 11);
  EXPECT_DOUBLE_EQ(sum.getY(), 22);
  EXPECT_DOUBLE_EQ(sum.getTh(), -170);
  const KvPose diff = KvPose(1, 2, -170) - KvPose(10, 20, 20);
  EXPECT_DOUBLE_EQ(diff.getX(), -9);
  EXPECT_DOUBLE_EQ(diff.getY(), -18);
  EXPECT_DOUBLE_EQ(diff.getTh(), 170);
}

TEST(KvPose, ComparisonsAllowEpsilonOnEachValue) {
  // Two poses are equal when every component differs by less than epsilon; at exactly epsilon they
  // are neither equal nor unequal nor ordered. Ordering is by x, then y, then heading, skipping a
  // component whose difference is below epsilon, so 1e-9 against 0 in x lets y decide.
  const double eps = KvMath::epsilon();
  EXPECT_DOUBLE_EQ(eps, 1e-8);
  const std::vector<ComparisonCase<KvPose>> cases = {
      {"x within tolerance", {0, 5, 10}, {1e-9, 5, 10}, true, false, false, false},
      {"exactly epsilon", {0, 5, 10}, {1e-8, 5, 10}, false, false, false, false},
      {"x decides", {1, 9, 90}, {2, 0, 0}, false, true, true, false},
      {"y decides", {1, 2, 90}, {1, 3, 0}, false, true, true, false},
      {"heading decides", {1, 2, -90}, {1, 2, 90}, false, true, true, false},
      {"tiny x ignored, y decides", {1e-9, 3, 0}, {0, 2, 0}, false, true, false, true},
      {"normalised headings equal", {0, 0, -180}, {0, 0, 180}, true, false, false, false},
  };
  expectComparisons(cases);
}

TEST(KvPose, FindAngleToIgnoresHeadings) {
  // The angle is taken from the offset in x and y alone, so neither pose's heading changes it;
  // (100, 100) seen from the origin lies at 45.
  const struct {
    double x, y, angle;
  } cases[] = {{0, 100, 90}, {-100, 0, 180}, {0, -100, -90}, {100, 100, 45}};
  const KvPose origin(0, 0, 45);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_DOUBLE_EQ(origin.findAngleTo(KvPose(c.x, c.y, -30)), c.angle);
  }
}

TEST(KvPose, FindsDistances) {
  // Offset (3, 4) gives distance 5 and squared distance 25, with headings ignored.
  const KvPose a(1, 1, 30);
  const KvPose b(4, 5, -60);
  EXPECT_DOUBLE_EQ(a.findDistanceTo(b), 5);
  EXPECT_DOUBLE_EQ(a.squaredFindDistanceTo(b), 25);
}

TEST(KvPose, CopyKeepsTheStoredValues) {
  // 33.3 is already inside (-180, 180], so the copies must keep it unchanged.
  KvPose original(1.5, -2.5, 33.3);
  KvPose copy(original);
  KvPose assigned;
  assigned = original;
  for (const KvPose* p : {&copy, &assigned}) {
    EXPECT_DOUBLE_EQ(p->getX(), 1.5);
    EXPECT_DOUBLE_EQ(p->getY(), -2.5);
    EXPECT_DOUBLE_EQ(p->getTh(), 33.3);
  }
}

TEST(KvPose, LogWritesOneTerseLine) {
  kvtest::TempDir dir;
  const std::string path = dir.file("pose.log");
  // Logs to a file in terse form; the three false flags are passed as given.
  ASSERT_TRUE(KvLog::init(KvLog::File, KvLog::Terse, path.c_str(), false, false, false));
  // The terse line rounds x and y to integers (-56.6 becomes -57, as roundInt gives floor(-56.11))
  // and prints the heading with one decimal (12.34 becomes 12.3).
  KvPose(1234.4, -56.6, 12.34).log();
  // Logging is sent back to standard output so later tests do not write into this file.
  KvLog::init(KvLog::StdOut, KvLog::Normal, "", false, false, false);
  EXPECT_NE(kvtest::readFile(path).find("1234 -57 12.3\n"), std::string::npos)
      << kvtest::readFile(path);
}

// ---- KvPoseWithTime -----------------------------------------------------

TEST(KvPoseWithTime, KeepsTimeAndActsAsPose) {
  KvTime stamp;
  // A stamp five seconds back, so it cannot match a pose stamped now.
  stamp.addMSec(-5000);
  // The heading 200 is normalised to -160 just as in a plain pose.
  KvPoseWithTime p(10, 20, 200, stamp);
  EXPECT_DOUBLE_EQ(p.getTh(), -160);
  EXPECT_TRUE(p.getTime().isAt(stamp));

  // Copying carries the time stamp along with the pose.
  KvPoseWithTime copy(p);
  EXPECT_TRUE(copy.getTime().isAt(stamp));
  EXPECT_EQ(copy, p);

  KvPoseWithTime other(10, 20, -160);  // stamped now
  EXPECT_FALSE(other.getTime().isAt(stamp));
  EXPECT_EQ(other, p) << "comparisons ignore the time";

  // Adding a plain pose gives a plain KvPose built from the sum.
  const KvPose sum = p + KvPose(1, 1, 0);
  EXPECT_EQ(sum, KvPose(11, 21, -160));

  p.setPose(1, 2, 3);
  EXPECT_TRUE(p.getTime().isAt(stamp)) << "pose operations keep the time";
  // The checks that follow show the stamp moves to a time at least 5000 ms after the old one.
  p.setTimeToNow();
  EXPECT_GE(stamp.mSecSince(p.getTime()), 5000);
  // setTime replaces the stamp directly.
  p.setTime(stamp);
  EXPECT_TRUE(p.getTime().isAt(stamp));
}

// ---- KvLine -------------------------------------------------------------

TEST(KvLine, CoefficientsFromEndpoints) {
  // From endpoints (x1, y1, x2, y2) the line is A = y1 - y2, B = x2 - x1, C = y2*x1 - y1*x2, so
  // A*x + B*y + C = 0 at both ends: -6*1 + 3*2 + 0 = 0.
  KvLine line(1, 2, 4, 8);
  EXPECT_DOUBLE_EQ(line.getA(), 2 - 8);
  EXPECT_DOUBLE_EQ(line.getB(), 4 - 1);
  EXPECT_DOUBLE_EQ(line.getC(), 8 * 1 - 2 * 4);
  KvLine copy(line);
  EXPECT_DOUBLE_EQ(copy.getC(), line.getC());
  // newParameters sets A, B and C directly, without endpoints.
  line.newParameters(1, 2, 3);
  EXPECT_DOUBLE_EQ(line.getA(), 1);
  EXPECT_DOUBLE_EQ(line.getB(), 2);
  EXPECT_DOUBLE_EQ(line.getC(), 3);
}

// The crossing is written into the pose with heading 0; the 45 passed in is overwritten.
TEST(KvLine, IntersectsAtCrossingWithHeadingZero) {
  const KvLine diagonal(0, 0, 100, 100);
  const KvLine antiDiagonal(0, 100, 100, 0);
  KvPose crossing(1, 1, 45);
  ASSERT_TRUE(diagonal.intersects(&antiDiagonal, &crossing));
  EXPECT_EQ(crossing, KvPose(50, 50, 0));

  // One line has B = 0 and the other A = 0, which must still give a crossing.
  const KvLine vertical(7, -10, 7, 10);
  const KvLine horizontal(0, -3, 1, -3);
  ASSERT_TRUE(vertical.intersects(&horizontal, &crossing));
  EXPECT_EQ(crossing, KvPose(7, -3, 0));
}

TEST(KvLine, ParallelLinesDoNotIntersectAndLeavePoseUntouched) {
  // Parallel lines return false and leave the output pose unchanged, and a line tested against
  // itself counts as parallel too.
  const KvLine x0(0, 0, 0, 10);
  const KvLine x5(5, -20, 5, 30);
  KvPose pose(7, 8, 9);
  EXPECT_FALSE(x0.intersects(&x5, &pose));
  EXPECT_FALSE(x0.intersects(&x0, &pose));
  EXPECT_EQ(pose, KvPose(7, 8, 9));
}

TEST(KvLine, MakeLinePerpPassesThroughThePose) {
  // The perpendicular takes A' = B and B' = -A, with C set so the pose satisfies it: here A' =
  // 100, B' = 50, C = -(100*30 + 50*40) = -5000.
  const KvLine line(0, 0, 100, 50);
  const KvPose pose(30, 40, 0);
  KvLine perp;
  line.makeLinePerp(&pose, &perp);
  EXPECT_DOUBLE_EQ(perp.getA(), line.getB());
  EXPECT_DOUBLE_EQ(perp.getB(), -line.getA());
  EXPECT_NEAR(perp.getA() * 30 + perp.getB() * 40 + perp.getC(), 0, 1e-9);
}

TEST(KvLine, PerpendicularDistanceReachesBeyondAnyEndpoints) {
  // The line has no ends, so (500, -40), far past x = 100, is still 40 from it.
  const KvLine line(0, 0, 100, 0);
  const struct { double x, y, dist; } cases[] = {{50, 30, 30}, {500, -40, 40}, {-7, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_DOUBLE_EQ(line.getPerpDist(KvPose(c.x, c.y, 0)), c.dist);
    EXPECT_DOUBLE_EQ(line.getPerpSquaredDist(KvPose(c.x, c.y, 0)), c.dist * c.dist);
  }
  // (0, 100) lies 100 / sqrt(2) = sqrt(5000) from y = x.
  EXPECT_NEAR(KvLine(0, 0, 100, 100).getPerpDist(KvPose(0, 100, 0)), std::sqrt(5000.0), 1e-9);
}

TEST(KvLine, DegenerateLineHasNoFoot) {
  // With A = B = 0 there is no line, and both distances return -1.
  KvLine none;
  none.newParameters(0, 0, 0);
  EXPECT_DOUBLE_EQ(none.getPerpDist(KvPose(1, 2, 0)), -1);
  EXPECT_DOUBLE_EQ(none.getPerpSquaredDist(KvPose(1, 2, 0)), -1);
}

// ---- KvLineSegment ------------------------------------------------------

TEST(KvLineSegment, EndPointsAndLineFollowNewEndPoints) {
  // Only x and y of the poses are kept; the endpoints come back with heading 0.
  KvLineSegment seg(KvPose(1, 2, 30), KvPose(3, 4, 60));
  EXPECT_EQ(seg.getEndPoint1(), KvPose(1, 2, 0));
  EXPECT_EQ(seg.getEndPoint2(), KvPose(3, 4, 0));
  // New endpoints also rebuild the segment's line coefficients, checked below against a KvLine
  // made from the same points.
  seg.newEndPoints(10, 20, 30, 50);
  EXPECT_DOUBLE_EQ(seg.getX1(), 10);
  EXPECT_DOUBLE_EQ(seg.getY1(), 20);
  EXPECT_DOUBLE_EQ(seg.getX2(), 30);
  EXPECT_DOUBLE_EQ(seg.getY2(), 50);
  const KvLine expected(10, 20, 30, 50);
  EXPECT_DOUBLE_EQ(seg.getLine()->getA(), expected.getA());
  EXPECT_DOUBLE_EQ(seg.getLine()->getB(), expected.getB());
  EXPECT_DOUBLE_EQ(seg.getLine()->getC(), expected.getC());

  // Assignment copies the endpoints and the line coefficients.
  KvLineSegment copy;
  copy = seg;
  EXPECT_EQ(copy, seg);
  EXPECT_DOUBLE_EQ(copy.getLine()->getC(), expected.getC());
}

TEST(KvLineSegment, PerpDistanceOnlyWhenFootLiesOnSegment) {
  // getPerpDist gives the perpendicular distance only when the foot lies on the segment, ends
  // included, and -1 otherwise. When the foot is off the segment, the table's getDistToLine values
  // equal the distance to the nearer endpoint rounded as roundInt does: (150, 30) is about 58.3
  // from (100, 0) and gives 58, (100.4, 0.3) is 0.5 away and gives 0.
  const KvLineSegment seg(0, 0, 100, 0);
  const struct {
    double x, y, perp, distToLine;
  } cases[] = {
      {50, 30, 30, 30}, {150, 30, -1, 58},        {100, 0, 0, 0},      {0, -5, 5, 5},
      {-3, 4, -1, 5},   {50.5, 0.25, 0.25, 0.25}, {100.4, 0.3, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    const KvPose pose(c.x, c.y, 0);
    EXPECT_DOUBLE_EQ(seg.getPerpDist(pose), c.perp);
    // The squared form keeps -1 as -1 rather than squaring it.
    EXPECT_DOUBLE_EQ(seg.getPerpSquaredDist(pose), c.perp < 0 ? -1 : c.perp * c.perp);
    EXPECT_DOUBLE_EQ(seg.getDistToLine(pose), c.distToLine);
  }
}

TEST(KvLineSegment, PerpPointSetOnlyWhenOnSegment) {
  // The foot of (0, 100) on y = x is (50, 50), written with heading 0; the foot of (200, 300)
  // would be (250, 250), past the end, so the call returns false and leaves foot unchanged.
  const KvLineSegment seg(0, 0, 100, 100);
  const KvPose inside(0, 100, 45);
  KvPose foot(-1, -1, 10);
  ASSERT_TRUE(seg.getPerpPoint(&inside, &foot));
  expectNearPose(foot, KvPose(50, 50, 0));

  const KvPose outside(200, 300, 0);
  foot.setPose(-1, -1, 10);
  EXPECT_FALSE(seg.getPerpPoint(&outside, &foot));
  EXPECT_EQ(foot, KvPose(-1, -1, 10));
  EXPECT_NEAR(seg.getPerpDist(inside), std::sqrt(5000.0), 1e-9);
}

TEST(KvLineSegment, LinePointIsInSegmentSkipsAxesWithoutExtent) {
  // linePointIsInSegment only checks that the point lies within the segment's x and y bounds, ends
  // included and in either endpoint order; an axis along which the segment has no extent is
  // skipped, so 5.0000001 passes on y = 5. There is no epsilon on the bounds: -1e-9 below 0 fails.
  const KvLineSegment horizontal(0, 5, 100, 5);
  const KvLineSegment vertical(5, 100, 5, 0);
  const KvLineSegment diagonal(100, 100, 0, 0);
  const struct {
    const char* name;
    const KvLineSegment* seg;
    double x, y;
    bool in;
  } cases[] = {
      {"horizontal middle", &horizontal, 50, 5.0000001, true},
      {"horizontal end", &horizontal, 100, 5, true},
      {"horizontal beyond", &horizontal, 100.0000001, 5, false},
      {"vertical middle", &vertical, 5.0000001, 50, true},
      {"vertical end", &vertical, 5, 0, true},
      {"vertical beyond", &vertical, 5, -1e-9, false},
      {"diagonal reversed ends", &diagonal, 0, 0, true},
      {"diagonal inside", &diagonal, 30, 30, true},
      {"diagonal x outside", &diagonal, 101, 50, false},
      {"diagonal y outside", &diagonal, 50, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KvPose p(c.x, c.y, 0);
    EXPECT_EQ(c.seg->linePointIsInSegment(&p), c.in);
  }
}

TEST(KvLineSegment, SegmentsIntersectOnlyWithinBothSegments) {
  // A segment crossing counts only when the point lies on both segments.
  KvLineSegment a(0, 0, 100, 100);
  KvLineSegment b(0, 100, 100, 0);
  KvPose crossing(9, 9, 9);
  ASSERT_TRUE(a.intersects(&b, &crossing));
  EXPECT_EQ(crossing, KvPose(50, 50, 0));

  KvLineSegment shortA(0, 0, 10, 10);
  KvLineSegment shortB(30, 0, 40, -10);
  KvPose untouched(9, 9, 9);
  // The lines of these segments meet at (15, 15), beyond both, so both call orders must refuse and
  // leave the pose unchanged.
  EXPECT_FALSE(shortA.intersects(&shortB, &untouched));
  EXPECT_FALSE(shortB.intersects(&shortA, &untouched));
  EXPECT_EQ(untouched, KvPose(9, 9, 9));
  KvPose linesCross;
  ASSERT_TRUE(shortA.getLine()->intersects(shortB.getLine(), &linesCross));
  EXPECT_EQ(linesCross, KvPose(15, 15, 0));

  // Meeting at a shared endpoint, (100, 100), still counts as an intersection.
  KvLineSegment touching(100, 100, 200, 0);
  ASSERT_TRUE(a.intersects(&touching, &crossing));
  EXPECT_EQ(crossing, KvPose(100, 100, 0));

  KvLineSegment parallel(0, 10, 100, 110);
  EXPECT_FALSE(a.intersects(&parallel, &untouched));
  EXPECT_EQ(untouched, KvPose(9, 9, 9));
}

TEST(KvLineSegment, IntersectsInfiniteLineWithinSegment) {
  // Against an infinite line only the segment's extent limits the result: x = 150 misses the
  // 0..100 segment.
  const KvLineSegment seg(0, 0, 100, 0);
  const KvLine crossing(50, -10, 50, 10);
  const KvLine missing(150, -10, 150, 10);
  KvPose pose(1, 2, 3);
  EXPECT_FALSE(seg.intersects(&missing, &pose));
  EXPECT_EQ(pose, KvPose(1, 2, 3));
  ASSERT_TRUE(seg.intersects(&crossing, &pose));
  EXPECT_EQ(pose, KvPose(50, 0, 0));
}

TEST(KvLineSegment, ComparisonsAllowEpsilonInEndPointOrder) {
  // Same epsilon rule as for poses, ordering by x1, then y1, x2, y2; a difference of exactly 1e-8
  // makes every comparison false.
  const std::vector<ComparisonCase<KvLineSegment>> cases = {
      {"within tolerance", {0, 0, 1, 0}, {0, 0, 1, 1e-9}, true, false, false, false},
      {"exactly epsilon", {0, 0, 1, 0}, {0, 0, 1, 1e-8}, false, false, false, false},
      {"x1 decides", {0, 9, 9, 9}, {1, 0, 0, 0}, false, true, true, false},
      {"y1 decides", {0, 0, 9, 9}, {0, 1, 0, 0}, false, true, true, false},
      {"x2 decides", {0, 0, 1, 9}, {0, 0, 2, 0}, false, true, true, false},
      {"y2 decides", {0, 0, 1, 2}, {0, 0, 1, 1}, false, true, false, true},
  };
  expectComparisons(cases);
}

// ---- KvTransform --------------------------------------------------------

const KvPose SAMPLE_POSES[] = {
    {0, 0, 0}, {100, 0, 0}, {-250.5, 1234, 90}, {3, -4, 180}, {1e5, -2e5, -135.5},
};

TEST(KvTransform, IdentityLeavesPosesUnchanged) {
  // A default transform returns each pose unchanged in both directions.
  const KvTransform identity;
  for (const KvPose& p : SAMPLE_POSES) {
    SCOPED_TRACE(testing::Message() << p.getX() << ", " << p.getY() << ", " << p.getTh());
    EXPECT_EQ(identity.doTransform(p), p);
    EXPECT_EQ(identity.doInvTransform(p), p);
  }
}

TEST(KvTransform, FromPoseCarriesLocalCoordinatesIntoPoseFrame) {
  // doTransform treats the pose as local to the frame: rotate by the frame heading, add the frame
  // position, add the headings. Frame (10, 20, 90) turns local (100, 0) into (0, 100), then (10,
  // 120), heading 90; frame (-5, 5, -90) turns (0, 10, 45) into (10, 0), then (5, 5), heading -45.
  // doInvTransform undoes this.
  const struct {
    KvPose frame, local, outer;
  } cases[] = {
      {{10, 20, 90}, {100, 0, 0}, {10, 120, 90}},
      {{10, 20, 90}, {0, 0, 0}, {10, 20, 90}},
      {{0, 0, 180}, {100, 50, 10}, {-100, -50, -170}},
      {{-5, 5, -90}, {0, 10, 45}, {5, 5, -45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.frame.getX() << ", " << c.frame.getY() << ", " << c.frame.getTh());
    const KvTransform t(c.frame);
    expectNearPose(t.doTransform(c.local), c.outer);
    expectNearPose(t.doInvTransform(c.outer), c.local);
  }
}

// KvTransform(a, b) carries a exactly onto b for every pair of sample poses, and setTransform(a,
// b) on a transform already built from another frame must give the same result.
TEST(KvTransform, StartEndTransformCarriesStartOntoEnd) {
  for (const KvPose& a : SAMPLE_POSES) {
    for (const KvPose& b : SAMPLE_POSES) {
      SCOPED_TRACE(testing::Message()
                   << "(" << a.getX() << ", " << a.getY() << ", " << a.getTh() << ") -> ("
                   << b.getX() << ", " << b.getY() << ", " << b.getTh() << ")");
      const KvTransform t(a, b);
      expectNearPose(t.doTransform(a), b);
      KvTransform reset(KvPose(7, 7, 7));
      reset.setTransform(a, b);
      expectNearPose(reset.doTransform(a), b);
    }
  }
}

// Each direction undoes the other for every frame and pose pair.
TEST(KvTransform, InverseUndoesTransform) {
  for (const KvPose& frame : SAMPLE_POSES) {
    KvTransform t;
    t.setTransform(frame);
    for (const KvPose& p : SAMPLE_POSES) {
      SCOPED_TRACE(testing::Message() << frame.getTh() << " / " << p.getX());
      expectNearPose(t.doInvTransform(t.doTransform(p)), p);
      expectNearPose(t.doTransform(t.doInvTransform(p)), p);
    }
  }
}

TEST(KvTransform, CopyBehavesLikeOriginal) {
  const KvTransform original(KvPose(12, -34, 56));
  const KvTransform copy(original);
  KvTransform assigned;
  assigned = original;
  const KvPose p(100, 200, 30);
  EXPECT_EQ(copy.doTransform(p), original.doTransform(p));
  EXPECT_EQ(assigned.doInvTransform(p), original.doInvTransform(p));
}

// The timed overload returns a KvPoseWithTime that keeps the stamp while the pose moves.
TEST(KvTransform, TimedPosesKeepTheirTimeStamps) {
  KvTime stamp;
  stamp.addMSec(-1234);
  const KvTransform t(KvPose(10, 20, 90));
  const KvPoseWithTime moved = t.doTransform(KvPoseWithTime(100, 0, 0, stamp));
  expectNearPose(moved, KvPose(10, 120, 90));
  EXPECT_TRUE(moved.getTime().isAt(stamp));
}

// The list overloads move each pointed-to pose in place: b at (0, 0, -90) lands on the frame's own
// position with heading 0, and d at (0, 100) rotates to (-100, 0), then (-90, 20).
TEST(KvTransform, ListFormsTransformInPlaceInOrder) {
  const KvTransform t(KvPose(10, 20, 90));
  KvPose a(100, 0, 0), b(0, 0, -90);
  std::list<KvPose*> poses{&a, &b};
  t.doTransform(&poses);
  expectNearPose(a, KvPose(10, 120, 90));
  expectNearPose(b, KvPose(10, 20, 0));

  KvTime stamp;
  stamp.addMSec(-777);
  KvPoseWithTime c(100, 0, 0, stamp), d(0, 100, 0, stamp);
  std::list<KvPoseWithTime*> timed{&c, &d};
  t.doTransform(&timed);
  expectNearPose(c, KvPose(10, 120, 90));
  expectNearPose(d, KvPose(-90, 20, 90));
  EXPECT_TRUE(c.getTime().isAt(stamp));
  EXPECT_TRUE(d.getTime().isAt(stamp));
}

}  // namespace
