// Callback lists that threads remove from while other threads run them: a
// removal that returns true has removed (the functor runs nowhere and never
// again), one that cannot wait says so and leaves the functor listed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Gate.h"
#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/KvCallbackListGuard.h"
#include "RemovalWhileAddedAgain.h"
#include "WaitUntil.h"
#include "WatchedFunctor.h"

namespace {

using kvtest::Gate;
using kvtest::LambdaFunctor;
using kvtest::WatchedFunctor;
using List = std::list<KvFunctor*>;

// Long enough for a removal that does not wait to return.
const std::chrono::milliseconds kWouldHaveReturned(200);
// A child whose threads wait for each other is ended after this.
const int kChildLimitMs = 5000;
const char* kRefusal = "not removed: another thread runs the callback and waits for this thread";
// What the refusal says of the functor.
const char* kStaysListed = "it stays listed and the caller keeps it";
const char* kTakenOut = "another thread's removal took it out";

KvFunctor* asFunctor(KvFunctor* functor) {
  return functor;
}

// Expects a child that ended by itself, cleanly, having printed summary.
void expectChildPrinted(const kvtest::ChildResult& child, const std::string& summary) {
  EXPECT_FALSE(child.timedOut) << "the child never ended: a removal waited for ever\n"
                               << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find(summary), std::string::npos) << child.output;
}

// Threads meet here before either goes on.
class Meeting {
 public:
  explicit Meeting(int threads) : myThreads(threads) {}
  bool arriveAndWait() {
    if (++myArrived == myThreads) myAll.open();
    return myAll.waitOpen();
  }

 private:
  const int myThreads;
  std::atomic<int> myArrived{0};
  Gate myAll;
};

// Two threads, each inside a pass of its own list, whose callbacks remove
// each other's functor and destroy it once its removal returns true.
// Prints what came of it, for the parent to check.
void removeEachOther(bool twoGuards) {
  kvtest::LogCapture log;
  KvCallbackListGuard firstGuard("First::remove");
  KvCallbackListGuard secondGuard("Second::remove");
  KvCallbackListGuard* guards[2] = {&firstGuard, twoGuards ? &secondGuard : &firstGuard};
  List lists[2];
  std::unique_ptr<WatchedFunctor> functors[2];
  Meeting bothInside(2);
  std::atomic<bool> firstRound{true};
  std::atomic<int> refused{0};
  std::atomic<int> waited{0};  // removals that returned after their functor's run ended
  for (int side = 0; side < 2; ++side) {
    const int other = 1 - side;
    // Only this side's thread reads or resets functors[other].
    functors[side] = std::make_unique<WatchedFunctor>([&, other] {
      if (!firstRound || !bothInside.arriveAndWait()) return;
      WatchedFunctor* target = functors[other].get();
      if (!guards[other]->remove(&lists[other], asFunctor(target))) {
        ++refused;
        return;
      }
      if (target->calls() == 1 && !target->running()) ++waited;
      functors[other].reset();
    });
    guards[side]->add(&lists[side], asFunctor(functors[side].get()));
  }
  std::thread one([&] { guards[0]->run(lists[0]); });
  std::thread two([&] { guards[1]->run(lists[1]); });
  one.join();
  two.join();
  firstRound = false;
  // The refused caller kept its target, which is still listed and runs.
  int stillListed = 0;
  for (int side = 0; side < 2; ++side) {
    if (functors[side] == nullptr) continue;
    guards[side]->run(lists[side]);
    stillListed += functors[side]->calls() == 2 ? 1 : 0;
  }
  std::printf("refused %d, logged %d, says listed %d, waited %d, still listed %d\n", refused.load(),
              log.count(kRefusal), log.count(kStaysListed), waited.load(), stillListed);
}

struct MutualCase {
  const char* name;
  bool twoGuards;
};

void PrintTo(const MutualCase& c, std::ostream* out) {
  *out << c.name;
}

class MutualRemoval : public testing::TestWithParam<MutualCase> {};

// Waiting would never end: exactly one is refused and keeps the functor it
// meant to remove, the other waits for the end of its functor's run.
TEST_P(MutualRemoval, RefusesOneWhoKeepsItsFunctorWhileTheOtherWaitsForTheRunningOne) {
  const bool twoGuards = GetParam().twoGuards;
  const kvtest::ChildResult child =
      kvtest::runInChild([&] { removeEachOther(twoGuards); }, kChildLimitMs);
  expectChildPrinted(child, "refused 1, logged 1, says listed 1, waited 1, still listed 1");
}

// A client-removed callback (server thread) and a path planning callback
// (planning thread) that remove each other are the case of two guards.
INSTANTIATE_TEST_SUITE_P(CallbackLists, MutualRemoval,
                         testing::Values(MutualCase{"OneGuardOverTwoLists", false},
                                         MutualCase{"TwoGuards", true}),
                         [](const testing::TestParamInfo<MutualCase>& info) {
                           return std::string(info.param.name);
                         });

// Two threads run one functor of one list and both remove it inside it.
// Prints what came of it, for the parent to check.
void removeItselfFromTwoThreads() {
  kvtest::LogCapture log;
  KvCallbackListGuard guard("Owner::remove");
  List list;
  Meeting bothInside(2);
  std::atomic<bool> firstRound{true};
  std::atomic<int> calls{0};
  std::atomic<int> removed{0};
  std::atomic<int> refused{0};
  LambdaFunctor functor([&] {
    ++calls;
    if (!firstRound || !bothInside.arriveAndWait()) return;
    if (guard.remove(&list, asFunctor(&functor)))
      ++removed;
    else
      ++refused;
  });
  guard.add(&list, asFunctor(&functor));
  std::thread one([&] { guard.run(list); });
  std::thread two([&] { guard.run(list); });
  one.join();
  two.join();
  firstRound = false;
  guard.run(list);
  std::printf("removed %d, refused %d, says taken out %d, says listed %d, still listed %d\n",
              removed.load(), refused.load(), log.count(kTakenOut), log.count(kStaysListed),
              calls.load() - 2);
}

// One removal waits for the other thread's run and returns true; the other
// cannot wait for the first and is refused, and its line says the functor
// is the first removal's, not that it stays listed for this caller to keep
// (who would then remove and destroy it too).
TEST(CallbackPasses, OfTwoThreadsRemovingTheFunctorTheyRunTheRefusedOneIsToldTheOtherTookIt) {
  const kvtest::ChildResult child = kvtest::runInChild(removeItselfFromTwoThreads, kChildLimitMs);
  expectChildPrinted(child,
                     "removed 1, refused 1, says taken out 1, says listed 0, still listed 0");
}

TEST(CallbackPasses, ARemovalInsideAPassWaitsForAnotherThreadRunningThatFunctor) {
  kvtest::LogCapture log;
  KvCallbackListGuard guard("Owner::remove");
  List heldList;
  List removerList;
  Gate entered;
  Gate release;
  LambdaFunctor held([&] {
    entered.open();
    release.waitOpen(std::chrono::seconds(10));
  });
  std::atomic<bool> returned{false};
  std::atomic<bool> removed{false};
  LambdaFunctor remover([&] {
    removed = guard.remove(&heldList, asFunctor(&held));
    returned = true;
  });
  guard.add(&heldList, asFunctor(&held));
  guard.add(&removerList, asFunctor(&remover));
  std::thread other([&] { guard.run(heldList); });
  EXPECT_TRUE(entered.waitOpen());
  std::thread removing([&] { guard.run(removerList); });
  EXPECT_FALSE(kvtest::waitUntil([&] { return returned.load(); }, kWouldHaveReturned))
      << "returned while another thread ran the functor";
  release.open();
  other.join();
  removing.join();
  EXPECT_TRUE(removed);
  EXPECT_FALSE(log.contains(kRefusal));
}

// A pass stays inside a long callback while the list's other functors come
// and go: removing one that runs nowhere returns at once, removing one that
// a second thread runs waits for that thread alone, and the long pass skips
// both afterwards.
TEST(CallbackPasses, ARemovalWaitsOnlyForTheThreadRunningTheRemovedFunctor) {
  KvCallbackListGuard guard("Owner::remove");
  List list;
  Gate longEntered;
  Gate releaseLong;
  Gate slowEntered;
  Gate releaseSlow;
  std::atomic<int> longCalls{0};
  LambdaFunctor longOne([&] {
    if (++longCalls > 1) return;
    longEntered.open();
    releaseLong.waitOpen(std::chrono::seconds(10));
  });
  WatchedFunctor slow([&] {
    slowEntered.open();
    releaseSlow.waitOpen();
  });
  WatchedFunctor idle([] {});
  guard.add(&list, asFunctor(&longOne));
  guard.add(&list, asFunctor(&slow));
  guard.add(&list, asFunctor(&idle));
  std::thread longPass([&] { guard.run(list); });
  EXPECT_TRUE(longEntered.waitOpen());

  std::atomic<bool> idleRemoved{false};
  std::thread idleRemover([&] { idleRemoved = guard.remove(&list, asFunctor(&idle)); });
  EXPECT_TRUE(kvtest::waitUntil([&] { return idleRemoved.load(); }, std::chrono::seconds(2)))
      << "waited for a pass that was not running the functor";
  idleRemover.join();

  std::thread slowPass([&] { guard.run(list); });
  EXPECT_TRUE(slowEntered.waitOpen());
  std::atomic<bool> slowRemoved{false};
  std::thread slowRemover([&] { slowRemoved = guard.remove(&list, asFunctor(&slow)); });
  EXPECT_FALSE(kvtest::waitUntil([&] { return slowRemoved.load(); }, kWouldHaveReturned))
      << "returned while another thread ran the functor";
  releaseSlow.open();
  EXPECT_TRUE(kvtest::waitUntil([&] { return slowRemoved.load(); }, std::chrono::seconds(2)))
      << "waited for the long pass too";
  EXPECT_FALSE(slow.running());
  releaseLong.open();
  slowRemover.join();
  slowPass.join();
  longPass.join();
  EXPECT_EQ(slow.calls(), 1) << "the long pass ran what was removed";
  EXPECT_EQ(idle.calls(), 0);
}

// Who adds the functor again while a removal waits for its run to end.
struct ReaddCase {
  const char* name;
  bool byItself;  // from inside its run, else from another thread
};

void PrintTo(const ReaddCase& c, std::ostream* out) {
  *out << c.name;
}

class AddedAgainDuringTheWait : public testing::TestWithParam<ReaddCase> {};

TEST_P(AddedAgainDuringTheWait, ARemovalThatReturnsTrueLeavesTheFunctorUnlisted) {
  KvCallbackListGuard guard("Owner::remove");
  List list;
  kvtest::expectRemovalLeavesItUnlistedWhenAddedAgain(
      {[&](KvFunctor* f) { guard.add(&list, asFunctor(f)); },
       [&](KvFunctor* f) { return guard.remove(&list, asFunctor(f)); }, [&] { guard.run(list); }},
      GetParam().byItself);
}

INSTANTIATE_TEST_SUITE_P(CallbackLists, AddedAgainDuringTheWait,
                         testing::Values(ReaddCase{"ByItself", true},
                                         ReaddCase{"ByAnotherThread", false}),
                         [](const testing::TestParamInfo<ReaddCase>& info) {
                           return std::string(info.param.name);
                         });

// A thread whose callback throws, then a later thread (the system may hand
// it the dead one's id) that runs a held callback. Prints what came of it.
void throwThenRunAgain() {
  KvCallbackListGuard guard("Owner::remove");
  List list;
  LambdaFunctor thrower([] { throw std::runtime_error("callback failed"); });
  guard.add(&list, asFunctor(&thrower));
  bool caught = false;
  std::thread::id deadId;
  std::thread dying([&] {
    deadId = std::this_thread::get_id();
    try {
      guard.run(list);
    } catch (const std::runtime_error&) {
      caught = true;
    }
  });
  dying.join();
  const bool thrownRemoved = guard.remove(&list, asFunctor(&thrower));

  Gate entered;
  Gate release;
  WatchedFunctor held([&] {
    entered.open();
    release.waitOpen();
  });
  guard.add(&list, asFunctor(&held));
  std::thread::id laterId;
  std::thread later([&] {
    laterId = std::this_thread::get_id();
    guard.run(list);
  });
  entered.waitOpen();
  std::atomic<bool> heldRemoved{false};
  std::thread remover([&] { heldRemoved = guard.remove(&list, asFunctor(&held)); });
  const bool early = kvtest::waitUntil([&] { return heldRemoved.load(); }, kWouldHaveReturned);
  release.open();
  remover.join();
  const bool waitedForTheEnd = heldRemoved && !held.running() && held.calls() == 1;
  later.join();
  std::printf("caught %d, removed after the throw %d, early %d, waited for the later thread %d\n",
              caught, thrownRemoved, early, waitedForTheEnd);
  std::printf("the later thread had the dead one's id: %d\n", laterId == deadId);
}

// A pass ends however its callback leaves it; otherwise every removal from
// another thread would wait for the dead thread for ever, and a later thread
// with its id could be taken for it.
TEST(CallbackPasses, ACallbackThatThrowsEndsItsPass) {
  const kvtest::ChildResult child = kvtest::runInChild(throwThenRunAgain, kChildLimitMs);
  expectChildPrinted(child,
                     "caught 1, removed after the throw 1, early 0, waited for the later thread 1");
}

}  // namespace
