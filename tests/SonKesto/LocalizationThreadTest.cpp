#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Kesto.h"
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
  bool localizeThroughThread() { return localizeNear(kTruth); }

  // The same wherever the robot truly stands, from a pose off by as much.
  bool localizeNear(KvPose truth) {
    myRoom.task->setRobotPose(KvPose(truth.getX() + 60, truth.getY() + 40, truth.getTh() - 1),
                              KvPose(60, 60, 1), 2000);
    return localizedAt(truth);
  }

  bool localizedAtTheTruth() { return localizedAt(kTruth); }

  // The step moves the robot after it reports its success.
  bool localizedAt(KvPose truth) {
    return kvtest::waitUntil(
        [&] {
          return myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_SUCCESS &&
                 myRoom.task->getInitializedFlag() && posesClose(myRoom.robotPose(), truth, 60, 3);
        },
        std::chrono::seconds(20));
  }

  // A step has run since the given one and succeeded.
  bool steppedSince(KvTime lastStep) {
    return kvtest::waitUntil(
        [&] {
          return myRoom.task->getLastLocaTime().mSecSince(lastStep) != 0 &&
                 myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_SUCCESS;
        },
        std::chrono::seconds(10));
  }

  // No step has run for a while (the last move's steps are done); false
  // when they go on for seconds.
  bool stepsSettled() {
    for (int i = 0; i < 20; ++i) {
      const KvTime lastStep = myRoom.task->getLastLocaTime();
      if (!kvtest::waitUntil(
              [&] { return myRoom.task->getLastLocaTime().mSecSince(lastStep) != 0; },
              std::chrono::milliseconds(300)))
        return true;
    }
    return false;
  }

  // Drives the robot on and holds the step after the move in its scan,
  // returning with the robot's lock held (the caller unlocks it): the
  // thread's lock keeps the step back until the move has reached the task
  // (its robot callback runs after the robot has the packet); then the
  // robot's lock holds the step in its scan. False when the step did not
  // come.
  bool holdAStepInItsScan() {
    myRoom.task->lock();
    myRoom.driveAhead(250);
    const kvtest::FakeRobotStatus status = myRoom.setup.fake.getStatus();
    const KvPose odometry(status.x, status.y, status.th);
    KvSonarLocalizationTaskInspector inspector(myRoom.task.get());
    const bool moved = myRoom.waitForReadings() && kvtest::waitUntil([&] {
                         return posesClose(inspector.encoderPoseSeen(), odometry, 1, 0.2);
                       });
    myRoom.setup.robot.lock();
    myRoom.task->unlock();
    return moved && kvtest::waitUntil(
                        [&] {
                          return myRoom.task->getState() ==
                                 KvBaseLocalizationTask::LOCALIZATION_MOVE_COMPUTING;
                        },
                        std::chrono::seconds(5));
  }

  // Lost after a final failure: the state says so, and the callbacks heard
  // the three retries and the failure.
  bool lostAfterRetries(const FailureLog& failures) {
    return kvtest::waitUntil(
        [&] {
          return myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_FAILED &&
                 myRoom.task->getRobotIsLostFlag() && failures.counts().size() == 4;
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
// for as long as the silent-sonar bound: the pose follows the odometry.
// After it the step runs, fails, retries and loses the robot. Readings that
// return find it again through a forced localization, as after any loss.
TEST_F(LocalizationThread, ASilentSonarHoldsTheStepsForABoundThenLosesTheRobot) {
  ASSERT_TRUE(localizeThroughThread());
  // Long enough for the checks below to run within it.
  const long bound = 3000;
  KvSonarLocalizationTaskInspector(myRoom.task.get()).setSilentSonarMs(bound);
  FailureLog failures;
  myRoom.task->addFailedLocalizationCB(failures.functor());
  kvtest::LogCapture log;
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
  const auto lastReadingAge = [&] {
    return myRoom.setup.locked(
        [&] { return myRoom.setup.robot.getSonarReading(0)->getTimeTaken().mSecSince(); });
  };
  // Silent once no reading has come for several status periods.
  ASSERT_TRUE(kvtest::waitUntil([&] { return lastReadingAge() > 300; }, std::chrono::seconds(2)));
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
  ASSERT_LT(lastReadingAge(), bound);
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
  const KvPose ahead(before.getX() + 400 * KvMath::cos(before.getTh()),
                     before.getY() + 400 * KvMath::sin(before.getTh()), before.getTh());
  EXPECT_TRUE(posesClose(myRoom.robotPose(), ahead, 1, 0.1));
  // Past the bound: the failed steps leave the pose to the odometry.
  ASSERT_TRUE(lostAfterRetries(failures));
  EXPECT_GE(lastReadingAge(), bound);
  EXPECT_EQ(failures.counts(), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_TRUE(log.contains("Reseting All Flags"));
  EXPECT_TRUE(posesClose(myRoom.robotPose(), ahead, 1, 0.1));
  myRoom.task->remFailedLocalizationCB(failures.functor());
  myRoom.setSonarOn(true);
  ASSERT_TRUE(myRoom.waitForReadings());
  EXPECT_TRUE(localizeNear(myRoom.truePose()));
}

// A robot that drives on without a usable reading, because the sonar
// stopped or because every reading is flagged to be ignored, is lost once
// the default bound has passed: its step fails, retries and gives up. With
// RecoverOnFail the localization around the robot's pose that follows finds
// no reading the failed steps had not weighed, and fails too. Readings that
// come back let a forced localization find the robot again.
TEST_F(LocalizationThread, DrivingWithoutUsableReadingsLosesTheRobot) {
  struct Case {
    const char* what;
    std::function<void(SonarRoom*, bool)> setReadings;
    bool recover;
  } cases[] = {
      {"the sonar stops", [](SonarRoom* room, bool on) { room->setSonarOn(on); }, false},
      {"every reading ignored", [](SonarRoom* room, bool on) { room->setReadingsIgnored(!on); },
       false},
      {"the sonar stops, RecoverOnFail on", [](SonarRoom* room, bool on) { room->setSonarOn(on); },
       true},
  };
  ASSERT_TRUE(localizeThroughThread());
  double direction = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The localization records its time after it reports success.
    ASSERT_TRUE(stepsSettled());
    myRoom.task->setRecoverOnFailedFlag(c.recover);
    FailureLog failures;
    myRoom.task->addFailedLocalizationCB(failures.functor());
    kvtest::LogCapture log;
    c.setReadings(&myRoom, false);
    // Readings that came before are weighed by the first move's step, if
    // any came since the last step.
    const KvTime lastStep = myRoom.task->getLastLocaTime();
    myRoom.driveAhead(direction * 250);
    ASSERT_TRUE(
        kvtest::waitUntil([&] { return myRoom.task->getLastLocaTime().mSecSince(lastStep) != 0; },
                          std::chrono::seconds(5)));
    const KvPose before = myRoom.robotPose();
    myRoom.driveAhead(direction * 400, KvPose(40, -30, 1));
    const KvPose driven(before.getX() + direction * 400 * KvMath::cos(before.getTh()),
                        before.getY() + direction * 400 * KvMath::sin(before.getTh()),
                        before.getTh());
    ASSERT_TRUE(kvtest::waitUntil([&] { return posesClose(myRoom.robotPose(), driven, 1, 0.1); },
                                  std::chrono::seconds(5)));
    EXPECT_TRUE(lostAfterRetries(failures));
    EXPECT_EQ(failures.counts(), (std::vector<int>{1, 2, 3, 5}));
    EXPECT_TRUE(posesClose(myRoom.robotPose(), driven, 1, 0.1));
    EXPECT_TRUE(log.contains("Reseting All Flags"));
    EXPECT_EQ(log.contains("No new sonar reading to recover with, the robot is lost"), c.recover);
    myRoom.task->remFailedLocalizationCB(failures.functor());
    c.setReadings(&myRoom, true);
    ASSERT_TRUE(myRoom.waitForReadings());
    EXPECT_TRUE(localizeNear(myRoom.truePose()));
    // The way back, so the robot stays clear of the pillar.
    direction = -direction;
  }
}

// A task destroyed while its thread waits for readings to recover with
// ends that wait quietly: no one is told the robot is lost by a task that
// goes.
TEST_F(LocalizationThread, ATaskDestroyedWhileItsRecoveryWaitsTellsNoOne) {
  ASSERT_TRUE(localizeThroughThread());
  ASSERT_TRUE(stepsSettled());
  myRoom.task->setRecoverOnFailedFlag(true);
  FailureLog failures;
  myRoom.task->addFailedLocalizationCB(failures.functor());
  // The step runs as the sonar counts silent; from its first failure on, a
  // longer bound keeps the recovery waiting.
  KvSonarLocalizationTask* task = myRoom.task.get();
  kvtest::LambdaFunctor1<int> waitLonger([task](int times) {
    if (times == 1) KvSonarLocalizationTaskInspector(task).setSilentSonarMs(30000);
  });
  myRoom.task->addFailedLocalizationCB(&waitLonger);
  kvtest::LogCapture log;
  myRoom.setSonarOn(false);
  myRoom.driveAhead(400, KvPose(40, -30, 1));
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return log.contains("Failed localization: Trying again...4"); },
                        std::chrono::seconds(20)));
  const size_t toldBefore = failures.counts().size();
  myRoom.task.reset();
  EXPECT_EQ(failures.counts().size(), toldBefore);
  EXPECT_FALSE(log.contains("Failed localization: Static"));
  EXPECT_FALSE(log.contains("the robot is lost"));
  EXPECT_FALSE(log.contains("Reseting All Flags"));
}

// A home localization that fails while the robot drives, the thread
// stepping on every move: a cycle that began before it, as the robot drove
// on, decides nothing until it is over. The task stays failed and lost, and
// the robot where the failure put it back (its frame unmoved).
TEST_F(LocalizationThread, AHomeLocalizationThatFailsWhileTheRobotDrivesStaysFailed) {
  ASSERT_TRUE(localizeThroughThread());
  // Steps on every move, long enough for readings to come in meanwhile.
  myRoom.task->setTriggerDelR(0);
  myRoom.task->setNumSamples(4000);
  myRoom.setup.fake.setSimulation(true);
  myRoom.setup.locked([&] { myRoom.setup.robot.setVel(200); });
  ASSERT_TRUE(kvtest::waitUntil(
      [&] {
        return myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_MOVE_COMPUTING;
      },
      std::chrono::seconds(5)));
  // Held as the localization at home holds it, while the robot drives on
  // and the thread comes round to its next cycle.
  myRoom.task->lock();
  const KvPose held = myRoom.robotPose();
  const bool droveOn = kvtest::waitUntil(
      [&] { return myRoom.robotPose().findDistanceTo(held) > 10; }, std::chrono::seconds(2));
  // The map has no home, and no pose passes this threshold.
  const bool localized = myRoom.task->localizeRobotAtHomeBlocking(400, 400, 30, 1.5);
  const KvPose frame = myRoom.robotFrame();
  myRoom.task->unlock();
  ASSERT_TRUE(droveOn);
  EXPECT_FALSE(localized);
  myRoom.setup.locked([&] { myRoom.setup.robot.setVel(0); });
  EXPECT_FALSE(kvtest::waitUntil(
      [&] {
        return myRoom.task->getState() != KvBaseLocalizationTask::LOCALIZATION_FAILED ||
               !myRoom.task->getRobotIsLostFlag() ||
               !posesClose(myRoom.robotFrame(), frame, 0.5, 0.05);
      },
      std::chrono::milliseconds(500)));
}

// The clocks a connection may stamp readings by: one that jumps a minute
// ahead and back, one behind the robot's (within its connection timeout),
// and one that stops. What is new is decided by arrival.
struct ReadingClock {
  const char* name;
  // For the readings of a first move, then from a second move on.
  std::function<void(kvtest::ClockedTcpConnection*)> first, later;
};

void PrintTo(const ReadingClock& clock, std::ostream* os) {
  *os << clock.name;
}

class StampedReadings : public LocalizationThread,
                        public ::testing::WithParamInterface<ReadingClock> {};

// Readings stamped by the clock are weighed by a step after a move; a
// second move with wheel slip is corrected as well.
TEST_P(StampedReadings, KeepTheFilterCorrecting) {
  ASSERT_TRUE(localizeThroughThread());
  ASSERT_TRUE(stepsSettled());
  kvtest::ClockedTcpConnection* conn = &myRoom.setup.conn;
  GetParam().first(conn);
  KvTime lastStep = myRoom.task->getLastLocaTime();
  myRoom.driveAhead(250);
  ASSERT_TRUE(steppedSince(lastStep));
  ASSERT_TRUE(stepsSettled());
  GetParam().later(conn);
  lastStep = myRoom.task->getLastLocaTime();
  const KvPose before = myRoom.robotPose();
  // The wheels slip: the robot covers 150 mm less than the odometry says,
  // within the motion error declared for this robot (30 % of the distance).
  KvSonarLocalizationTaskInspector(myRoom.task.get()).setMotionErrorParam(0, 0.3);
  const double th = before.getTh();
  myRoom.driveAhead(400, KvPose(-150 * KvMath::cos(th), -150 * KvMath::sin(th), 0));
  ASSERT_TRUE(myRoom.waitForReadings());
  const KvPose truth = myRoom.truePose();
  const KvPose odometryOnly(before.getX() + 400 * KvMath::cos(th),
                            before.getY() + 400 * KvMath::sin(th), th);
  // Steps correct the robot well towards the truth.
  EXPECT_TRUE(steppedSince(lastStep));
  EXPECT_TRUE(stepsSettled());
  EXPECT_LT(myRoom.robotPose().findDistanceTo(truth), odometryOnly.findDistanceTo(truth) - 50);
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, StampedReadings,
    ::testing::Values(
        ReadingClock{"AMinuteAheadThenBack",
                     [](kvtest::ClockedTcpConnection* c) { c->setClockOffset(60000); },
                     [](kvtest::ClockedTcpConnection* c) { c->setClockOffset(0); }},
        ReadingClock{"Behind", [](kvtest::ClockedTcpConnection* c) { c->setClockOffset(-5000); },
                     [](kvtest::ClockedTcpConnection*) {}},
        ReadingClock{"Stopped", [](kvtest::ClockedTcpConnection* c) { c->stopClock(); },
                     [](kvtest::ClockedTcpConnection*) {}}),
    [](const ::testing::TestParamInfo<ReadingClock>& info) { return info.param.name; });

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
// NumSamples around the robot's pose before giving up, on the readings that
// arrive after the last retry's.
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

// The ways a client asks for a localization around a pose.
struct ForcedRequest {
  const char* name;
  // Asks for one around pose with count samples; what the call returns.
  std::function<bool(KvSonarLocalizationTask*, KvPose, int)> ask;
  // What the log says of the request, if anything.
  const char* logged;
};

void PrintTo(const ForcedRequest& request, std::ostream* os) {
  *os << request.name;
}

class RequestDuringAStep : public LocalizationThread,
                           public ::testing::WithParamInterface<ForcedRequest> {};

// A request made while a step after motion runs (held at the robot's lock,
// which its scan takes) is carried out after that step: the robot ends
// localized at the requested pose with the requested samples, the state
// and the log agree. Of two such requests the later one replaces the
// earlier, which never runs.
TEST_P(RequestDuringAStep, RunsAfterThatStep) {
  ASSERT_TRUE(localizeThroughThread());
  ASSERT_TRUE(stepsSettled());
  FailureLog failures;
  myRoom.task->addFailedLocalizationCB(failures.functor());
  kvtest::LogCapture log;
  const bool stepping = holdAStepInItsScan();
  const KvPose truth = myRoom.truePose();
  // A pose the room does not fit, which would lose the robot were it run.
  const bool earlier = GetParam().ask(myRoom.task.get(), KvPose(1500, -1000, 200), 700);
  const bool later = GetParam().ask(
      myRoom.task.get(), KvPose(truth.getX() + 60, truth.getY() + 40, truth.getTh() - 1), 1500);
  myRoom.setup.robot.unlock();
  ASSERT_TRUE(stepping);
  EXPECT_TRUE(earlier);
  EXPECT_TRUE(later);
  // The step's own samples are NumSamples (1000).
  EXPECT_TRUE(
      kvtest::waitUntil([&] { return myRoom.task->getCurrentSamplePoses().size() == 1500u; },
                        std::chrono::seconds(20)));
  EXPECT_TRUE(localizedAt(truth)) << posesClose(myRoom.robotPose(), truth, 60, 3).message()
                                  << ", state " << myRoom.task->getState();
  EXPECT_TRUE(stepsSettled());
  EXPECT_EQ(myRoom.task->getCurrentSamplePoses().size(), 1500u);
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
  EXPECT_TRUE(failures.counts().empty());
  EXPECT_FALSE(log.contains("Reseting All Localization Flags"));
  if (GetParam().logged != nullptr) {
    EXPECT_EQ(log.count(GetParam().logged), 2);
  }
  myRoom.task->remFailedLocalizationCB(failures.functor());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestDuringAStep,
    ::testing::Values(ForcedRequest{"SetRobotPose",
                                    [](KvSonarLocalizationTask* task, KvPose pose, int count) {
                                      task->setRobotPose(pose, KvPose(60, 60, 1), count);
                                      return true;
                                    },
                                    nullptr},
                      ForcedRequest{"ForceUpdatePose",
                                    [](KvSonarLocalizationTask* task, KvPose pose, int count) {
                                      task->setForceUpdateParams(count, 60, 60, 1);
                                      task->forceUpdatePose(pose);
                                      return true;
                                    },
                                    nullptr},
                      ForcedRequest{"HandedOverInit",
                                    [](KvSonarLocalizationTask* task, KvPose pose, int count) {
                                      return task->localizeRobotInMapInit(
                                          pose, count, 60, 60, 1, task->getUsingPassThreshold(),
                                          true, false);
                                    },
                                    "In the middle of localization now"}),
    [](const ::testing::TestParamInfo<ForcedRequest>& info) { return info.param.name; });

// Records the robot's pose every robot cycle while started, and whether
// the localization read idle, initializing or lost meanwhile without a
// relocalization under way (which fails a goal).
class CycleWatch {
 public:
  explicit CycleWatch(SonarRoom* room) : myRoom(room) {
    myRoom->setup.locked([&] { myRoom->setup.robot.addUserTask("watch", 10, &myWatch, nullptr); });
  }
  ~CycleWatch() {
    myRoom->setup.locked([&] { myRoom->setup.robot.remUserTask(&myWatch); });
  }
  void start() { myWatching = true; }
  void stop() { myWatching = false; }
  // Every pose seen is pose, and no goal would have failed.
  void expectEveryPoseAt(KvPose pose) {
    std::lock_guard<std::mutex> lock(myMutex);
    EXPECT_FALSE(myPoses.empty());
    for (const KvPose& seen : myPoses) EXPECT_TRUE(posesClose(seen, pose, 1, 0.1));
    EXPECT_EQ(myGoalFailing, 0);
  }

 private:
  SonarRoom* myRoom;
  std::atomic<bool> myWatching{false};
  std::mutex myMutex;
  std::vector<KvPose> myPoses;
  int myGoalFailing = 0;
  // Read in the lost-robot safety's order: a relocalization's outcome is in
  // the state before the relocalizing flag clears.
  kvtest::LambdaFunctor myWatch{[this] {
    if (!myWatching) return;
    const bool relocalizing = myRoom->task->getRelocalizingFlag();
    const KvBaseLocalizationTask::LocalizationState state = myRoom->task->getState();
    const bool failing =
        !relocalizing && (state == KvBaseLocalizationTask::LOCALIZATION_IDLE ||
                          state == KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING ||
                          myRoom->task->getRobotIsLostFlag());
    std::lock_guard<std::mutex> lock(myMutex);
    myPoses.push_back(myRoom->setup.robot.getPose());
    myGoalFailing += failing;
  }};
};

// A client's relocalization while a forced localization (an earlier one)
// computes is not undone by it, whose readings and samples predate it:
// every robot cycle sees the robot where the relocalization put it until
// the forced localization it asked for, which runs next, places it.
TEST_F(LocalizationThread, ARelocalizationDuringAForcedOneIsNotUndoneByIt) {
  ASSERT_TRUE(localizeThroughThread());
  ASSERT_TRUE(stepsSettled());
  KvServerHandlerLocalization relocalization(nullptr, &myRoom.setup.robot, myRoom.task.get(), false,
                                             false);
  CycleWatch watch(&myRoom);
  myRoom.task->setVerboseFlag(true);
  kvtest::LogCapture log;
  // Each forced localization stops before it places the robot.
  const std::string placing = "Best Current Pose:\t";
  log.stallOn(placing, std::chrono::seconds(1));
  const KvPose truth = myRoom.truePose();
  relocalization.localizeToPose(truth, true, 60, 1);
  ASSERT_TRUE(kvtest::waitUntil([&] { return log.contains(placing); }, std::chrono::seconds(20)));
  // Off the truth, where the first one's correction would take the robot.
  const KvPose asked(truth.getX() + 60, truth.getY() + 40, truth.getTh() - 1);
  relocalization.localizeToPose(asked, true, 60, 1);
  watch.start();
  ASSERT_TRUE(kvtest::waitUntil([&] { return log.count(placing) >= 2; }, std::chrono::seconds(20)));
  watch.stop();
  watch.expectEveryPoseAt(asked);
  EXPECT_TRUE(log.contains("its correction is not applied"));
  EXPECT_TRUE(localizedAt(truth)) << posesClose(myRoom.robotPose(), truth, 60, 3).message()
                                  << ", state " << myRoom.task->getState();
  myRoom.task->setVerboseFlag(false);
}

// How a client's relocalization reaches the robot: at once, or on a
// simulator (which reports serial "SIM") after the simulator has followed.
struct RelocalizationPath {
  const char* name;
  const char* serialNumber;
};

void PrintTo(const RelocalizationPath& path, std::ostream* os) {
  *os << path.name;
}

class RelocalizationDuringAStep : public LocalizationThread,
                                  public ::testing::WithParamInterface<RelocalizationPath> {
 protected:
  void SetUp() override {
    kvtest::FakeRobotConfig config;
    config.serialNumber = GetParam().serialNumber;
    ASSERT_TRUE(myRoom.connect(kTruth, KvPose(), config));
  }
};

// A client's relocalization while a step after motion runs (held at the
// robot's lock in its scan) is not undone by that step, whose samples
// predate it: every robot cycle sees the robot where the relocalization put
// it until the forced localization it asked for places it, which runs next.
// Meanwhile the localization reads relocalizing whenever it reads idle,
// initializing or lost, so a goal given then waits rather than fails.
TEST_P(RelocalizationDuringAStep, IsNotUndoneByIt) {
  ASSERT_TRUE(localizeThroughThread());
  ASSERT_TRUE(stepsSettled());
  const bool simulator = std::string(GetParam().serialNumber) == "SIM";
  std::unique_ptr<KvServerHandlerLocalization> relocalization(new KvServerHandlerLocalization(
      nullptr, &myRoom.setup.robot, myRoom.task.get(), false, simulator));
  CycleWatch watch(&myRoom);
  myRoom.task->setVerboseFlag(true);
  kvtest::LogCapture log;
  // The forced localization stops before it places the robot.
  const std::string placing = "Best Current Pose:\t";
  log.stallOn(placing, std::chrono::seconds(1));
  const bool stepping = holdAStepInItsScan();
  const KvPose truth = myRoom.truePose();
  // Off the truth, where the step's correction would take the robot; a
  // simulator stands where it is put.
  const KvPose asked(truth.getX() + 60, truth.getY() + 40, truth.getTh() - 1);
  relocalization->localizeToPose(asked, true, 60, 1);
  if (simulator) myRoom.placeTruth(asked);
  watch.start();
  myRoom.setup.robot.unlock();
  ASSERT_TRUE(stepping);
  ASSERT_TRUE(kvtest::waitUntil([&] { return log.contains(placing); }, std::chrono::seconds(20)));
  watch.stop();
  EXPECT_TRUE(posesClose(myRoom.robotPose(), asked, 1, 0.1));
  watch.expectEveryPoseAt(asked);
  EXPECT_TRUE(log.contains("its correction is not applied"));
  const KvPose placed = simulator ? asked : truth;
  EXPECT_TRUE(localizedAt(placed)) << posesClose(myRoom.robotPose(), placed, 60, 3).message()
                                   << ", state " << myRoom.task->getState();
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
  myRoom.task->setVerboseFlag(false);
}

INSTANTIATE_TEST_SUITE_P(Paths, RelocalizationDuringAStep,
                         ::testing::Values(RelocalizationPath{"Direct", "FAKE0001"},
                                           RelocalizationPath{"Simulator", "SIM"}),
                         [](const ::testing::TestParamInfo<RelocalizationPath>& info) {
                           return info.param.name;
                         });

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

// Resumed, the localization no longer reads idle, though the localization
// that resumes it has yet to run: whoever asks is told it is not held.
TEST_F(LocalizationThread, ResumedItReadsIdleNoMore) {
  ASSERT_TRUE(localizeThroughThread());
  myRoom.task->lock();
  myRoom.task->setIdleFlag(true);
  EXPECT_TRUE(myRoom.task->checkLocalizationIdle());
  myRoom.task->setIdleFlag(false);
  EXPECT_FALSE(myRoom.task->checkLocalizationIdle());
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING);
  myRoom.task->unlock();
  EXPECT_TRUE(localizedAtTheTruth());
}

// A robot whose controller is a simulator (serial "SIM") that takes the
// simulator-pose command, standing where it is put.
class SimulatorLocalization : public LocalizationThread {
 protected:
  void SetUp() override {
    kvtest::FakeRobotConfig config;
    config.serialNumber = "SIM";
    ASSERT_TRUE(myRoom.connect(kTruth, KvPose(), config));
    myRoom.setup.fake.setSimulation(true);
  }
};

// A client's relocalization holds the localization idle until the simulator
// has followed. A second one asked for after that hold has ended but before
// the localization it resumed has run, and a third after them, leave the
// localization working, the robot where the simulator stands.
TEST_F(SimulatorLocalization, RelocalizationsInQuickSuccessionLeaveItWorking) {
  ASSERT_TRUE(localizeThroughThread());
  ASSERT_TRUE(stepsSettled());
  KvServerHandlerLocalization relocalization(nullptr, &myRoom.setup.robot, myRoom.task.get(), false,
                                             true);
  const KvPose given(kTruth.getX() + 20, kTruth.getY(), kTruth.getTh() + 2);
  const auto working = [&] {
    return kvtest::waitUntil(
        [&] {
          return !myRoom.task->getIdleFlag() && !myRoom.task->getRelocalizingFlag() &&
                 myRoom.task->getState() == KvBaseLocalizationTask::LOCALIZATION_SUCCESS;
        },
        std::chrono::seconds(20));
  };
  // The thread, kept from stepping, has not run the first relocalization's
  // localization when the second is asked for.
  myRoom.task->lock();
  relocalization.localizeToPose(given, true);
  const bool firstHoldEnded = kvtest::waitUntil([&] { return !myRoom.task->getIdleFlag(); });
  relocalization.localizeToPose(given, true);
  myRoom.task->unlock();
  ASSERT_TRUE(firstHoldEnded);
  EXPECT_TRUE(working()) << "state " << myRoom.task->getState();
  relocalization.localizeToPose(given, true);
  EXPECT_TRUE(working()) << "state " << myRoom.task->getState();
  EXPECT_TRUE(posesClose(myRoom.truePose(), given, 1, 0.1));
  EXPECT_TRUE(posesClose(myRoom.robotPose(), given, 2, 0.2));
}

// A relocalization counts from its request until its localization has
// ended: held idle, it waits with its request; resumed, it ends with the
// outcome already in the state and the lost flag, a failure as a success.
TEST_F(LocalizationThread, ARelocalizationCountsFromItsRequestUntilItsOutcome) {
  EXPECT_FALSE(myRoom.task->getRelocalizingFlag());
  myRoom.task->setIdleFlag(true);
  // No score passes: the relocalization fails.
  myRoom.task->setTempPassThreshold(1.5);
  myRoom.task->setRobotPose(kTruth, KvPose(60, 60, 1), 2000);
  EXPECT_TRUE(myRoom.task->getRelocalizingFlag());
  EXPECT_FALSE(kvtest::waitUntil([&] { return !myRoom.task->getRelocalizingFlag(); },
                                 std::chrono::milliseconds(300)))
      << "ended while held idle";
  myRoom.task->setIdleFlag(false);
  ASSERT_TRUE(kvtest::waitUntil([&] { return !myRoom.task->getRelocalizingFlag(); },
                                std::chrono::seconds(20)));
  EXPECT_TRUE(myRoom.task->getRobotIsLostFlag());
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_FAILED);

  myRoom.task->clearTempPassThreshold();
  myRoom.task->setRobotPose(KvPose(kTruth.getX() + 60, kTruth.getY() + 40, kTruth.getTh() - 1),
                            KvPose(60, 60, 1), 2000);
  EXPECT_TRUE(myRoom.task->getRelocalizingFlag());
  ASSERT_TRUE(kvtest::waitUntil([&] { return !myRoom.task->getRelocalizingFlag(); },
                                std::chrono::seconds(20)));
  EXPECT_EQ(myRoom.task->getState(), KvBaseLocalizationTask::LOCALIZATION_SUCCESS);
  EXPECT_FALSE(myRoom.task->getRobotIsLostFlag());
  EXPECT_TRUE(localizedAtTheTruth());
}

}  // namespace
