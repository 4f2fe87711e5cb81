/*
 * Tests the keyboard and joystick drive actions and the robot's key-handling task. The keydrive
 * tests put a key handler on a pseudo-terminal and use a lone robot that stands still, so the
 * measured speed is 0. The joydrive tests point a joystick handler at a fake device and register
 * it process-wide before each action is made, then unregister it on teardown. The joystick is read
 * on a timer, so those tests fire repeatedly until the expected value appears.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ConnectedRobot.h"
#include "FakeJoystick.h"
#include "KeyTerminal.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvActionJoydrive.h"
#include "Lumo/KvActionKeydrive.h"
#include "Lumo/KvJoyHandler.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvSyncTask.h"
#include "Lumo/LumoCore.h"
#include "WaitUntil.h"

namespace {

using kvtest::waitUntil;

// A keydrive action on a robot that stands still, with the process-wide key
// handler on a pseudo-terminal.
class KeydriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys.isOpen());
    robot.addAction(&action, 50);
  }
  void TearDown() override { robot.remAction(&action); }

  KvActionDesired* fire() { return action.fire(KvActionDesired()); }

  kvtest::KeyTerminal keys;
  kvtest::LoneRobot robot;
  // From the tests: 400 is the top speed, 24 the largest turn, 25 the speed step, and 8 the turn
  // step.
  KvActionKeydrive action{"keydrive", 400, 24, 25, 8};
};

TEST_F(KeydriveTest, SpeedStepsForGoodWithinTheMaximum) {
  // 17 steps of 25 make 425, capped at 400. The speed then persists across fires.
  for (int i = 0; i < 17; i++) action.up();
  EXPECT_DOUBLE_EQ(fire()->getVel(), 400);
  EXPECT_DOUBLE_EQ(fire()->getVel(), 400);
  action.down();
  EXPECT_DOUBLE_EQ(fire()->getVel(), 375);
  action.space();
  EXPECT_DOUBLE_EQ(fire()->getVel(), 0);
}

TEST_F(KeydriveTest, TurnPressesTurnOnceWithinTheMaximum) {
  // Two presses of 8 give 16 for one fire only. Five presses to the right give -40, capped at -24.
  action.left();
  action.left();
  KvActionDesired* desired = fire();
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 16);
  EXPECT_DOUBLE_EQ(desired->getDeltaHeadingStrength(), 1);
  EXPECT_DOUBLE_EQ(fire()->getDeltaHeading(), 0);
  for (int i = 0; i < 5; i++) action.right();
  EXPECT_DOUBLE_EQ(fire()->getDeltaHeading(), -24);
}

TEST_F(KeydriveTest, StrongerLimitsAndTheMeasuredSpeedHoldTheSpeedDown) {
  for (int i = 0; i < 8; i++) action.up();
  EXPECT_DOUBLE_EQ(fire()->getVel(), 200);
  KvActionDesired limited;
  // A stronger maximum of 100 caps the 200 the keys asked for.
  limited.setMaxTransVel(100, 1, true);
  EXPECT_DOUBLE_EQ(action.fire(limited)->getVel(), 100);
  // A stronger action fixed the velocity: the robot's measured 0 is the base.
  KvActionDesired fixed;
  fixed.setVel(0, 1);
  EXPECT_DOUBLE_EQ(action.fire(fixed)->getVel(), 0);
}

TEST_F(KeydriveTest, BindsArrowKeysOnTheRobotAndGivesThemUpWhenDeactivated) {
  // Two up-arrow escape sequences give two steps: 50.
  ASSERT_TRUE(keys.type("\x1b[A\x1b[A"));
  keys.handler->checkKeys();
  EXPECT_DOUBLE_EQ(fire()->getVel(), 50);
  kvtest::LogCapture log;
  action.deactivate();
  // Deactivating unbinds UP, so there is nothing to remove.
  EXPECT_FALSE(keys.handler->remKeyHandler(KvKeyHandler::UP));
  action.deactivate();
  action.activate();
  EXPECT_FALSE(log.contains("keydrive will not work"));
  // Someone else holds space: the other keys are still bound.
  action.deactivate();
  kvtest::LambdaFunctor other([] {});
  ASSERT_TRUE(keys.handler->addKeyHandler(KvKeyHandler::SPACE, &other));
  action.activate();
  EXPECT_TRUE(log.contains(
      "The key handler already has a key for space, keydrive will not work correctly."));
  // UP is still bound to the action, so another functor cannot take it.
  EXPECT_FALSE(keys.handler->addKeyHandler(KvKeyHandler::UP, &other));
  keys.handler->remKeyHandler(&other);
  // Space was removed by its other owner, so this deactivate finds it missing and logs it.
  action.deactivate();
  EXPECT_TRUE(log.contains(
      "KvActionKeydrive: The key handler didn't have a key for space, something is wrong."));
}

TEST(Keydrive, WithoutKeyHandlerLogsAndBindsNothing) {
  // The tests rely on no process-wide key handler being set here.
  ASSERT_EQ(Lumo::getKeyHandler(), nullptr);
  KvActionKeydrive action;
  kvtest::LogCapture log;
  action.takeKeys();
  action.giveUpKeys();
  EXPECT_TRUE(
      log.contains("KvActionKeydrive::takeKeys: There is no key handler, keydrive will not work."));
  EXPECT_TRUE(
      log.contains("KvActionKeydrive::giveUpKeys: There is no key handler, something is probably "
                   "horribly wrong ."));
}

// A joydrive action reading the fake device through the process-wide
// joystick handler.
class JoydriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(joystick.isOpen());
    // The handler is pointed at the fake device and initialised before it is registered and before
    // the action is constructed; the test then expects joystickInited() to be true.
    handler.setEventDevicePattern(joystick.devicePattern().c_str());
    ASSERT_TRUE(handler.init());
    Lumo::setJoyHandler(&handler);
    // 400 is the full speed, and 15 is the largest turn: half right gives -7.5.
    action = std::make_unique<KvActionJoydrive>("joydrive", 400, 15, true, true);
  }
  // Clearing the process-wide handler keeps it from outliving the fixture.
  void TearDown() override { Lumo::setJoyHandler(nullptr); }

  // Fires until the action's velocity is vel (the handler reads at most every 5 ms).
  bool firesVel(double vel) {
    return waitUntil([&] {
      KvActionDesired* desired = action->fire(KvActionDesired());
      // Each fire is retried until it shows the new value.
      return desired != nullptr && desired->getVel() == vel;
    });
  }

  kvtest::FakeJoystick joystick;
  KvJoyHandler handler{true, false};
  std::unique_ptr<KvActionJoydrive> action;
};

TEST_F(JoydriveTest, DrivesWhileButtonOneIsHeld) {
  EXPECT_TRUE(action->joystickInited());
  // Driver button 0 is the handler's button 1, which enables driving.
  ASSERT_TRUE(joystick.button(0, true));
  ASSERT_TRUE(joystick.axis(1, -32767));  // full forward
  ASSERT_TRUE(joystick.axis(0, 16384));   // half right
  ASSERT_TRUE(firesVel(400));
  EXPECT_TRUE(
      waitUntil([&] { return action->fire(KvActionDesired())->getDeltaHeading() == -7.5; }));
  ASSERT_TRUE(joystick.button(0, false));
  EXPECT_TRUE(firesVel(0));
  // Without a pressed button the action now stops wanting anything, rather than asking for 0.
  action->setStopIfNoButtonPressed(false);
  EXPECT_EQ(action->fire(KvActionDesired()), nullptr);
}

TEST_F(JoydriveTest, ThrottleSetsTheFullSpeed) {
  // With a throttle range of 100 to 300, the middle gives full speed 200.
  action->setThrottleParams(100, 300);
  ASSERT_TRUE(joystick.button(0, true));
  ASSERT_TRUE(joystick.axis(1, -32767));
  ASSERT_TRUE(joystick.axis(2, 0));  // throttle axis at its middle
  EXPECT_TRUE(firesVel(200));
}

TEST_F(JoydriveTest, LostJoystickNeverKeepsDriving) {
  ASSERT_TRUE(joystick.button(0, true));
  ASSERT_TRUE(joystick.axis(1, -32767));
  ASSERT_TRUE(firesVel(400));
  kvtest::LogCapture log;
  joystick.unplug();
  // Once the device is gone the action wants nothing and reports the joystick as not initialised.
  EXPECT_TRUE(waitUntil([&] { return action->fire(KvActionDesired()) == nullptr; }));
  EXPECT_FALSE(action->joystickInited());
}

TEST(RobotKeyHandler, RunsInTheCycleAndRestoresTheTerminalWhenTheRobotStops) {
  // Declared first, so it is destroyed after the robot, which restores it when stopping.
  kvtest::KeyTerminal keys;  // before the robot: the robot restores it when it goes
  ASSERT_TRUE(keys.isOpen());
  // Before the robot too: the cycle may call it until the robot has stopped.
  std::atomic<bool> pressed{false};
  kvtest::LambdaFunctor functor([&] { pressed = true; });
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect());
  // Binding 'k' before attaching lets the handler's cycle task call the functor.
  ASSERT_TRUE(keys.handler->addKeyHandler('k', &functor));
  setup.locked([&] { setup.robot.attachKeyHandler(keys.handler.get(), true, false); });
  EXPECT_EQ(setup.robot.getKeyHandler(), keys.handler.get());
  EXPECT_NE(setup.locked([&] { return setup.robot.findTask("Key Handler"); }), nullptr);
  // Escape belongs to the robot now.
  EXPECT_FALSE(keys.handler->addKeyHandler(KvKeyHandler::ESCAPE, &functor));
  // The cycle reads the key at once, so the effect is what to wait for.
  ASSERT_TRUE(keys.terminal->write("k"));
  EXPECT_TRUE(waitUntil([&] { return pressed.load(); }));
  setup.robot.stopRunning(false);
  termios attributes;
  ASSERT_TRUE(keys.terminal->slaveAttributes(&attributes));
  // After the robot stops, canonical mode is set again on the terminal.
  EXPECT_NE(attributes.c_lflag & ICANON, 0u);
}

}  // namespace
