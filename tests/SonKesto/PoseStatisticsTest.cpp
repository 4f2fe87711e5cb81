/*
 * Exercises how a sonar localization task sums up its pose samples: picking score peaks, the
 * weighted mean and spread, the histogram of probabilities before resampling, outline points for a
 * mean and covariance, the stored estimate moved by odometry, and the map lines that a scan
 * crosses near a pose. Each test builds its fixture's world, a task over that world's robot, sonar
 * and map, and an inspector that sets the task's internal state. setSamples takes the resampled
 * set first and the set before resampling second. The task's public calls then read that state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "SonKesto.h"

namespace {

using kvtest::TaskWorld;

// One sample's pose (x and y in mm, heading th in degrees), its probability and its score.
struct Sample {
  double x, y, th, prob, score;
};

// Returns a heap set the size of the list, so an empty list gives a zero-size set. Each entry's
// pose, probability and score go to the sample at the same index.
KvRobotPoseSamples* makeSamples(const std::vector<Sample>& samples) {
  KvRobotPoseSamples* set = new KvRobotPoseSamples(static_cast<int>(samples.size()), KvPose());
  for (size_t i = 0; i < samples.size(); ++i) {
    KvRobotPoseProb* s = set->getRPSample(static_cast<int>(i));
    s->setPose(samples[i].x, samples[i].y, samples[i].th);
    s->setProb(samples[i].prob);
    s->setScore(samples[i].score);
  }
  return set;
}

// Members are built in declaration order, so the world exists before the task takes its robot,
// sonar and map, and the task exists before the inspector wraps it. Reordering them would hand out
// addresses of objects not yet built.
class PoseStatistics : public ::testing::Test {
 protected:
  TaskWorld myWorld;
  KvSonarLocalizationTask myTask{&myWorld.robot, &myWorld.sonar, &myWorld.map};
  KvSonarLocalizationTaskInspector myOpen{&myTask};
};

TEST_F(PoseStatistics, CountsPeaksThatSurvivedResampling) {
  // Best probability 0.02 and PeakFactor 0.9: only samples above 0.018 with
  // a score above the pass threshold (0.1) are candidates.
  const std::vector<Sample> before = {
      {0, 0, 0, 0.02, 0.9},         // candidate, drawn
      {5000, 0, 90, 0.0185, 0.5},   // candidate 5 m away, drawn
      {1000, 1000, 0, 0.019, 0.8},  // candidate, not drawn
      {2000, 0, 0, 0.0179, 0.9},    // below the factor
      {3000, 0, 0, 0.02, 0.05},     // score below the threshold
  };
  // The candidate at (1000, 1000) is missing here, so findBestPoses counts 2 survivors while
  // bestPoses still lists all 3 candidates.
  const std::vector<Sample> after = {{0, 0, 0, 0.2, 0.9},
                                     {0, 0, 0, 0.2, 0.9},
                                     {5000, 0, 90, 0.2, 0.5},
                                     {2000, 0, 0, 0.2, 0.9},
                                     {3000, 0, 0, 0.2, 0.05}};
  KvRobotPoseSamples* pre = makeSamples(before);
  myOpen.setSamples(makeSamples(after), pre);
  myTask.setVerboseFlag(true);
  // Captures lines logged at the Normal level, and the verbose flag makes the task log its peaks.
  kvtest::LogCapture log(KvLog::Normal);
  EXPECT_EQ(myTask.findBestPoses(pre, 0.9), 2);
  // Every candidate is kept, highest score first.
  ASSERT_EQ(myOpen.bestPoses().size(), 3u);
  EXPECT_EQ(myOpen.bestPoses()[0]->getScore(), 0.9);
  EXPECT_EQ(myOpen.bestPoses()[1]->getScore(), 0.8);
  EXPECT_EQ(myOpen.bestPoses()[2]->getScore(), 0.5);
  EXPECT_TRUE(log.hasLine("Peak 0 preserved  0.00  0.00  0.00 :  0.90"));
  EXPECT_TRUE(log.hasLine("Peak 1 preserved 5000.00  0.00 90.00 :  0.50"));

  // A higher temporary threshold leaves one candidate.
  myTask.setTempPassThreshold(0.85);
  // At 0.85 only the 0.9-score sample passes, and it was drawn, so the count is 1.
  EXPECT_EQ(myTask.findBestPoses(pre, 0.9), 1);
  EXPECT_EQ(myOpen.bestPoses().size(), 1u);
  KvRobotPoseSamples empty(0, KvPose());
  // A set with no samples yields no peaks.
  EXPECT_EQ(myTask.findBestPoses(&empty, 0.9), 0);
}

TEST_F(PoseStatistics, WeightsTheMeanAndSpreadsEvenly) {
  // Both weights are equal, so x = (0 + 1000) / 2 = 500. The spread is 500 and the heading spread
  // is 1 degree either side of 180.
  myOpen.setSamples(makeSamples({{0, 0, 179, 0.5, 1}, {1000, 2000, -179, 0.5, 1}}), nullptr);
  double x, y, th, sx, sy, st;
  ASSERT_TRUE(myTask.findAllStatistics(x, y, th, sx, sy, st));
  EXPECT_NEAR(x, 500, 1e-9);
  EXPECT_NEAR(y, 1000, 1e-9);
  // Across the seam the mean heading is 180, not 0.
  EXPECT_NEAR(std::fabs(th), 180, 1e-6);
  EXPECT_NEAR(sx, 500, 1e-9);
  EXPECT_NEAR(sy, 1000, 1e-9);
  EXPECT_NEAR(st, 1, 1e-6);

  // x = 0.75·0 + 0.25·1000 = 250. The heading is atan2 of the weighted sines and cosines, which
  // gives atan2(0.25, 0.75).
  myOpen.setSamples(makeSamples({{0, 0, 0, 0.75, 1}, {1000, 0, 90, 0.25, 1}}), nullptr);
  ASSERT_TRUE(myTask.findAllStatistics(x, y, th, sx, sy, st));
  EXPECT_NEAR(x, 250, 1e-9);
  EXPECT_NEAR(th, std::atan2(0.25, 0.75) * 57.29577951, 1e-6);
  // The deviations 250 and 750 are divided by the sample count 2, not weighted by probability.
  EXPECT_NEAR(sx, std::sqrt((250.0 * 250 + 750.0 * 750) / 2), 1e-9);

  // With all probabilities zero there is nothing to weight by, so the call fails.
  myOpen.setSamples(makeSamples({{0, 0, 0, 0, 1}, {10, 0, 0, 0, 1}}), nullptr);
  EXPECT_FALSE(myTask.findAllStatistics(x, y, th, sx, sy, st));
  myOpen.setSamples(nullptr, nullptr);
  EXPECT_FALSE(myTask.findAllStatistics(x, y, th, sx, sy, st));
}

TEST_F(PoseStatistics, FillsTheHistogramOfThePreResamplingSet) {
  double* hist = nullptr;
  double* cumSum = nullptr;
  int n = 0;
  // Fails while no pre-resampling set is given.
  EXPECT_FALSE(myTask.fillHistogram(hist, cumSum, n));
  myOpen.setSamples(nullptr,
                    makeSamples({{0, 0, 0, 0.1, 1}, {0, 0, 0, 0.2, 1}, {0, 0, 0, 0.3, 1}}));
  // On success the task allocates both arrays with n entries. hist holds each probability in
  // order, cumSum holds their running total, and the caller frees both with delete[].
  ASSERT_TRUE(myTask.fillHistogram(hist, cumSum, n));
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::vector<double>(hist, hist + 3), (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_DOUBLE_EQ(cumSum[0], 0.1);
  EXPECT_DOUBLE_EQ(cumSum[1], 0.1 + 0.2);
  EXPECT_DOUBLE_EQ(cumSum[2], 0.1 + 0.2 + 0.3);
  delete[] hist;
  delete[] cumSum;
}

TEST_F(PoseStatistics, OutlinesTheMeanAndVariance) {
  KvPose mean(100, 200, 90);
  KvMatrix zero(3, 3, 0.0);
  // With zero variance the first five points collapse onto the mean at heading 0, and the last
  // three lie 1000 mm out along heading 90.
  std::vector<KvPose> points = myTask.makeMeanVarPoints(mean, zero);
  ASSERT_EQ(points.size(), 8u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(points[i], KvPose(100, 200, 0)) << i;
  for (int i = 5; i < 8; ++i) {
    EXPECT_NEAR(points[i].getX(), 100, 1e-9) << i;
    EXPECT_NEAR(points[i].getY(), 1200, 1e-9) << i;
  }

  KvMatrix var(3, 3, 0.0);
  var(0, 0) = 900;   // 30 mm
  var(1, 1) = 1600;  // 40 mm
  var(2, 2) = 100;   // 10 degrees
  // The standard deviations are the roots of the diagonal: 30, 40 and 10. The corners run
  // (+30,+40), (+30,−40), (−30,−40), (−30,+40), and the rays go out at headings 90+10 and 90−10.
  points = myTask.makeMeanVarPoints(mean, var);
  EXPECT_EQ(points[0], KvPose(130, 240));
  EXPECT_EQ(points[1], KvPose(130, 160));
  EXPECT_EQ(points[2], KvPose(70, 160));
  EXPECT_EQ(points[3], KvPose(70, 240));
  EXPECT_NEAR(points[5].getX(), 100 + 1000 * std::cos(100 * M_PI / 180), 1e-9);
  EXPECT_NEAR(points[6].getY(), 200 + 1000 * std::sin(80 * M_PI / 180), 1e-9);
}

TEST_F(PoseStatistics, ReportsTheStoredEstimateOnlyOnceLocalized) {
  KvPose mean(1, 2, 3);
  KvMatrix var;
  myOpen.setSamples(makeSamples({{0, 0, 0, 1, 1}}), nullptr);
  // Fails before the task is marked initialized.
  EXPECT_FALSE(myTask.findLocalizationMeanVar(mean, var));  // not initialized
  myOpen.setInitializedFlag(true);
  // Nothing stored a 3 x 3 covariance yet.
  EXPECT_FALSE(myTask.findLocalizationMeanVar(mean, var));
  // A failed call sets no display flag and leaves mean untouched.
  EXPECT_FALSE(myOpen.displayedMeanVar());
  EXPECT_EQ(mean, KvPose(1, 2, 3));

  // A stored estimate with the robot 1000 mm further along +x since.
  myWorld.robot.place(KvPose(1000, 0, 0));
  KvMatrix stored(3, 3, 0.0);
  stored(0, 0) = 100;
  stored(1, 1) = 200;
  stored(2, 2) = 4;
  stored(0, 1) = 7;
  // The estimate was stored with the robot at the origin, so the odometry since is +1000 mm along
  // x.
  myOpen.storeEstimate(KvPose(10, 20, 30), stored, KvPose(0, 0, 0));
  myOpen.scoreSamples(0.5);
  // The mean is the stored pose plus that motion, which gives (1010, 20, 30).
  ASSERT_TRUE(myTask.findMCLMeanVar(mean, var));
  EXPECT_EQ(mean, KvPose(1010, 20, 30));
  // Position variances scaled by 1 / score, the heading's divided by the
  // score; the path's error: 0.05 x 1000 mm along x, 0.0025 x 1000 between
  // x and heading.
  EXPECT_NEAR(var(0, 0), 100 * 2 + 50 * 50, 1e-6);
  EXPECT_NEAR(var(1, 1), 200 * 2, 1e-6);
  EXPECT_NEAR(var(2, 2), 4 / 0.5, 1e-6);
  EXPECT_NEAR(var(0, 2), 2.5 * 2.5, 1e-9);
  // The stored x–y term 7 is not carried over.
  EXPECT_NEAR(var(0, 1), 0, 1e-9);
  // This call succeeds and marks the estimate displayed, but its x–heading term is 0, unlike the
  // 6.25 from findMCLMeanVar.
  ASSERT_TRUE(myTask.findLocalizationMeanVar(mean, var));
  EXPECT_TRUE(myOpen.displayedMeanVar());
  EXPECT_EQ(var(0, 2), 0);

  // An idle task reports nothing even though an estimate is stored.
  myOpen.setState(KvBaseLocalizationTask::LOCALIZATION_IDLE);
  EXPECT_FALSE(myTask.findLocalizationMeanVar(mean, var));
}

TEST_F(PoseStatistics, NarrowsTheMapLinesToThoseTheScanCrossesNearby) {
  // Walls 500 mm ahead and behind, one far to the left, one through the
  // robot; a single transducer looking ahead.
  const KvLineSegment ahead(500, -1000, 500, 1000);
  const KvLineSegment behind(-500, -1000, -500, 1000);
  const KvLineSegment through(0, -1000, 0, 1000);
  const KvLineSegment farLeft(-1000, 3000, 1000, 3000);
  myWorld.setLines(&myWorld.map, {ahead, behind, through, farLeft});
  std::vector<KvSensorReading> readings(1, KvSensorReading(0, 0, 0));
  // A single 500 mm reading from a transducer at the robot's centre, facing +x.
  readings[0].newData(500, KvPose(), KvPose(), KvTransform(), 0, KvTime(), false, 0);
  ASSERT_TRUE(myOpen.scanModel()->scanReadingsIntoArray(readings));
  // In the map's order, which sorts its lines (by x1 first).
  EXPECT_EQ(myTask.findClosestLines(KvPose(), 4000), (std::vector<KvLineSegment>{through, ahead}));
  // Range 0 still keeps the wall through the robot.
  EXPECT_EQ(myTask.findClosestLines(KvPose(), 0), (std::vector<KvLineSegment>{through}));
  // No line is near a robot at (0, 5000) within 100 mm.
  EXPECT_TRUE(myTask.findClosestLines(KvPose(0, 5000, 0), 100).empty());
}

}  // namespace
