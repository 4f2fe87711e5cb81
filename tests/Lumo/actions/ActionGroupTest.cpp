#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ConnectedRobot.h"
#include "KeyTerminal.h"
#include "LogCapture.h"
#include "Lumo/KvAction.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionGroupUnguardedTeleop.h"
#include "Lumo/KvRobot.h"
#include "Lumo/LumoCore.h"

namespace {

using kvtest::LoneRobot;

// An action that wants nothing.
class IdleAction : public KvAction {
 public:
  explicit IdleAction(const char* name) : KvAction(name, "wants nothing") {}
  KvActionDesired* fire(KvActionDesired) override { return nullptr; }
};

// The robot's actions as (priority, name), highest priority first.
std::vector<std::pair<int, std::string>> actionsOn(KvRobot* robot) {
  std::vector<std::pair<int, std::string>> result;
  for (const auto& entry : *robot->getActionMap())
    result.push_back({entry.first, entry.second->getName()});
  std::sort(result.rbegin(), result.rend());
  return result;
}

std::vector<std::string> namesIn(KvActionGroup* group) {
  std::vector<std::string> names;
  for (KvAction* action : *group->getActionList()) names.push_back(action->getName());
  return names;
}

// Two groups of two actions on one robot, and an action of no group.
class ActionGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first.addAction(&a, 20);
    first.addAction(&b, 10);
    second.addAction(&c, 30);
    robot.addAction(&loner, 5);
  }
  void TearDown() override { robot.remAction(&loner); }

  LoneRobot robot;
  IdleAction a{"a"}, b{"b"}, c{"c"}, loner{"loner"};
  KvActionGroup first{&robot};
  KvActionGroup second{&robot};
};

TEST_F(ActionGroupTest, ActivateExclusiveLeavesExactlyTheGroupActive) {
  second.activateExclusive();
  EXPECT_TRUE(c.isActive());
  EXPECT_FALSE(a.isActive());
  EXPECT_FALSE(b.isActive());
  EXPECT_FALSE(loner.isActive());
  first.activateExclusive();
  EXPECT_TRUE(a.isActive());
  EXPECT_TRUE(b.isActive());
  EXPECT_FALSE(c.isActive());
}

TEST_F(ActionGroupTest, ActivateAndDeactivateTouchTheGroupOnly) {
  robot.deactivateActions();
  second.activate();
  first.activate();
  EXPECT_TRUE(c.isActive());
  first.deactivate();
  EXPECT_FALSE(a.isActive());
  EXPECT_FALSE(b.isActive());
  EXPECT_TRUE(c.isActive());
  EXPECT_FALSE(loner.isActive());
}

TEST_F(ActionGroupTest, RemovedActionsStayListedButLeaveTheRobot) {
  first.removeActions();
  EXPECT_EQ(actionsOn(&robot), (std::vector<std::pair<int, std::string>>{{30, "c"}, {5, "loner"}}));
  EXPECT_EQ(namesIn(&first), (std::vector<std::string>{"a", "b"}));
  robot.deactivateActions();
  first.activate();
  EXPECT_TRUE(a.isActive());
}

TEST_F(ActionGroupTest, SharedActionRemovedThroughOneGroupLeavesTheRobotForBoth) {
  second.addAction(&a, 40);
  first.remAction(&a);
  EXPECT_EQ(namesIn(&first), std::vector<std::string>{"b"});
  EXPECT_EQ(namesIn(&second), (std::vector<std::string>{"c", "a"}));
  // The robot held a twice; one entry went.
  second.remAction(&a);
  EXPECT_EQ(actionsOn(&robot),
            (std::vector<std::pair<int, std::string>>{{30, "c"}, {10, "b"}, {5, "loner"}}));
}

TEST(ActionGroup, WithoutRobotEveryOperationLogsAndChangesNothing) {
  kvtest::LogCapture log;
  IdleAction action("x");
  {
    KvActionGroup group(nullptr);
    group.addAction(&action, 1);
    group.remAction(&action);
    group.activate();
    group.activateExclusive();
    group.deactivate();
    EXPECT_TRUE(group.getActionList()->empty());
  }
  for (const char* line : {"KvActionGroup::addAction: NULL robot pointer... failed.",
                           "KvActionGroup::remAction: NULL robot pointer... failed.",
                           "KvActionGroup::activate: NULL robot pointer... failed.",
                           "KvActionGroup::activateExclusive: NULL robot pointer... failed.",
                           "KvActionGroup::deactivate: NULL robot pointer... failed.",
                           "KvActionGroup::removeActions: NULL robot pointer... very bad."})
    EXPECT_TRUE(log.hasLine(line)) << line;
}

// Ready-made groups leave their actions allocated; the test frees them
// while the robot lives.
void deleteActionsOf(std::unique_ptr<KvActionGroup> group) {
  std::vector<KvAction*> actions(group->getActionList()->begin(), group->getActionList()->end());
  group.reset();
  for (KvAction* action : actions) delete action;
}

TEST(ReadyMadeGroups, UnguardedTeleopDrivesByJoystickAndKeysOnly) {
  kvtest::KeyTerminal keys;
  ASSERT_TRUE(keys.isOpen());
  LoneRobot robot;
  auto group = std::make_unique<KvActionGroupUnguardedTeleop>(&robot);
  EXPECT_EQ(actionsOn(&robot),
            (std::vector<std::pair<int, std::string>>{{70, "joydrive"}, {69, "keydrive"}}));
  group->setThrottleParams(100, 300);
  deleteActionsOf(std::move(group));
  EXPECT_TRUE(robot.getActionMap()->empty());
  delete Lumo::getJoyHandler();
  Lumo::setJoyHandler(nullptr);
}

}  // namespace
