#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Gate.h"
#include "LogCapture.h"
#include "Lumo/KvCallbackPasses.h"
#include "WaitUntil.h"

namespace {

// Long enough for a removal that does not wait to return.
const std::chrono::milliseconds kWouldHaveReturned(200);

// A callback list's owner as the project's lists use the class: one mutex
// guards the list and its passes.
class Owner {
 public:
  // A pass on the calling thread; callbacks stands for the functors it invokes.
  void pass(const std::function<void()>& callbacks) {
    {
      std::lock_guard<std::mutex> hold(myMutex);
      myPasses.begin();
    }
    callbacks();
    std::lock_guard<std::mutex> hold(myMutex);
    myPasses.end();
  }
  // A removal (the list's part left out): waits for the other threads' passes.
  bool remove() {
    std::unique_lock<std::mutex> hold(myMutex);
    return myPasses.waitForOthers(&hold);
  }

 private:
  std::mutex myMutex;
  KvCallbackPasses myPasses{"Owner::remove"};
};

using kvtest::Gate;

TEST(CallbackPasses, TwoThreadsInsidePassesThatBothRemoveRefuseOneInsteadOfWaitingForever) {
  // Without the refusal both wait for ever: the child is ended at its limit.
  const kvtest::ChildResult child = kvtest::runInChild(
      [] {
        kvtest::LogCapture log;
        Owner owner;
        std::atomic<int> inside{0};
        std::atomic<int> refused{0};
        const auto removeFromWithinAPass = [&] {
          owner.pass([&] {
            ++inside;
            // Both are inside their passes before either removes.
            while (inside < 2) std::this_thread::yield();
            if (!owner.remove()) ++refused;
          });
        };
        std::thread one(removeFromWithinAPass);
        std::thread two(removeFromWithinAPass);
        one.join();
        two.join();
        std::printf("refused %d, logged %d\n", refused.load(),
                    log.count("Owner::remove: removed inside a pass while another thread's pass "
                              "waits for this one"));
      },
      5000);
  EXPECT_FALSE(child.timedOut) << "the two removals waited for each other\n" << child.output;
  EXPECT_TRUE(child.exited && child.exitCode == 0) << child.output;
  EXPECT_NE(child.output.find("refused 1, logged 1"), std::string::npos) << child.output;
}

TEST(CallbackPasses, ARemovalInsideAPassStillWaitsForAnotherThreadsPassThatDoesNotWait) {
  kvtest::LogCapture log;
  Owner owner;
  Gate entered;
  Gate release;
  std::thread other([&] {
    owner.pass([&] {
      entered.open();
      release.waitOpen(std::chrono::seconds(10));
    });
  });
  ASSERT_TRUE(entered.waitOpen());
  std::atomic<bool> returned{false};
  std::atomic<bool> waited{false};
  std::thread remover([&] {
    owner.pass([&] {
      waited = owner.remove();
      returned = true;
    });
  });
  EXPECT_FALSE(kvtest::waitUntil([&] { return returned.load(); }, kWouldHaveReturned))
      << "returned while another thread's pass was under way";
  release.open();
  other.join();
  remover.join();
  EXPECT_TRUE(waited);
  EXPECT_FALSE(log.contains("removed inside a pass"));
}

}  // namespace
