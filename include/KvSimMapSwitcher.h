#pragma once

#include "Lumo/KvFunctor.h"

class KvMapInterface;
class KvRobot;

// Tells a simulated robot (CONFIG serial "SIM") to load the map the server
// has just loaded, with the simulator's map-load command.
// mapChanged runs in whichever thread changes the map.
class KvSimMapSwitcher {
 public:
  KvSimMapSwitcher(KvRobot* robot, KvMapInterface* map);
  virtual ~KvSimMapSwitcher();
  KvSimMapSwitcher(const KvSimMapSwitcher&) = delete;
  KvSimMapSwitcher& operator=(const KvSimMapSwitcher&) = delete;

  void mapChanged();

 private:
  KvRobot* myRobot;
  KvMapInterface* myMap;
  KvFunctorC<KvSimMapSwitcher> myMapChangedCB;
};
