#pragma once

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvPoseWithTime.h"
#include "Lumo/KvRobot.h"

namespace kvtest {

// The global positions of a range buffer's readings, oldest first.
inline std::vector<KvPose> positions(const std::list<KvPoseWithTime*>* buffer) {
  std::vector<KvPose> result;
  for (const KvPoseWithTime* reading : *buffer) result.push_back(*reading);
  return result;
}

// The body of marker tasks that only take a place in the task tree.
inline void doNothing() {}

// Where each named task's line comes in the robot's task log, which lists
// the tasks in the order the cycle runs them.
inline std::vector<size_t> runOrder(KvRobot* robot, const std::vector<std::string>& names) {
  LogCapture capture(KvLog::Terse);
  robot->logAllTasks();
  const std::vector<std::string> lines = capture.lines();
  std::vector<size_t> order;
  for (const std::string& name : names) {
    size_t i = 0;
    while (i < lines.size() && lines[i].find("\t" + name + " (") == std::string::npos) ++i;
    EXPECT_LT(i, lines.size()) << name << " is not in the task tree";
    order.push_back(i);
  }
  return order;
}

}  // namespace kvtest
