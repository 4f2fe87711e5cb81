#pragma once

#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvRangeDevice.h"
#include "TempDir.h"

namespace kvtest {

// A robot 400 mm wide, 500 mm long, with a radius of 250 mm, standing at
// the origin facing along x (so its frame is the global one), with one
// range device whose readings a test places. extraParams goes after the
// body's lines (start it with a "Section" line).
class ActionRobot {
 public:
  explicit ActionRobot(const std::string& extraParams = "") {
    ok = robot.useParams(&dir,
                         "Section General settings\nRobotRadius 250\nRobotWidth 400\n"
                         "RobotLength 500\n" +
                             extraParams);
    robot.place(KvPose());
    robot.addRangeDevice(&device);
  }
  ~ActionRobot() { robot.remRangeDevice(&device); }
  ActionRobot(const ActionRobot&) = delete;
  ActionRobot& operator=(const ActionRobot&) = delete;

  // A reading at (x, y), mm in the robot's frame.
  void addObstacle(double x, double y) {
    device.lockDevice();
    device.addReading(x, y);
    device.unlockDevice();
  }
  void clearObstacles() {
    device.lockDevice();
    device.clearCurrentReadings();
    device.unlockDevice();
  }

  bool ok = false;
  TempDir dir;
  LoneRobot robot;
  KvRangeDevice device{16, 16, "test device", 5000, 0, 0, 0, false};
};

// The names of a configuration section's parameters, separators left out.
inline std::vector<std::string> paramNames(KvConfig* config, const char* section) {
  std::vector<std::string> names;
  KvConfigSection* found = config->findSection(section);
  if (found == nullptr) return names;
  for (const KvConfigArg& arg : *found->getParams())
    if (arg.getType() != KvConfigArg::SEPARATOR) names.push_back(arg.getName());
  return names;
}

// How many separators a configuration section holds.
inline int separatorCount(KvConfig* config, const char* section) {
  int count = 0;
  KvConfigSection* found = config->findSection(section);
  if (found == nullptr) return count;
  for (const KvConfigArg& arg : *found->getParams())
    if (arg.getType() == KvConfigArg::SEPARATOR) ++count;
  return count;
}

}  // namespace kvtest
