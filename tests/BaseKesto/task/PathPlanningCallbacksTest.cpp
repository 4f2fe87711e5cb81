// The path planning task's callback lists while other threads add and
// remove: a removal waits while another thread runs the removed callback and
// nothing removed is called after, also when a callback removes itself or
// others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Gate.h"
#include "OtherThreadHolds.h"
#include "PlanningWorld.h"

namespace kvtest {
namespace {

// Long enough for a removal that does not wait to return.
const std::chrono::milliseconds kWouldHaveReturned(200);

// One body behind the three kinds of functor the lists take.
struct Probe {
  explicit Probe(const std::function<void()>& body)
      : plain(body),
        pose([body](KvPose) { body(); }),
        points([body](std::list<KvPose>*) { body(); }) {}
  LambdaFunctor plain;
  LambdaFunctor1<KvPose> pose;
  LambdaFunctor1<std::list<KvPose>*> points;
};

using Task = KvPathPlanningTask;

// A callback list: how a probe joins and leaves it, and what runs it, as the
// thread that ends a goal, changes the state or asks for a replan does.
struct ListCase {
  const char* name;
  std::function<void(Task*, Probe*)> add;
  std::function<bool(Task*, Probe*)> rem;
  std::function<void(Task*)> run;
};

// A goal ends once: each run gives one to end. The planning thread, kept
// from the map, plans none of them.
void endAGoal(Task* task, bool done) {
  static const KvPose goal(2500, 1500);
  task->pathPlanToPose(goal, false, false);
  if (done)
    task->goalDone(goal);
  else
    task->goalFailed(goal, "Cannot find path", Task::FAILED_PLAN);
}

// Leaves the state it finds, so every call is a change.
void changeState(Task* task) {
  const bool aborted = task->getState() == Task::ABORTED_PATHPLAN;
  task->setState(aborted ? Task::NOT_INITIALIZED : Task::ABORTED_PATHPLAN, "test");
}

const std::vector<ListCase>& listCases() {
  static const KvPose goal(2500, 1500);
  static const std::vector<ListCase> cases = {
      {"goal done", [](Task* t, Probe* p) { t->addGoalDoneCB(&p->pose); },
       [](Task* t, Probe* p) { return t->remGoalDoneCB(&p->pose); },
       [](Task* t) { endAGoal(t, true); }},
      {"goal failed", [](Task* t, Probe* p) { t->addGoalFailedCB(&p->pose); },
       [](Task* t, Probe* p) { return t->remGoalFailedCB(&p->pose); },
       [](Task* t) { endAGoal(t, false); }},
      {"goal interrupted", [](Task* t, Probe* p) { t->addGoalInterruptedCB(&p->pose); },
       [](Task* t, Probe* p) { return t->remGoalInterruptedCB(&p->pose); },
       [](Task* t) {
         t->pathPlanToPose(goal, false, false);
         t->goalInterrupted(goal);
       }},
      {"goal finished", [](Task* t, Probe* p) { t->addPlainGoalFinishedCB(&p->plain); },
       [](Task* t, Probe* p) { return t->remPlainGoalFinishedCB(&p->plain); },
       [](Task* t) { endAGoal(t, true); }},
      {"state change", [](Task* t, Probe* p) { t->addStateChangeCB(&p->plain); },
       [](Task* t, Probe* p) { return t->remStateChangeCB(&p->plain); }, changeState},
      {"new goal", [](Task* t, Probe* p) { t->addNewGoalCB(&p->pose); },
       [](Task* t, Probe* p) { return t->remNewGoalCB(&p->pose); },
       [](Task* t) {
         t->setState(Task::NOT_INITIALIZED, "test");
         t->setState(Task::PLANNING_PATH, "test");
       }},
      {"global replan", [](Task* t, Probe* p) { t->addGlobalReplanCB(&p->points); },
       [](Task* t, Probe* p) { return t->remGlobalReplanCB(&p->points); },
       [](Task* t) {
         // The robot cycle asks for a replan under the planning lock.
         t->lock();
         t->callGlobalReplanCBs();
         t->unlock();
       }},
  };
  return cases;
}

class PathPlanningCallbacks : public PlanningWorld {
 protected:
  void SetUp() override {
    PlanningWorld::SetUp();
    mapHeld.reset(new OtherThreadHolds<WatchedMap>(map));
  }
  // The planning thread, waiting for the map, ends before the task goes.
  void TearDown() override {
    mapHeld.reset();
    PlanningWorld::TearDown();
  }

  std::unique_ptr<OtherThreadHolds<WatchedMap>> mapHeld;
};

// A goal giver's thread runs a list and is held inside its first callback.
// Removing the second from another thread returns at once and the pass
// skips it; removing the held one returns only once it has run.
TEST_F(PathPlanningCallbacks, ARemovalWaitsOnlyForItsCallbackUnderWayOnAnotherThread) {
  for (const ListCase& list : listCases()) {
    SCOPED_TRACE(list.name);
    Gate release;
    std::atomic<bool> entered{false};
    std::atomic<bool> heldRunning{false};
    std::atomic<bool> secondRemoved{false};
    std::atomic<bool> heldRemoved{false};
    std::atomic<bool> heldEndedFirst{false};
    std::atomic<int> callsAfterRemoval{0};
    Probe held{[&] {
      if (heldRemoved) ++callsAfterRemoval;
      if (entered.exchange(true)) return;
      heldRunning = true;
      release.waitOpen();
      heldRunning = false;
    }};
    Probe second{[&] {
      if (secondRemoved) ++callsAfterRemoval;
    }};
    list.add(task.get(), &held);
    list.add(task.get(), &second);
    std::thread runner([&] { list.run(task.get()); });
    EXPECT_TRUE(waitUntil([&] { return entered.load(); }));
    std::thread secondRemover([&] { secondRemoved = list.rem(task.get(), &second); });
    EXPECT_TRUE(waitUntil([&] { return secondRemoved.load(); }, std::chrono::seconds(2)))
        << "waited for a callback it did not remove";
    std::thread heldRemover([&] {
      const bool removed = list.rem(task.get(), &held);
      heldEndedFirst = !heldRunning;
      heldRemoved = removed;
    });
    EXPECT_FALSE(waitUntil([&] { return heldRemoved.load(); }, kWouldHaveReturned));
    release.open();
    runner.join();
    secondRemover.join();
    heldRemover.join();
    EXPECT_TRUE(heldRemoved);
    EXPECT_TRUE(heldEndedFirst) << "returned while the goal giver ran the callback";
    list.run(task.get());
    EXPECT_EQ(callsAfterRemoval, 0);
  }
}

// Services and modes come and go while goals end: each round a fresh probe
// joins every list, leaves it and is destroyed at once, while a goal giver's
// thread runs the lists over and over.
TEST_F(PathPlanningCallbacks, AddsAndRemovesFromAnotherThreadWhileGoalsEnd) {
  const int rounds = 150;
  std::atomic<bool> adding{true};
  std::atomic<int> calls{0};
  std::atomic<int> callsAfterRemoval{0};
  std::thread ender([&] {
    while (adding)
      for (const ListCase& list : listCases()) list.run(task.get());
  });
  for (int round = 0; round < rounds; ++round)
    for (const ListCase& list : listCases()) {
      auto removed = std::make_shared<std::atomic<bool>>(false);
      auto probe = std::make_unique<Probe>([&calls, &callsAfterRemoval, removed] {
        ++calls;
        if (*removed) ++callsAfterRemoval;
      });
      const int before = calls;
      list.add(task.get(), probe.get());
      // The first round stays until the list has run its probe.
      if (round == 0) {
        EXPECT_TRUE(waitUntil([&] { return calls > before; }));
      }
      list.rem(task.get(), probe.get());
      *removed = true;
      probe.reset();
    }
  adding = false;
  ender.join();
  EXPECT_EQ(callsAfterRemoval, 0);
}

// A callback removes itself and the one after it, on the thread running the
// list: neither is called again, the second not even in that pass.
TEST_F(PathPlanningCallbacks, ACallbackMayRemoveItselfAndOthers) {
  for (const ListCase& list : listCases()) {
    SCOPED_TRACE(list.name);
    int firstCalls = 0;
    int secondCalls = 0;
    Probe second{[&] { ++secondCalls; }};
    Probe first{[&] {
      ++firstCalls;
      list.rem(task.get(), &first);
      list.rem(task.get(), &second);
    }};
    list.add(task.get(), &first);
    list.add(task.get(), &second);
    list.run(task.get());
    list.run(task.get());
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
  }
}

}  // namespace
}  // namespace kvtest
