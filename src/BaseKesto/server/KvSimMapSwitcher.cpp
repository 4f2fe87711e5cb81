/*
 * Makes a simulated robot load the same map file whenever the map changes. mapChanged, called by
 * the map, only records the new file name under a private mutex. userTask, run each robot cycle,
 * takes the pending name and sends it to the simulator as a map-load command. Only the latest name
 * is kept, so several changes between cycles send a single load.
 */
#include "KvSimMapSwitcher.h"

#include <string>
#include <vector>

#include "KvSimulatorRobot.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvRobotCommands.h"

namespace {

// The simulator takes map file names shorter than this, with their NUL.
const size_t MAX_NAME_WITH_NUL = 190;

// uByte2 1, uByte2 the name's length, the name, its NUL.
std::vector<char> mapLoadData(const std::string& name) {
  // Example: "a.map" gives bytes 1, 0, 5, 0, then the five characters, then 0; both 2-byte values
  // are low byte first.
  std::vector<char> data;
  const size_t length = name.size();
  data.push_back(1);
  data.push_back(0);
  data.push_back(static_cast<char>(length & 0xFF));
  data.push_back(static_cast<char>((length >> 8) & 0xFF));
  data.insert(data.end(), name.begin(), name.end());
  data.push_back('\0');
  return data;
}

}  // namespace

KvSimMapSwitcher::KvSimMapSwitcher(KvRobot* robot, KvMapInterface* map)
    : myRobot(robot),
      myMap(map),
      myHavePending(false),
      myMapChangedCB(this, &KvSimMapSwitcher::mapChanged),
      myUserTaskCB(this, &KvSimMapSwitcher::userTask) {
  myMapChangedCB.setName("KvSimMapSwitcher");
  // Registered at the front of the map's callback list.
  myMap->addMapChangedCB(&myMapChangedCB, KvListPos::FIRST);
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->addUserTask("KvSimMapSwitcher", 50, &myUserTaskCB, nullptr);
}

KvSimMapSwitcher::~KvSimMapSwitcher() {
  myMap->remMapChangedCB(&myMapChangedCB);
  std::lock_guard<KvRobot> lock(*myRobot);
  myRobot->remUserTask(&myUserTaskCB);
}

// No robot lock here: the caller may hold the map's lock, and the robot
// cycle takes the map's lock under the robot's.
void KvSimMapSwitcher::mapChanged() {
  const std::string name = myMap->getFileName();
  std::lock_guard<std::mutex> lock(myPendingMutex);
  myPendingName = name;
  myHavePending = true;
}

void KvSimMapSwitcher::userTask() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(myPendingMutex);
    if (!myHavePending) return;
    myHavePending = false;
    // swap leaves the pending name empty, and the send runs outside the mutex, so mapChanged is
    // not blocked by it.
    name.swap(myPendingName);
  }
  sendMapLoad(name);
}

void KvSimMapSwitcher::sendMapLoad(const std::string& name) {
  // Nothing is sent to a robot that is not the simulator, or for an empty name.
  if (!kvIsSimulatorRobot(myRobot) || name.empty()) return;
  // Names of up to MAX_NAME_WITH_NUL - 1 characters (189) are sent.
  if (name.size() + 1 > MAX_NAME_WITH_NUL) {
    KvLog::log(KvLog::Terse, "KvSimMapSwitcher: Cannot load map since its filename is too long");
    return;
  }
  KvLog::log(KvLog::Normal, "KvSimMapSwitcher: Having sim load map '%s'",
             KvLogText::escape(name.c_str()).c_str());
  const std::vector<char> data = mapLoadData(name);
  myRobot->comDataN(kvcommand::SIM_MAP_LOAD, data.data(), static_cast<int>(data.size()));
}
