#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace kvtest {

// A program run in a child process, for tests of a whole program: its own
// arguments, environment additions and working directory, standard input
// from /dev/null, standard output and error collected by a reader thread so
// a test can wait for a line while the program runs. The child dies with the
// test process; the destructor kills and reaps a child still running.
//
// One test thread drives it; the reader thread only appends output under
// myMutex.
class ProgramProcess {
 public:
  ProgramProcess() = default;
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // environment: "NAME=value" entries added to the test's own. False when
  // the child could not be started; an unrunnable program exits with 127.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::string& workingDirectory);
  // Whether text is or becomes part of the output within the timeout.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::string output() const;
  bool sendSignal(int signal);
  // Waits for the child to end; after the timeout it is killed and the
  // result says timedOut. The output holds everything it wrote.
  ChildResult wait(std::chrono::milliseconds timeout);

 private:
  void readOutput(int fd);

  pid_t myPid = -1;
  mutable std::mutex myMutex;  // guards myOutput and myOutputClosed
  std::condition_variable myOutputChanged;
  std::string myOutput;
  bool myOutputClosed = false;
  std::thread myReader;  // last: it uses everything above
};

}  // namespace kvtest
