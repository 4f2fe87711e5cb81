/*
 * Tests KvRobotPoseSamples, a set of weighted pose samples with per-sample scores, through
 * construction, random placement, motion update, correction, resampling, summary poses, histograms
 * and output. SetUp seeds the drand48 generator and records the seed before each test, so the
 * statistical checks see the same draws on every run and failures print the seed. fill gives each
 * sample a distinct position and a score equal to its index, so a test can tell which sample a
 * resampled copy came from. Failure paths are observed through LogCapture lines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Kesto.h"
#include "LogCapture.h"
#include "Lumo/KvMath.h"
#include "TempDir.h"

namespace {

// Fixed so that every run sees the same random draws and a failing statistical check can be
// replayed.
const long Seed = 20261214;

class PoseSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srand48(Seed);
    RecordProperty("seed", std::to_string(Seed));
  }

  // Samples 0..n-1 at (i, 10 * i, th) with the given probabilities and score i.
  static void fill(KvRobotPoseSamples& set, const std::vector<double>& probs, double th = 0) {
    // The loop runs over getNumSamples, so probs must hold at least that many entries.
    for (int i = 0; i < set.getNumSamples(); i++) {
      KvRobotPoseProb* s = set.getRPSample(i);
      s->setPose(i, 10 * i, th);
      s->setProb(probs[i]);
      s->setScore(i);
    }
  }
};

TEST_F(PoseSamplesTest, ConstructorsSizeAndPlaceTheSamples) {
  KvRobotPoseSamples empty;
  EXPECT_EQ(empty.getNumSamples(), 0);

  KvRobotPoseSamples zeros(3);
  ASSERT_EQ(zeros.getNumSamples(), 3);
  EXPECT_EQ(zeros.getRPSample(2)->getX(), 0);
  EXPECT_EQ(zeros.getRPSample(2)->getProb(), 0);

  // Four samples at one pose share the probability 1/4, and heading 190 is normalised to -170.
  KvRobotPoseSamples placed(4, KvPose(100, -50, 190));
  ASSERT_EQ(placed.getNumSamples(), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(placed.getRPSample(i)->getX(), 100);
    EXPECT_EQ(placed.getRPSample(i)->getTh(), -170);
    EXPECT_EQ(placed.getRPSample(i)->getProb(), 0.25);
  }

  kvtest::LogCapture log;
  // A negative count leaves an empty set and logs "Cannot allocate Samples".
  KvRobotPoseSamples negative(-5);
  EXPECT_EQ(negative.getNumSamples(), 0);
  EXPECT_TRUE(log.hasLine("Cannot allocate Samples"));
}

TEST_F(PoseSamplesTest, EmptySetRefusesEveryOperationWithALogLine) {
  KvRobotPoseSamples empty;
  KvRobotPoseProb out;
  KvRobotPoseProb one(1, 2, 3, 1);
  // Each entry pairs a trace label with a call that must fail on an empty set and log "No of
  // samples is < 1". randomizeSamples returns nothing, so its lambda returns false and only the
  // log line is checked for it.
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"uniform", [&] { return empty.setUniformSamples(0, 0, 0, 1, 1, 1); }},
      {"gaussian", [&] { return empty.setGaussianSamples(0, 0, 0, 1, 1, 1); }},
      {"perturb", [&] { return empty.peturbSamples(1, 1, 1); }},
      {"randomize",
       [&] {
         empty.randomizeSamples(1, 1, 1);
         return false;
       }},
      {"resample", [&] { return empty.resampleToUniform(); }},
      {"resample from", [&] { return empty.resampleToUniform(&one, 1); }},
      {"max", [&] { return empty.computeMaxPoseProb(out); }},
      {"mean", [&] { return empty.computeMeanPoseProb(out); }},
      {"reseed", [&] { return empty.reseedSamples(KvPose(), 0.5, 1, 1, 1, 1); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.first);
    kvtest::LogCapture log;
    EXPECT_FALSE(op.second());
    EXPECT_TRUE(log.hasLine("No of samples is < 1"));
  }

  kvtest::LogCapture log;
  // predictPoseFromMove also fails on an empty set, but unlike the calls above it logs nothing.
  EXPECT_FALSE(empty.predictPoseFromMove(100, 10, 0, 0.1, 0.1, 0.1));
  EXPECT_TRUE(log.lines().empty());

  KvRobotPoseSamples set(2);
  // Resampling from a source of zero samples fails with the same line, although the target set has
  // two samples.
  EXPECT_FALSE(set.resampleToUniform(&one, 0));
  EXPECT_TRUE(log.hasLine("No of samples is < 1"));
}

TEST_F(PoseSamplesTest, UniformAndPerturbedSamplesStayWithinTheirRanges) {
  KvRobotPoseSamples set(500);
  // The ranges are full widths: 400 around x 1000 allows ±200, 200 around y allows ±100, and 40
  // degrees around 175 allows ±20, with headings wrapped into (-180, 180]. Every sample gets the
  // probability 1/500 and the score 1.
  ASSERT_TRUE(set.setUniformSamples(1000, -2000, 175, 400, 200, 40));
  for (int i = 0; i < set.getNumSamples(); i++) {
    const KvRobotPoseProb* s = set.getRPSample(i);
    EXPECT_LE(std::fabs(s->getX() - 1000), 200);
    EXPECT_LE(std::fabs(s->getY() + 2000), 100);
    EXPECT_LE(std::fabs(KvMath::subAngle(s->getTh(), 175)), 20);
    EXPECT_GT(s->getTh(), -180);
    EXPECT_LE(s->getTh(), 180);
    EXPECT_EQ(s->getProb(), 1.0 / 500);
    EXPECT_EQ(s->getScore(), 1);
  }

  KvRobotPoseSamples perturbed(100, KvPose(0, 0, 180));
  for (int i = 0; i < 100; i++) perturbed.getRPSample(i)->setScore(7);
  // Perturb ranges are also full widths (10, 20, 30 give ±5, ±10, ±15). randomizeSamples with zero
  // ranges then keeps the poses but sets every score back to 1.
  ASSERT_TRUE(perturbed.peturbSamples(10, 20, 30));
  perturbed.randomizeSamples(0, 0, 0);  // randomize resets the score
  for (int i = 0; i < 100; i++) {
    const KvRobotPoseProb* s = perturbed.getRPSample(i);
    EXPECT_LE(std::fabs(s->getX()), 5);
    EXPECT_LE(std::fabs(s->getY()), 10);
    EXPECT_LE(std::fabs(KvMath::subAngle(s->getTh(), 180)), 15);
    EXPECT_EQ(s->getProb(), 0.01);
    EXPECT_EQ(s->getScore(), 1);
  }

  KvRobotPoseSamples kept(10, KvPose());
  for (int i = 0; i < 10; i++) kept.getRPSample(i)->setScore(7);
  // peturbSamples on its own keeps the score of 7.
  ASSERT_TRUE(kept.peturbSamples(10, 10, 10));
  EXPECT_EQ(kept.getRPSample(3)->getScore(), 7);
}

TEST_F(PoseSamplesTest, GaussianSamplesClusterAroundThePose) {
  KvRobotPoseSamples exact(5);
  // With zero deviations every sample sits exactly at the pose, and -190 is normalised to 170.
  ASSERT_TRUE(exact.setGaussianSamples(10, 20, -190, 0, 0, 0));
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(exact.getRPSample(i)->getX(), 10);
    EXPECT_EQ(exact.getRPSample(i)->getY(), 20);
    EXPECT_EQ(exact.getRPSample(i)->getTh(), 170);
  }

  const int n = 4000;
  KvRobotPoseSamples set(n);
  ASSERT_TRUE(set.setGaussianSamples(1000, 500, 0, 100, 50, 10));
  double sumX = 0, sumY = 0, sumSqX = 0;
  for (int i = 0; i < n; i++) {
    const KvRobotPoseProb* s = set.getRPSample(i);
    // Each sample must lie within three combined deviations, 3 * hypot(100, 50) ≈ 335.4 mm, of the
    // centre.
    EXPECT_LE(std::hypot(s->getX() - 1000, s->getY() - 500), 3 * std::hypot(100, 50) + 1e-9);
    sumX += s->getX();
    sumY += s->getY();
    sumSqX += (s->getX() - 1000) * (s->getX() - 1000);
  }
  // The mean and the x spread are checked with tolerances sized for 4000 draws.
  EXPECT_NEAR(sumX / n, 1000, 10) << "seed " << Seed;
  EXPECT_NEAR(sumY / n, 500, 5) << "seed " << Seed;
  EXPECT_NEAR(std::sqrt(sumSqX / n), 100, 10) << "seed " << Seed;
}

TEST_F(PoseSamplesTest, MotionUpdateMovesAlongEachHeading) {
  KvRobotPoseSamples set(3);
  set.getRPSample(0)->setPose(0, 0, 90);
  set.getRPSample(1)->setPose(100, 0, 170);
  // 350 is stored as given; it is the same heading as -10.
  set.getRPSample(2)->setPose(0, 0, 350);  // stored unnormalised
  for (int i = 0; i < 3; i++) {
    set.getRPSample(i)->setProb(0.5);
    set.getRPSample(i)->setScore(3);
  }

  // Without error factors the move is exact.
  ASSERT_TRUE(set.predictPoseFromMove(100, 10, 20, 0, 0, 0));
  // Each sample travels 100 along its heading plus 20 and ends turned by 10. For example, sample 0
  // at (0,0,90) moves along 110 degrees and ends at heading 100, and 170 + 10 wraps to -180.
  // Probability and score are left unchanged.
  const struct {
    double x, y, th;
  } expected[] = {
      {100 * std::cos(110 * M_PI / 180), 100 * std::sin(110 * M_PI / 180), 100},
      {100 + 100 * std::cos(190 * M_PI / 180), 100 * std::sin(190 * M_PI / 180), -180 + 0.0},
      {100 * std::cos(10 * M_PI / 180), 100 * std::sin(10 * M_PI / 180), 0}};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const KvRobotPoseProb* s = set.getRPSample(i);
    EXPECT_NEAR(s->getX(), expected[i].x, 1e-4);
    EXPECT_NEAR(s->getY(), expected[i].y, 1e-4);
    // Headings are compared through subAngle, so 180 and -180 count as equal.
    EXPECT_NEAR(KvMath::subAngle(s->getTh(), expected[i].th), 0, 1e-9);
    EXPECT_EQ(s->getProb(), 0.5);
    EXPECT_EQ(s->getScore(), 3);
  }

  // No motion only normalises the headings.
  set.getRPSample(0)->setPose(5, 6, 200);
  // With no motion the error factors add nothing: the position stays and 200 becomes -160.
  ASSERT_TRUE(set.predictPoseFromMove(0, 0, 0, 0.5, 0.5, 0.5));
  EXPECT_EQ(set.getRPSample(0)->getX(), 5);
  EXPECT_EQ(set.getRPSample(0)->getY(), 6);
  EXPECT_DOUBLE_EQ(set.getRPSample(0)->getTh(), -160);
}

TEST_F(PoseSamplesTest, MotionNoiseGrowsWithTheDistance) {
  const int n = 2000;
  KvRobotPoseSamples set(n, KvPose(0, 0, 0));
  // Only the first error factor is set. The test expects an x spread of about 10% of the 1000 mm
  // move, that is 100 mm, and no change in heading.
  ASSERT_TRUE(set.predictPoseFromMove(1000, 0, 0, 0.1, 0, 0));
  double sum = 0, sumSq = 0;
  for (int i = 0; i < n; i++) {
    double x = set.getRPSample(i)->getX();
    sum += x;
    sumSq += (x - 1000) * (x - 1000);
    EXPECT_EQ(set.getRPSample(i)->getTh(), 0);
  }
  EXPECT_NEAR(sum / n, 1000, 10) << "seed " << Seed;
  EXPECT_NEAR(std::sqrt(sumSq / n), 100, 10) << "seed " << Seed;
}

TEST_F(PoseSamplesTest, CorrectAndReseedReplaceOnlyWhatTheySay) {
  KvRobotPoseSamples set(8);
  fill(set, std::vector<double>(8, 0.1), 170);
  // The correction adds (5, -5, 20) to each pose: sample 2 goes from (2, 20, 170) to (7, 15, -170)
  // and keeps its weight.
  set.correctSamples(5, -5, 20);
  EXPECT_EQ(set.getRPSample(2)->getX(), 7);
  EXPECT_EQ(set.getRPSample(2)->getY(), 15);
  EXPECT_DOUBLE_EQ(set.getRPSample(2)->getTh(), -170);
  EXPECT_EQ(set.getRPSample(2)->getProb(), 0.1);

  // A fraction of 0.25 of 8 samples replaces the first two with the pose. Each gets the weight
  // 0.25 / 2 = 0.125 and the score 42, and samples from index 2 on keep their values.
  ASSERT_TRUE(set.reseedSamples(KvPose(-1000, -1000, 0), 0.25, 0, 0, 0, 42));
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(set.getRPSample(i)->getX(), -1000);
    EXPECT_EQ(set.getRPSample(i)->getProb(), 0.125);
    EXPECT_EQ(set.getRPSample(i)->getScore(), 42);
  }
  EXPECT_EQ(set.getRPSample(2)->getX(), 7);
  EXPECT_EQ(set.getRPSample(2)->getScore(), 2);

  // A fraction above 1 replaces the whole set and nothing beyond it.
  ASSERT_TRUE(set.reseedSamples(KvPose(3, 3, 3), 2, 0, 0, 0, 1));
  // The fraction 2 is bounded by the 8 samples, so the last one, index 7, is replaced as well.
  EXPECT_EQ(set.getRPSample(7)->getX(), 3);
}

TEST_F(PoseSamplesTest, ResamplingDrawsByWeight) {
  // One sample holds all the weight: every output is a copy of it.
  KvRobotPoseSamples set(6);
  // Only sample 3 has weight, so every copy has x 3 and score 3, with the weight reset to 1/6.
  fill(set, {0, 0, 0, 1, 0, 0});
  ASSERT_TRUE(set.resampleToUniform());
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(set.getRPSample(i)->getX(), 3);
    EXPECT_EQ(set.getRPSample(i)->getScore(), 3);
    EXPECT_DOUBLE_EQ(set.getRPSample(i)->getProb(), 1.0 / 6);
  }

  // No weight at all: u is 0 and sample 0 is picked every time.
  fill(set, std::vector<double>(6, 0));
  ASSERT_TRUE(set.resampleToUniform());
  for (int i = 0; i < 6; i++) EXPECT_EQ(set.getRPSample(i)->getX(), 0);

  // Weights 3:1 give about three copies of the first for one of the second.
  const int n = 4000;
  KvRobotPoseSamples big(n);
  KvRobotPoseProb from[2] = {KvRobotPoseProb(1, 0, 0, 0.75), KvRobotPoseProb(2, 0, 0, 0.25)};
  // Drawing from an external array of two fills all 4000 entries of big; the share with x == 1
  // should be near 0.75.
  ASSERT_TRUE(big.resampleToUniform(from, 2));
  int firsts = 0;
  for (int i = 0; i < n; i++) firsts += big.getRPSample(i)->getX() == 1 ? 1 : 0;
  EXPECT_NEAR(firsts / double(n), 0.75, 0.03) << "seed " << Seed;
}

// Negative weights count as none, so every draw stays within the samples:
// all negative is drawn like all zero, and a single positive weight wins.
TEST_F(PoseSamplesTest, NegativeWeightsCountAsNone) {
  // Each case gives the weights and the index that every draw must pick; the index also equals the
  // x that fill writes.
  struct Case {
    std::vector<double> probs;
    double picked;
  } cases[] = {
      {{-1, -2, -0.5, -3}, 0},
      {{-5, 0, 1, -2}, 2},
      {{-1, -1, -1, 0.5}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    KvRobotPoseSamples set(4);
    fill(set, c.probs);
    ASSERT_TRUE(set.resampleToUniform());
    for (int i = 0; i < 4; i++) EXPECT_EQ(set.getRPSample(i)->getX(), c.picked) << i;
  }
}

TEST_F(PoseSamplesTest, MaxAndMeanPoses) {
  KvRobotPoseSamples set(4);
  fill(set, {0.1, 0.4, 0.4, 0.1});
  KvRobotPoseProb best;
  // Samples 1 and 2 tie at 0.4, and the earlier one, sample 1, is returned and also kept as the
  // max pose.
  ASSERT_TRUE(set.computeMaxPoseProb(best));
  EXPECT_EQ(best.getX(), 1);
  EXPECT_EQ(best.getScore(), 1);
  EXPECT_EQ(set.getMaxPoseProb().getX(), 1);

  KvRobotPoseSamples pair(2);
  pair.getRPSample(0)->setPose(0, 0, 170);
  pair.getRPSample(1)->setPose(10, 20, -170);
  for (int i = 0; i < 2; i++) {
    pair.getRPSample(i)->setProb(0.2 * (i + 1));
    pair.getRPSample(i)->setScore(2 * i);
  }
  KvRobotPoseProb mean;
  // Positions are averaged without weights: x = (0 + 10) / 2 = 5. Probability (0.2 + 0.4) / 2 =
  // 0.3 and score (0 + 2) / 2 = 1. Headings 170 and -170 average across the wrap to ±180, and the
  // mean also becomes the max pose.
  ASSERT_TRUE(pair.computeMeanPoseProb(mean));
  EXPECT_EQ(mean.getX(), 5);
  EXPECT_EQ(mean.getY(), 10);
  EXPECT_NEAR(std::fabs(mean.getTh()), 180, 1e-6);
  EXPECT_NEAR(mean.getProb(), 0.3, 1e-12);
  EXPECT_EQ(mean.getScore(), 1);
  EXPECT_EQ(pair.getMaxPoseProb().getX(), 5);

  // Without a probability argument, setMaxPoseProb replaces the pose but keeps the earlier 0.7.
  pair.setMaxPoseProb(KvPose(1, 2, 3), 0.7);
  pair.setMaxPoseProb(KvPose(4, 5, 6));
  EXPECT_EQ(pair.getMaxPoseProb().getX(), 4);
  EXPECT_EQ(pair.getMaxPoseProb().getProb(), 0.7);
}

TEST_F(PoseSamplesTest, HistogramNormalisesTheWeights) {
  KvRobotPoseSamples set(4);
  fill(set, {1, 1, 2, 4});
  double* hist = nullptr;
  double* cum = nullptr;
  // The weights 1, 1, 2, 4 sum to 8, so each bin is its weight over 8 and cum is their running sum
  // ending at 1. The call allocates both arrays.
  ASSERT_TRUE(set.makeHistogramAndCumSum(hist, cum));
  const double expectedHist[] = {0.125, 0.125, 0.25, 0.5};
  const double expectedCum[] = {0.125, 0.25, 0.5, 1};
  for (int i = 0; i < 4; i++) {
    EXPECT_DOUBLE_EQ(hist[i], expectedHist[i]);
    EXPECT_DOUBLE_EQ(cum[i], expectedCum[i]);
  }

  fill(set, {0, 0, 0, 0});
  // All-zero weights cannot be normalised, so the call fails; the test then releases the arrays
  // with delete[].
  EXPECT_FALSE(set.makeHistogramAndCumSum(hist, cum));
  delete[] hist;
  delete[] cum;
}

TEST_F(PoseSamplesTest, DisplayPosesAndBoundingBox) {
  KvRobotPoseSamples set(5);
  fill(set, std::vector<double>(5, 0.2), 90);
  // Each shown sample gives two poses: its position and a point 100 mm along its heading. So
  // sample 2 at (2, 20, 90) adds (2, 120) with heading 0, and a step of 50 still yields two poses
  // for each of the 5 samples.
  std::vector<KvPose> poses = set.getSamplePoses(2);  // step 2: samples 0, 2, 4
  ASSERT_EQ(poses.size(), 6u);
  EXPECT_EQ(poses[2].getX(), 2);
  EXPECT_NEAR(poses[3].getX(), 2, 1e-9);
  EXPECT_NEAR(poses[3].getY(), 120, 1e-9);
  EXPECT_EQ(poses[3].getTh(), 0);
  EXPECT_EQ(set.getSamplePoses(50).size(), 10u);

  // The corners run from the minimum (0,0) through (4,0) to the maximum (4,40); an empty set
  // reports 1e100 as the first corner's x.
  std::vector<KvPose> box = set.getBoundingBox();
  ASSERT_EQ(box.size(), 4u);
  EXPECT_EQ(box[0].getX(), 0);
  EXPECT_EQ(box[0].getY(), 0);
  EXPECT_EQ(box[2].getX(), 4);
  EXPECT_EQ(box[2].getY(), 40);
  EXPECT_EQ(box[1].getX(), 4);
  EXPECT_EQ(box[1].getY(), 0);

  KvRobotPoseSamples empty;
  EXPECT_EQ(empty.getBoundingBox()[0].getX(), 1e100);
}

TEST_F(PoseSamplesTest, DumpsAppendEveryStepthSample) {
  kvtest::TempDir dir;
  KvRobotPoseSamples set(3);
  fill(set, {0.5, 0.25, 0.25});
  std::string file = dir.file("samples.txt");
  // Each call appends a blank line, then x, y, th, prob and score for every step-th sample: step 2
  // writes samples 0 and 2, and step 3 writes only sample 0.
  set.fprintSamples(2, file.c_str());
  set.fprintSamples(3, file.c_str());
  EXPECT_EQ(kvtest::readFile(file),
            "\n 0.00  0.00  0.00 5.00e-01 0.00e+00\n 2.00 20.00  0.00 2.50e-01 2.00e+00\n"
            "\n 0.00  0.00  0.00 5.00e-01 0.00e+00\n");
  // The directory does not exist, so the file cannot be opened; the test only needs the call to
  // return.
  set.fprintSamples(1, dir.file("missing/samples.txt").c_str());

  kvtest::LogCapture log(KvLog::Normal);
  // printSamples writes at the Normal level with the index first, so the capture is opened at
  // KvLog::Normal.
  set.printSamples(2);
  EXPECT_TRUE(log.hasLine("2  2.00 20.00  0.00 2.5e-01  2.00"));
}

}  // namespace
