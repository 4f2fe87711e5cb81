#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeRobotController.h"
#include "ProgramProcess.h"
#include "TempDir.h"

namespace kvtest {

// navServer run as a child process against a fake robot controller on
// loopback, with a library directory of its own: a copy of the repository's
// params/ and examples/, which a test may change before the start. The
// program's working directory is that library directory, so files it writes
// there go with the test.
class NavServerRun {
 public:
  NavServerRun();
  NavServerRun(const NavServerRun&) = delete;
  NavServerRun& operator=(const NavServerRun&) = delete;

  // The fake starts as a simulated robot in the example map.
  bool startRobot();
  // The robot and server options, then extra; false when it did not start.
  // Without startRobot the robot option names a port where nothing listens.
  bool start(const std::vector<std::string>& extra = {});
  // Whether the program got to serving clients (its last start-up line).
  bool waitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The simulated robot, the program, and the wait until it serves.
  bool startServing();
  ChildResult stopWith(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  TempDir library;
  FakeRobotController robot;
  ProgramProcess program;
  int serverPort = 0;
};

// A loopback TCP port that nothing listened on a moment ago.
int freeLoopbackPort();

}  // namespace kvtest
