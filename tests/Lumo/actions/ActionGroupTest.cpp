/*
 * Tests KvActionGroup, which puts its actions on a robot at given priorities and activates,
 * deactivates or removes them together, along with the ready-made groups that build their own
 * actions. Small helpers read the robot's priority map and each group's list for comparison.
 * Ready-made groups are torn down by destroying the group before deleting its actions, so the
 * robot never holds a freed pointer. Process-wide joystick handlers are installed before these
 * tests and cleared after them. The last test runs a ratio-drive group on a connected robot's
 * cycle and watches the velocity commands it sends as keys and robot joystick frames arrive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ActionFixtures.h"
#include "ConnectedRobot.h"
#include "KeyTerminal.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvAction.h"
#include "Lumo/KvActionGroup.h"
#include "Lumo/KvActionGroupColorFollow.h"
#include "Lumo/KvActionGroupInput.h"
#include "Lumo/KvActionGroupRatioDrive.h"
#include "Lumo/KvActionGroupRatioDriveUnsafe.h"
#include "Lumo/KvActionGroupStop.h"
#include "Lumo/KvActionGroupTeleop.h"
#include "Lumo/KvActionGroupUnguardedTeleop.h"
#include "Lumo/KvActionGroupWander.h"
#include "Lumo/KvActionInput.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvJoyHandler.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvRobotJoyHandler.h"
#include "Lumo/LumoCore.h"
#include "WaitUntil.h"

namespace {

using kvtest::LoneRobot;

// An action that wants nothing.
class IdleAction : public KvAction {
 public:
  explicit IdleAction(const char* name) : KvAction(name, "wants nothing") {}
  // Returns null, so the action never adds a wish.
  KvActionDesired* fire(KvActionDesired) override { return nullptr; }
};

// The robot's actions as (priority, name), highest priority first.
std::vector<std::pair<int, std::string>> actionsOn(KvRobot* robot) {
  std::vector<std::pair<int, std::string>> result;
  for (const auto& entry : *robot->getActionMap())
    result.push_back({entry.first, entry.second->getName()});
  // Sorting through reverse iterators orders by descending priority, then by descending name where
  // priorities are equal.
  std::sort(result.rbegin(), result.rend());
  return result;
}

std::vector<std::string> namesIn(KvActionGroup* group) {
  std::vector<std::string> names;
  // Gives names in list order, which follows the order the actions were added.
  for (KvAction* action : *group->getActionList()) names.push_back(action->getName());
  return names;
}

// Two groups of two actions on one robot, and an action of no group.
class ActionGroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // a and b join first, c joins second, and loner goes straight onto the robot at 5, so no group
    // holds it.
    first.addAction(&a, 20);
    first.addAction(&b, 10);
    second.addAction(&c, 30);
    robot.addAction(&loner, 5);
  }
  // Only loner needs removing here; the groups are destroyed before the robot and take their own
  // actions off it.
  void TearDown() override { robot.remAction(&loner); }

  // Declared first so it is destroyed last, after the groups and actions that point to it.
  LoneRobot robot;
  IdleAction a{"a"}, b{"b"}, c{"c"}, loner{"loner"};
  KvActionGroup first{&robot};
  KvActionGroup second{&robot};
};

TEST_F(ActionGroupTest, ActivateExclusiveLeavesExactlyTheGroupActive) {
  // activateExclusive turns off every other action on the robot, even loner, which belongs to no
  // group.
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
  // activate adds to what is already active; deactivate turns off only the group's own actions.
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
  // removeActions takes the actions off the robot but keeps the list, so activate still marks them
  // active.
  first.removeActions();
  EXPECT_EQ(actionsOn(&robot), (std::vector<std::pair<int, std::string>>{{30, "c"}, {5, "loner"}}));
  EXPECT_EQ(namesIn(&first), (std::vector<std::string>{"a", "b"}));
  robot.deactivateActions();
  first.activate();
  EXPECT_TRUE(a.isActive());
}

TEST_F(ActionGroupTest, SharedActionRemovedThroughOneGroupLeavesTheRobotForBoth) {
  // a now sits in both lists and twice on the robot, at 20 and 40; removing it through first drops
  // it from first's list only.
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
    // Made and destroyed in an inner block so that its destructor's removeActions message is
    // logged before the lines are checked. With no robot, addAction does not even list the action.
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
  // Pointers are copied first because the list goes with the group. The group goes before the
  // actions, so the robot no longer lists them when they are deleted.
  std::vector<KvAction*> actions(group->getActionList()->begin(), group->getActionList()->end());
  group.reset();
  for (KvAction* action : actions) delete action;
}

using Entries = std::vector<std::pair<int, std::string>>;

// The entries of a group's list, in list order, with their priorities on
// the robot.
Entries entriesOf(KvActionGroup* group, KvRobot* robot) {
  Entries entries;
  for (KvAction* action : *group->getActionList()) {
    // -1 marks an action the robot does not hold; if the robot holds it twice, the last match in
    // map order wins.
    int priority = -1;
    for (const auto& entry : *robot->getActionMap())
      if (entry.second == action) priority = entry.first;
    entries.push_back({priority, action->getName()});
  }
  return entries;
}

// The four limiters that several groups put ahead of their own actions, in list order with their
// robot priorities.
const Entries kLimiters = {{100, "TableSensorLimiter"},
                           {90, "Speed Limiter Near"},
                           {89, "Speed Limiter Far"},
                           {80, "speed limiter"}};

Entries limitersAnd(const Entries& more) {
  Entries entries = kLimiters;
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// The process-wide handlers the drive actions and inputs look for: keys on
// a pseudo-terminal and a joystick handler that has no joystick. A robot
// joystick handler an input made goes before the robot.
class ReadyMadeGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fails the test at once if the pseudo-terminal could not be opened.
    ASSERT_TRUE(keys.isOpen());
    Lumo::setJoyHandler(&joystick);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so a handler an input created goes before the robots;
    // both globals are then cleared.
    delete Lumo::getRobotJoyHandler();
    Lumo::setRobotJoyHandler(nullptr);
    Lumo::setJoyHandler(nullptr);
  }

  kvtest::KeyTerminal keys;
  KvJoyHandler joystick;
  kvtest::ActionRobot plain;
  // The config text enables lateral motion, which makes ratio drive add two lateral limiters.
  kvtest::ActionRobot lateral{"Section Movement control parameters\nHasLatVel true\n"};
};

TEST_F(ReadyMadeGroups, BuildTheirActionsWithNamesAndPriorities) {
  ASSERT_TRUE(plain.ok);
  ASSERT_TRUE(lateral.ok);
  struct Case {
    const char* group;
    KvRobot* robot;
    std::function<KvActionGroup*(KvRobot*)> make;
    Entries entries;
  } cases[] = {
      {"input", &plain.robot, [](KvRobot* r) { return new KvActionGroupInput(r); },
       limitersAnd({{70, "Input"}})},
      {"stop", &plain.robot, [](KvRobot* r) { return new KvActionGroupStop(r); }, {{100, "stop"}}},
      {"teleop", &plain.robot, [](KvRobot* r) { return new KvActionGroupTeleop(r); },
       limitersAnd({{70, "joydrive"}, {69, "keydrive"}})},
      {"unguarded teleop",
       &plain.robot,
       [](KvRobot* r) { return new KvActionGroupUnguardedTeleop(r); },
       {{70, "joydrive"}, {69, "keydrive"}}},
      {"wander",
       &plain.robot,
       [](KvRobot* r) { return new KvActionGroupWander(r, 400, 450, 200, 15); },
       {{100, "bumpers"}, {90, "stall recover"}, {79, "Avoid Front"}, {50, "Constant Velocity"}}},
      {"colour follow", &plain.robot,
       [](KvRobot* r) { return new KvActionGroupColorFollow(r, nullptr, nullptr); },
       limitersAnd({{70, "Follow a color."}})},
      {"ratio drive",
       &plain.robot,
       [](KvRobot* r) { return new KvActionGroupRatioDrive(r); },
       {{50, "RatioInput"},
        {40, "DeceleratingLimiterForward"},
        {39, "DeceleratingLimiterBackward"}}},
      {"ratio drive, lateral",
       &lateral.robot,
       [](KvRobot* r) { return new KvActionGroupRatioDrive(r); },
       {{50, "RatioInput"},
        {40, "DeceleratingLimiterForward"},
        {39, "DeceleratingLimiterBackward"},
        {38, "DeceleratingLimiterLateral"},
        {37, "DeceleratingLimiterLateralRight"}}},
      {"ratio drive unsafe",
       &lateral.robot,
       [](KvRobot* r) { return new KvActionGroupRatioDriveUnsafe(r); },
       {{50, "RatioInput"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // plain.robot serves several cases, so each case checks that the map returns to its earlier
    // size.
    const size_t before = c.robot->getActionMap()->size();
    std::unique_ptr<KvActionGroup> group(c.make(c.robot));
    EXPECT_EQ(entriesOf(group.get(), c.robot), c.entries);
    EXPECT_EQ(c.robot->getActionMap()->size(), before + c.entries.size());
    // Going away takes the actions off the robot and leaves them allocated:
    // the test deletes them, which would fail twice over had the group.
    deleteActionsOf(std::move(group));
    EXPECT_EQ(c.robot->getActionMap()->size(), before);
  }
}

TEST_F(ReadyMadeGroups, InputGroupPassesRequestsToItsInputAction) {
  auto group = std::make_unique<KvActionGroupInput>(&plain.robot);
  KvActionInput* input = group->getActionInput();
  // The input action sits last, after the limiters.
  ASSERT_EQ(input, group->getActionList()->back());
  group->setVel(300);
  group->setRotVel(-20);
  KvActionDesired* desired = input->fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getVel(), 300);
  EXPECT_DOUBLE_EQ(desired->getRotVel(), -20);
  group->clear();
  // After clear, fire either wants nothing or leaves Vel at strength 0.
  desired = input->fire(KvActionDesired());
  EXPECT_TRUE(desired == nullptr || desired->getVelStrength() == 0);
  deleteActionsOf(std::move(group));
}

TEST_F(ReadyMadeGroups, ColorFollowGroupPassesSettingsToItsAction) {
  auto group = std::make_unique<KvActionGroupColorFollow>(&plain.robot, nullptr, nullptr);
  // Built with null pointers; each setting passes through to the group's action and reads back
  // from it.
  EXPECT_TRUE(group->setChannel(3));
  EXPECT_EQ(group->getChannel(), 3);
  group->stopMovement();
  EXPECT_FALSE(group->getMovement());
  group->startMovement();
  EXPECT_TRUE(group->getMovement());
  group->setAcquire(true);
  EXPECT_TRUE(group->getAcquire());
  EXPECT_FALSE(group->isBlobSeen());
  deleteActionsOf(std::move(group));
}

TEST_F(ReadyMadeGroups, RatioDriveRegistersTheInputsAndTheForwardAndBackwardLimiters) {
  ASSERT_TRUE(lateral.ok);
  KvConfig config;
  auto group = std::make_unique<KvActionGroupRatioDrive>(&lateral.robot);
  group->addToConfig(&config, "Teleop settings");
  const std::vector<std::string> names = kvtest::paramNames(&config, "Teleop settings");
  auto has = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // Even on the lateral robot, ratio drive registers no parameter containing Lateral, only the
  // forward and backward clearances alongside FullThrottleForwards.
  EXPECT_TRUE(has("FullThrottleForwards"));
  EXPECT_TRUE(has("ForwardClearance"));
  EXPECT_TRUE(has("BackwardClearance"));
  for (const std::string& name : names) EXPECT_EQ(name.find("Lateral"), std::string::npos) << name;
  EXPECT_EQ(group->getActionRatioInput(), group->getActionList()->front());

  KvConfig unsafeConfig;
  auto unsafe = std::make_unique<KvActionGroupRatioDriveUnsafe>(&lateral.robot);
  // The unsafe group registers FullThrottleForwards but no clearance parameter.
  unsafe->addToConfig(&unsafeConfig, "Teleop settings");
  const std::vector<std::string> unsafeNames = kvtest::paramNames(&unsafeConfig, "Teleop settings");
  EXPECT_TRUE(std::find(unsafeNames.begin(), unsafeNames.end(), "FullThrottleForwards") !=
              unsafeNames.end());
  for (const std::string& name : unsafeNames) EXPECT_EQ(name.find("Clearance"), std::string::npos);
  deleteActionsOf(std::move(unsafe));
  deleteActionsOf(std::move(group));
}

// A ratio-drive group active on a connected robot whose cycle reads the
// keys (escape left alone) and has no computer joystick. A range device
// that sees nothing keeps the decelerating limiters open (without any range
// device they hold the robot still). Cleans up in the order the cycle
// needs: the cycle stops before anything it runs goes.
class ConnectedRatioDrive {
 public:
  bool start() {
    // Returns false when the terminal or the connection fails; the destructor still runs and copes
    // with group being null. The device, key handler and group are added inside setup.locked,
    // since the cycle may already be running after connect.
    if (!keys.isOpen()) return false;
    Lumo::setJoyHandler(&joystick);
    if (!setup.connect()) return false;
    setup.locked([&] {
      setup.robot.addRangeDevice(&device);
      setup.robot.attachKeyHandler(keys.handler.get(), false, false);
      group = std::make_unique<KvActionGroupRatioDrive>(&setup.robot);
      group->activateExclusive();
    });
    return true;
  }
  ~ConnectedRatioDrive() {
    // The cycle is stopped and waited for first, because it runs the group's actions and uses the
    // device and handlers removed below.
    setup.robot.stopRunning(false);
    setup.robot.waitForRunExit(2000);
    setup.robot.remRangeDevice(&device);
    device.setRobot(nullptr);  // it outlives the robot
    if (group != nullptr) deleteActionsOf(std::move(group));
    delete Lumo::getRobotJoyHandler();
    Lumo::setRobotJoyHandler(nullptr);
    Lumo::setJoyHandler(nullptr);
  }

  bool keyBound(int key) {
    // Probes by trying to bind the key: if addKeyHandler refuses, something already holds it; if
    // it succeeds, the probe is removed again. Runs under the lock because the cycle uses the same
    // key handler.
    return setup.locked([&] {
      kvtest::LambdaFunctor probe([] {});
      if (!keys.handler->addKeyHandler(key, &probe)) return true;
      keys.handler->remKeyHandler(key);
      return false;
    });
  }
  // The last translational velocity the controller was sent (mm/s).
  int lastTransVel() const {
    // Scans every frame the fake robot received and keeps the last TRANS_VEL argument; gives 0 if
    // none was sent.
    int vel = 0;
    for (const kvtest::FakeRobotFrame& frame : setup.fake.frames())
      if (frame.command == kvcommand::TRANS_VEL) vel = frame.intArgument();
    return vel;
  }
  bool sendRobotJoystick(bool deadman, int x, int y, int throttle) {
    // The payload is the dead-man byte, a zero byte, then x, y and throttle as two bytes each, low
    // byte first: 1024 becomes 0x00, 0x04.
    std::vector<unsigned char> payload = {static_cast<unsigned char>(deadman), 0};
    for (int value : {x, y, throttle}) {
      payload.push_back(static_cast<unsigned char>(value & 0xFF));
      payload.push_back(static_cast<unsigned char>(value >> 8));
    }
    return setup.fake.sendFrame(0xF8, payload);
  }

  kvtest::KeyTerminal keys;  // before the robot: the robot restores it when it goes
  KvJoyHandler joystick;     // never initialised: no joystick
  KvRangeDevice device{16, 16, "test device", 5000, 0, 0, 0, false};
  kvtest::ConnectedRobot setup;
  std::unique_ptr<KvActionGroupRatioDrive> group;
};

TEST(RatioDriveGroup, RobotJoystickOverridesTheKeyboardWhileItsDeadmanIsHeld) {
  ConnectedRatioDrive drive;
  ASSERT_TRUE(drive.start());
  // The keyboard takes its keys at the first fire.
  ASSERT_TRUE(kvtest::waitUntil([&] { return drive.keyBound(KvKeyHandler::UP); }));
  std::string presses;
  // Ten up-arrow escape sequences, each a forward key press.
  for (int i = 0; i < 10; i++) presses += "\x1b[A";
  ASSERT_TRUE(drive.keys.terminal->write(presses));
  EXPECT_TRUE(kvtest::waitUntil([&] { return drive.lastTransVel() > 0; }));
  // Full backwards on the robot's joystick with the dead-man button held.
  ASSERT_TRUE(drive.sendRobotJoystick(true, 512, 0, 1024));
  // While the dead-man is held, the joystick's backward command wins over the keys.
  EXPECT_TRUE(kvtest::waitUntil([&] { return drive.lastTransVel() < 0; }));
  ASSERT_TRUE(drive.sendRobotJoystick(false, 512, 0, 1024));
  // Releasing it hands control back to the keyboard, whose forward request gives a positive
  // velocity again.
  EXPECT_TRUE(kvtest::waitUntil([&] { return drive.lastTransVel() > 0; }));
}

}  // namespace
