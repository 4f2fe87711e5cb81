/*
 * Tests the localization info service against a localization whose state, lost flag, score and
 * sample poses the test sets directly. The state code is checked as a function of state and lost
 * flag, the callbacks through single calls to the service's user task, and the replies through a
 * client of a started server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <mutex>

#include "KvBaseLocalizationTask.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvServerInfoLocalization.h"
#include "LambdaFunctor.h"
#include "Lumo/KvRobot.h"
#include "ServerAndClients.h"

namespace {

using kvtest::NetFrame;
using State = KvBaseLocalizationTask::LocalizationState;

// A localization whose state, lost flag, score and samples the test sets.
class SetLocalization : public KvBaseLocalizationTask {
 public:
  SetLocalization() : KvBaseLocalizationTask("set") {}
  void* runThread(void*) override { return nullptr; }
  // The fields are atomic since the server's thread may read them while the test thread writes.
  State getState() override { return state; }
  bool getRobotIsLostFlag() override { return lost; }
  double getLocalizationScore() override { return score; }
  std::list<KvPose> getCurrentSamplePoses() override {
    // The copy is made under the mutex, so a reply reads the list whole and never midway through
    // setSamples.
    std::lock_guard<std::mutex> lock(mutex);
    return samples;
  }
  void setSamples(size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    samples.clear();
    // The fractions (x = i + 0.7, y = -1.7) show how the reply turns them into integers: sample 10
    // is expected at 10 and -1.
    for (size_t i = 0; i < count; ++i)
      samples.push_back(KvPose(static_cast<double>(i) + 0.7, -1.7));
  }

  std::atomic<State> state{KvBaseLocalizationTask::NOT_INITIALIZED};
  std::atomic<bool> lost{false};
  std::atomic<double> score{0};

 private:
  std::mutex mutex;
  std::list<KvPose> samples;
};

class InfoLocalization : public ::testing::Test {
 protected:
  InfoLocalization() : myRobot(nullptr, true, false, true, false) {}

  // Sets the state and runs one robot cycle's user task.
  void cycle(State state, bool lost) {
    myLoc.state = state;
    myLoc.lost = lost;
    myInfo.userTask();
  }

  KvRobot myRobot;
  SetLocalization myLoc;
  kvtest::ServerAndClients myServed;
  // Declared last, so it is built after the server, robot and localization it is given.
  KvServerInfoLocalization myInfo{&myServed.server(), &myRobot, &myLoc};
};

TEST_F(InfoLocalization, StateCodesFollowTheirPrecedence) {
  // When lost, the state picks the code: not initialized or idle 1, init computing 3, failed or
  // move computing 2; not lost gives 0 even for a failed state.
  const struct {
    State state;
    bool lost;
    int code;
  } cases[] = {
      {KvBaseLocalizationTask::NOT_INITIALIZED, true, 1},
      {KvBaseLocalizationTask::LOCALIZATION_IDLE, true, 1},
      {KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING, true, 3},
      {KvBaseLocalizationTask::LOCALIZATION_FAILED, true, 2},
      {KvBaseLocalizationTask::LOCALIZATION_MOVE_COMPUTING, true, 2},
      {KvBaseLocalizationTask::LOCALIZATION_SUCCESS, false, 0},
      {KvBaseLocalizationTask::LOCALIZATION_FAILED, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " lost " << c.lost);
    myLoc.state = c.state;
    myLoc.lost = c.lost;
    EXPECT_EQ(KvServerInfoLocalization::stateCode(&myLoc), c.code);
  }
}

TEST_F(InfoLocalization, StateChangesRunTheirCallbacks) {
  int lost = 0, localizing = 0, localized = 0, failed = 0;
  kvtest::LambdaFunctor onLost([&] { ++lost; });
  kvtest::LambdaFunctor onLocalizing([&] { ++localizing; });
  kvtest::LambdaFunctor onLocalized([&] { ++localized; });
  kvtest::LambdaFunctor onFailed([&] { ++failed; });
  myInfo.addLostCallback(&onLost);
  myInfo.addLocalizingCallback(&onLocalizing);
  myInfo.addLocalizedCallback(&onLocalized);
  myInfo.addFailedCallback(&onFailed);

  // Callbacks run on a change between user task calls, so the repeated call adds nothing.
  cycle(KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING, false);
  cycle(KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING, false);
  EXPECT_EQ(localizing, 1) << "only on the change";
  cycle(KvBaseLocalizationTask::LOCALIZATION_SUCCESS, false);
  EXPECT_EQ(localized, 1);
  // Success, then failed and lost, runs the lost callback; from idle the same step runs none, and
  // from init computing it runs the failed one instead.
  cycle(KvBaseLocalizationTask::LOCALIZATION_FAILED, true);
  EXPECT_EQ(lost, 1) << "from good to lost";
  cycle(KvBaseLocalizationTask::LOCALIZATION_IDLE, false);
  cycle(KvBaseLocalizationTask::LOCALIZATION_FAILED, true);
  EXPECT_EQ(lost, 1) << "from idle to lost runs nothing";
  cycle(KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING, false);
  cycle(KvBaseLocalizationTask::LOCALIZATION_FAILED, true);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(localizing, 2);
  EXPECT_EQ(localized, 1);
}

TEST_F(InfoLocalization, StateReplyCarriesTheCodeAndTheScoreInThousandths) {
  ASSERT_TRUE(myServed.start());
  const struct {
    double score;
    unsigned scaled;
  } cases[] = {{0.8125, 812}, {0.9996, 1000}, {0, 0}};
  // Every reply below then carries code 3, the code for init computing.
  cycle(KvBaseLocalizationTask::LOCALIZATION_INIT_COMPUTING, false);
  // 0.8125 (812.5) gives 812, 0.9996 (999.6) gives 1000 and 0 gives 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    myLoc.score = c.score;
    std::vector<NetFrame> reply = myServed.client().ask("getLocState");
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].u1(), 3u);
    EXPECT_EQ(reply[0].u2(), c.scaled);
  }
}

TEST_F(InfoLocalization, PointsAreEveryTenthSample) {
  ASSERT_TRUE(myServed.start());
  const struct {
    size_t samples;
    unsigned count;
  } cases[] = {{9, 0}, {15, 1}, {25, 2}, {50000, 3998}};
  // The count is the sample count over ten, rounded down (9 gives 0, 25 gives 2), but 50000
  // samples give 3998 points; point i comes from sample 10·i.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    myLoc.setSamples(c.samples);
    std::vector<NetFrame> reply = myServed.client().ask("getLocPoints");
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].u2(), c.count);
    for (unsigned i = 0; i < c.count; ++i) {
      // Each point is x then y in four bytes: sample 10·i at (10i + 0.7, -1.7) arrives as (10i,
      // -1).
      EXPECT_EQ(static_cast<int32_t>(reply[0].u4()), static_cast<int32_t>(i * 10));
      EXPECT_EQ(static_cast<int32_t>(reply[0].u4()), -1) << "the fraction dropped";
    }
    EXPECT_TRUE(reply[0].atEnd());
  }
}

}  // namespace
