#include <gtest/gtest.h>

#include <vector>

#include "Kesto.h"
#include "PlannerFixture.h"

namespace {

using kvtest::PlannerFixture;

std::vector<double> cumulative(const std::vector<KvPose>& path) {
  std::vector<double> sums = {0};
  for (size_t i = 1; i < path.size(); i++)
    sums.push_back(sums.back() + path[i].findDistanceTo(path[i - 1]));
  return sums;
}

class PathMatchingTest : public PlannerFixture {
 protected:
  void SetUp() override {
    PlannerFixture::SetUp();
    ASSERT_TRUE(myPlan->initializeMainVI(false));
    myPath = straightPath(500, 1000, 21);
    mySums = cumulative(myPath);
  }
  double match(double vel, double rotVel, double th = 0) {
    return myPlan->matchPath(vel, rotVel, 500, 1000, th, 1000, myPath, mySums, false);
  }

  std::vector<KvPose> myPath;
  std::vector<double> mySums;
};

TEST_F(PathMatchingTest, OnlyForwardMotionOnAPathIsRated) {
  for (double rotVel : {0.0, 10.0, -10.0}) {
    EXPECT_EQ(match(0, rotVel), 0);
    EXPECT_EQ(match(-100, rotVel), 0);
  }
  std::vector<KvPose> one = {KvPose(500, 1000)};
  EXPECT_EQ(myPlan->matchPath(300, 0, 500, 1000, 0, 1000, one, {0}, false), 0);
}

TEST_F(PathMatchingTest, TrajectoryAlongThePathScoresTheSumOfItsSamples) {
  EXPECT_NEAR(match(300, 0), 4.5 * 1000, 1e-6);
  EXPECT_LT(match(300, 0, 90), match(300, 0));
  // A gentle arc scores below the straight line, a tight one lower still.
  double gentle = match(300, 300 / 5000.0 * 57.29577951);
  double tight = match(300, 300 / 500.0 * 57.29577951);
  EXPECT_LT(gentle, 4.5 * 1000);
  EXPECT_LT(tight, gentle);
}

TEST_F(PathMatchingTest, ArcShorterThanTheMatchLengthIsPenalised) {
  // Radius 57.3 mm: the circle is 360 mm round, 18 steps of 36 mm short.
  double score = match(100, 100);
  EXPECT_LT(score, -18 * 1000 + 4.5 * 360 + 1e-6);
  EXPECT_GT(score, -18 * 1000 - 10 * 1000);
}

TEST_F(PathMatchingTest, PathPointsAtADistance) {
  std::vector<KvPose> path = {KvPose(0, 0), KvPose(100, 0), KvPose(200, 0)};
  std::vector<double> sums = cumulative(path);
  int index = 0;
  EXPECT_EQ(myPlan->getPathPointAt(150, &index, path, sums), KvPose(150, 0));
  EXPECT_EQ(index, 1);
  // Beyond the end: on the line from the start point through the last one.
  index = 0;
  EXPECT_EQ(myPlan->getPathPointAt(250, &index, path, sums), KvPose(250, 0));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(myPlan->getPathPointAt(300, &index, path, sums), KvPose(200, 0));
  // A starting point already beyond the distance is the answer itself.
  index = 2;
  EXPECT_EQ(myPlan->getPathPointAt(50, &index, path, sums), KvPose(200, 0));
  // No point found (-1) starts at the first.
  index = -1;
  EXPECT_EQ(myPlan->getPathPointAt(50, &index, path, sums), KvPose(50, 0));
}

}  // namespace
