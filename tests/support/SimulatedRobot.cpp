#include "SimulatedRobot.h"

#include <cstdio>
#include <memory>

#include "FakeRobotController.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvRobotModels.h"
#include "Lumo/KvRobotParams.h"

namespace kvtest {

namespace {

std::map<int, KvPose> modelSonarMounts(const std::string& subType) {
  std::unique_ptr<KvRobotParams> params(KvRobotModels::create(subType.c_str()));
  std::map<int, KvPose> mounts;
  for (int n = 0; n < params->getNumSonar(); ++n)
    mounts[n] = KvPose(params->getSonarX(n), params->getSonarY(n), params->getSonarTh(n));
  return mounts;
}

}  // namespace

bool simulateRobotInMap(FakeRobotController* robot, const std::string& mapFile) {
  KvMapSimple map;
  char error[512] = "";
  if (!map.readFile(mapFile.c_str(), error, sizeof error, nullptr, 0)) {
    fprintf(stderr, "Cannot read the map %s: %s\n", mapFile.c_str(), error);
    return false;
  }
  FakeRobotConfig config = robot->getConfig();
  config.serialNumber = "SIM";
  robot->setConfig(config);
  robot->setSimulation(true);
  FakeSonarWorld world;
  world.lines = *map.getLines("");
  world.mounts = modelSonarMounts(config.subType);
  robot->setSonarWorld(world);
  return true;
}

}  // namespace kvtest
