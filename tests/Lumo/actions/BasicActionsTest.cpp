/*
 * Tests for the basic actions: movement limits, code-driven input, stop, and stall recovery. Each
 * test builds an action, fires it with an empty desired, and checks what the returned desired asks
 * for. Some tests first add the action to a fixture robot, because the robot's lateral-motion
 * setting changes what the action registers and requests. The stall-recovery tests use a subclass
 * that exposes the manoeuvre sequence and state. Between fires they change the fixture robot's
 * stall value and pose to push the action through its states.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ActionFixtures.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using kvtest::ActionRobot;
using kvtest::LogCapture;
using kvtest::paramNames;

// Parameter text that makes the fixture robot report lateral motion; the empty string used in its
// place gives a robot without it.
const char* kLateralRobot = "Section Movement control parameters\nHasLatVel true\n";

// A fresh action wants nothing. The later checks show that 0.5 and 0 leave a limit unset (its
// strength stays below MIN_STRENGTH), while larger values are set at full strength.
TEST(MovementParameters, SetsOnlyTheValuesOfAtLeastOne) {
  KvActionMovementParameters action("PathPlanningDriving", false, false);
  EXPECT_STREQ(action.getDescription(), "Sets all the max vel and accels/decels");
  KvActionDesired* desired = action.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_FALSE(desired->isAnythingDesired());

  // From the checks: 40 becomes the max rotational velocity (override allowed), 300 both lateral
  // maxima, and -2 the lateral deceleration.
  action.setParameters(0.5, 0, 0, 0, 40, 0, 0, 300, 0, -2);
  desired = action.fire(KvActionDesired());
  EXPECT_LT(desired->getMaxTransVelStrength(), KvActionDesired::MIN_STRENGTH);
  EXPECT_DOUBLE_EQ(desired->getMaxRotVel(), 40);
  EXPECT_DOUBLE_EQ(desired->getMaxRotVelStrength(), 1);
  EXPECT_EQ(desired->getMaxRotVelAllowOverride(), 1);
  EXPECT_DOUBLE_EQ(desired->getMaxLeftLatVel(), 300);
  EXPECT_DOUBLE_EQ(desired->getMaxRightLatVel(), 300);
  EXPECT_DOUBLE_EQ(desired->getLatDecel(), -2);

  // The seven-argument call keeps none of the lateral limits set before, so the lateral strength
  // drops back below MIN_STRENGTH.
  action.setParameters(100, 200, 300, 400, 50, 60, 70);
  desired = action.fire(KvActionDesired());
  EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 100);
  EXPECT_DOUBLE_EQ(desired->getMaxNegVel(), 200);
  EXPECT_DOUBLE_EQ(desired->getTransAccel(), 300);
  EXPECT_DOUBLE_EQ(desired->getTransDecel(), 400);
  EXPECT_DOUBLE_EQ(desired->getRotAccel(), 60);
  EXPECT_DOUBLE_EQ(desired->getRotDecel(), 70);
  EXPECT_LT(desired->getMaxLeftLatVelStrength(), KvActionDesired::MIN_STRENGTH);
}

// Lateral names are registered only when all three are true: the constructor's third flag, the
// action being added to a robot, and that robot having lateral motion. Every case still gets two
// separators.
TEST(MovementParameters, RegistersLateralParametersOnlyForALateralRobot) {
  const std::vector<std::string> plain = {
      "TeleopTransVelMax", "TeleopTransNegVelMax", "TeleopTransAccel", "TeleopTransDecel",
      "TeleopRotVelMax",   "TeleopRotAccel",       "TeleopRotDecel"};
  std::vector<std::string> lateral = plain;
  lateral.insert(lateral.end(), {"TeleopLatVelMax", "TeleopLatAccel", "TeleopLatDecel"});
  // Each row gives the constructor flag, whether the action joins the robot, the robot's lateral
  // setting, and the names expected.
  struct Case {
    bool addLat;
    bool onRobot;
    bool robotHasLat;
    const std::vector<std::string>* names;
  } cases[] = {{true, false, false, &plain},
               {true, true, true, &lateral},
               {false, true, true, &plain},
               {true, true, false, &plain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.addLat << c.onRobot << c.robotHasLat);
    // A fresh fixture per case, so no robot keeps an action from an earlier row.
    ActionRobot fixture(c.robotHasLat ? kLateralRobot : "");
    ASSERT_TRUE(fixture.ok);
    KvActionMovementParameters action("TeleopMovementParameters", false, c.addLat);
    if (c.onRobot) fixture.robot.addAction(&action, 10);
    KvConfig config;
    // The "Teleop" prefix produces names such as "TeleopRotVelMax".
    action.addToConfig(&config, "Teleop settings", "Teleop");
    EXPECT_EQ(paramNames(&config, "Teleop settings"), *c.names);
    EXPECT_EQ(kvtest::separatorCount(&config, "Teleop settings"), 2);
  }

  // Bound to the action's own values, never below 0.
  KvActionMovementParameters action("p", false, false);
  KvConfig config;
  // With a null prefix the names are bare, which is why "RotVelMax" is found below.
  action.addToConfig(&config, "s", nullptr);
  KvConfigArg* param = config.findSection("s")->findParam("RotVelMax");
  ASSERT_NE(param, nullptr);
  // -5 is refused by the lower bound of 0. The accepted 25 then shows up in the fired desired, so
  // the parameter writes straight into the action's value.
  EXPECT_FALSE(param->setDouble(-5));
  ASSERT_TRUE(param->setDouble(25));
  EXPECT_DOUBLE_EQ(action.fire(KvActionDesired())->getMaxRotVel(), 25);
}

// Velocity and heading persist across fires. A heading change is delivered once, then reads 0 at
// full strength. Rotational velocity replaces heading, and clear() drops everything.
TEST(ActionInput, PassesOnWhatCodeSets) {
  KvActionInput input("Input");
  EXPECT_FALSE(input.fire(KvActionDesired())->isAnythingDesired());

  input.setVel(300);
  input.deltaHeadingFromCurrent(30);
  KvActionDesired* desired = input.fire(KvActionDesired());
  EXPECT_DOUBLE_EQ(desired->getVel(), 300);
  EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 30);
  desired = input.fire(KvActionDesired());
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 0);  // asked for once
  EXPECT_DOUBLE_EQ(desired->getDeltaHeadingStrength(), 1);

  input.setHeading(90);
  for (int cycle = 0; cycle < 2; ++cycle) {
    desired = input.fire(KvActionDesired());
    EXPECT_DOUBLE_EQ(desired->getHeading(), 90);
    EXPECT_DOUBLE_EQ(desired->getHeadingStrength(), 1);
  }
  // Setting a rotational velocity removes the heading request, so the heading strength falls below
  // MIN_STRENGTH.
  input.setRotVel(-20);
  desired = input.fire(KvActionDesired());
  EXPECT_DOUBLE_EQ(desired->getRotVel(), -20);
  EXPECT_LT(desired->getHeadingStrength(), KvActionDesired::MIN_STRENGTH);

  input.clear();
  EXPECT_FALSE(input.fire(KvActionDesired())->isAnythingDesired());
}

// Lateral standstill is requested only on a lateral robot. The action learns this from the robot
// it is added to, so addAction must come before fire.
TEST(ActionStop, AsksForAStandstillIncludingLateralMotion) {
  for (bool lateral : {false, true}) {
    SCOPED_TRACE(lateral ? "lateral robot" : "plain robot");
    ActionRobot fixture(lateral ? kLateralRobot : "");
    ASSERT_TRUE(fixture.ok);
    KvActionStop stop("stop");
    fixture.robot.addAction(&stop, 100);
    KvActionDesired* desired = stop.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getVel(), 0);
    EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
    EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 0);
    EXPECT_DOUBLE_EQ(desired->getDeltaHeadingStrength(), 1);
    EXPECT_EQ(desired->getLatVelStrength() == 1, lateral);
  }
}

// A stall recovery whose sequence a test may replace.
class TestStallRecover : public KvActionStallRecover {
 public:
  // The base class gets 150 as the backing speed (-150 in
  // BacksOffUntilHalfwayWhenSomethingIsClose) and 50 as the duration in cycles; degreesToTurn is
  // the turn target, 45 by default.
  TestStallRecover(double degreesToTurn = 45)
      : KvActionStallRecover("stall recover", 225, 50, 150, degreesToTurn) {}
  // Clears the base class's sequence and rewinds its index, so the next stall runs only the given
  // manoeuvre code.
  void useOnly(int code) {
    mySequence.clear();
    mySequenceNum = 0;
    addSequence(code);
  }
  // The tests read 1 while a manoeuvre runs and 0 once it has ended or been interrupted.
  int state() const { return myState; }
};

class StallRecover : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    // Adding the action to the robot at priority 90 lets it read the robot's stall value and pose.
    fixture.robot.addAction(&action, 90);
  }
  // Stands in for a higher-priority action that already wants 100 at full strength; the tests show
  // this interrupts a running recovery.
  static KvActionDesired fullVel() {
    KvActionDesired above;
    above.setVel(100, 1);
    return above;
  }

  ActionRobot fixture;
  TestStallRecover action;
};

TEST_F(StallRecover, WaitsForAStallAndTriesTheNextManoeuvreWhenItReturnsSoon) {
  // With no stall the action returns null.
  EXPECT_EQ(action.fire(KvActionDesired()), nullptr);
  // The sequence has ten entries; the eleventh expected line shows it wrapping back to the first.
  const char* expected[] = {" driving_backward turning",
                            " driving_forward turning",
                            " driving_backward",
                            " driving_forward",
                            " turning_left",
                            " turning_right",
                            " driving_backward turning_left",
                            " driving_backward turning_right",
                            " driving_forward turning_left",
                            " driving_forward turning_right",
                            " driving_backward turning"};
  fixture.robot.setStallValue(0x0001);  // the left motor
  // Each stall starts the next manoeuvre (state 1). A fire carrying fullVel then interrupts it
  // (state 0, null) before the next loop.
  for (const char* text : expected) {
    SCOPED_TRACE(text);
    LogCapture capture;
    KvActionDesired* desired = action.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_TRUE(capture.hasLine(std::string("StallRecover: Left motor stalled") + text));
    EXPECT_TRUE(capture.hasLine("########## Left stall"));
    EXPECT_EQ(action.state(), 1);
    EXPECT_EQ(action.fire(fullVel()), nullptr);
    EXPECT_TRUE(capture.hasLine("StallRecover: done (interrupted)"));
    EXPECT_EQ(action.state(), 0);
  }
  // Both bytes set: the low byte is the left motor, and 0x0100 alone is logged as the right motor
  // below.
  fixture.robot.setStallValue(0x0101);
  LogCapture capture;
  action.fire(KvActionDesired());
  EXPECT_TRUE(capture.contains("StallRecover: Both motors stalled"));
}

TEST_F(StallRecover, BacksOffUntilHalfwayWhenSomethingIsClose) {
  action.useOnly(KvActionStallRecover::BACK);
  // The fixture robot's radius is 250 mm, so the obstacle sits 350 mm behind the centre.
  fixture.addObstacle(-(250 + 100), 0);  // 100 mm beyond the radius, behind
  fixture.robot.setStallValue(0x0100);
  LogCapture capture;
  KvActionDesired* desired = action.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_TRUE(capture.hasLine("StallRecover: Right motor stalled driving_backward"));
  // Clearing the stall lets the manoeuvre run on rather than restart.
  fixture.robot.setStallValue(0);
  int backingCycles = 0;
  // The 100-cycle cap ends the loop even if backing never stops.
  while (desired->getVelStrength() >= 1 && desired->getVel() < 0 && backingCycles < 100) {
    EXPECT_DOUBLE_EQ(desired->getVel(), -150);
    EXPECT_DOUBLE_EQ(desired->getRotVel(), 0);
    ++backingCycles;
    desired = action.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
  }
  EXPECT_EQ(backingCycles, 25);  // 50 down to 26 cycles left
  EXPECT_FALSE(desired->isAnythingDesired());
  EXPECT_TRUE(capture.hasLine("StallRecover: done"));
  EXPECT_EQ(action.state(), 0);
  // Once done, and with no stall, the action again returns null.
  EXPECT_EQ(action.fire(KvActionDesired()), nullptr);
}

// TURN_LEFT from heading 0 aims at 0 + 45 with zero velocity. At 43 degrees the robot is within 3
// of the target, so the next fire ends the turn with an empty desired.
TEST_F(StallRecover, TurnsTowardsItsTargetHeading) {
  action.useOnly(KvActionStallRecover::TURN_LEFT);
  fixture.robot.setStallValue(0x0001);
  KvActionDesired* desired = action.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getHeading(), 45);
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
  fixture.robot.place(KvPose(0, 0, 43));  // within 3 degrees
  LogCapture capture;
  desired = action.fire(KvActionDesired());
  EXPECT_FALSE(desired->isAnythingDesired());
  EXPECT_TRUE(capture.hasLine("StallRecover: done"));
}

// With 0 degrees to turn, the first fire already reaches the target. It returns a non-null but
// empty desired and goes straight back to state 0.
TEST(StallRecoverTurn, ATurnOfNoDegreesEndsAtOnce) {
  ActionRobot fixture;
  ASSERT_TRUE(fixture.ok);
  TestStallRecover action(0);
  fixture.robot.addAction(&action, 90);
  action.useOnly(KvActionStallRecover::TURN_RIGHT);
  fixture.robot.setStallValue(0x0001);
  LogCapture capture;
  KvActionDesired* desired = action.fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_FALSE(desired->isAnythingDesired());
  EXPECT_TRUE(capture.hasLine("StallRecover: done"));
  EXPECT_EQ(action.state(), 0);
}

TEST(StallRecoverConfig, RegistersItsParametersWithTheLowerBound) {
  TestStallRecover action;
  {
    LogCapture capture;
    // A null config only logs the error and registers nothing.
    action.addToConfig(nullptr, "Path planning settings", 1);
    EXPECT_TRUE(capture.contains("Could not add KvActionStallRecoverToConfig because config ("));
  }
  KvConfig config;
  action.addToConfig(&config, "Path planning settings", 1);
  EXPECT_EQ(paramNames(&config, "Path planning settings"),
            (std::vector<std::string>{"StallRecoverSpeed", "StallRecoverDuration",
                                      "StallRecoverRotation"}));
  KvConfigSection* section = config.findSection("Path planning settings");
  // Speed and duration refuse 0, while rotation accepts 30; getArg(3) then reads back the value
  // written through the config.
  EXPECT_FALSE(section->findParam("StallRecoverSpeed")->setDouble(0));
  EXPECT_FALSE(section->findParam("StallRecoverDuration")->setInt(0));
  EXPECT_TRUE(section->findParam("StallRecoverRotation")->setDouble(30));
  EXPECT_DOUBLE_EQ(action.getArg(3)->getDouble(), 30);
}

}  // namespace
