/*
 * Checks the base localization task's defaults through a subclass that overrides only the thread
 * body. It then checks that the idle check and the home and interpolation callbacks reach a
 * subclass's overrides.
 */
#include <gtest/gtest.h>

#include "Kesto.h"

namespace {

// The smallest localization: a body that returns at once.
class MinimalLocalization : public KvBaseLocalizationTask {
 public:
  MinimalLocalization() : KvBaseLocalizationTask("minimal") {}
  void* runThread(void*) override { return nullptr; }
};

class IdleLocalization : public MinimalLocalization {
 public:
  LocalizationState getState() override { return LOCALIZATION_IDLE; }
  // Distinct values, so each callback's result shows which override ran.
  KvPose getRobotHome() override { return KvPose(1000, -500, 90); }
  int getPoseInterpPosition(KvTime, KvPose* position) override {
    *position = KvPose(7, 8, 9);
    return 0;
  }
};

TEST(KvBaseLocalizationTask, DefaultsAreHarmless) {
  MinimalLocalization task;
  EXPECT_STREQ(task.getName(), "minimal");
  EXPECT_EQ(task.getState(), KvBaseLocalizationTask::NOT_INITIALIZED);
  EXPECT_FALSE(task.checkLocalizationIdle());
  EXPECT_FALSE(task.getRobotIsLostFlag());
  EXPECT_EQ(task.getRobotHome(), KvPose(0, 0, 0));
  EXPECT_FALSE(task.localizeRobotAtHomeBlocking());
  EXPECT_FALSE(task.localizeRobotAtHomeBlocking(100, 10));
  EXPECT_TRUE(task.getCurrentSamplePoses().empty());
  EXPECT_EQ(task.getLocalizationScore(), 0);
  EXPECT_EQ(task.getLocalizationThreshold(), 0);
  // The default encoder-to-localization transform leaves a pose unchanged.
  EXPECT_EQ(task.getEncoderToLocalizationTransform().doTransform(KvPose(1, 2, 3)), KvPose(1, 2, 3));

  KvPose untouched(5, 6, 7);
  KvMatrix var(3, 3, 1);
  // Failing calls must leave their outputs as they were: the pose, the matrix entry and the three
  // coordinates.
  EXPECT_FALSE(task.findLocalizationMeanVar(untouched, var));
  EXPECT_EQ(task.getPoseInterpPosition(KvTime(), &untouched), -4);
  EXPECT_EQ(untouched, KvPose(5, 6, 7));
  EXPECT_EQ(var(2, 2), 1);

  double a = 1, b = 2, c = 3;
  EXPECT_FALSE(task.convertLLA2RobotCoords(10, 20, 30, a, b, c));
  EXPECT_FALSE(task.convertRobot2LLACoords(10, 20, 30, a, b, c));
  // 1 + 2 + 3 = 6 holds only if neither conversion wrote its outputs.
  EXPECT_EQ(a + b + c, 6);
}

TEST(KvBaseLocalizationTask, IdleCheckAndCallbacksReachTheImplementation) {
  IdleLocalization task;
  // The idle check follows getState, so an override returning LOCALIZATION_IDLE makes it true.
  EXPECT_TRUE(task.checkLocalizationIdle());
  EXPECT_EQ(task.getRobotHomeCallback()->invokeR(), KvPose(1000, -500, 90));

  KvPose where;
  EXPECT_EQ(task.getPoseInterpPositionCallback()->invokeR(KvTime(), &where), 0);
  EXPECT_EQ(where, KvPose(7, 8, 9));
}

}  // namespace
