#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "ConnectedRobot.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvRobot.h"
#include "TempDir.h"

namespace kvtest {

// Parses text(0), text(1), ... into config, each from a file in dir, on the
// calling thread for `duration`, so that the parses overlap what the robot's
// cycle fires. Between parses the robot's lock is not taken, so nothing but
// what the parses themselves lock orders them with the cycle. The number of
// parses; -1 after the first that failed, or when the cycle did not run
// meanwhile.
inline int parseWhileTheCycleRuns(
    KvConfig* config, KvRobot* robot, TempDir* dir, const std::function<std::string(int)>& text,
    std::chrono::milliseconds duration = std::chrono::milliseconds(300)) {
  auto counter = [robot] {
    RobotLock hold(robot);
    return robot->getCounter();
  };
  const unsigned int start = counter();
  const auto end = std::chrono::steady_clock::now() + duration;
  int parses = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string file = dir->write("parsed.p", text(parses));
    if (!config->parseFile(file.c_str())) return -1;
    ++parses;
  }
  return counter() != start ? parses : -1;
}

}  // namespace kvtest
