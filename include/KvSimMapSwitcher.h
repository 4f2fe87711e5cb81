#pragma once

#include <mutex>
#include <string>

#include "Lumo/KvFunctor.h"

class KvMapInterface;
class KvRobot;

// Tells a simulated robot (CONFIG serial "SIM") to load the map the server
// has just loaded, with the simulator's map-load command.
//
// Threads: mapChanged runs in whichever thread changes the map, often with
// the map locked, so it only notes the new name under myPendingMutex (a leaf
// lock); the robot cycle, which holds the robot's lock that every command
// to the robot needs, sends it in userTask.
class KvSimMapSwitcher {
 public:
  KvSimMapSwitcher(KvRobot* robot, KvMapInterface* map);
  virtual ~KvSimMapSwitcher();
  KvSimMapSwitcher(const KvSimMapSwitcher&) = delete;
  KvSimMapSwitcher& operator=(const KvSimMapSwitcher&) = delete;

  void mapChanged();
  void userTask();

 private:
  void sendMapLoad(const std::string& name);

  KvRobot* myRobot;
  KvMapInterface* myMap;
  std::mutex myPendingMutex;
  std::string myPendingName;
  bool myHavePending;
  KvFunctorC<KvSimMapSwitcher> myMapChangedCB;
  KvFunctorC<KvSimMapSwitcher> myUserTaskCB;
};
