/*
 * Tests the ratio-input action together with its three inputs: keyboard, computer joystick and
 * robot joystick. Each input writes translation, rotation and throttle ratios, and the keyboard
 * also writes lateral motion, when the action fires. RatioInputFixture gives a still robot with
 * set velocity maxima and the action added. Derived fixtures install a process-wide key, joystick
 * or robot-joystick handler in SetUp and unset it in TearDown, since some tests assert that none
 * exists when they start. Each test moves an input, calls fire and reads back the ratios; the last
 * test destroys an input while another thread is inside fire.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ActionFixtures.h"
#include "FakeJoystick.h"
#include "Gate.h"
#include "KeyTerminal.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvActionRatioInput.h"
#include "Lumo/KvJoyHandler.h"
#include "Lumo/KvKeyHandler.h"
#include "Lumo/KvRatioInputJoydrive.h"
#include "Lumo/KvRatioInputKeydrive.h"
#include "Lumo/KvRatioInputRobotJoydrive.h"
#include "Lumo/KvRobotJoyHandler.h"
#include "Lumo/KvRobotPacket.h"
#include "Lumo/LumoCore.h"
#include "WaitUntil.h"

namespace {

using kvtest::ActionRobot;
using kvtest::LogCapture;
using kvtest::waitUntil;

// These robot parameters enable lateral velocity; only with them does the keyboard input bind z,
// Z, x and X.
const char* kLateralRobot = "Section Movement control parameters\nHasLatVel true\n";
const char* kUp = "\x1b[A";

// A ratio-input action on a still robot (maxima 1000 mm/s, 100 deg/s,
// 400 mm/s lateral); fire() runs the inputs' callbacks like the cycle does.
class RatioInputFixture : public ::testing::Test {
 protected:
  // The parameter text is handed to ActionRobot, so derived fixtures can choose the robot's
  // parameters.
  explicit RatioInputFixture(const char* params = "") : fixture(params) {}
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    fixture.robot.setVelMaxes(1000, 100, 400);
    fixture.robot.addAction(&input, 50);
    input.setParameters(0, 0, 0, 0, 0, 0, 0, 0);
  }
  // Derived fixtures unset their process-wide handlers before calling this.
  void TearDown() override { fixture.robot.remAction(&input); }

  KvActionDesired* fire() { return input.fire(KvActionDesired()); }
  // Fires after a lower priority input asked for the ratios 40, 20, 60.
  void fireOverOthers() {
    // These ratios stand for what a lower priority input left. An input that writes nothing during
    // fire leaves 40, 20 and 60 in place.
    input.setRatios(40, 20, 60);
    fire();
  }
  void expectOthersKept() { expectRatios(40, 20, 60); }
  void expectRatios(double trans, double rot, double throttle) {
    EXPECT_DOUBLE_EQ(input.getTransRatio(), trans);
    EXPECT_DOUBLE_EQ(input.getRotRatio(), rot);
    EXPECT_DOUBLE_EQ(input.getThrottleRatio(), throttle);
  }

  ActionRobot fixture;
  KvActionRatioInput input{"RatioInput"};
};

// The keyboard input at priority 25 stepping by 5, with the process-wide
// key handler on a pseudo-terminal.
class KeydriveInputTest : public RatioInputFixture {
 protected:
  explicit KeydriveInputTest(const char* params = "") : RatioInputFixture(params) {}
  void SetUp() override {
    RatioInputFixture::SetUp();
    ASSERT_TRUE(keys.isOpen());
  }
  // Types bytes and lets the key handler run their functors.
  void press(const std::string& bytes) {
    ASSERT_TRUE(keys.type(bytes));
    keys.handler->checkKeys();
  }
  // Binding succeeds only when nobody holds the key. The probe is unbound at once, so no binding
  // points at the local after return.
  bool keyIsFree(int key) {
    kvtest::LambdaFunctor probe([] {});
    if (!keys.handler->addKeyHandler(key, &probe)) return false;
    keys.handler->remKeyHandler(key);
    return true;
  }

  kvtest::KeyTerminal keys;
  // Declared after keys, so it is destroyed first and gives up its keys while the key handler
  // still exists.
  std::unique_ptr<KvRatioInputKeydrive> keydrive =
      std::make_unique<KvRatioInputKeydrive>(&fixture.robot, &input, 25, 5);
};

class LateralKeydriveInputTest : public KeydriveInputTest {
 protected:
  LateralKeydriveInputTest() : KeydriveInputTest(kLateralRobot) {}
};

// Keys are bound at the first fire, not at construction. At a step of 5, 21 presses would make
// 105, but the ratio stops at 100. One down press then gives 95, and space gives 0.
TEST_F(KeydriveInputTest, BindsKeysAtTheFirstFireAndStepsTranslationWithinFull) {
  EXPECT_TRUE(keyIsFree(KvKeyHandler::UP));
  fire();
  expectRatios(0, 0, 100);
  EXPECT_FALSE(keyIsFree(KvKeyHandler::UP));
  std::string presses;
  for (int i = 0; i < 21; i++) presses += kUp;
  press(presses);
  fire();
  expectRatios(100, 0, 100);
  press("\x1b[B");
  fire();
  EXPECT_DOUBLE_EQ(input.getTransRatio(), 95);
  press(" ");
  fire();
  EXPECT_DOUBLE_EQ(input.getTransRatio(), 0);
}

// Left gives rotation 100 and right gives -100, each for the next fire only, after which rotation
// is 0 again.
TEST_F(KeydriveInputTest, TurnKeysTurnForOneFireOnly) {
  fire();
  press("\x1b[D");
  fire();
  EXPECT_DOUBLE_EQ(input.getRotRatio(), 100);
  fire();
  EXPECT_DOUBLE_EQ(input.getRotRatio(), 0);
  press("\x1b[C");
  fire();
  EXPECT_DOUBLE_EQ(input.getRotRatio(), -100);
}

TEST_F(KeydriveInputTest, WithoutLateralMotionLettersStayFree) {
  fire();
  for (int key : {'z', 'Z', 'x', 'X'}) EXPECT_TRUE(keyIsFree(key)) << static_cast<char>(key);
}

TEST_F(LateralKeydriveInputTest, LettersStepTheLateralRatio) {
  fire();
  for (int key : {'z', 'Z', 'x', 'X'}) EXPECT_FALSE(keyIsFree(key)) << static_cast<char>(key);
  // Each z adds 5, so 20 presses reach ratio 100, which is lateral velocity 400 at the 400 mm/s
  // maximum. Forty presses of X then go from 100 to -100.
  press(std::string(20, 'z'));
  EXPECT_DOUBLE_EQ(fire()->getLatVel(), 400);
  press(std::string(40, 'X'));
  EXPECT_DOUBLE_EQ(fire()->getLatVel(), -400);
  // Giving up the keys frees both cases of each letter.
  input.deactivate();
  for (int key : {'z', 'Z', 'x', 'X'}) EXPECT_TRUE(keyIsFree(key)) << static_cast<char>(key);
}

TEST_F(KeydriveInputTest, DeactivationFreesTheKeysAndActivationClearsTheRatios) {
  fire();
  press(std::string(kUp) + kUp);
  // Deactivation frees the keys. Activation makes the next fire reset the ratios to 0, 0 and 100
  // and bind the keys again.
  input.deactivate();
  EXPECT_TRUE(keyIsFree(KvKeyHandler::UP));
  EXPECT_TRUE(keyIsFree(KvKeyHandler::SPACE));
  input.activate();
  fire();
  expectRatios(0, 0, 100);
  EXPECT_FALSE(keyIsFree(KvKeyHandler::UP));
  // Going away frees them as well, and the action no longer calls it.
  keydrive.reset();
  EXPECT_TRUE(keyIsFree(KvKeyHandler::UP));
  // With the keyboard input gone, fire no longer calls it, so ratios set directly stay as they
  // are.
  input.setRatios(30, 0, 50);
  fire();
  expectRatios(30, 0, 50);
}

TEST_F(KeydriveInputTest, KeysHeldElsewhereAreLoggedAndTheOthersStillBound) {
  kvtest::LambdaFunctor other([] {});
  // Another functor holds UP before the first fire binds the keys.
  ASSERT_TRUE(keys.handler->addKeyHandler(KvKeyHandler::UP, &other));
  LogCapture log;
  fire();
  EXPECT_TRUE(
      log.hasLine("The key handler already has a key for up, keydrive will not work correctly."));
  // DOWN is bound although UP failed. Deactivation then logs a second line because the input tries
  // to release UP, which it never held.
  EXPECT_FALSE(keyIsFree(KvKeyHandler::DOWN));
  input.deactivate();
  EXPECT_TRUE(
      log.hasLine("KvRatioInputKeydrive: The key handler already didn't have a key for "
                  "up, something is wrong."));
  // The local functor is unbound before it goes out of scope.
  keys.handler->remKeyHandler(&other);
}

TEST(KeydriveInput, WithoutKeyHandlerLogsAndBindsNothing) {
  // No process-wide key handler exists here and the input has no robot, so takeKeys and giveUpKeys
  // only log.
  ASSERT_EQ(Lumo::getKeyHandler(), nullptr);
  KvActionRatioInput input("RatioInput");
  KvRatioInputKeydrive keydrive(nullptr, &input, 25, 5);
  LogCapture log;
  keydrive.takeKeys();
  keydrive.giveUpKeys();
  EXPECT_TRUE(log.hasLine(
      "KvRatioInputKeydrive::takeKeys: There is no key handler, keydrive will not work."));
  EXPECT_TRUE(
      log.hasLine("KvRatioInputKeydrive::giveUpKeys: There is no key handler, something "
                  "is probably horribly wrong ."));
}

// The computer joystick input at priority 50 reading the fake device through
// the process-wide joystick handler.
class JoydriveInputTest : public RatioInputFixture {
 protected:
  void SetUp() override {
    RatioInputFixture::SetUp();
    ASSERT_TRUE(joystick.isOpen());
    // The handler is pointed at the fake device, initialised and made process-wide before the
    // joystick input is built.
    handler.setEventDevicePattern(joystick.devicePattern().c_str());
    ASSERT_TRUE(handler.init());
    Lumo::setJoyHandler(&handler);
    joydrive = std::make_unique<KvRatioInputJoydrive>(&fixture.robot, &input, 50, false, true);
  }
  void TearDown() override {
    // The input goes before the handler is unset, and both before the action is removed.
    joydrive.reset();
    Lumo::setJoyHandler(nullptr);
    RatioInputFixture::TearDown();
  }

  // Fires until the translation ratio is trans (the handler reads at most
  // every 5 ms).
  bool firesTrans(double trans) {
    // Fire is repeated inside the wait, because a new joystick value reaches the ratios only
    // through fire.
    return waitUntil([&] {
      fire();
      return input.getTransRatio() == trans;
    });
  }
  void pushFullForward() {
    ASSERT_TRUE(joystick.button(0, true));
    // Button 0 held with axis 1 at -32767 is full forward; releasing the button stops the driving.
    ASSERT_TRUE(joystick.axis(1, -32767));
    ASSERT_TRUE(firesTrans(100));
  }

  kvtest::FakeJoystick joystick;
  KvJoyHandler handler{true, false};
  std::unique_ptr<KvRatioInputJoydrive> joydrive;
};

// With no third axis, throttle stays at 100. Axis 0 at 32767 turns right, which is rotation -100.
TEST_F(JoydriveInputTest, DrivesAtFullThrottleWithoutAThirdAxis) {
  EXPECT_TRUE(joydrive->joyHandlerHasJoystick());
  pushFullForward();
  expectRatios(100, 0, 100);
  ASSERT_TRUE(joystick.axis(0, 32767));  // full right
  EXPECT_TRUE(waitUntil([&] {
    fire();
    return input.getRotRatio() == -100;
  }));
}

TEST_F(JoydriveInputTest, ThirdAxisSetsTheThrottle) {
  // Axis 2 at 0, the middle of its range, gives throttle 50.
  ASSERT_TRUE(joystick.axis(2, 0));  // throttle at its middle
  pushFullForward();
  expectRatios(100, 0, 50);
}

TEST_F(JoydriveInputTest, ReleaseZeroesOnceAndThenLeavesLowerPrioritiesDriving) {
  pushFullForward();
  ASSERT_TRUE(joystick.button(0, false));
  // The first fire after release zeroes translation and rotation; the next fire leaves the lower
  // priority ratios alone.
  ASSERT_TRUE(firesTrans(0));
  expectRatios(0, 0, 100);
  fireOverOthers();
  expectOthersKept();
}

TEST_F(JoydriveInputTest, StopPressingButtonZeroesEveryCycleTheButtonIsUp) {
  // Each fire with the button up zeroes translation and rotation, while throttle keeps the 60 left
  // by the lower priority input.
  joydrive->setStopPressingButton(true);
  fireOverOthers();
  expectRatios(0, 0, 60);
  fireOverOthers();
  expectRatios(0, 0, 60);
}

TEST_F(JoydriveInputTest, LostJoystickStopsTheRobotInsteadOfKeepingItsLastRatios) {
  pushFullForward();
  LogCapture log;
  joystick.unplug();
  // After unplugging, fire zeroes the ratios instead of repeating full forward, and the input
  // reports that there is no joystick.
  ASSERT_TRUE(firesTrans(0));
  EXPECT_FALSE(joydrive->joyHandlerHasJoystick());
  // Once stopped it leaves the ratios to others.
  fireOverOthers();
  expectOthersKept();
}

TEST_F(JoydriveInputTest, CalibrationChoiceReachesTheHandler) {
  // The calibration choice is passed to the handler and read back from it.
  joydrive->setUseOSCal(false);
  EXPECT_FALSE(handler.getUseOSCal());
  EXPECT_FALSE(joydrive->getUseOSCal());
  joydrive->setUseOSCal(true);
  EXPECT_TRUE(handler.getUseOSCal());
}

// A joystick packet from the robot: buttons, then x, y and throttle raw.
void feedRobotJoystick(KvRobotJoyHandler* handler, bool button1, int x, int y, int throttle) {
  // The packet carries two button bytes and then three two-byte raw values. finalizePacket
  // completes the packet, and resetRead rewinds reading so the handler parses it from the start.
  KvRobotPacket packet;
  packet.setID(0xF8);
  packet.uByteToBuf(button1 ? 1 : 0);
  packet.uByteToBuf(0);
  for (int value : {x, y, throttle}) packet.uByte2ToBuf(static_cast<uint16_t>(value));
  packet.finalizePacket();
  packet.resetRead();
  ASSERT_TRUE(handler->handleJoystickPacket(&packet));
}

// The robot joystick input at priority 75 on the process-wide robot
// joystick handler of a robot without controller.
class RobotJoydriveInputTest : public RatioInputFixture {
 protected:
  void SetUp() override {
    RatioInputFixture::SetUp();
    Lumo::setRobotJoyHandler(&handler);
  }
  void TearDown() override {
    Lumo::setRobotJoyHandler(nullptr);
    RatioInputFixture::TearDown();
  }

  KvRobotJoyHandler handler{&fixture.robot};
};

// Without button 1, even full-forward y is ignored. With it held, y 563 is 51 above the centre of
// 512, which gives 51/512×100 ≈ 9.96 percent; this counts because there is no dead zone. Raw
// throttle 512 gives 50.
TEST_F(RobotJoydriveInputTest, DeadmanButtonGatesDrivingWithoutDeadZone) {
  KvRatioInputRobotJoydrive robotJoydrive(&fixture.robot, &input, 75, true);
  feedRobotJoystick(&handler, false, 0, 1023, 1024);
  fireOverOthers();
  expectOthersKept();
  // 10 percent forwards counts with the button held.
  feedRobotJoystick(&handler, true, 512, 563, 512);
  fire();
  expectRatios(51.0 / 512 * 100, 0, 50);
}

TEST_F(RobotJoydriveInputTest, WithoutDeadmanDeflectionsOfAThirdOrLessCountAsNone) {
  KvRatioInputRobotJoydrive robotJoydrive(&fixture.robot, &input, 75, false);
  // Raw values centre at 512, and a deflection of 512 is full. So y 681 (169 above centre) counts
  // as 169/512×100, while 680 (168 above) counts as none. x below centre turns left, which is
  // positive rotation. x 1023 with y 0 gives rotation -511/512×100 and translation -100, and raw
  // throttle 1024 gives 100.
  struct Case {
    int x, y;
    double trans, rot;
  } cases[] = {
      {512, 681, 169.0 / 512 * 100, 0},  // just past a third forwards
      {512, 680, 0, 0},                  // just inside it: stops once
      {343, 512, 0, 169.0 / 512 * 100},  // x raw below centre turns left
      {344, 512, 0, 0},
      {1023, 0, -100, -511.0 / 512 * 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
    // The cases run in order on one input, so the zeroing at 680 follows a case that was driving.
    feedRobotJoystick(&handler, false, c.x, c.y, 1024);
    fireOverOthers();
    expectRatios(c.trans, c.rot, 100);
  }
}

TEST_F(RobotJoydriveInputTest, DeadZoneStopsOnceThenLeavesLowerPrioritiesDriving) {
  KvRatioInputRobotJoydrive robotJoydrive(&fixture.robot, &input, 75, false);
  // The centre position zeroes the ratios once, with throttle 50 from raw 512; the next fire
  // leaves the other input's ratios.
  feedRobotJoystick(&handler, false, 512, 512, 512);
  fireOverOthers();
  expectRatios(0, 0, 50);
  fireOverOthers();
  expectOthersKept();
}

TEST(RobotJoydriveInput, MakesTheProcessWideHandlerWhenThereIsNone) {
  ASSERT_EQ(Lumo::getRobotJoyHandler(), nullptr);
  kvtest::LoneRobot robot;
  KvActionRatioInput input("RatioInput");
  {
    // With no process-wide handler, building the input makes one and sets it; a second input
    // reuses the same one.
    KvRatioInputRobotJoydrive robotJoydrive(&robot, &input, 75, true);
    KvRobotJoyHandler* made = Lumo::getRobotJoyHandler();
    ASSERT_NE(made, nullptr);
    KvRatioInputRobotJoydrive second(&robot, &input, 80, true);
    EXPECT_EQ(Lumo::getRobotJoyHandler(), made);
  }
  // Both inputs are gone by now; the test deletes the handler and unsets it so later tests start
  // with none.
  delete Lumo::getRobotJoyHandler();
  Lumo::setRobotJoyHandler(nullptr);
}

TEST(RobotJoydriveInput, WithoutRobotOrHandlerLogsAndNeverDrives) {
  ASSERT_EQ(Lumo::getRobotJoyHandler(), nullptr);
  KvActionRatioInput input("RatioInput");
  LogCapture log;
  // A null robot is logged and no handler is made; fireCallback then leaves the ratios untouched.
  KvRatioInputRobotJoydrive robotJoydrive(nullptr, &input, 75, false);
  EXPECT_TRUE(log.contains("KvRatioInputRobotJoydrive: No robot"));
  EXPECT_EQ(Lumo::getRobotJoyHandler(), nullptr);
  input.setRatios(40, 20, 60);
  robotJoydrive.fireCallback();
  EXPECT_DOUBLE_EQ(input.getTransRatio(), 40);
}

// The three inputs on the process-wide handlers, made and destroyed while a
// thread fires the action as the robot cycle does.
class InputLifetimeTest : public RatioInputFixture {
 protected:
  // Both handlers are made process-wide for the three inputs that the test builds.
  void SetUp() override {
    RatioInputFixture::SetUp();
    Lumo::setJoyHandler(&joyHandler);
    Lumo::setRobotJoyHandler(&robotJoyHandler);
  }
  void TearDown() override {
    Lumo::setRobotJoyHandler(nullptr);
    Lumo::setJoyHandler(nullptr);
    RatioInputFixture::TearDown();
  }

  KvJoyHandler joyHandler{true, false};
  KvRobotJoyHandler robotJoyHandler{&fixture.robot};
};

// The input goes while the cycle runs a slower input ahead of it in the same
// pass: it goes at once, without waiting for the other input, and the cycle
// skips it afterwards (heap-use-after-free if it did not).
TEST_F(InputLifetimeTest, AnInputDestroyedWhileTheCycleFiresIsNeverCalled) {
  struct Case {
    const char* input;
    std::function<std::shared_ptr<void>()> make;
  };
  KvRobot* robot = &fixture.robot;
  const Case cases[] = {
      {"keyboard", [&] { return std::make_shared<KvRatioInputKeydrive>(robot, &input, 25, 5); }},
      {"computer joystick",
       [&] { return std::make_shared<KvRatioInputJoydrive>(robot, &input, 50, false, true); }},
      {"robot joystick",
       [&] { return std::make_shared<KvRatioInputRobotJoydrive>(robot, &input, 75, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // A shared_ptr<void> made by make_shared keeps the concrete type's deleter, so reset runs the
    // input's own destructor.
    std::shared_ptr<void> made = c.make();
    std::atomic<bool> holding{false};
    std::atomic<int> slowCalls{0};
    kvtest::Gate release;
    kvtest::LambdaFunctor slow([&] {
      // Only the first call blocks. Later passes return at once, so the cycle keeps running, and a
      // count above 1 proves that a pass finished after the release.
      if (++slowCalls > 1) return;
      holding = true;
      release.waitOpen();
      holding = false;
    });
    input.addFireCallback(10, &slow);
    std::atomic<bool> done{false};
    // Fires in a loop, as the robot cycle does, until done is set.
    std::thread cycle([&] {
      while (!done) fire();
    });
    EXPECT_TRUE(waitUntil([&] { return holding.load(); }));
    // The input is destroyed while the cycle thread is blocked inside the slow callback.
    made.reset();
    EXPECT_TRUE(holding) << "the input waited for another input's callback";
    release.open();
    EXPECT_TRUE(waitUntil([&] { return slowCalls > 1; })) << "the held pass never ended";
    done = true;
    cycle.join();
    // The slow functor is local to this iteration, so it is unregistered before the loop moves on.
    EXPECT_TRUE(input.remFireCallback(&slow));
  }
}

}  // namespace
