// Pose files ("x y th") as a crash or a user may leave them: any bytes, read
// with KvPoseStorage::restorePose into an unconnected robot.

#include <cstddef>
#include <cstdint>

#include "FuzzScratchFile.h"
#include "KvPoseStorage.h"
#include "Lumo/KvRobot.h"

namespace {

// The scratch file first, so the log is off before the robot is made.
struct Setup {
  FuzzScratchFile file{"robotPose"};
  KvRobot robot;
  KvPoseStorage storage{&robot, nullptr, 1000, false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (!setup.file.write(data, size)) return 0;
  setup.storage.restorePose(setup.file.path());
  return 0;
}
