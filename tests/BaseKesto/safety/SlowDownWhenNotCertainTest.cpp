/*
 * Tests an action that caps translational and rotational speed according to the localization
 * score, using the planner's MaxSpeed and MaxRotSpeed as the full limits. The fixture registers
 * those two planner parameters in the global configuration before building the action, which adds
 * its own parameters to "Localization settings". Each test parses text into that configuration to
 * enable the action or change its limits, sets the stub's state and score, and fires the action. A
 * threaded test moves the action onto a connected robot whose cycle fires it while this thread
 * keeps parsing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ConnectedRobot.h"
#include "KvActionSlowDownWhenNotCertain.h"
#include "LogCapture.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/LumoCore.h"
#include "ParsesWhileCycling.h"
#include "StubLocalizationTask.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace {

using Loc = KvBaseLocalizationTask;

// The action on a robot without controller, over a stub localization, with
// the global configuration as the program has it: "Path planning settings"
// exists (the planner's MaxSpeed and MaxRotSpeed), "Localization settings"
// does not yet.
class SlowDownWhenNotCertain : public ::testing::Test {
 protected:
  // The planner parameters must exist before the action is constructed, since the action reads the
  // planner's speeds from them.
  void SetUp() override {
    myConfig = Lumo::getConfig();
    myConfig->addParam(KvConfigArg("MaxSpeed", &myPlannerMaxSpeed, ""), "Path planning settings");
    myConfig->addParam(KvConfigArg("MaxRotSpeed", &myPlannerMaxRotSpeed, ""),
                       "Path planning settings");
    myAction.reset(new KvActionSlowDownWhenNotCertain(&myTask));
    myRobot.addAction(myAction.get(), 140);
  }
  void TearDown() override {
    // The action leaves the robot before it is destroyed, so the robot never holds a dangling
    // action.
    myRobot.remAction(myAction.get());
    myAction.reset();
    // The registered parameters point at this fixture's doubles, so they are cleared before the
    // fixture goes away; the sections themselves remain in the configuration.
    for (const char* section : {"Path planning settings", "Localization settings"})
      if (KvConfigSection* found = myConfig->findSection(section)) found->getParams()->clear();
  }
  bool parse(const std::string& text) {
    return myConfig->parseFile(myDir.write("params.p", text).c_str());
  }

  kvtest::TempDir myDir;
  KvConfig* myConfig = nullptr;
  double myPlannerMaxSpeed = 750;
  double myPlannerMaxRotSpeed = 100;
  kvtest::StubLocalizationTask myTask;
  kvtest::LoneRobot myRobot;
  std::unique_ptr<KvActionSlowDownWhenNotCertain> myAction;
};

// Until SlowDownEnableFlag is parsed, firing returns null; constructing the action already added
// its threshold parameter to the localization section.
TEST_F(SlowDownWhenNotCertain, DoesNothingUntilEnabled) {
  myTask.set(Loc::LOCALIZATION_SUCCESS, false, 0.1);
  EXPECT_EQ(myAction->fire(KvActionDesired()), nullptr);
  ASSERT_NE(myConfig->findSection("Localization settings"), nullptr);
  EXPECT_NE(myConfig->findSection("Localization settings")->findParam("SlowDownMinThreshold"),
            nullptr)
      << "no pass threshold of a localization section to follow";
}

TEST_F(SlowDownWhenNotCertain, LimitsSpeedByTheScoreBetweenTheThresholds) {
  ASSERT_TRUE(parse("Section Localization settings\nSlowDownEnableFlag true\n"));
  struct Case {
    double score;
    double trans;
    double rot;
  };
  // The stub's 0.2 is the lower threshold. For example, 0.55 gives 0.55 × 750 = 412.5 and 0.55 ×
  // 100 = 55. At or below 0.2 both limits drop to 0, and from 0.9 up they stay at the full 750 and
  // 100.
  const Case cases[] = {
      {0.55, 412.5, 55}, {0.2, 0, 0}, {0.1, 0, 0}, {0.95, 750, 100}, {0.9, 750, 100}};
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.score);
    myTask.set(Loc::LOCALIZATION_SUCCESS, false, entry.score, 0.2);
    kvtest::LogCapture log(KvLog::Normal);
    KvActionDesired* desired = myAction->fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), entry.trans);
    EXPECT_DOUBLE_EQ(desired->getMaxRotVel(), entry.rot);
    EXPECT_DOUBLE_EQ(desired->getMaxTransVelStrength(), 1);
    // The zero-velocity log line appears exactly when the score is at or below the lower
    // threshold.
    EXPECT_EQ(log.contains("Velocity 0 because score"), entry.score <= 0.2);
  }
}

TEST_F(SlowDownWhenNotCertain, StopsWhileInitializingAndLeavesALostRobotToTheLostAction) {
  ASSERT_TRUE(parse("Section Localization settings\nSlowDownEnableFlag true\n"));
  // While localization is still initializing, the action stops the robot whatever the score.
  myTask.set(Loc::LOCALIZATION_INIT_COMPUTING, false, 0.95);
  KvActionDesired* desired = myAction->fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 0);
  EXPECT_DOUBLE_EQ(desired->getMaxRotVel(), 0);

  // For a lost robot the action returns a desired with strength 0, so the lost action alone
  // decides.
  myTask.set(Loc::LOCALIZATION_FAILED, true, 0.0);
  desired = myAction->fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getMaxTransVelStrength(), 0) << "no limit of its own";

  kvtest::LogCapture log(KvLog::Terse);
  // A NaN score is logged as a bad state and still leaves a rotational limit of 25.
  myTask.set(Loc::LOCALIZATION_SUCCESS, false, std::nan(""));
  desired = myAction->fire(KvActionDesired());
  EXPECT_TRUE(log.hasLine("# Slow down bad state!"));
  EXPECT_DOUBLE_EQ(desired->getMaxRotVel(), 25);
}

// Parsing new planner speeds changes the full limits the action uses: a score of 1.0 now gives 400
// and 40.
TEST_F(SlowDownWhenNotCertain, FollowsThePlannersSpeedsAfterAParse) {
  ASSERT_TRUE(
      parse("Section Localization settings\nSlowDownEnableFlag true\n"
            "Section Path planning settings\nMaxSpeed 400\nMaxRotSpeed 40\n"));
  myTask.set(Loc::LOCALIZATION_SUCCESS, false, 1.0);
  KvActionDesired* desired = myAction->fire(KvActionDesired());
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getMaxTransVel(), 400);
  EXPECT_DOUBLE_EQ(desired->getMaxRotVel(), 40);
}

// The robot cycle fires the action while parses on this thread change its
// limits: the cycle never reads a limit a parse is writing, and a parse's
// limits are in use after it, all of them.
TEST_F(SlowDownWhenNotCertain, TakesEachParsesLimitsWholeWhileTheCycleFires) {
  kvtest::ConnectedRobot connected;
  // Room for the handshake on a loaded machine.
  connected.controllerWaitMs = 1000;
  ASSERT_TRUE(connected.connect());
  KvRobot* robot = &connected.robot;
  myTask.set(Loc::LOCALIZATION_SUCCESS, false, 0.6, 0.2);
  // The action goes back to the lone robot on every way out, before the
  // connected one goes.
  struct OnTheConnectedRobot {
    // The action is removed from the lone robot before it joins the connected one, so it is never
    // on two robots at once; the connected robot is changed under its lock because its cycle runs
    // on another thread.
    OnTheConnectedRobot(KvAction* action, KvRobot* lone, kvtest::ConnectedRobot* connected)
        : action(action), lone(lone), connected(connected) {
      lone->remAction(action);
      connected->locked([&] { connected->robot.addAction(action, 140); });
    }
    // The move is undone before TearDown runs, so TearDown's remAction finds the action on the
    // lone robot. Because this object is declared after the connected robot, it is destroyed
    // first.
    ~OnTheConnectedRobot() {
      connected->locked([&] { connected->robot.remAction(action); });
      lone->addAction(action, 140);
    }
    KvAction* action;
    KvRobot* lone;
    kvtest::ConnectedRobot* connected;
  } moved(myAction.get(), &myRobot, &connected);
  // Odd and even parses differ in every limit except MaxRotSpeed, so limits mixed from two parses
  // would match neither set.
  auto limits = [](int transMin, int power, int maxSpeed, int maxRotSpeed) {
    return "Section Localization settings\nSlowDownEnableFlag true\nSlowDownTransVelMin " +
           std::to_string(transMin) + "\nSlowDownPower " + std::to_string(power) +
           "\nSlowDownMaxThreshold 0.9\nSection Path planning settings\nMaxSpeed " +
           std::to_string(maxSpeed) + "\nMaxRotSpeed " + std::to_string(maxRotSpeed) + "\n";
  };
  EXPECT_GT(
      kvtest::parseWhileTheCycleRuns(
          myConfig, robot, &myDir,
          [&](int i) { return limits(100 + 50 * (i % 2), 1 + i % 2, 500 + 100 * (i % 2), 50); }),
      0);

  // Score 0.6 between the thresholds, power 1: the minimum plus 0.6 of the way up.
  ASSERT_TRUE(parse(limits(100, 1, 400, 40)));
  // The desired is read under the connected robot's lock because the cycle writes it; waitUntil
  // allows a few cycles for the last parse to take effect.
  EXPECT_TRUE(kvtest::waitUntil([&] {
    return connected.locked([&] {
      const KvActionDesired* desired = myAction->getDesired();
      return std::fabs(desired->getMaxTransVel() - 280) < 1e-6 &&
             std::fabs(desired->getMaxRotVel() - 24) < 1e-6;
    });
  })) << "the last parse's limits are the ones in use";
}

// Destroying the action removes its parameters but leaves the section, so a later parse of that
// section still succeeds without writing into the destroyed action.
TEST_F(SlowDownWhenNotCertain, TakesItsParametersAwayWhenDestroyed) {
  myRobot.remAction(myAction.get());
  myAction.reset();
  KvConfigSection* localization = myConfig->findSection("Localization settings");
  ASSERT_NE(localization, nullptr);
  EXPECT_EQ(localization->findParam("SlowDownEnableFlag"), nullptr);
  EXPECT_TRUE(parse("Section Localization settings\nSlowDownPower 2\n"))
      << "a later parse writes into nothing destroyed";
}

}  // namespace
