/*
 * Sets a fake robot controller up as a simulator standing in a map, and gives navServer the
 * options to match. simulateRobotInMap reads the map first, then picks where the robot truly
 * stands: the given pose, else the map's first RobotHome object, else the origin. It then writes
 * the controller's configuration, draws the first status delay from the seed, and builds the sonar
 * world from the map's lines and the model's sonar mounts. fastTurningNavServerOptions formats the
 * same turn constants, so the robot and navServer stay in step.
 */
#include "SimulatedRobot.h"

#include <cstdio>
#include <memory>
#include <random>

#include "FakeRobotController.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvRobotModels.h"
#include "Lumo/KvRobotParams.h"
#include "Lumo/KvUtil.h"

namespace kvtest {

namespace {

// The fake's status period at start.
const int kStatusPeriodMs = 100;
// The fast-turning robot's top turn rate (deg/s) and its acceleration and
// deceleration (deg/s^2).
const int kFastRotVel = 200;
const int kFastRotAccel = 300;

// Keys each transducer's mount pose by its index, read from the parameters of the robot model
// named subType; the unique_ptr deletes those parameters on return.
std::map<int, KvPose> modelSonarMounts(const std::string& subType) {
  std::unique_ptr<KvRobotParams> params(KvRobotModels::create(subType.c_str()));
  std::map<int, KvPose> mounts;
  for (int n = 0; n < params->getNumSonar(); ++n)
    mounts[n] = KvPose(params->getSonarX(n), params->getSonarY(n), params->getSonarTh(n));
  return mounts;
}

bool readMap(const std::string& mapFile, KvMapSimple* map) {
  char error[512] = "";
  if (map->readFile(mapFile.c_str(), error, sizeof error, nullptr, 0)) return true;
  fprintf(stderr, "Cannot read the map %s: %s\n", mapFile.c_str(), error);
  return false;
}

// Takes the first object whose type matches "RobotHome" case-insensitively. On false, home keeps
// whatever it held.
bool findHome(KvMapSimple* map, KvPose* home) {
  const std::list<KvMapObject*>* objects = map->getMapObjects();
  if (objects == nullptr) return false;
  for (const KvMapObject* object : *objects) {
    if (KvUtil::strcasecmp(object->getType(), "RobotHome") != 0) continue;
    *home = object->getPose();
    return true;
  }
  return false;
}

}  // namespace

bool simulateRobotInMap(FakeRobotController* robot, const std::string& mapFile,
                        const SimulatedRobotOptions& options) {
  KvMapSimple map;
  if (!readMap(mapFile, &map)) return false;
  KvPose truePose = options.truePose;
  // An unplaced robot in a map without a home stands at the default KvPose.
  if (!options.placed && !findHome(&map, &truePose)) truePose = KvPose();
  FakeRobotConfig config = robot->getConfig();
  config.serialNumber = "SIM";
  if (options.fastTurning) {
    config.rotVelMax = kFastRotVel;
    config.rotAccel = config.rotDecel = kFastRotAccel;
  }
  robot->setConfig(config);
  robot->setSimulation(true);
  // Seeding with options.seed makes the delay repeat across runs with the same seed, always within
  // 0 to kStatusPeriodMs - 1 ms.
  std::mt19937 phase(options.seed);
  robot->setFirstStatusDelay(
      std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kStatusPeriodMs - 1)(phase)));
  FakeSonarWorld world;
  // Copies the lines, so the world keeps them after the local map is destroyed on return.
  world.lines = *map.getLines("");
  // Reads subType from the configuration fetched from the robot, so the mounts follow whichever
  // model the fake reports.
  world.mounts = modelSonarMounts(config.subType);
  world.noiseStd = options.sonarNoise;
  world.noiseSeed = options.seed;
  robot->setSonarWorld(world);
  robot->placeRobot(truePose);
  return true;
}

// Yields the option names paired with "200" and "300", built from the same constants that set
// rotVelMax, rotAccel and rotDecel.
std::vector<std::string> fastTurningNavServerOptions() {
  const std::string rate = std::to_string(kFastRotVel);
  const std::string accel = std::to_string(kFastRotAccel);
  return {"-MaxRotSpeed",     rate,  "-HeadingRotSpeed", rate,
          "-HeadingRotAccel", accel, "-HeadingRotDecel", accel};
}

}  // namespace kvtest
