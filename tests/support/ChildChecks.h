#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "ChildProcess.h"

namespace kvtest {

// Runs checks (gtest assertions) in a forked child, for code that changes
// process-wide state. The child's failures come back through its exit code;
// their messages are in its output, which is shown when the child failed.
inline void expectInChild(const std::function<void()>& checks, int timeoutMs = 5000) {
  ChildResult result = runInChild(
      [&] {
        checks();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      timeoutMs);
  EXPECT_TRUE(result.exited) << "signal " << result.signal << " timed out " << result.timedOut
                             << "\n"
                             << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// Blocks the calling thread until the process ends (from another thread or a
// signal); for children whose end is what the test observes.
[[noreturn]] inline void waitForProcessEnd() {
  for (;;) pause();
}

}  // namespace kvtest
