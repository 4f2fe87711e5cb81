/*
 * Runs a program in a forked child whose standard output and error go into one pipe. A reader
 * thread appends what arrives to a shared string under myMutex and wakes waiters, so the test
 * thread can wait for text while the program runs. wait reaps the child, killing it after the
 * timeout, then joins the reader and returns the status and all output. start comes first; the
 * destructor ends the child through wait.
 */
#include "ProgramProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "WaitUntil.h"

namespace kvtest {

namespace {

// In the child, between fork and exec: only async-signal-safe calls and
// the environment set-up.
[[noreturn]] void execChild(int outputFd, const std::string& program,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment,
                            const std::string& workingDirectory) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Standard input reads end-of-file at once, so a program reading input does not wait on the
  // test's terminal.
  const int input = ::open("/dev/null", O_RDONLY);
  ::dup2(input, STDIN_FILENO);
  ::dup2(outputFd, STDOUT_FILENO);
  ::dup2(outputFd, STDERR_FILENO);
  // The test process may block signals in its threads; the program starts clean.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // putenv keeps the pointer rather than a copy; the strings stay valid until execv copies the
  // environment into the new program.
  for (const std::string& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
  // A failed chdir exits with the same 127 as a failed exec.
  if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(127);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // execv needs argv null-terminated, with the program path as argv[0].
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

}  // namespace

ProgramProcess::~ProgramProcess() {
  // A zero timeout kills a still-running child, reaps it and joins the reader before the members
  // are destroyed.
  if (myPid > 0) wait(std::chrono::milliseconds(0));
}

bool ProgramProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::string& workingDirectory) {
  // Only one child at a time; a second start while one is unreaped is refused.
  if (myPid > 0) return false;
  int fds[2];
  // dup2 clears close-on-exec on the copies, so the child keeps only its stdout and stderr ends of
  // the pipe across exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // Unflushed stdio buffers would otherwise be copied into the child and written twice.
  std::fflush(nullptr);
  myPid = ::fork();
  if (myPid == 0) execChild(fds[1], program, arguments, environment, workingDirectory);
  ::close(fds[1]);
  if (myPid < 0) {
    ::close(fds[0]);
    return false;
  }
  myReader = std::thread(&ProgramProcess::readOutput, this, fds[0]);
  return true;
}

void ProgramProcess::readOutput(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero (end-of-file) and any other error both end the reading and mark the output closed.
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(myMutex);
    if (n <= 0) {
      myOutputClosed = true;
      myOutputChanged.notify_all();
      break;
    }
    myOutput.append(buffer, static_cast<size_t>(n));
    myOutputChanged.notify_all();
  }
  ::close(fd);
}

bool ProgramProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(myMutex);
  // Closed output ends the wait early; the second find then gives false when the text never came.
  return myOutputChanged.wait_for(lock, timeout, [&] {
    return myOutput.find(text) != std::string::npos || myOutputClosed;
  }) && myOutput.find(text) != std::string::npos;
}

std::string ProgramProcess::output() const {
  std::lock_guard<std::mutex> lock(myMutex);
  return myOutput;
}

bool ProgramProcess::sendSignal(int signal) {
  // Checking myPid first keeps kill away from -1 after the child has been reaped.
  return myPid > 0 && ::kill(myPid, signal) == 0;
}

ChildResult ProgramProcess::wait(std::chrono::milliseconds timeout) {
  ChildResult result;
  if (myPid <= 0) return result;
  int status = 0;
  const bool ended =
      waitUntil([&] { return ::waitpid(myPid, &status, WNOHANG) == myPid; }, timeout);
  if (!ended) {
    result.timedOut = true;
    ::kill(myPid, SIGKILL);
    // A blocking reap after SIGKILL, retried when a signal interrupts it.
    while (::waitpid(myPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Marks the child reaped so later wait, sendSignal and the destructor do nothing.
  myPid = -1;
  // Output closes once every holder of the pipe (the child's own children too) is gone.
  if (myReader.joinable()) myReader.join();
  takeWaitStatus(status, &result);
  // Read after the join, so it holds all the output.
  result.output = output();
  return result;
}

}  // namespace kvtest
