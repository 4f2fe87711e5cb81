/*
 * Runs a function in a forked child, with the child's standard output and standard error sent into
 * one pipe. The parent reads that pipe until end of file or a deadline, kills the child on
 * timeout, then reaps it. takeWaitStatus turns the wait status into a ChildResult. When pipe or
 * fork fails, the result keeps its defaults: not exited, exit code -1.
 */
#include "ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace kvtest {

namespace {

void readAll(int fd, std::string& output, std::chrono::steady_clock::time_point deadline,
             bool& timedOut) {
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is computed again on each pass, so retries after EINTR keep to the same
    // deadline.
    if (left.count() <= 0) {
      timedOut = true;
      return;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A zero return means the wait ran out. Any other poll error stops reading without marking a
    // timeout.
    if (ready <= 0) {
      timedOut = ready == 0;
      return;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means every write end has closed, normally because the child has ended.
    if (n <= 0) return;
    output.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

ChildResult runInChild(const std::function<void()>& body, int timeoutMs) {
  ChildResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  // Flushing before the fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    body();
    // _exit skips atexit handlers and static destructors, so stdio is flushed by hand first.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  readAll(fds[0], result.output, deadline, result.timedOut);
  ::close(fds[0]);
  if (result.timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  takeWaitStatus(status, &result);
  return result;
}

void takeWaitStatus(int status, ChildResult* result) {
  if (WIFEXITED(status)) {
    result->exited = true;
    result->exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result->signaled = true;
    result->signal = WTERMSIG(status);
  }
}

}  // namespace kvtest
