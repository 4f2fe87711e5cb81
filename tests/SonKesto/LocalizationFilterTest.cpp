#include <gtest/gtest.h>

#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "SonKesto.h"
#include "WaitUntil.h"

namespace {

using kvtest::posesClose;
using kvtest::SonarRoom;

// The filter's steps driven directly; the thread's triggers are set out of
// reach, so it only polls.
class LocalizationFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    myRoom.task->setTriggerDelR(1e9);
    myRoom.task->setTriggerDelT(360);
    ASSERT_TRUE(myRoom.connect(kTruth));
  }

  // Tight spreads: one correction then leaves one tight cloud, which moves
  // the robot.
  bool initNearTruth() { return initAround(KvPose(-440, 340, 19), 60, 1); }

  bool initAround(KvPose given, double std, double stdTh, bool warn = true) {
    return myRoom.task->localizeRobotInMapInit(given, 2000, std, std, stdTh,
                                               myRoom.task->getUsingPassThreshold(), warn, false);
  }

  // Where the robot truly stands, seen with odometry starting at the origin.
  const KvPose kTruth{-500, 300, 20};
  SonarRoom myRoom;
};

TEST_F(LocalizationFilter, InitMovesTheRobotOntoTheTruth) {
  EXPECT_TRUE(myRoom.task->getRobotIsLostFlag());
  EXPECT_EQ(myRoom.task->getLocalizationScore(), 0);
  ASSERT_TRUE(initNearTruth());
  EXPECT_TRUE(posesClose(myRoom.robotPose(), kTruth, 60, 3));
  EXPECT_TRUE(posesClose(myRoom.task->getCurrentLocaPose(), kTruth, 60, 3));
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
  EXPECT_GT(myRoom.task->getLocalizationScore(), 0.8);
  // The scan's reflection points lie on the room's walls.
  const std::vector<KvPose> points = myRoom.task->getXYBuffer();
  ASSERT_EQ(points.size(), 16u);
  for (const KvPose& point : points) {
    double nearest = 1e9;
    for (const KvLineSegment& wall : kvtest::sonarRoomLines())
      nearest = std::min(nearest, wall.getDistToLine(point));
    EXPECT_LT(nearest, 80) << point.getX() << " " << point.getY();
  }
}

TEST_F(LocalizationFilter, InitRefusesBadSpreadsAndThresholds) {
  kvtest::LogCapture log;
  struct Case {
    double std, thres;
  } cases[] = {{-1, 0.1}, {100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "std " << c.std << " threshold " << c.thres);
    log.clear();
    EXPECT_FALSE(
        myRoom.task->localizeRobotInMapInit(kTruth, 500, c.std, 100, 10, c.thres, true, false));
    EXPECT_TRUE(log.contains("Bad standard deviations or thresholds!"));
  }
  // A spread of 0 is accepted: every sample shares x.
  EXPECT_TRUE(myRoom.task->localizeRobotInMapInit(kTruth, 500, 0, 50, 3, 0.1, true, false));
}

TEST_F(LocalizationFilter, InitBelowTheThresholdFailsAndLeavesTheRobot) {
  kvtest::LogCapture log;
  const KvPose before = myRoom.robotPose();
  myRoom.task->setTempPassThreshold(0.99);
  EXPECT_FALSE(initNearTruth());
  EXPECT_TRUE(log.contains("Bad Localization!"));
  EXPECT_LT(myRoom.task->getLocalizationScore(), 0.99);
  EXPECT_TRUE(posesClose(myRoom.robotPose(), before, 1, 0.1));
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_FAILED);
  // Without warn the same failure is silent.
  log.clear();
  EXPECT_FALSE(myRoom.task->localizeRobotInMapInit(kTruth, 500, 60, 60, 1, 0.1, false, false));
  EXPECT_FALSE(log.contains("Bad Localization!"));
}

// Also with a forced localization asked for meanwhile, which waits while
// the localization is held idle.
TEST_F(LocalizationFilter, InitWhileIdleLocalizesWithoutMovingTheRobot) {
  myRoom.task->setIdleFlag(true);
  const KvPose before = myRoom.robotPose();
  for (const bool requestWaits : {false, true}) {
    SCOPED_TRACE(requestWaits);
    if (requestWaits) myRoom.task->setRobotPose(kTruth, KvPose(60, 60, 1), 1000);
    ASSERT_TRUE(initNearTruth());
    EXPECT_EQ(myRoom.robotPose(), before);
    EXPECT_TRUE(posesClose(myRoom.task->getCurrentLocaPose(), kTruth, 60, 3));
    EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
  }
}

// After a move with wheel slip, a step with the retries' wider
// perturbation keeps the robot within the sonar's accuracy of its true pose.
TEST_F(LocalizationFilter, MovedStepCorrectsOdometrySlip) {
  ASSERT_TRUE(initNearTruth());
  myRoom.driveAhead(300, KvPose(80, -60, 1.5));
  ASSERT_TRUE(myRoom.waitForReadings());
  const KvPose truth = myRoom.truePose();
  ASSERT_TRUE(myRoom.task->localizeRobotInMapMoved(1000, 10, 3, 0.1));
  EXPECT_TRUE(posesClose(myRoom.robotPose(), truth, 100, 3));
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
}

TEST_F(LocalizationFilter, MovedStepRefusesBadFactorsAndAMapWithoutLines) {
  ASSERT_TRUE(initNearTruth());
  kvtest::LogCapture log;
  EXPECT_FALSE(myRoom.task->localizeRobotInMapMoved(1000, 1, 1, -0.1));
  EXPECT_TRUE(log.contains("Bad factors!"));
  kvtest::TaskWorld::setLines(&myRoom.map, {});
  EXPECT_FALSE(myRoom.task->localizeRobotInMapMoved(1000, 1, 1, 0.1));
  EXPECT_TRUE(
      log.contains("KvSonarLocalizationTask::localizeRobotInMapMoved: No lines in the map"));
}

// A new sample count is drawn from the last step's weighted copy: every
// new sample sits where one of the old ones did, near the truth.
TEST_F(LocalizationFilter, MovedStepDrawsANewCountFromTheLastWeights) {
  ASSERT_TRUE(initNearTruth());
  ASSERT_TRUE(myRoom.task->localizeRobotInMapMoved(700, 1, 1, 0.1));
  const std::list<KvPose> samples = myRoom.task->getCurrentSamplePoses();
  EXPECT_EQ(samples.size(), 700u);
  for (const KvPose& sample : samples) ASSERT_TRUE(posesClose(sample, kTruth, 250, 10));
}

// The early exits of a step after motion (bad factors, no scan, no earlier
// weights to draw a new count from) leave the state where the step put it,
// and the localizing flag cleared: a later step is not handed over.
TEST(LocalizationMovedStep, EarlyExitsLeaveTheStateComputing) {
  kvtest::TaskWorld world;
  world.robot.addSonar(0, KvPose(100, 0, 0));
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  struct Case {
    const char* what;
    bool reading;
    double thresFactor;
    const char* log;
  } cases[] = {
      {"bad factors", true, -0.1, "Bad factors!"},
      {"no readings", false, 0.1, nullptr},  // logs nothing
      {"no weights for a new count", true, 0.1,
       "Failed to resample across different no of samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      kvtest::RobotLock hold(&world.robot);
      world.robot.setSonarReading(0, 1000, KvTime(), KvPose(), !c.reading);
    }
    kvtest::LogCapture log;
    EXPECT_FALSE(task.localizeRobotInMapMoved(100, 1, 1, c.thresFactor));
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    }
    EXPECT_EQ(task.getState(), KvBaseLocalizationTask::LOCALIZATION_MOVE_COMPUTING);
  }
  kvtest::LogCapture log;
  task.localizeRobotInMapInit(KvPose(), 100, 10, 10, 1, 0.1, true, false);
  EXPECT_FALSE(log.contains("In the middle of localization now"));
}

TEST(LocalizationSampleCount, ShrinksWithTheScoreUnlessTurning) {
  kvtest::TaskWorld world;
  KvSonarLocalizationTask task(&world.robot, &world.sonar, &world.map);
  KvSonarLocalizationTaskInspector open(&task);
  task.setNumSamples(2000);
  task.setMinNumSamples(200);
  struct Case {
    double score, dt;
    int expected;
  } cases[] = {{0.9, 0, 200}, {0.05, 0, 2000}, {0.5, 0, 1000}, {0.9, 22.5, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "score " << c.score << " turn " << c.dt);
    open.setSamples(new KvRobotPoseSamples(10), nullptr);
    open.scoreSamples(c.score);
    EXPECT_EQ(task.dynamicallyAdjustNumSamples(0, c.dt), c.expected);
  }
}

}  // namespace
