/*
 * Tests for the priority resolver and for the base action class, built on two helpers. FixedAction
 * wants the same motion on every fire, records each desired record it is passed, and can append
 * its name to a shared list so tests can see the firing order. Actions owns these actions and
 * fills a priority-keyed multimap of raw pointers, the form the resolver reads. Resolver tests
 * check the merged channel values and strengths, the firing order, which entries are skipped, and
 * the log. Action tests check activation, argument numbering and the log output.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using Want = std::function<void(KvActionDesired*)>;
using ActionMap = std::multimap<int, KvAction*>;

// Wants the same motion every cycle, and records what it was shown.
class FixedAction : public KvAction {
 public:
  // With a null fired list, fire appends the name nowhere; only actions created through Actions
  // share a list.
  FixedAction(const char* name, Want want, std::vector<std::string>* fired = nullptr)
      : KvAction(name, "wants a fixed motion"), myWant(std::move(want)), myFired(fired) {}

  // Keeps a copy of the record the resolver passes in, so tests can see what the action was shown
  // at its turn.
  KvActionDesired* fire(KvActionDesired currentDesired) override {
    mySeen.push_back(currentDesired);
    if (myFired != nullptr) myFired->push_back(getName());
    // The same record is reused on every fire, so without this reset a channel set in an earlier
    // cycle would still count as wanted.
    myDesired.reset();
    // No want means a null return, which the resolver treats as an action that adds nothing.
    if (!myWant) return nullptr;
    myWant(&myDesired);
    return &myDesired;
  }
  const KvActionDesired* getDesired() const override { return &myDesired; }
  KvActionDesired* getDesired() override { return &myDesired; }

  // Exposes the base class's robot pointer, which StartsActiveWithoutRobotAndSwitches expects to
  // be null for an action never added to a robot.
  KvRobot* robot() const { return myRobot; }
  const std::vector<KvActionDesired>& seen() const { return mySeen; }

 private:
  KvActionDesired myDesired;
  Want myWant;
  std::vector<std::string>* myFired;
  std::vector<KvActionDesired> mySeen;
};

// The lambda captures by value, so the Want stays valid after this call returns.
Want vel(double value, double strength) {
  return [=](KvActionDesired* d) { d->setVel(value, strength); };
}

Want maxTransVel(double value) {
  return [=](KvActionDesired* d) { d->setMaxTransVel(value, KvActionDesired::MAX_STRENGTH, true); };
}

Want transDecel(double value) {
  return [=](KvActionDesired* d) { d->setTransDecel(value, KvActionDesired::MAX_STRENGTH, true); };
}

// Actions added to a map in order, as the robot adds them.
class Actions {
 public:
  // Actions keeps ownership in myActions and the map holds only pointers. A multimap places a new
  // key after equal ones, so each level keeps its insertion order. The resolver fires newest first
  // within a level.
  FixedAction* add(int priority, Want want, const char* name = "action") {
    myActions.push_back(std::make_unique<FixedAction>(name, std::move(want), &myFired));
    myMap.insert({priority, myActions.back().get()});
    return myActions.back().get();
  }
  ActionMap* map() { return &myMap; }
  const std::vector<std::string>& fired() const { return myFired; }

 private:
  std::vector<std::unique_ptr<FixedAction>> myActions;
  ActionMap myMap;
  std::vector<std::string> myFired;
};

TEST(PriorityResolver, NamesItself) {
  KvPriorityResolver resolver;
  EXPECT_STREQ(resolver.getName(), "KvPriorityResolver");
  EXPECT_STREQ(resolver.getDescription(),
               "Resolves strictly by using priority, the highest priority action to act is the "
               "one that gets to go.  Does no mixing of any variety.");
}

TEST(PriorityResolver, NoActionMapGivesNull) {
  KvPriorityResolver resolver;
  EXPECT_EQ(resolver.resolve(nullptr, nullptr, false), nullptr);
}

// Each case names a channel through a pair of getter member pointers. For "lower level fills the
// strength left", level 90 gives 100 at 0.25, which leaves 0.75. Level 10's 300 fills that
// remainder, so the result is 0.25*100 + 0.75*300 = 250 at strength 1. For "one level averages",
// (0.5*100 + 0.5*300) / 1 = 200.
TEST(PriorityResolver, MergesLevelsFromTheHighestPriorityDown) {
  using D = KvActionDesired;
  const struct {
    const char* name;
    std::vector<std::pair<int, Want>> actions;  // in the order added
    double (D::*value)() const;
    double (D::*strength)() const;
    double expectedValue;
    double expectedStrength;
  } cases[] = {
      // clang-format off
      {"one action", {{50, vel(300, 1)}}, &D::getVel, &D::getVelStrength, 300, 1},
      {"one level averages", {{50, vel(100, 0.5)}, {50, vel(300, 0.5)}},
       &D::getVel, &D::getVelStrength, 200, 1},
      {"full-strength higher level decides",
       {{50, vel(100, 0.5)}, {50, vel(300, 0.5)}, {60, vel(0, 1)}},
       &D::getVel, &D::getVelStrength, 0, 1},
      {"lower level fills the strength left", {{90, vel(100, 0.25)}, {10, vel(300, 1)}},
       &D::getVel, &D::getVelStrength, 250, 1},
      {"lower limit wins between levels", {{90, maxTransVel(250)}, {80, maxTransVel(100)}},
       &D::getMaxTransVel, &D::getMaxTransVelStrength, 100, 1},
      {"higher deceleration wins between levels", {{90, transDecel(300)}, {80, transDecel(500)}},
       &D::getTransDecel, &D::getTransDecelStrength, 500, 1},
      // Fired newest first, so the first added is the last averaged and its limit stands.
      {"later limit wins inside a level", {{50, maxTransVel(250)}, {50, maxTransVel(100)}},
       &D::getMaxTransVel, &D::getMaxTransVelStrength, 250, 1},
      {"an action that wants nothing adds nothing", {{90, nullptr}, {50, vel(300, 0.5)}},
       &D::getVel, &D::getVelStrength, 300, 0.5},
      {"levels that want other channels combine", {{90, maxTransVel(400)}, {50, vel(300, 1)}},
       &D::getVel, &D::getVelStrength, 300, 1},
      // clang-format on
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Actions actions;
    for (const auto& entry : tc.actions) actions.add(entry.first, entry.second);
    KvPriorityResolver resolver;
    // A null robot and false, which keeps the resolver from logging.
    const KvActionDesired* resolved = resolver.resolve(actions.map(), nullptr, false);
    ASSERT_NE(resolved, nullptr);
    EXPECT_DOUBLE_EQ((resolved->*tc.value)(), tc.expectedValue);
    EXPECT_DOUBLE_EQ((resolved->*tc.strength)(), tc.expectedStrength);
  }
}

// B was added after A at the same priority, so B fires before A; High fires first and Low fires
// last.
TEST(PriorityResolver, FiresHighestPriorityFirstAndEqualPrioritiesNewestFirst) {
  Actions actions;
  actions.add(50, vel(1, 1), "A");
  actions.add(90, vel(1, 1), "High");
  actions.add(50, vel(1, 1), "B");
  actions.add(10, vel(1, 1), "Low");
  KvPriorityResolver resolver;
  resolver.resolve(actions.map(), nullptr, false);
  EXPECT_EQ(actions.fired(), (std::vector<std::string>{"High", "B", "A", "Low"}));
}

// The action named first was added last, so it fires first in level 50 and is shown an empty
// record (strength 0). The action fired after it, second, is shown level 90's 100 at 0.5.
TEST(PriorityResolver, FirstActionOfALevelSeesTheMotionWithoutTheLevelAbove) {
  Actions actions;
  actions.add(90, vel(100, 0.5));
  FixedAction* second = actions.add(50, nullptr);
  FixedAction* first = actions.add(50, nullptr);
  KvPriorityResolver resolver;
  resolver.resolve(actions.map(), nullptr, false);

  ASSERT_EQ(first->seen().size(), 1u);
  ASSERT_EQ(second->seen().size(), 1u);
  EXPECT_EQ(first->seen()[0].getVelStrength(), 0);
  EXPECT_EQ(second->seen()[0].getVel(), 100);
  EXPECT_EQ(second->seen()[0].getVelStrength(), 0.5);
}

// Inactive is never fired and the null entry at 70 is passed over, so only Active contributes.
TEST(PriorityResolver, SkipsInactiveActionsAndNullEntries) {
  Actions actions;
  FixedAction* inactive = actions.add(90, vel(999, 1), "Inactive");
  inactive->deactivate();
  actions.add(50, vel(300, 0.5), "Active");
  actions.map()->insert({70, nullptr});
  KvPriorityResolver resolver;
  const KvActionDesired* resolved = resolver.resolve(actions.map(), nullptr, false);

  EXPECT_EQ(actions.fired(), std::vector<std::string>{"Active"});
  EXPECT_EQ(resolved->getVel(), 300);
  EXPECT_EQ(resolved->getVelStrength(), 0.5);
}

// Unlike a null map, which gives null, a map with no active action still yields a record, just one
// with nothing desired.
TEST(PriorityResolver, NoActiveActionResolvesToNothing) {
  Actions actions;
  actions.add(50, vel(300, 1))->deactivate();
  KvPriorityResolver resolver;
  const KvActionDesired* resolved = resolver.resolve(actions.map(), nullptr, false);
  ASSERT_NE(resolved, nullptr);
  EXPECT_FALSE(resolved->isAnythingDesired());
}

// The resolver hands back the same record each time and clears it first, so the earlier 300 does
// not survive.
TEST(PriorityResolver, ResultIsRewrittenOnEveryCall) {
  Actions actions;
  FixedAction* action = actions.add(50, vel(300, 1));
  KvPriorityResolver resolver;
  const KvActionDesired* first = resolver.resolve(actions.map(), nullptr, false);
  EXPECT_EQ(first->getVel(), 300);

  action->deactivate();
  const KvActionDesired* second = resolver.resolve(actions.map(), nullptr, false);
  EXPECT_EQ(second, first);
  EXPECT_FALSE(second->isAnythingDesired());
}

// Idle returns a record with nothing set and Nothing returns null; neither is logged. Level 50
// holds only Nothing, so it gets no header. In level 40, Creep is newer and is logged before Go.
TEST(PriorityResolver, LogsEachLevelOnceAndOnlyActionsThatWantSomething) {
  Actions actions;
  actions.add(90, vel(0, 1), "Stop");
  actions.add(
      90, [](KvActionDesired*) {}, "Idle");
  actions.add(50, nullptr, "Nothing");
  actions.add(40, vel(300, 0.5), "Go");
  actions.add(40, vel(100, 0.5), "Creep");
  KvPriorityResolver resolver;

  kvtest::LogCapture capture(KvLog::Normal);
  resolver.resolve(actions.map(), nullptr, false);
  EXPECT_TRUE(capture.lines().empty());

  // Only this call, with true as the last argument, produces log lines.
  resolver.resolve(actions.map(), nullptr, true);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Priority 90:", "Action: Stop", "\tVel 0",
                                                       "Priority 40:", "Action: Creep", "\tVel 100",
                                                       "Action: Go", "\tVel 300"}));
}

TEST(PriorityResolver, WorksThroughTheResolverInterface) {
  Actions actions;
  actions.add(50, vel(300, 1));
  std::unique_ptr<KvResolver> resolver = std::make_unique<KvPriorityResolver>();
  EXPECT_EQ(resolver->resolve(actions.map(), nullptr, false)->getVel(), 300);
}

TEST(Action, StartsActiveWithoutRobotAndSwitches) {
  FixedAction action("Drive", nullptr);
  // The default activation state is true, which is why a fresh action reports active.
  EXPECT_TRUE(KvAction::ourDefaultActivationState);
  EXPECT_TRUE(action.isActive());
  EXPECT_EQ(action.robot(), nullptr);
  EXPECT_STREQ(action.getName(), "Drive");
  EXPECT_STREQ(action.getDescription(), "wants a fixed motion");
  action.deactivate();
  EXPECT_FALSE(action.isActive());
  action.activate();
  EXPECT_TRUE(action.isActive());
}

// An action with tunable members, registered as its arguments.
class TunableAction : public KvAction {
 public:
  // The arguments are numbered in the order setNextArgument is called, so speed is 0 and turns is
  // 1.
  explicit TunableAction(const char* description = "")
      : KvAction("Tunable", description), mySpeed(400), myTurns(3) {
    // The argument is bound to mySpeed by address, so a write through it changes the member; the
    // test below checks this both ways.
    setNextArgument(KvArg("speed", &mySpeed, "mm/s", 0, 1000));
    setNextArgument(KvArg("turns", &myTurns, "how many"));
  }
  // getDesired is not overridden, so the base version returns null (see
  // WithoutRecordHasNoDesiredMotion).
  KvActionDesired* fire(KvActionDesired) override { return nullptr; }

  double mySpeed;
  int myTurns;
};

TEST(Action, NumbersArgumentsInRegistrationOrder) {
  TunableAction action;
  EXPECT_EQ(action.getNumArgs(), 2);
  ASSERT_NE(action.getArg(0), nullptr);
  ASSERT_NE(action.getArg(1), nullptr);
  EXPECT_STREQ(action.getArg(0)->getName(), "speed");
  EXPECT_STREQ(action.getArg(1)->getName(), "turns");
  EXPECT_EQ(action.getArg(2), nullptr);
  // Indexes past either end of the argument list give null rather than failing.
  EXPECT_EQ(action.getArg(-1), nullptr);
  const KvAction& constAction = action;
  EXPECT_EQ(constAction.getArg(1), action.getArg(1));

  // An argument reads and writes the action's own member.
  EXPECT_TRUE(action.getArg(0)->setDouble(250));
  EXPECT_EQ(action.mySpeed, 250);
  action.myTurns = 7;
  EXPECT_EQ(action.getArg(1)->getInt(), 7);
}

TEST(Action, WithoutRecordHasNoDesiredMotion) {
  TunableAction action;
  EXPECT_EQ(action.getDesired(), nullptr);
  EXPECT_EQ(static_cast<const KvAction&>(action).getDesired(), nullptr);
}

TEST(Action, LogShowsActivityAndTheWantedMotionOfAnActiveAction) {
  FixedAction action("Drive", vel(300, 1));
  // Firing once first fills the record, so the log has a velocity line to print.
  action.fire(KvActionDesired());
  kvtest::LogCapture capture(KvLog::Normal);

  action.log(false);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Action Drive isActive 1", "\tVel 300"}));

  capture.clear();
  action.deactivate();
  action.log(false);
  // An inactive action logs only its header line, even though its record still holds a velocity.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"Action Drive isActive 0"});
}

TEST(Action, VerboseLogAddsDescriptionAndArguments) {
  TunableAction described("keeps its speed");
  kvtest::LogCapture capture(KvLog::Terse);
  described.log(true);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Action Tunable isActive 1");
  EXPECT_EQ(lines[1], "Action Tunable is described as: keeps its speed");
  EXPECT_EQ(lines[2], "Action Tunable has 2 arguments, of type(s):");
  EXPECT_EQ(lines.back(), "");

  // The arguments print themselves in between, in number order.
  kvtest::LogCapture argLines(KvLog::Terse);
  described.getArg(0)->print();
  described.getArg(1)->print();
  // The lines between the header lines and the final empty line must equal what the two arguments
  // print by themselves, in index order.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end() - 1), argLines.lines());
}

TEST(Action, VerboseLogOfABareAction) {
  TunableAction undescribed;
  kvtest::LogCapture capture(KvLog::Terse);
  undescribed.log(true);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Action Tunable has no description.");

  capture.clear();
  FixedAction bare("Bare", nullptr);
  bare.log(true);
  // For an action without arguments, the last captured line keeps its trailing newline.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"Action Bare isActive 1",
                                      "Action Bare is described as: wants a fixed motion",
                                      "Action Bare has no arguments.\n"}));
}

}  // namespace
