#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "LambdaFunctor.h"
#include "LocalizationTaskFixtures.h"
#include "LogCapture.h"
#include "SonKesto.h"
#include "WaitUntil.h"

namespace {

using kvtest::posesClose;
using kvtest::SonarRoom;

// Records every failure count handed to a callback.
class FailureLog {
 public:
  FailureLog() : myFunctor([this](int times) { add(times); }) {}
  KvFunctor1<int>* functor() { return &myFunctor; }
  std::vector<int> counts() const {
    std::lock_guard<std::mutex> lock(myMutex);
    return myCounts;
  }

 private:
  void add(int times) {
    std::lock_guard<std::mutex> lock(myMutex);
    myCounts.push_back(times);
  }
  mutable std::mutex myMutex;
  std::vector<int> myCounts;
  kvtest::LambdaFunctor1<int> myFunctor;
};

// The localization thread on a robot that truly stands at kTruth.
class LocalizationThread : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(myRoom.connect(kTruth)); }

  // A forced localization at the truth with tight spreads, through the
  // thread.
  bool localizeThroughThread() {
    myRoom.task->setRobotPose(KvPose(-440, 340, 19), KvPose(60, 60, 1), 2000);
    return localizedAtTheTruth();
  }

  // The step moves the robot after it reports its success.
  bool localizedAtTheTruth() {
    return kvtest::waitUntil(
        [&] {
          return myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_SUCCESS &&
                 myRoom.task->getInitializedFlag() && posesClose(myRoom.robotPose(), kTruth, 60, 3);
        },
        std::chrono::seconds(20));
  }

  const KvPose kTruth{-500, 300, 20};
  SonarRoom myRoom;
};

TEST_F(LocalizationThread, NeverStepsBeforeTheFirstLocalization) {
  myRoom.driveAhead(500);
  ASSERT_TRUE(myRoom.waitForReadings());
  const KvTime before = myRoom.task->getLastLocaTime();
  EXPECT_FALSE(kvtest::waitUntil(
      [&] { return myRoom.task->getState() != KvBaseLocalizationTask::NOT_INITIALIZED; },
      std::chrono::milliseconds(300)));
  EXPECT_EQ(myRoom.task->getLastLocaTime().mSecSince(before), 0);
}

TEST_F(LocalizationThread, ForcedUpdateLocalizesAndAMoveTriggersACorrection) {
  ASSERT_TRUE(localizeThroughThread());
  // Past the trigger distance, with slip: the thread corrects the robot.
  myRoom.driveAhead(250, KvPose(20, -10, 0.5));
  ASSERT_TRUE(myRoom.waitForReadings());
  // The localized pose leaves the old truth, 250 mm behind, for the new.
  const KvPose truth = myRoom.truePose();
  EXPECT_TRUE(kvtest::waitUntil(
      [&] {
        return myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_SUCCESS &&
               posesClose(myRoom.task->getCurrentLocaPose(), truth, 70, 3) &&
               posesClose(myRoom.robotPose(), truth, 70, 3);
      },
      std::chrono::seconds(20)));
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
}

// While the sonar is silent no step runs on readings a step has weighed,
// however far the robot drives: the pose follows the odometry. When
// readings return, a step takes the motion since the last one and corrects
// the slip.
TEST_F(LocalizationThread, ASilentSonarHoldsTheStepsUntilReadingsReturn) {
  ASSERT_TRUE(localizeThroughThread());
  // Readings no step has weighed yet are left when the sonar stops.
  ASSERT_TRUE(kvtest::waitUntil(
      [&] {
        return myRoom.setup.locked([&] {
          return myRoom.task->getLastLocaTime().isAfter(
              myRoom.setup.robot.getSonarReading(0)->getTimeTaken());
        });
      },
      std::chrono::seconds(2)));
  myRoom.setSonarOn(false);
  // Silent once no reading has come for several status periods.
  ASSERT_TRUE(kvtest::waitUntil(
      [&] {
        return myRoom.setup.locked([&] {
          return myRoom.setup.robot.getSonarReading(0)->getTimeTaken().mSecSince() > 300;
        });
      },
      std::chrono::seconds(2)));
  // The first move's step weighs them, once.
  KvTime lastStep = myRoom.task->getLastLocaTime();
  myRoom.driveAhead(250);
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return myRoom.task->getLastLocaTime().mSecSince(lastStep) != 0; },
                        std::chrono::seconds(5)));
  lastStep = myRoom.task->getLastLocaTime();
  const KvPose before = myRoom.robotPose();
  myRoom.driveAhead(400, KvPose(40, -30, 1));
  ASSERT_TRUE(kvtest::waitUntil([&] { return myRoom.robotPose().findDistanceTo(before) > 390; },
                                std::chrono::seconds(5)));
  EXPECT_FALSE(
      kvtest::waitUntil([&] { return myRoom.task->getLastLocaTime().mSecSince(lastStep) != 0; },
                        std::chrono::milliseconds(500)));
  const KvPose ahead(before.getX() + 400 * KvMath::cos(before.getTh()),
                     before.getY() + 400 * KvMath::sin(before.getTh()), before.getTh());
  EXPECT_TRUE(posesClose(myRoom.robotPose(), ahead, 1, 0.1));
  myRoom.setSonarOn(true);
  const KvPose truth = myRoom.truePose();
  EXPECT_TRUE(kvtest::waitUntil(
      [&] {
        return myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_SUCCESS &&
               posesClose(myRoom.robotPose(), truth, 60, 3);
      },
      std::chrono::seconds(20)));
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
}

// Every step after the move fails (the map lost its lines): three retries,
// then the final failure; the callbacks hear 1, 2, 3 and 5.
TEST_F(LocalizationThread, FailedMoveRetriesThenLosesTheRobot) {
  ASSERT_TRUE(localizeThroughThread());
  FailureLog single, listed;
  myRoom.task->setFailedCallBack(single.functor());
  myRoom.task->addFailedLocalizationCB(listed.functor());
  kvtest::LogCapture log;
  kvtest::TaskWorld::setLines(&myRoom.map, {});
  myRoom.driveAhead(250);
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return listed.counts().size() == 4; }, std::chrono::seconds(20)));
  EXPECT_EQ(single.counts(), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(listed.counts(), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_FAILED);
  EXPECT_TRUE(myRoom.task->getRobotIsLostFlag());
  for (int attempt = 1; attempt <= 4; ++attempt)
    EXPECT_TRUE(log.contains("Failed localization: Trying again..." + std::to_string(attempt)));
  EXPECT_TRUE(log.contains("Reseting All Flags"));
  EXPECT_FALSE(log.contains("Failed localization: Static"));
  myRoom.task->setFailedCallBack(nullptr);
  myRoom.task->remFailedLocalizationCB(listed.functor());
}

// With RecoverOnFail the thread tries a static localization at four times
// NumSamples around the robot's pose before giving up.
TEST_F(LocalizationThread, RecoveryLocalizesWithFourTimesTheSamples) {
  ASSERT_TRUE(localizeThroughThread());
  myRoom.task->setRecoverOnFailedFlag(true);
  myRoom.task->setNumSamples(300);
  kvtest::LogCapture log;
  // Every step fails on the threshold, the recovery too.
  myRoom.task->setTempPassThreshold(1.5);
  myRoom.driveAhead(250);
  ASSERT_TRUE(kvtest::waitUntil([&] { return log.contains("Reseting All Flags"); },
                                std::chrono::seconds(30)));
  EXPECT_TRUE(log.contains("Failed localization: Static"));
  EXPECT_EQ(myRoom.task->getCurrentSamplePoses().size(), 1200u);
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_FAILED);
}

// A localization around a pose asked for from another thread while the
// localization thread holds its turn (here: in a failure callback) is
// handed over to that thread at once, which then carries it out.
TEST_F(LocalizationThread, AnInitFromAnotherThreadDuringAStepIsHandedOver) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  kvtest::LambdaFunctor1<int> blocking([&](int) {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  });
  myRoom.task->addFailedLocalizationCB(&blocking);
  // A forced localization fails on an unreachable threshold.
  myRoom.task->setTempPassThreshold(1.5);
  myRoom.task->setRobotPose(KvPose(-440, 340, 19), KvPose(60, 60, 1), 200);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  kvtest::LogCapture log;
  std::future<bool> init = std::async(std::launch::async, [&] {
    return myRoom.task->localizeRobotInMapInit(KvPose(-440, 340, 19), 1500, 60, 60, 1,
                                               myRoom.task->getUsingPassThreshold(), true, false);
  });
  const bool handedOver = init.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  KvPose pose;
  int count;
  double xStd, yStd, tStd;
  myRoom.task->getForceUpdateParams(pose, count, xStd, yStd, tStd);
  myRoom.task->clearTempPassThreshold();
  release.set_value();
  EXPECT_TRUE(init.get());
  ASSERT_TRUE(handedOver);
  EXPECT_TRUE(log.contains("In the middle of localization now"));
  EXPECT_EQ(pose, KvPose(-440, 340, 19));
  EXPECT_EQ(count, 1500);
  EXPECT_EQ(xStd, 60);
  EXPECT_EQ(tStd, 1);
  // The thread carries the request out.
  EXPECT_TRUE(localizedAtTheTruth());
  myRoom.task->remFailedLocalizationCB(&blocking);
}

TEST_F(LocalizationThread, IdleTimeTriggersALocalizationAroundThePose) {
  ASSERT_TRUE(localizeThroughThread());
  myRoom.task->setNumSamples(300);
  myRoom.task->setTriggerTimeX(60);
  myRoom.task->setTriggerTimeY(60);
  myRoom.task->setTriggerTimeTh(1);
  // The forced update used 2000 samples; the idle-time one uses 4 x 300.
  myRoom.task->setTriggerTime(200);
  myRoom.task->setTriggerTimeFlag(true);
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return myRoom.task->getCurrentSamplePoses().size() == 1200u; },
                        std::chrono::seconds(20)));
  myRoom.task->setTriggerTimeFlag(false);
}

// While idle no step runs, not even a pending forced update; resuming
// forces one at the robot's pose with the pending count and spreads.
TEST_F(LocalizationThread, IdleHoldsForcedUpdatesUntilResumed) {
  myRoom.task->setIdleFlag(true);
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_IDLE);
  myRoom.task->setRobotPose(KvPose(1, 2, 3), KvPose(-1, -1, -1), 0);
  KvPose pose;
  int count;
  double xStd, yStd, tStd;
  myRoom.task->getForceUpdateParams(pose, count, xStd, yStd, tStd);
  EXPECT_EQ(pose, KvPose(1, 2, 3));
  EXPECT_EQ(count, 2000);
  EXPECT_EQ(xStd, myRoom.task->getStdX());
  EXPECT_EQ(tStd, myRoom.task->getStdTh());
  myRoom.task->setRobotPose(KvPose(1, 2, 3), KvPose(-1, 50, -1), 500);
  myRoom.task->getForceUpdateParams(pose, count, xStd, yStd, tStd);
  EXPECT_EQ(count, 500);
  EXPECT_EQ(xStd, -1);
  EXPECT_EQ(yStd, 50);
  EXPECT_FALSE(kvtest::waitUntil(
      [&] { return myRoom.task->getState() != KvBaseLocalizationTask::LOCALIZATION_IDLE; },
      std::chrono::milliseconds(300)));
  // Resuming with tight spreads at the robot's (odometry) pose.
  myRoom.task->setRobotPose(KvPose(), KvPose(60, 60, 1), 500);
  myRoom.task->setIdleFlag(false);
  ASSERT_TRUE(kvtest::waitUntil(
      [&] { return myRoom.task->getState() != KvBaseLocalizationTask::LOCALIZATION_IDLE; },
      std::chrono::seconds(20)));
  myRoom.task->getForceUpdateParams(pose, count, xStd, yStd, tStd);
  EXPECT_TRUE(posesClose(pose, KvPose(), 5, 0.5));  // the robot had not moved
}

}  // namespace
