#include <gtest/gtest.h>

#include "ConnectedRobot.h"
#include "KvActionLost.h"
#include "StubLocalizationTask.h"

namespace {

using Loc = KvBaseLocalizationTask;

// The lost action on a robot without controller, over a stub localization,
// with neither a path planning task nor a mode (as the program adds it to
// the planner's group).
class ActionLost : public ::testing::Test {
 protected:
  void SetUp() override { myRobot.addAction(&myAction, 150); }
  void TearDown() override { myRobot.remAction(&myAction); }

  kvtest::StubLocalizationTask myTask;
  kvtest::LoneRobot myRobot;
  KvActionLost myAction{&myTask, nullptr, nullptr, "lost"};
};

// A relocalization a client asked for holds the robot whatever the state,
// from the request on, turning too.
TEST_F(ActionLost, HoldsTheRobotWhileLostIdleInitializingOrRelocalizing) {
  const struct {
    Loc::LocalizationState state;
    bool lost;
    bool relocalizing;
    bool holds;
  } cases[] = {{Loc::LOCALIZATION_SUCCESS, false, false, false},
               {Loc::LOCALIZATION_FAILED, false, false, false},
               {Loc::LOCALIZATION_MOVE_COMPUTING, false, false, false},
               {Loc::LOCALIZATION_FAILED, true, false, true},
               {Loc::LOCALIZATION_IDLE, false, false, true},
               {Loc::LOCALIZATION_INIT_COMPUTING, false, false, true},
               {Loc::LOCALIZATION_SUCCESS, false, true, true},
               {Loc::LOCALIZATION_IDLE, false, true, true},
               {Loc::LOCALIZATION_INIT_COMPUTING, false, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " lost " << c.lost << " relocalizing "
                                    << c.relocalizing);
    myTask.set(c.state, c.lost, 0.5);
    myTask.setRelocalizing(c.relocalizing);
    KvActionDesired* desired = myAction.fire(KvActionDesired());
    ASSERT_EQ(desired != nullptr, c.holds);
    if (!c.holds) continue;
    EXPECT_EQ(desired->getMaxTransVel(), 0);
    EXPECT_EQ(desired->getMaxTransVelStrength(), KvActionDesired::MAX_STRENGTH);
    EXPECT_EQ(desired->getMaxNegVel(), 0);
    EXPECT_EQ(desired->getMaxNegVelStrength(), KvActionDesired::MAX_STRENGTH);
    EXPECT_EQ(desired->getRotVelStrength(),
              c.relocalizing ? KvActionDesired::MAX_STRENGTH : KvActionDesired::NO_STRENGTH);
    EXPECT_EQ(desired->getRotVel(), 0);
    EXPECT_EQ(myAction.getDesired(), desired);
  }
}

TEST_F(ActionLost, ADisabledActionHasNoSay) {
  myTask.set(Loc::LOCALIZATION_FAILED, true, 0);
  myAction.disable();
  EXPECT_EQ(myAction.fire(KvActionDesired()), nullptr);
  myAction.enable();
  EXPECT_NE(myAction.fire(KvActionDesired()), nullptr);
}

}  // namespace
