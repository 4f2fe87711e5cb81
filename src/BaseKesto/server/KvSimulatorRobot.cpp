/*
 * Treats a robot as simulated only once its original config packet has arrived and its serial
 * number is exactly "SIM".
 */
#include "KvSimulatorRobot.h"

#include <cstring>

#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotConfigPacketReader.h"

bool kvIsSimulatorRobot(const KvRobot* robot) {
  const KvRobotConfigPacketReader* config = robot->getOrigRobotConfig();
  return config != nullptr && config->hasPacketArrived() &&
         std::strcmp(config->getSerialNumber(), "SIM") == 0;
}
