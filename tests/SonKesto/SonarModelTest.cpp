#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SonKesto.h"

namespace {

// The beam constants the scan model gives every model.
const double kLambdaF = 2e-05;
const double kLambdaR = 5e-05;
const double kSigma = 30;
const double kBetaMin = 0.8;
const double kBetaMax = 0.6;

KvSonarModel makeModel(double maxRange) {
  return KvSonarModel(kLambdaF, kLambdaR, kSigma, maxRange, kBetaMin, kBetaMax);
}

// A tiny table worked out by hand below: ranges 0, 100 and 200 mm, angle bins
// 0, 45 and 90 degrees, incidence limit 45 degrees, so bin 0 is on-axis and
// bins 1 and 2 are off-axis.
class TinyTable : public ::testing::Test {
 protected:
  static constexpr double kMax = 200;
  static constexpr double kRes = 100;

  void SetUp() override { ASSERT_TRUE(myModel.makeProbabilityTable(kRes, 45, 45)); }

  static double beta(double d) { return kBetaMin + d / kMax * (kBetaMax - kBetaMin); }
  static double gauss(double r, double d) {
    return beta(d) / (kSigma * 2.5066282746310002) *
           std::exp(-(r - d) * (r - d) / (2 * kSigma * kSigma));
  }
  static double onRaw(double r, double d) {
    if (r < d) return kLambdaF * std::exp(-kLambdaF * r) + std::exp(-kLambdaR * r) * gauss(r, d);
    return std::exp(-kLambdaF * d) * gauss(r, d);
  }
  static double offRaw(double r, double d) {
    if (r < d) return kLambdaF * std::exp(-kLambdaF * r);
    return std::exp(-kLambdaF * d) * kLambdaR * std::exp(-kLambdaR * r);
  }
  // Reading bin k of 0..2 for distance bin j; bin 2 holds what bins 0 and 1
  // left over.
  static double density(bool onAxis, int j, int k) {
    const double d = j * kRes;
    auto raw = [&](int bin) { return onAxis ? onRaw(bin * kRes, d) : offRaw(bin * kRes, d); };
    if (k < 2) return raw(k);
    const double spent = std::min(1.0, raw(0) * kRes + raw(1) * kRes);
    return (1 - spent) / kRes;
  }
  // Before smoothing: angle bin 0 on-axis, the others off-axis, then half
  // way to the uniform density 1 / (3 bins x 100 mm).
  static double mixed(int i, int j, int k) { return (density(i == 0, j, k) + 1.0 / 300) / 2; }
  // The 3 x 3 x 3 smoothing with the edge rules: an index that would leave
  // the table stays put, and reading bin 2 is nobody's upper neighbour.
  static double smoothed(int i, int j, int k) {
    const int is[3] = {std::max(i - 1, 0), i, std::min(i + 1, 2)};
    const int js[3] = {std::max(j - 1, 0), j, std::min(j + 1, 2)};
    const int ks[3] = {std::max(k - 1, 0), k, k + 1 < 2 ? k + 1 : k};
    double sum = 0;
    for (int a : is)
      for (int b : js)
        for (int c : ks) sum += mixed(a, b, c);
    // The loop counted the own cell once; it weighs 26 beside the other 26.
    return (sum - mixed(i, j, k) + 26 * mixed(i, j, k)) / 27;
  }

  KvSonarModel myModel = makeModel(kMax);
};

TEST_F(TinyTable, HasTheBinCountsAndResolutionsOfItsSettings) {
  EXPECT_EQ(myModel.getTableDim0(), 3);
  EXPECT_EQ(myModel.getTableDim1(), 3);
  EXPECT_EQ(myModel.getTableDim2(), 3);
  EXPECT_DOUBLE_EQ(myModel.getTableRes0(), 45);
  EXPECT_DOUBLE_EQ(myModel.getTableRes1(), 100);
  EXPECT_DOUBLE_EQ(myModel.getTableRes2(), 100);
  EXPECT_NE(myModel.getTable(), nullptr);
}

TEST_F(TinyTable, GivesTheHandComputedProbabilities) {
  struct Case {
    double phi, distance, reading, expected;
  } cases[] = {
      // Smoothed cells: head-on, and 60 degrees truncated into bin 1.
      {0, 100, 100, smoothed(0, 1, 1) * kRes},
      {60, 100, 0, smoothed(1, 1, 0) * kRes},
      // 44.9 degrees truncates to bin 0; 149 mm rounds down (floor of
      // x + 0.49) and 151 mm up, into the unsmoothed no-echo bin.
      {44.9, 149, 151, mixed(0, 1, 2) * kRes},
      // The last distance row keeps its unsmoothed values.
      {10, 200, 100, mixed(0, 2, 1) * kRes},
      {90, 0, 200, mixed(2, 0, 2) * kRes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "phi " << c.phi << " distance " << c.distance << " reading " << c.reading);
    EXPECT_NEAR(myModel.getProb(c.phi, c.distance, c.reading), c.expected, 1e-15);
  }
}

TEST_F(TinyTable, FoldsAnglesAndClampsRangesIntoTheTable) {
  EXPECT_EQ(myModel.getProb(-30, 100, 100), myModel.getProb(30, 100, 100));
  EXPECT_EQ(myModel.getProb(120, 100, 100), myModel.getProb(90, 100, 100));
  // A reading or distance past the maximum range is the maximum range.
  EXPECT_EQ(myModel.getProb(0, 100, 5000), myModel.getProb(0, 100, 200));
  EXPECT_EQ(myModel.getProb(0, 400, 100), myModel.getProb(0, 200, 100));
  // Negative ranges and NaN fall outside the table.
  EXPECT_EQ(myModel.getProb(0, -100, 100), 0);
  EXPECT_EQ(myModel.getProb(0, 100, -100), 0);
  EXPECT_EQ(myModel.getProb(NAN, 100, 100), 0);
}

TEST(SonarModel, AnswersZeroWithoutATable) {
  KvSonarModel model = makeModel(2000);
  EXPECT_EQ(model.getTable(), nullptr);
  EXPECT_EQ(model.getTableBytes(), 0u);
  EXPECT_EQ(model.getProb(0, 1000, 1000), 0);
}

TEST(SonarModel, DetectionFactorRunsFromBetaMinToBetaMax) {
  KvSonarModel model = makeModel(2000);
  EXPECT_DOUBLE_EQ(model.beta(0), 0.8);
  EXPECT_DOUBLE_EQ(model.beta(1000), 0.7);
  EXPECT_DOUBLE_EQ(model.beta(2000), 0.6);
}

TEST(SonarModel, DensityVectorsSpanTheRangeAndGiveTheRestToNoEcho) {
  KvSonarModel model = makeModel(2000);
  for (bool onAxis : {true, false}) {
    SCOPED_TRACE(onAxis ? "on axis" : "off axis");
    const std::vector<double> density =
        onAxis ? model.onAxisSonarProb(100, 1000) : model.offAxisSonarProb(100, 1000);
    ASSERT_EQ(density.size(), 21u);
    double spent = 0;
    for (size_t i = 0; i < 20; ++i) spent += density[i] * 100;
    EXPECT_DOUBLE_EQ(density[20], (1 - spent) / 100);
  }
  // A strong early-echo rate would spend more than everything: the no-echo
  // bin then gets nothing rather than a negative density.
  KvSonarModel greedy(0.05, kLambdaR, kSigma, 2000, kBetaMin, kBetaMax);
  EXPECT_EQ(greedy.offAxisSonarProb(100, 1000).back(), 0);
}

TEST(SonarModel, RangeBinsAreCountedByRepeatedAddition) {
  // 0.1 added twenty times overshoots 2.0, so there are 20 bins, not 21.
  KvSonarModel model = makeModel(2);
  EXPECT_EQ(model.onAxisSonarProb(0.1, 1).size(), 20u);
  EXPECT_EQ(model.offAxisSonarProb(0.1, 1).size(), 20u);
  EXPECT_TRUE(model.onAxisSonarProb(0, 1).empty());
}

TEST(SonarModel, DefaultTableBlendsOnAxisIntoOffAxisUpToTheIncidenceLimit) {
  KvSonarModel model = makeModel(2000);
  ASSERT_TRUE(model.makeProbabilityTable(100, 1, 15));
  EXPECT_EQ(model.getTableDim0(), 91);
  EXPECT_EQ(model.getTableDim1(), 21);
  EXPECT_EQ(model.getTableDim2(), 21);
  // A good reading at the true distance is likelier head-on than grazing,
  // and past the limit every angle reads the same off-axis model.
  EXPECT_GT(model.getProb(0, 1000, 1000), model.getProb(10, 1000, 1000));
  EXPECT_GT(model.getProb(10, 1000, 1000), model.getProb(20, 1000, 1000));
  EXPECT_EQ(model.getProb(30, 1000, 1000), model.getProb(60, 1000, 1000));
  EXPECT_EQ(model.getTableBytes(), (91u * 21 * 21 + 91 * 21 + 91) * sizeof(double));
}

TEST(SonarModel, IncidenceLimitsOutsideTheAngleAxisStayInsideTheTable) {
  // Below one angle step the limit bin is 0 (no division by zero); past 90
  // degrees it lies beyond the last bin. Neither writes outside the table
  // (AddressSanitizer watches) nor leaves a NaN.
  for (double limit : {0.0, 0.5, 200.0, 1e300, static_cast<double>(NAN)}) {
    SCOPED_TRACE(limit);
    KvSonarModel model = makeModel(2000);
    ASSERT_TRUE(model.makeProbabilityTable(100, 1, limit));
    for (double phi : {0.0, 45.0, 90.0}) {
      const double p = model.getProb(phi, 1000, 1000);
      EXPECT_TRUE(std::isfinite(p));
      EXPECT_GT(p, 0);
    }
  }
}

TEST(SonarModel, RangeResolutionThatDoesNotDivideTheRangeFillsOnlyTheTable) {
  // 2000 / 300 rounds to 7, so 8 reading bins, while the density vectors have
  // 7 entries (0 .. 1800 mm); the last bin holds the uniform share alone.
  KvSonarModel model = makeModel(2000);
  ASSERT_TRUE(model.makeProbabilityTable(300, 1, 15));
  ASSERT_EQ(model.getTableDim2(), 8);
  EXPECT_DOUBLE_EQ(model.getTable()[0][0][7], 1.0 / (8 * 300) / 2);
}

TEST(SonarModel, RefusesATableItCannotHold) {
  struct Case {
    const char* why;
    double maxRange, rangeRes, angleRes;
  } cases[] = {
      {"negative range count", -500, 100, 1},
      {"negative angle count", 2000, 100, -1},
      {"past the memory budget", 1e9, 1, 1},
      {"zero resolution", 2000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    KvSonarModel model = makeModel(c.maxRange);
    EXPECT_FALSE(model.makeProbabilityTable(c.rangeRes, c.angleRes, 15));
    EXPECT_EQ(model.getTable(), nullptr);
    EXPECT_EQ(model.getProb(0, 100, 100), 0);
  }
}

TEST(SonarModel, RebuildingReplacesTheTable) {
  KvSonarModel model = makeModel(2000);
  ASSERT_TRUE(model.makeProbabilityTable(100, 1, 15));
  ASSERT_TRUE(model.makeProbabilityTable(200, 2, 15));
  EXPECT_EQ(model.getTableDim0(), 46);
  EXPECT_EQ(model.getTableDim2(), 11);
  // A negative size changes nothing; a table past the budget leaves none
  // rather than a stale one.
  EXPECT_FALSE(model.makeProbabilityTable(100, -1, 15));
  EXPECT_EQ(model.getTableDim0(), 46);
  EXPECT_GT(model.getProb(0, 1000, 1000), 0);
  EXPECT_FALSE(model.makeProbabilityTable(0.001, 1, 15));
  EXPECT_EQ(model.getTable(), nullptr);
}

}  // namespace
