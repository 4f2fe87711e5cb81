#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ActionFixtures.h"
#include "ChildProcess.h"
#include "Gate.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "RemovalWhileAddedAgain.h"
#include "WaitUntil.h"
#include "WatchedFunctor.h"

namespace {

using kvtest::ActionRobot;
using kvtest::LambdaFunctor;
using kvtest::LogCapture;
using kvtest::paramNames;
using kvtest::WatchedFunctor;

const char* kLateralRobot = "Section Movement control parameters\nHasLatVel true\n";

// A ratio input with every parameter 0 on a robot whose maxima are
// TransVelMax 1000, RotVelMax 100 and LatVelMax 400.
class RatioInput : public testing::Test {
 protected:
  explicit RatioInput(const char* params = "") : fixture(params) {}
  void SetUp() override {
    ASSERT_TRUE(fixture.ok);
    fixture.robot.setVelMaxes(1000, 100, 400);
    fixture.robot.addAction(&input, 50);
    input.setParameters(0, 0, 0, 0, 0, 0, 0, 0);
  }
  KvActionDesired* fireWith(double trans, double rot, double throttle, double lat = 0) {
    input.setRatios(trans, rot, throttle, lat);
    return input.fire(KvActionDesired());
  }

  ActionRobot fixture;
  KvActionRatioInput input{"RatioInput"};
};

class LateralRatioInput : public RatioInput {
 protected:
  LateralRatioInput() : RatioInput(kLateralRobot) {}
};

TEST_F(RatioInput, TurnsRatiosIntoVelocitiesScaledByTheRobotsSpeed) {
  struct Case {
    double robotVel;
    double trans, rot, throttle;
    double vel, rotVel;
  } cases[] = {
      {0, 100, 100, 100, 1000, 100},       // standing: the stopped turn rate
      {1000, 100, 100, 100, 1000, 50},     // full forwards: half the turn rate
      {0, -100, 100, 100, -250, 100},      // backwards: a quarter of the speed
      {-250, -100, 100, 100, -250, 87.5},  // speed ratio 0.25 of the forward limit
      {0, 10, 100, 100, 0, 100},           // 10 is inside the translation dead zone
      {0, -10, -100, 100, 0, -100},
      {0, 0, 5, 100, 0, 5},  // 5 is outside the rotation dead zone
      {0, 0, 4.9, 100, 0, 0},
      {0, 100, 100, 0, 0, 0},  // no throttle, no motion
      {0, 50, -50, 50, 250, -25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vel " << c.robotVel << " t " << c.trans << " r " << c.rot
                                    << " h " << c.throttle);
    fixture.robot.setVelocities(c.robotVel);
    KvActionDesired* desired = fireWith(c.trans, c.rot, c.throttle);
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getVel(), c.vel);
    EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
    EXPECT_DOUBLE_EQ(desired->getRotVel(), c.rotVel);
    EXPECT_DOUBLE_EQ(desired->getRotVelStrength(), 1);
    EXPECT_LT(desired->getLatVelStrength(), KvActionDesired::MIN_STRENGTH);
  }
}

TEST_F(RatioInput, ParametersReplaceTheDerivedLimits) {
  input.setParameters(500, 200, 20, 10, 40);
  fixture.robot.setVelocities(500);
  KvActionDesired* desired = fireWith(100, 100, 100);
  EXPECT_DOUBLE_EQ(desired->getVel(), 500);
  EXPECT_DOUBLE_EQ(desired->getRotVel(), 20);
  fixture.robot.setVelocities(-200);
  desired = fireWith(-100, -100, 100);
  EXPECT_DOUBLE_EQ(desired->getVel(), -200);
  EXPECT_DOUBLE_EQ(desired->getRotVel(), -(40 + (10 - 40) * 0.4));
}

TEST_F(RatioInput, ARobotWithoutMaximaStandsStillInsteadOfNaN) {
  fixture.robot.setVelMaxes(0, 0, 0);
  fixture.robot.setVelocities(120);
  KvActionDesired* desired = fireWith(100, 100, 100);
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
  EXPECT_DOUBLE_EQ(desired->getRotVel(), 0);
  EXPECT_FALSE(std::isnan(desired->getRotVel()));
  desired = fireWith(-100, -100, 100);
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
  EXPECT_FALSE(std::isnan(desired->getRotVel()));
}

TEST_F(RatioInput, ClampsRatiosAndKeepsThemForTheGetters) {
  input.setRatios(150, -150, 150, 0);
  EXPECT_DOUBLE_EQ(input.getTransRatio(), 100);
  EXPECT_DOUBLE_EQ(input.getRotRatio(), -100);
  EXPECT_DOUBLE_EQ(input.getThrottleRatio(), 100);
  input.setRatios(-20, 30, -5, 0);
  EXPECT_DOUBLE_EQ(input.getTransRatio(), -20);
  EXPECT_DOUBLE_EQ(input.getRotRatio(), 30);
  EXPECT_DOUBLE_EQ(input.getThrottleRatio(), 0);
}

TEST_F(RatioInput, ARatioThatIsNotAFiniteNumberStopsTheRobotWithOneLogLine) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const struct {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"trans NaN", [&] { input.setRatios(nan, 0, 100, 0); }},
      {"rot inf", [&] { input.setRatios(80, inf, 100, 0); }},
      {"throttle -inf", [&] { input.setRatios(80, 30, -inf, 0); }},
      {"lat NaN", [&] { input.setRatios(80, 30, 100, nan); }},
      {"setTransRatio NaN", [&] { input.setTransRatio(nan); }},
      {"setRotRatio -inf", [&] { input.setRotRatio(-inf); }},
      {"setThrottleRatio NaN", [&] { input.setThrottleRatio(nan); }},
      {"setLatRatio inf", [&] { input.setLatRatio(inf); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(fireWith(80, 30, 100)->getVel(), 0);
    LogCapture log;
    for (int i = 0; i < 3; ++i) c.set();
    EXPECT_EQ(log.count("is not a finite number, refused"), 1);
    EXPECT_DOUBLE_EQ(input.getTransRatio(), 0);
    EXPECT_DOUBLE_EQ(input.getRotRatio(), 0);
    EXPECT_DOUBLE_EQ(input.getThrottleRatio(), 0);
    const KvActionDesired* desired = input.fire(KvActionDesired());
    EXPECT_DOUBLE_EQ(desired->getVel(), 0) << "never the last finite ratios";
    EXPECT_DOUBLE_EQ(desired->getRotVel(), 0);
  }
}

TEST_F(RatioInput, TheHighestPriorityCallbackWins) {
  std::vector<int> order;
  LambdaFunctor low([&] {
    order.push_back(25);
    input.setRatios(100, 0, 100, 0);
  });
  LambdaFunctor high([&] {
    order.push_back(75);
    input.setRatios(-100, 0, 100, 0);
  });
  input.addFireCallback(75, &high);
  input.addFireCallback(25, &low);
  EXPECT_DOUBLE_EQ(input.fire(KvActionDesired())->getVel(), -250);
  EXPECT_EQ(order, (std::vector<int>{25, 75}));

  EXPECT_TRUE(input.remFireCallback(&high));
  EXPECT_DOUBLE_EQ(input.fire(KvActionDesired())->getVel(), 1000);
  LogCapture capture;
  input.remFireCallback(&high);
  EXPECT_TRUE(capture.hasLine("KvActionRatioInput::RemFireCallback: could not remove callback"));
}

// Inputs join and leave while the robot cycle fires the action (a drive
// mode adds its joystick inputs after its ratio input has joined the robot).
TEST_F(RatioInput, CallbacksJoinAndLeaveWhileTheCycleFires) {
  std::atomic<bool> done{false};
  std::atomic<int> fired{0};
  LambdaFunctor joining([&] { ++fired; });
  std::thread cycle([&] {
    while (!done) input.fire(KvActionDesired());
  });
  for (int i = 0; i < 2000; ++i) {
    input.addFireCallback(40, &joining);
    input.remFireCallback(&joining);
  }
  input.addFireCallback(40, &joining);
  const int before = fired;
  EXPECT_TRUE(kvtest::waitUntil([&] { return fired > before; })) << "the joined input never fired";
  done = true;
  cycle.join();
}

// An input that goes away removes its callbacks first: once a removal
// returns, the cycle neither runs the callback nor is still inside it, also
// when the pass that holds it had already begun.
TEST_F(RatioInput, ACallbackIsNeverRunOnceItsRemovalReturns) {
  struct Case {
    const char* list;
    std::function<void(KvFunctor*)> add;
    std::function<bool(KvFunctor*)> rem;
  };
  const Case cases[] = {
      {"fire", [&](KvFunctor* f) { input.addFireCallback(40, f); },
       [&](KvFunctor* f) { return input.remFireCallback(f); }},
      {"activate", [&](KvFunctor* f) { input.addActivateCallback(f); },
       [&](KvFunctor* f) { return input.remActivateCallback(f); }},
      {"deactivate", [&](KvFunctor* f) { input.addDeactivateCallback(f); },
       [&](KvFunctor* f) { return input.remDeactivateCallback(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    std::atomic<bool> running{false};
    std::atomic<bool> removed{false};
    std::atomic<int> runsAfterRemoval{0};
    // A slow input: the cycle stays inside it for a while.
    LambdaFunctor slow([&] {
      if (removed) ++runsAfterRemoval;
      running = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      running = false;
    });
    c.add(&slow);
    std::atomic<bool> done{false};
    std::thread cycle([&] {
      while (!done) {
        input.activate();
        input.fire(KvActionDesired());
        input.deactivate();
      }
    });
    EXPECT_TRUE(kvtest::waitUntil([&] { return running.load(); }));
    EXPECT_TRUE(c.rem(&slow));
    removed = true;
    EXPECT_FALSE(running) << "the removal returned while the cycle ran the callback";
    done = true;
    cycle.join();
    EXPECT_EQ(runsAfterRemoval, 0);
  }
}

// One of the input's lists, as a test adds to it, removes from it and runs it.
struct InputList {
  const char* name;
  std::function<void(KvActionRatioInput*, KvFunctor*)> add;
  std::function<bool(KvActionRatioInput*, KvFunctor*)> rem;
  std::function<void(KvActionRatioInput*)> run;
};

const InputList kInputLists[] = {
    {"fire", [](KvActionRatioInput* in, KvFunctor* f) { in->addFireCallback(40, f); },
     [](KvActionRatioInput* in, KvFunctor* f) { return in->remFireCallback(f); },
     [](KvActionRatioInput* in) { in->fire(KvActionDesired()); }},
    {"activate", [](KvActionRatioInput* in, KvFunctor* f) { in->addActivateCallback(f); },
     [](KvActionRatioInput* in, KvFunctor* f) { return in->remActivateCallback(f); },
     [](KvActionRatioInput* in) {
       in->deactivate();
       in->activate();
     }},
    {"deactivate", [](KvActionRatioInput* in, KvFunctor* f) { in->addDeactivateCallback(f); },
     [](KvActionRatioInput* in, KvFunctor* f) { return in->remDeactivateCallback(f); },
     [](KvActionRatioInput* in) {
       in->activate();
       in->deactivate();
     }},
};

// A child whose threads wait for each other is ended after this.
const int kChildLimitMs = 5000;

// Expects a child that ended by itself, cleanly, having printed summary.
void expectChildPrinted(const kvtest::ChildResult& child, const std::string& summary) {
  EXPECT_FALSE(child.timedOut) << "a removal waited for ever\n" << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find(summary), std::string::npos) << child.output;
}

// The robot cycle inside one of the input's callbacks and another owner's
// thread inside its own (a path planning callback, say), each removing the
// other's functor and destroying it once its removal returns true. Prints
// what came of it, for the parent to check.
void removeEachOther(KvActionRatioInput* input, const InputList& list) {
  KvCallbackListGuard otherOwner("Other::remove");
  std::list<KvFunctor*> otherList;
  std::unique_ptr<WatchedFunctor> inputs;
  std::unique_ptr<WatchedFunctor> others;
  kvtest::Gate bothInside;
  std::atomic<int> inside{0};
  std::atomic<bool> firstRound{true};
  std::atomic<int> refused{0};
  std::atomic<int> waited{0};  // removals that returned after their functor's run ended
  // Meets the other thread, removes target with remove and destroys it.
  const auto removeOther = [&](std::unique_ptr<WatchedFunctor>* target,
                               const std::function<bool(KvFunctor*)>& remove) {
    if (!firstRound) return;
    if (++inside == 2) bothInside.open();
    if (!bothInside.waitOpen()) return;
    WatchedFunctor* functor = target->get();
    if (!remove(functor)) {
      ++refused;
      return;
    }
    if (functor->calls() == 1 && !functor->running()) ++waited;
    target->reset();
  };
  inputs = std::make_unique<WatchedFunctor>([&] {
    removeOther(&others, [&](KvFunctor* f) { return otherOwner.remove(&otherList, f); });
  });
  others = std::make_unique<WatchedFunctor>(
      [&] { removeOther(&inputs, [&](KvFunctor* f) { return list.rem(input, f); }); });
  list.add(input, inputs.get());
  otherOwner.add(&otherList, static_cast<KvFunctor*>(others.get()));
  std::thread cycle([&] { list.run(input); });
  std::thread otherThread([&] { otherOwner.run(otherList); });
  cycle.join();
  otherThread.join();
  firstRound = false;
  // The refused caller kept its target, which is still listed and runs.
  int stillListed = 0;
  if (inputs != nullptr) {
    list.run(input);
    stillListed += inputs->calls() == 2 ? 1 : 0;
  }
  if (others != nullptr) {
    otherOwner.run(otherList);
    stillListed += others->calls() == 2 ? 1 : 0;
  }
  std::printf("refused %d, waited %d, still listed %d\n", refused.load(), waited.load(),
              stillListed);
}

// Waiting would never end: exactly one removal is refused and its caller
// keeps the functor, the other waits for the end of its functor's run.
TEST_F(RatioInput, ACallbackAndAnotherOwnersThatRemoveEachOtherRefuseOneAndBothEnd) {
  for (const InputList& list : kInputLists) {
    SCOPED_TRACE(list.name);
    const kvtest::ChildResult child =
        kvtest::runInChild([&] { removeEachOther(&input, list); }, kChildLimitMs);
    expectChildPrinted(child, "refused 1, waited 1, still listed 1");
  }
}

// A callback that throws out of each list (the exception leaves the call
// that ran it, and its thread ends); then another thread removes it. Prints
// what came of it.
void throwThenRemove(KvActionRatioInput* input, const InputList& list) {
  LambdaFunctor thrower([] { throw std::runtime_error("input failed"); });
  list.add(input, &thrower);
  bool caught = false;
  std::thread dying([&] {
    try {
      list.run(input);
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  dying.join();
  // This thread outlived the dead one, so it never has its id.
  const bool removed = list.rem(input, &thrower);
  std::printf("caught %d, removed %d\n", caught, removed);
}

// A pass ends however its callback leaves it: a later removal from another
// thread does not wait for the dead pass.
TEST_F(RatioInput, ACallbackThatThrowsEndsItsPass) {
  for (const InputList& list : kInputLists) {
    SCOPED_TRACE(list.name);
    const kvtest::ChildResult child =
        kvtest::runInChild([&] { throwThenRemove(&input, list); }, kChildLimitMs);
    expectChildPrinted(child, "caught 1, removed 1");
  }
}

// Who adds a functor again while its removal waits for the run to end.
const struct Readder {
  const char* name;
  bool byItself;  // from inside its run, else from another thread
} kReadders[] = {{"by itself", true}, {"by another thread", false}};

// Otherwise the input, told that its callback is gone, destroys it while it
// is listed, and the next pass invokes freed memory.
TEST_F(RatioInput, ACallbackAddedAgainWhileItsRemovalWaitsIsTakenOutToo) {
  for (const InputList& list : kInputLists) {
    for (const Readder& readder : kReadders) {
      SCOPED_TRACE(std::string(list.name) + ", added again " + readder.name);
      kvtest::expectRemovalLeavesItUnlistedWhenAddedAgain(
          {[&](KvFunctor* f) { list.add(&input, f); },
           [&](KvFunctor* f) { return list.rem(&input, f); }, [&] { list.run(&input); }},
          readder.byItself);
    }
  }
}

// A fire callback added twice keeps its later entry through a removal that
// waits; the entry the removal took stays gone, whoever adds the functor
// while the removal waits.
TEST_F(RatioInput, AFireRemovalTakesTheFirstEntryAndThoseAddedWhileItWaits) {
  const struct {
    const char* name;
    bool byItself;
    bool byAnother;
  } cases[] = {{"not added again", false, false},
               {"added again by itself", true, false},
               {"added again by another thread", false, true}};
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> order;  // what this thread's passes ran
    kvtest::Gate entered;
    kvtest::Gate release;
    std::atomic<bool> firstCall{true};
    LambdaFunctor functor([&] {
      if (std::this_thread::get_id() == self) {
        order.push_back("input");
        return;
      }
      if (!firstCall.exchange(false)) return;
      entered.open();
      release.waitOpen();
      if (c.byItself) input.addFireCallback(70, &functor);
    });
    // Between the functor's two entries, so a pass shows which one is left.
    LambdaFunctor marker([&] {
      if (std::this_thread::get_id() == self) order.push_back("marker");
    });
    input.addFireCallback(40, &functor);
    input.addFireCallback(60, &functor);
    input.addFireCallback(65, &marker);
    std::thread cycle([&] { input.fire(KvActionDesired()); });
    ASSERT_TRUE(entered.waitOpen());
    std::atomic<bool> removed{false};
    std::thread remover([&] { removed = input.remFireCallback(&functor); });
    const auto passOrder = [&] {
      order.clear();
      input.fire(KvActionDesired());
      return order;
    };
    const std::vector<std::string> laterEntryOnly = {"input", "marker"};
    EXPECT_TRUE(kvtest::waitUntil([&] { return passOrder() == laterEntryOnly; }))
        << "the removal never took the first entry out";
    if (c.byAnother) input.addFireCallback(70, &functor);
    release.open();
    cycle.join();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(passOrder(), laterEntryOnly);
    // This round's functors go before they do, with whatever entries are left.
    input.remFireCallback(&marker);
    for (int entries = 3; entries > 0 && !passOrder().empty(); --entries)
      input.remFireCallback(&functor);
  }
}

TEST_F(RatioInput, ActivationClearsTheRatiosAndRunsCallbacksOnChange) {
  std::vector<std::string> calls;
  LambdaFunctor activated([&] { calls.push_back("activate"); });
  LambdaFunctor deactivated([&] { calls.push_back("deactivate"); });
  LambdaFunctor first([&] { calls.push_back("first"); });
  input.addActivateCallback(&activated, KvListPos::LAST);
  input.addActivateCallback(&first, KvListPos::FIRST);
  input.addDeactivateCallback(&deactivated, KvListPos::LAST);
  {
    LogCapture capture;
    input.addDeactivateCallback(&first, static_cast<KvListPos::Pos>(7));
    EXPECT_TRUE(capture.hasLine("KvActionRatioInput::addDeactivateCallback: Invalid position."));
  }
  input.setRatios(50, 50, 50, 0);
  input.activate();  // already active: nothing changes
  EXPECT_TRUE(calls.empty());
  EXPECT_DOUBLE_EQ(input.getTransRatio(), 50);
  input.deactivate();
  EXPECT_EQ(calls, (std::vector<std::string>{"deactivate"}));
  EXPECT_DOUBLE_EQ(input.getThrottleRatio(), 0);
  input.setRatios(50, 50, 50, 0);
  input.activate();
  EXPECT_EQ(calls, (std::vector<std::string>{"deactivate", "first", "activate"}));
  EXPECT_DOUBLE_EQ(input.getTransRatio(), 0);
  EXPECT_TRUE(input.isActive());
  input.remActivateCallback(&first);
  input.deactivate();
  input.activate();
  EXPECT_EQ(calls.back(), "activate");
  EXPECT_EQ(calls.size(), 5u);
}

TEST_F(RatioInput, ReversingAsksForHarderBrakingAtMinimalStrength) {
  fixture.robot.setDecels(300, 100);
  fixture.robot.setVelocities(400, 20);
  KvActionDesired* desired = fireWith(-50, -50, 100);  // exactly 50: nothing asked
  EXPECT_LT(desired->getTransDecelStrength(), KvActionDesired::MIN_STRENGTH);
  EXPECT_LT(desired->getRotDecelStrength(), KvActionDesired::MIN_STRENGTH);
  desired = fireWith(-51, -51, 100);
  EXPECT_DOUBLE_EQ(desired->getTransDecel(), 900);
  EXPECT_DOUBLE_EQ(desired->getTransDecelStrength(), KvActionDesired::MIN_STRENGTH);
  EXPECT_EQ(desired->getTransDecelAllowOverride(), 1);
  EXPECT_DOUBLE_EQ(desired->getRotDecel(), 300);
  fixture.robot.setVelocities(-400, -20);
  desired = fireWith(60, 60, 100);
  EXPECT_DOUBLE_EQ(desired->getTransDecel(), 900);
  EXPECT_DOUBLE_EQ(desired->getRotDecel(), 300);
}

TEST_F(RatioInput, RegistersItsParametersWithoutLateralOnesForAPlainRobot) {
  KvConfig config;
  input.addToConfig(&config, "Teleop settings");
  EXPECT_EQ(paramNames(&config, "Teleop settings"),
            (std::vector<std::string>{"FullThrottleForwards", "FullThrottleBackwards",
                                      "RotAtFullForwards", "RotAtFullBackwards", "RotAtStopped"}));
  KvConfigArg* param = config.findSection("Teleop settings")->findParam("FullThrottleForwards");
  EXPECT_FALSE(param->setDouble(-1));
  ASSERT_TRUE(param->setDouble(200));
  EXPECT_DOUBLE_EQ(fireWith(100, 0, 100)->getVel(), 200);
}

TEST_F(LateralRatioInput, DrivesSidewaysOnALateralRobot) {
  KvConfig config;
  input.addToConfig(&config, "Teleop settings");
  EXPECT_EQ(paramNames(&config, "Teleop settings").size(), 8u);
  EXPECT_EQ(paramNames(&config, "Teleop settings").back(), "LatAtStopped");

  KvActionDesired* desired = fireWith(0, 0, 100, 50);
  EXPECT_DOUBLE_EQ(desired->getLatVel(), 200);  // half the stopped 400
  EXPECT_DOUBLE_EQ(desired->getLatVelStrength(), 1);
  fixture.robot.setVelocities(1000);
  desired = fireWith(100, 0, 100, -100);
  EXPECT_DOUBLE_EQ(desired->getLatVel(), -200);  // half of LatVelMax at full speed
  EXPECT_DOUBLE_EQ(fireWith(0, 0, 100, 9)->getLatVel(), 0);

  fixture.robot.setDecels(300, 100, 250);
  fixture.robot.setVelocities(0, 0, 100);
  desired = fireWith(0, 0, 100, -60);
  EXPECT_DOUBLE_EQ(desired->getLatDecel(), 750);
  EXPECT_DOUBLE_EQ(desired->getLatDecelStrength(), KvActionDesired::MIN_STRENGTH);
}

}  // namespace
