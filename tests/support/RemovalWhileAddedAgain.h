#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Gate.h"
#include "LambdaFunctor.h"
#include "Lumo/KvFunctor.h"
#include "WaitUntil.h"

namespace kvtest {

// One callback list of an owner, as a test drives it.
struct CallbackListOps {
  std::function<void(KvFunctor*)> add;
  std::function<bool(KvFunctor*)> remove;
  std::function<void()> run;
};

// A removal that waits for another thread's pass of the functor, which is
// added again meanwhile (by itself in that pass, or by this thread): the
// removal returns true and leaves the functor unlisted. Otherwise the
// remover, told the functor is gone, destroys it while it is listed, and
// the next pass invokes freed memory.
inline void expectRemovalLeavesItUnlistedWhenAddedAgain(const CallbackListOps& list,
                                                        bool byItself) {
  Gate entered;
  Gate release;
  std::atomic<bool> firstCall{true};
  std::atomic<int> laterCalls{0};  // this thread's passes
  LambdaFunctor functor([&] {
    if (!firstCall.exchange(false)) {
      ++laterCalls;
      return;
    }
    entered.open();
    release.waitOpen();
    if (byItself) list.add(&functor);
  });
  list.add(&functor);
  std::thread pass([&] { list.run(); });
  ASSERT_TRUE(entered.waitOpen());
  std::atomic<bool> removed{false};
  std::thread remover([&] { removed = list.remove(&functor); });
  // A pass of this thread that skips the functor: the remover has erased it
  // and waits for the other pass.
  const auto passSkipsIt = [&] {
    const int before = laterCalls;
    list.run();
    return laterCalls == before;
  };
  EXPECT_TRUE(waitUntil(passSkipsIt)) << "the removal never took the functor out";
  if (!byItself) list.add(&functor);
  release.open();
  pass.join();
  remover.join();
  EXPECT_TRUE(removed);
  const bool unlisted = passSkipsIt();
  EXPECT_TRUE(unlisted) << "listed again after its removal returned true";
  if (!unlisted) list.remove(&functor);
}

}  // namespace kvtest
