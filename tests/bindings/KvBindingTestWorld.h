#pragma once

#include <string>

#include "ConnectedRobot.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvSonarDevice.h"

// What a script needs to make a sonar localization task without the robot,
// networking and navigation libraries' own bindings: a robot connected over
// loopback to the fake controller, its sonar, and the map of a room, as an
// object and as a file. The robot moves as its velocity commands say.
//
// Delete every task made on the world before the world itself: the task's
// destructor takes its callbacks back from the robot and the map.
class KvBindingTestWorld {
 public:
  KvBindingTestWorld();
  ~KvBindingTestWorld();
  KvBindingTestWorld(const KvBindingTestWorld&) = delete;
  KvBindingTestWorld& operator=(const KvBindingTestWorld&) = delete;

  // Starts the fake controller, connects the robot and runs its cycle;
  // false when any step fails.
  bool connect();
  KvRobot* getRobot() { return &myConnected.robot; }
  KvSonarDevice* getSonar() { return &mySonar; }
  KvMapInterface* getMap() { return &myMap; }
  const char* getMapFileName() const { return myMapFile.c_str(); }
  // A file name in the world's own directory, for files a script writes.
  std::string getFileName(const char* name) const;
  // mm/s and deg/s.
  void drive(double vel, double rotVel);
  // Robot cycles so far: a script sees the robot run.
  int getCycleCount();

 private:
  kvtest::ConnectedRobot myConnected;
  KvSonarDevice mySonar{24, 64, "sonar"};
  KvMapSimple myMap;
  std::string myMapFile;
};
