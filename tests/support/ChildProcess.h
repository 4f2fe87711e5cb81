#pragma once

#include <functional>
#include <string>

namespace kvtest {

// How a child process ended and what it wrote.
struct ChildResult {
  bool exited = false;  // ended through exit(); exitCode is valid
  int exitCode = -1;
  bool signaled = false;  // killed by a signal; signal is valid
  int signal = 0;
  bool timedOut = false;  // killed by us after the time limit
  std::string output;     // standard output and standard error, interleaved
};

// Runs body in a forked child, for code that exits, installs signal handlers
// or changes other process-wide state. The child ends with exit code 0 when
// body returns. It is killed after timeoutMs.
ChildResult runInChild(const std::function<void()>& body, int timeoutMs = 5000);

// Fills the exit fields of result from a waitpid status.
void takeWaitStatus(int status, ChildResult* result);

}  // namespace kvtest
