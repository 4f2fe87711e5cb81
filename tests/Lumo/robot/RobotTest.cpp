/*
 * Tests KvRobot as a whole: how robots are named through the global robot list, their defaults,
 * callback lists, the action map and resolver, capped motion limits, connection and run-exit
 * waits, the sync task tree, slow-cycle warnings, and attaching things from another thread while
 * the cycle runs. The Robot fixture sets a 10 ms cycle and appends a counting functor to the
 * run-exit list. stopCycle uses that count to wait until the cycle thread has really finished
 * before any test-local functor is destroyed. TestAction, CountingResolver, CountingAction and
 * CountingDevice record their calls so each test can see what a cycle did.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConnectedRobot.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::LambdaFunctor;
using Names = std::vector<std::string>;

// An action that wants a fixed velocity (when given one) and notes what the
// levels above it had resolved when it was fired.
class TestAction : public KvAction {
 public:
  // A velocity of 0 means the action asks for nothing and only observes.
  explicit TestAction(const char* name, double vel = 0) : KvAction(name, ""), myVel(vel) {}
  // Counts the fire and records the velocity the higher priorities have already resolved. It
  // returns its own desired velocity at strength 1, or nullptr when myVel is 0 so that it adds
  // nothing to the merge.
  KvActionDesired* fire(KvActionDesired currentDesired) override {
    ++fired;
    velSeen = currentDesired.getVel();
    if (myVel == 0) return nullptr;
    // myDesired is reused on every fire and its address is handed out, so settings from an earlier
    // cycle must be cleared first.
    myDesired.reset();
    myDesired.setVel(myVel, 1);
    return &myDesired;
  }
  // Exposes the action's myRobot so tests can check that addAction set it and that destroying the
  // robot cleared it.
  KvRobot* robot() const { return myRobot; }

  int fired = 0;
  // A value of -1 marks an action that has never fired.
  double velSeen = -1;

 private:
  double myVel;
  // Owned by the action, so the pointer returned from fire stays valid only while the action
  // lives.
  KvActionDesired myDesired;
};

// A resolver that only counts its calls.
class CountingResolver : public KvResolver {
 public:
  CountingResolver() : KvResolver("counting", "") {}
  // Keeps the map pointer it was handed so a test can check that it is the robot's own action map.
  // Returning nullptr resolves to nothing, and no action is fired.
  KvActionDesired* resolve(std::multimap<int, KvAction*>* actions, KvRobot*, bool) override {
    lastActions = actions;
    ++calls;
    return nullptr;
  }
  std::multimap<int, KvAction*>* lastActions = nullptr;
  int calls = 0;
};

class Robot : public testing::Test {
 protected:
  // Every test starts with these settings. The exit counter is added at LAST, so any run-exit
  // callbacks a test adds later at FIRST run before it.
  void SetUp() override {
    robot.setControllerWaitTime(0);
    robot.setCycleTime(10);
    robot.addRunExitCB(&myOnExit, KvListPos::LAST);
  }

  // Stops the cycle and waits until its last cycle is over, so that the
  // test's own functors may go.
  void stopCycle(KvRobot* r = nullptr) {
    // Defaults to the fixture's robot; tests with their own robot pass it in.
    r = r != nullptr ? r : &robot;
    // Taken before stopping: the exit callback may run before waitUntil first looks, and a later
    // snapshot would then miss it.
    const int before = exits;
    r->stopRunning(false);
    ASSERT_TRUE(kvtest::waitUntil([&] { return exits > before; }));
  }

  // Atomic because it is incremented on the cycle thread and read on the test thread.
  std::atomic<int> exits{0};
  LambdaFunctor myOnExit{[this] { ++exits; }};
  // Declared after myOnExit, so it is destroyed first, while the functor on its run-exit list
  // still exists.
  KvRobot robot;
};

TEST(RobotObject, IsNamedAfterItsPlaceInTheRobotList) {
  // Default names depend on the list's contents, so a robot left over from another test would
  // change the expected numbers.
  ASSERT_TRUE(Lumo::getRobotList()->empty());
  {
    KvRobot first;
    EXPECT_STREQ(first.getName(), "robot0");
    first.setName(NULL);
    EXPECT_STREQ(first.getName(), "robot");
    KvRobot second;
    EXPECT_STREQ(second.getName(), "robot1");
    second.setName(NULL);
    EXPECT_STREQ(second.getName(), "robot2");
    // This robot gets a given name and, as the size check of 2 below shows, is not added to the
    // list.
    KvRobot named("base", true, false, true, false);
    EXPECT_STREQ(named.getName(), "base");
    EXPECT_EQ(Lumo::getRobotList()->size(), 2u) << "not added when not asked";
  }
  EXPECT_TRUE(Lumo::getRobotList()->empty()) << "the destructor takes each robot out";
}

TEST_F(Robot, StartsWithGenericParametersTaskTreeAndResolver) {
  ASSERT_NE(robot.getRobotParams(), nullptr);
  EXPECT_NE(dynamic_cast<const KvRobotGeneric*>(robot.getRobotParams()), nullptr);
  EXPECT_NE(robot.getOrigRobotConfig(), nullptr);
  EXPECT_NE(dynamic_cast<KvPriorityResolver*>(robot.getResolver()), nullptr);
  EXPECT_EQ(robot.getCounter(), 1u);
  EXPECT_EQ(robot.getCycleWarningTime(), 250u);
  EXPECT_EQ(robot.getConnectionCycleMultiplier(), 2u);
  EXPECT_TRUE(robot.isCycleChained());
  EXPECT_EQ(robot.getConnectionTimeoutTime(), 8000);
  EXPECT_FALSE(robot.isConnected());
  EXPECT_FALSE(robot.isRunning());

  // Negative times are stored as 0, not kept as negative values.
  robot.setConnectionTimeoutTime(-5);
  EXPECT_EQ(robot.getConnectionTimeoutTime(), 0);
  robot.setStabilizingTime(-1);
  EXPECT_EQ(robot.getStabilizingTime(), 0);

  // With its fourth flag false, the robot is built without a task tree or resolver but still gets
  // generic parameters.
  KvRobot bare(NULL, true, false, false, false);
  EXPECT_EQ(bare.getSyncTaskRoot(), nullptr);
  EXPECT_EQ(bare.getResolver(), nullptr);
  EXPECT_NE(bare.getRobotParams(), nullptr);
}

// Runs the same add, duplicate, bad-position and remove steps on each callback list through member
// pointers. Adding f at LAST, g at FIRST and f at LAST again gives the order g, f, f. Removing f
// then takes out both of its entries.
TEST_F(Robot, CallbackListsKeepOrderRefuseBadPositionsAndRemoveEveryEntry) {
  struct ListCase {
    const char* name;
    void (KvRobot::*add)(KvFunctor*, KvListPos::Pos);
    void (KvRobot::*rem)(KvFunctor*);
    std::function<void(KvRobot&)> fire;
    const char* error;
  };
  // finishedConnection is what runs the connect callbacks.
  auto connected = [](KvRobot& r) { r.finishedConnection(); };
  const ListCase cases[] = {
      {"connect", &KvRobot::addConnectCB, &KvRobot::remConnectCB, connected,
       "KvRobot::addConnectCallback: Invalid position."},
      {"failed", &KvRobot::addFailedConnectCB, &KvRobot::remFailedConnectCB,
       [](KvRobot& r) { r.failedConnect(); }, "KvRobot::addFailedCallback: Invalid position."},
      {"stabilizing", &KvRobot::addStabilizingCB, &KvRobot::remStabilizingCB,
       [](KvRobot& r) { r.startStabilization(); }, "KvRobot::addStabilizingCB: Invalid position."},
      {"normally", &KvRobot::addDisconnectNormallyCB, &KvRobot::remDisconnectNormallyCB,
       [](KvRobot& r) {
         // A connection is made first so that disconnect has something to end normally.
         r.finishedConnection();
         r.disconnect();
       },
       "KvRobot::addDisconnectNormallyCB: Invalid position."},
      {"error", &KvRobot::addDisconnectOnErrorCB, &KvRobot::remDisconnectOnErrorCB,
       [](KvRobot& r) {
         // A connection is made first so that dropConnection counts as a disconnect on error.
         r.finishedConnection();
         r.dropConnection();
       },
       "KvRobot::addDisconnectOnErrorCB: Invalid position"},
      {"run exit", &KvRobot::addRunExitCB, &KvRobot::remRunExitCB,
       [](KvRobot& r) {
         // The run-exit list is fired by hand from a copy the caller owns and deletes.
         std::unique_ptr<KvRobot::CallbackList> copy(r.getRunExitListCopy());
         for (KvFunctor* f : *copy) f->invoke();
       },
       "KvRobot::addRunExitCB: Invalid position"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh robot for each case, so no case's entries remain in the next case's lists.
    KvRobot r(NULL, true, false, true, false);
    r.setControllerWaitTime(0);
    Names calls;
    LambdaFunctor f([&] { calls.push_back("f"); });
    LambdaFunctor g([&] { calls.push_back("g"); });
    kvtest::LogCapture log(KvLog::Terse);
    (r.*c.add)(&f, KvListPos::LAST);
    (r.*c.add)(&g, KvListPos::FIRST);
    (r.*c.add)(&f, KvListPos::LAST);
    (r.*c.add)(&g, static_cast<KvListPos::Pos>(0));
    // A position other than FIRST or LAST is refused and logged rather than added, so the order
    // below still has only three entries.
    EXPECT_TRUE(log.hasLine(c.error));
    c.fire(r);
    EXPECT_EQ(calls, (Names{"g", "f", "f"}));

    calls.clear();
    (r.*c.rem)(&f);
    (r.*c.rem)(&f);  // not there any more: nothing happens
    c.fire(r);
    EXPECT_EQ(calls, Names{"g"});
  }

  kvtest::LogCapture log(KvLog::Terse);
  // The handler is only bound to the robot and is never invoked. It exists to show that
  // addPacketHandler also refuses a position that is not FIRST or LAST.
  KvRetFunctor1C<bool, KvRobot, KvRobotPacket*> handler(&robot, &KvRobot::processIOPacket);
  robot.addPacketHandler(&handler, static_cast<KvListPos::Pos>(3));
  EXPECT_TRUE(log.hasLine("KvRobot::addPacketHandler: Invalid position."));
}

// Two actions share a name at priorities 10 and 50. findAction returns the one at 50, while
// remAction by name takes the one at 10 first, leaving only the higher one.
TEST_F(Robot, FindsHighestAndRemovesLowestActionOfAName) {
  TestAction low("avoid");
  TestAction high("avoid");
  ASSERT_TRUE(robot.addAction(&low, 10));
  ASSERT_TRUE(robot.addAction(&high, 50));
  EXPECT_EQ(low.robot(), &robot);
  EXPECT_EQ(robot.findAction("avoid"), &high);
  EXPECT_EQ(robot.findAction("Avoid"), nullptr) << "case matters";

  EXPECT_TRUE(robot.remAction("avoid"));
  ASSERT_EQ(robot.getActionMap()->size(), 1u);
  EXPECT_EQ(robot.getActionMap()->begin()->second, &high);
  EXPECT_TRUE(robot.remAction("avoid"));
  EXPECT_FALSE(robot.remAction("avoid"));
  // Removing by pointer an action that is no longer in the map returns false.
  EXPECT_FALSE(robot.remAction(&low));

  kvtest::LogCapture log(KvLog::Terse);
  // A null action is refused with a log line and leaves the map empty.
  EXPECT_FALSE(robot.addAction(NULL, 10));
  EXPECT_TRUE(log.hasLine("KvRobot::addAction: an attempt was made to add a NULL action pointer"));
  EXPECT_TRUE(robot.getActionMap()->empty());
}

TEST_F(Robot, LogsActionsByPriorityAndDeactivatesThem) {
  TestAction slow("slow");
  TestAction go("go");
  robot.addAction(&slow, 50);
  robot.addAction(&go, 40);
  slow.deactivate();

  kvtest::LogCapture log(KvLog::Terse);
  // With false, only active actions are listed; deactivated slow at 50 is left out. With true, all
  // actions are listed, highest priority first.
  robot.logActions(false);
  EXPECT_EQ(log.lines(),
            (Names{"The active action list:", "Priority 40:", "Action go isActive 1"}));
  log.clear();
  robot.logActions(true);
  EXPECT_EQ(log.lines(), (Names{"The action list (2 total):", "Priority 50:",
                                "Action slow isActive 0", "Priority 40:", "Action go isActive 1"}));

  robot.deactivateActions();
  EXPECT_FALSE(go.isActive());
}

// The robot's and the action's destructors each detach the other, whichever runs first.
TEST(RobotActions, LeaveTheRobotWhenEitherIsDestroyedFirst) {
  auto twice = std::make_unique<TestAction>("twice");
  TestAction outlives("outlives");
  {
    KvRobot robot(NULL, true, false, true, false);
    robot.addAction(twice.get(), 10);
    robot.addAction(twice.get(), 20);
    robot.addAction(&outlives, 30);
    // twice was added at priorities 10 and 20, and its destruction removes both entries from the
    // map.
    twice.reset();
    EXPECT_EQ(robot.getActionMap()->size(), 1u) << "every entry of a destroyed action goes";
  }
  // The robot was destroyed while outlives still existed, so outlives no longer points at it.
  EXPECT_EQ(outlives.robot(), nullptr);
}

// Priorities 50, 40, 30 and 10 fire from the highest down. Deactivated off is skipped. high asks
// for 300, so mid and low each see 300 as already resolved when they fire.
TEST_F(Robot, ActionHandlerResolvesActiveActionsThroughTheResolver) {
  TestAction high("high", 300);
  TestAction off("off", 100);
  TestAction mid("mid");
  TestAction low("low");
  robot.addAction(&high, 50);
  robot.addAction(&off, 40);
  robot.addAction(&mid, 30);
  robot.addAction(&low, 10);
  off.deactivate();

  // Before finishedConnection, loopOnce does not resolve any action.
  robot.loopOnce();
  EXPECT_EQ(high.fired, 0) << "not connected: nothing is resolved";

  robot.finishedConnection();
  robot.loopOnce();
  EXPECT_EQ(high.fired, 1);
  EXPECT_EQ(off.fired, 0);
  EXPECT_EQ(mid.fired, 1);
  EXPECT_EQ(low.fired, 1);
  EXPECT_DOUBLE_EQ(low.velSeen, 300) << "the levels above have been merged";

  CountingResolver resolver;
  // The counting resolver replaces the priority resolver. Because it never fires any action,
  // high's count stays at 1.
  robot.setResolver(&resolver);
  robot.loopOnce();
  EXPECT_EQ(resolver.calls, 1);
  EXPECT_EQ(resolver.lastActions, robot.getActionMap());
  EXPECT_EQ(high.fired, 1);
  robot.setResolver(NULL);  // the robot never deletes a resolver handed to it
  // Leaves the robot unconnected again.
  robot.cancelConnection();
}

TEST_F(Robot, CapsMotionMaximaAtTheirAbsoluteMaxima) {
  struct Case {
    void (KvRobot::*set)(double);
    double (KvRobot::*get)() const;
    double value;
    double stored;
    const char* error;
  };
  robot.setAbsoluteMaxTransVel(500);
  robot.setAbsoluteMaxTransDecel(200);
  robot.setAbsoluteMaxRotAccel(100);
  robot.setAbsoluteMaxLatDecel(300);
  // Each limit is compared by magnitude against its absolute maximum. A trans decel of -300 is
  // over 200, so 200 is stored and one line is logged. A trans decel of -150 is under 200 and is
  // stored as 150. setTransVelMax keeps -100 as given, but caps 750 at 500. A rot accel of 120.5
  // is capped to 100. A lat decel of 250 is under 300 and is stored with no log.
  const Case cases[] = {
      {&KvRobot::setTransDecel, &KvRobot::getTransDecel, -300, 200,
       "KvRobot: setTransDecel of -300 is over the absolute max of 200, capping it"},
      {&KvRobot::setTransDecel, &KvRobot::getTransDecel, -150, 150, nullptr},
      {&KvRobot::setTransVelMax, &KvRobot::getTransVelMax, -100, -100, nullptr},
      {&KvRobot::setTransVelMax, &KvRobot::getTransVelMax, 750, 500,
       "KvRobot: setTransVelMax of 750 is over the absolute max of 500, capping it"},
      {&KvRobot::setRotAccel, &KvRobot::getRotAccel, 120.5, 100,
       "KvRobot: setRotAccel of 120.5 is over the absolute max of 100, capping it"},
      {&KvRobot::setLatDecel, &KvRobot::getLatDecel, 250, 250, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kvtest::LogCapture log(KvLog::Terse);
    (robot.*c.set)(c.value);
    EXPECT_DOUBLE_EQ((robot.*c.get)(), c.stored);
    // A capped value logs exactly one line; a value within its limit logs nothing.
    if (c.error != nullptr)
      EXPECT_EQ(log.lines(), Names{c.error});
    else
      EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(Robot, WaitsReportTheirOutcome) {
  // A robot that is not running reports its run exit at once.
  EXPECT_EQ(robot.waitForRunExit(0), KvRobot::WAIT_RUN_EXIT) << "not running";

  KvTime start;
  // A 100 ms wait with no connection times out; the check against 90 ms allows for timer slack.
  EXPECT_EQ(robot.waitForConnect(100), KvRobot::WAIT_TIMEDOUT);
  EXPECT_GE(start.mSecSince(), 90);

  // The connection is a state: a waiter that tests it after the change
  // returns at once, one that tested before is woken, so none is lost.
  std::atomic<int> connected{-1};
  std::thread connectWaiter([&] { connected = robot.waitForConnect(3000); });
  robot.finishedConnection();
  connectWaiter.join();
  EXPECT_EQ(connected, KvRobot::WAIT_CONNECTED);
  robot.cancelConnection();

  // A failed attempt is only an event: wake until the waiter has heard it.
  std::atomic<int> failed{-1};
  // A timeout of 0 waits with no limit, as the run-exit waiter below also shows by blocking until
  // release.
  std::thread failWaiter([&] { failed = robot.waitForConnectOrConnFail(0); });
  EXPECT_TRUE(kvtest::waitUntil([&] {
    robot.failedConnect();
    return failed != -1;
  }));
  failWaiter.join();
  EXPECT_EQ(failed, KvRobot::WAIT_FAILED_CONN);

  std::atomic<int> stopped{-1};
  std::thread stopWaiter([&] { stopped = robot.waitForConnect(0); });
  EXPECT_TRUE(kvtest::waitUntil([&] {
    // Stopping the robot also wakes a connect waiter, which then reports WAIT_FAILED_CONN.
    robot.stopRunning(false);
    return stopped != -1;
  }));
  stopWaiter.join();
  EXPECT_EQ(stopped, KvRobot::WAIT_FAILED_CONN);

  robot.finishedConnection();
  EXPECT_EQ(robot.waitForConnect(0), KvRobot::WAIT_CONNECTED) << "connected: at once";
  robot.cancelConnection();
}

TEST_F(Robot, CycleEndsOnLostConnectionOrWhenStoppedAndCanRunAgain) {
  unsigned int counter = robot.getCounter();
  {
    kvtest::LogCapture log(KvLog::Normal);
    // With true, the cycle ends once it finds no connection. The robot is never connected here, so
    // the cycle exits after one pass and logs why.
    robot.runAsync(true);
    ASSERT_TRUE(kvtest::waitUntil([&] { return exits == 1; }));
    EXPECT_TRUE(log.hasLine("Exiting robot run because of lost connection."));
  }
  EXPECT_EQ(robot.waitForRunExit(0), KvRobot::WAIT_RUN_EXIT);
  EXPECT_EQ(robot.getCounter(), counter + 1) << "exactly one cycle";

  // With false, the cycle keeps running without a connection until it is stopped.
  robot.runAsync(false);
  EXPECT_TRUE(kvtest::waitUntil([&] { return robot.getCounter() >= counter + 4; }));
  {
    kvtest::LogCapture log(KvLog::Terse);
    robot.runAsync(false);
    EXPECT_TRUE(log.hasLine("The robot is already running, cannot run it again."));
  }
  robot.stopRunning(false);
  EXPECT_EQ(robot.waitForRunExit(0), KvRobot::WAIT_RUN_EXIT);
  ASSERT_TRUE(kvtest::waitUntil([&] { return exits == 2; }));

  // In the calling thread, ending after its one cycle.
  robot.run(true);
  EXPECT_EQ(exits, 3);
}

// Stopping only asks the cycle to end; whoever waits for the run's exit may
// free what the last cycle uses, so the wait outlasts that cycle.
TEST_F(Robot, RunExitWaitsForTheCycleUnderWayToFinish) {
  std::atomic<bool> entered{false};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  kvtest::LambdaFunctor blocker([&] {
    // exchange lets only the first call block, so cycles after the release pass straight through.
    if (!entered.exchange(true)) released.wait();
  });
  ASSERT_TRUE(robot.addUserTask("blocker", 50, &blocker, NULL));
  robot.runAsync(false);
  ASSERT_TRUE(kvtest::waitUntil([&] { return entered.load(); }));

  robot.stopRunning(false);
  // isRunning turns false as soon as the stop is asked, even though the blocked cycle has not
  // ended yet.
  EXPECT_FALSE(robot.isRunning());
  EXPECT_EQ(robot.waitForRunExit(50), KvRobot::WAIT_TIMEDOUT) << "its last cycle is under way";
  std::atomic<int> exited{-1};
  std::thread waiter([&] { exited = robot.waitForRunExit(0); });
  // Releasing the blocker lets the last cycle finish, and only then does the waiter see the run
  // exit.
  release.set_value();
  waiter.join();
  EXPECT_EQ(exited, KvRobot::WAIT_RUN_EXIT);
}

TEST_F(Robot, ExitCallbackDisconnectsButLetsTheCycleRunOn) {
  std::atomic<int> normally{0};
  LambdaFunctor onDisconnect([&] { ++normally; });
  robot.addDisconnectNormallyCB(&onDisconnect, KvListPos::LAST);
  robot.setCycleChained(false);
  robot.finishedConnection();
  robot.runAsync(true);

  // Disconnects at once and runs the normal-disconnect callbacks. The checks below show the cycle
  // still running three cycles later even though runAsync was given true.
  robot.lumoExitCallback();
  EXPECT_FALSE(robot.isConnected());
  EXPECT_EQ(normally, 1);
  unsigned int counter = robot.getCounter();
  EXPECT_TRUE(kvtest::waitUntil([&] { return robot.getCounter() >= counter + 3; }));
  EXPECT_TRUE(robot.isRunning());
  stopCycle();
}

TEST_F(Robot, RunsUserAndSensorTasksInTheirBranchesInPriorityOrder) {
  Names ran;
  std::string activity;
  LambdaFunctor a([&] { ran.push_back("a"); });
  LambdaFunctor b([&] { ran.push_back("b"); });
  LambdaFunctor early([&] { ran.push_back("early"); });
  LambdaFunctor sensor([&] {
    ran.push_back("sensor");
    KvThread* self = KvThread::self();
    if (self != NULL && self->getThreadActivity() != NULL) activity = self->getThreadActivity();
  });
  // The state is read through this pointer on each cycle. addUserTask sets it to INIT, and the
  // test later sets it to SUSPEND.
  KvTaskState::State bState = KvTaskState::ACTIVE;
  ASSERT_TRUE(robot.addUserTask("a", 50, &a, NULL));
  ASSERT_TRUE(robot.addUserTask("b", 50, &b, &bState));
  EXPECT_EQ(bState, KvTaskState::INIT);
  ASSERT_TRUE(robot.addUserTask("early", 60, &early, NULL));
  ASSERT_TRUE(robot.addSensorInterpTask("sensor", 100, &sensor, NULL));

  robot.loopOnce();
  // The Sensor Interp branch comes before User Tasks in the tree. Within User Tasks, early at 60
  // runs first, and of the two at 50, b, added later, runs before a.
  EXPECT_EQ(ran, (Names{"sensor", "early", "b", "a"}));

  // A suspended task is skipped but stays in the tree.
  bState = KvTaskState::SUSPEND;
  ran.clear();
  robot.loopOnce();
  EXPECT_EQ(ran, (Names{"sensor", "early", "a"}));

  EXPECT_EQ(robot.findTask("sensor")->getFunctor(), &sensor);
  // findUserTask searches only the user branch, whose root is User Tasks. The sensor task lives in
  // another branch and is not found.
  EXPECT_EQ(robot.findUserTask("User Tasks"), robot.findTask("User Tasks"));
  EXPECT_EQ(robot.findUserTask("sensor"), nullptr);
  // Searching for a null functor matches the root of the sync task tree.
  EXPECT_EQ(robot.findTask(static_cast<KvFunctor*>(NULL)), robot.getSyncTaskRoot());

  kvtest::LogCapture log(KvLog::Terse);
  robot.logAllTasks();
  // Tree order with tab depth. Robot Locker and Robot Unlocker bracket the sensor, action and user
  // branches, so those tasks run while the robot's lock is held.
  EXPECT_EQ(log.lines(), (Names{"SyncTasks (INIT, running)", "\tPacket Handler (INIT, running)",
                                "\tRobot Locker (INIT, running)", "\tSensor Interp (INIT, running)",
                                "\t\tsensor (INIT, running)", "\tAction Handler (INIT, running)",
                                "\tState Reflector (INIT, running)", "\tUser Tasks (INIT, running)",
                                "\t\tearly (INIT, running)", "\t\tb (SUSPEND, NOT running)",
                                "\t\ta (INIT, running)", "\tRobot Unlocker (INIT, running)"}));
  log.clear();
  robot.logUserTasks();
  EXPECT_EQ(log.lines().front(), "User Tasks (INIT, running)");

  // Tasks can be removed by name or by functor.
  robot.remUserTask("a");
  robot.remUserTask(&early);
  robot.remSensorInterpTask("sensor");
  EXPECT_EQ(robot.findTask("a"), nullptr);
  EXPECT_EQ(robot.findTask(&early), nullptr);
  EXPECT_EQ(robot.findTask("sensor"), nullptr);

  // The running task names the cycle thread's activity.
  ASSERT_TRUE(robot.addSensorInterpTask("sensor", 100, &sensor, NULL));
  robot.runAsync(false);
  // activity is written on the cycle thread while the robot's lock is held, so it is read here
  // under the same lock.
  ASSERT_TRUE(kvtest::waitUntil([&] {
    robot.lock();
    bool seen = !activity.empty();
    robot.unlock();
    return seen;
  }));
  stopCycle();
  EXPECT_EQ(activity, "sensor");
}

TEST(RobotTasks, NeedATaskTree) {
  // Built without a task tree, the robot refuses tasks and cannot run.
  KvRobot bare(NULL, true, false, false, false);
  LambdaFunctor f([] {});
  EXPECT_FALSE(bare.addUserTask("a", 1, &f, NULL));
  EXPECT_FALSE(bare.addSensorInterpTask("a", 1, &f, NULL));
  EXPECT_EQ(bare.findTask("a"), nullptr);
  EXPECT_EQ(bare.findUserTask("a"), nullptr);
  kvtest::LogCapture log(KvLog::Terse);
  // Refused at once, so this call returns without starting a cycle.
  bare.run(false);
  EXPECT_TRUE(
      log.hasLine("KvSyncLoop::runThread: Can not run the synchronous loop without a task tree"));
  EXPECT_FALSE(bare.isRunning());
}

TEST_F(Robot, WarnsAboutSlowCyclesUnlessWarningsAreOff) {
  for (unsigned int warningMs : {30u, 0u}) {
    SCOPED_TRACE(warningMs);
    std::atomic<int> runs{0};
    LambdaFunctor slowOnce([&] {
      // Only the first call sleeps, 50 ms against a 10 ms cycle and a 30 ms warning time.
      if (runs++ == 0) KvUtil::sleep(50);  // one slow task
    });
    // A separate robot for each case. The exit counter is added to it so that stopCycle(&r) can
    // wait for it.
    KvRobot r(NULL, true, false, true, false);
    r.addRunExitCB(&myOnExit, KvListPos::LAST);
    r.setCycleTime(10);
    r.setCycleWarningTime(warningMs);
    r.addUserTask("slow", 50, &slowOnce, NULL);
    kvtest::LogCapture log(KvLog::Normal);
    r.runAsync(false);
    ASSERT_TRUE(kvtest::waitUntil([&] { return runs >= 3; }));
    // A holder of the robot's lock keeps the next cycle from starting.
    r.lock();
    unsigned int counter = r.getCounter();
    KvUtil::sleep(50);
    r.unlock();
    // Waits for more than one cycle past the snapshot, so the delayed cycle has finished and
    // written its warning.
    ASSERT_TRUE(kvtest::waitUntil([&] { return r.getCounter() > counter + 1; }));
    stopCycle(&r);

    // With a warning time of 30, each warning below appears. With 0, warnings are off and none
    // does.
    bool on = warningMs != 0;
    EXPECT_EQ(log.contains("Warning: KvRobot sync tasks too long at "), on);
    EXPECT_EQ(log.contains("ms, (10 ms normal 30 ms warning)"), on);
    EXPECT_EQ(log.contains("Warning: Task 'slow' took "), on);
    EXPECT_EQ(
        log.hasLine("Warning: KvRobot cycle took too long because the loop was waiting for lock."),
        on);
    EXPECT_EQ(log.contains("\tThe cycle took "), on);
  }
}

// An action that counts its fires; with walkDevices, one that asks the
// robot's range devices at every fire instead.
class CountingAction : public KvAction {
 public:
  CountingAction(std::atomic<int>* calls, bool walkDevices)
      : KvAction("counting", ""), myCalls(calls), myWalkDevices(walkDevices) {}
  KvActionDesired* fire(KvActionDesired) override {
    // Asks every range device across the full circle from -180 to 180 degrees, so each fire
    // queries CountingDevice. myRobot is set because the action is added with addAction.
    if (myWalkDevices)
      myRobot->checkRangeDevicesCurrentPolar(-180, 180, nullptr, nullptr, true);
    else
      ++*myCalls;
    return nullptr;
  }

 private:
  std::atomic<int>* myCalls;
  bool myWalkDevices;
};

// A range device that counts the robot's questions.
class CountingDevice : public KvRangeDevice {
 public:
  explicit CountingDevice(std::atomic<int>* calls)
      : KvRangeDevice(4, 0, "counting", 5000, 0, 0, 0, false), myCalls(calls) {}
  // Counts the query and returns -1 rather than a real reading.
  double currentReadingPolar(double, double, double*) const override {
    ++*myCalls;
    return -1;
  }

 private:
  std::atomic<int>* myCalls;
};

// What another thread attaches to a running robot and detaches again, as
// objects made and destroyed while the cycle runs do; the robot's own
// methods take its lock.
struct Attachment {
  const char* what;
  // Called on the test thread while the cycle thread runs.
  std::function<void()> attach;
  std::function<void()> detach;
};

// The cycle (1 ms, a status packet every 1 ms) calls each attachment from
// its addition on, and never again once its removal has returned.
TEST(RobotAttachments, AreAddedAndRemovedByAnotherThreadWhileTheCycleWalksThem) {
  kvtest::ConnectedRobot setup;
  // The robot must be connected so its cycle handles packets and resolves actions.
  ASSERT_TRUE(setup.connect());
  KvRobot* robot = &setup.robot;
  robot->setCycleTime(1);
  // A status packet every millisecond lets the packet handler be called on almost every cycle.
  setup.fake.setStatusPeriod(std::chrono::milliseconds(1));
  std::atomic<int> calls{0};
  kvtest::LambdaRetFunctor1<bool, KvRobotPacket*> handler([&](KvRobotPacket*) {
    ++calls;
    return false;
  });
  LambdaFunctor task([&] { ++calls; });
  CountingAction action(&calls, false);
  CountingAction deviceWalker(&calls, true);
  CountingDevice device(&calls);
  // Stays for the whole test, so an attached range device is queried each time actions fire.
  ASSERT_TRUE(robot->addAction(&deviceWalker, 10));
  kvtest::CycleStopper stopper(robot);  // the cycle stops before they go
  const Attachment attachments[] = {
      {"packet handler", [&] { robot->addPacketHandler(&handler, KvListPos::FIRST); },
       [&] { robot->remPacketHandler(&handler); }},
      {"user task", [&] { robot->addUserTask("counting", 50, &task, nullptr); },
       [&] { robot->remUserTask(&task); }},
      {"sensor task", [&] { robot->addSensorInterpTask("counting", 50, &task, nullptr); },
       [&] { robot->remSensorInterpTask(&task); }},
      {"action", [&] { robot->addAction(&action, 50); }, [&] { robot->remAction(&action); }},
      {"range device", [&] { robot->addRangeDevice(&device); },
       [&] { robot->remRangeDevice(&device); }},
  };
  // Each kind of attachment is added and removed 20 times. Each round waits until it has been
  // called at least once, removes it, and then checks that later cycles leave the shared count
  // unchanged.
  for (const Attachment& attachment : attachments) {
    SCOPED_TRACE(attachment.what);
    for (int round = 0; round < 20; ++round) {
      const int before = calls;
      attachment.attach();
      ASSERT_TRUE(kvtest::waitUntil([&] { return calls > before; }));
      attachment.detach();
      // Snapshot taken right after removal returns; any later increase means a cycle still reached
      // the removed item.
      const int after = calls;
      const unsigned int counter = robot->getCounter();
      // Waits until more than two cycles past the snapshot, so at least two whole cycles have
      // started after the removal.
      ASSERT_TRUE(kvtest::waitUntil([&] { return robot->getCounter() > counter + 2; }));
      ASSERT_EQ(calls, after) << "called after its removal";
    }
  }
}

}  // namespace
