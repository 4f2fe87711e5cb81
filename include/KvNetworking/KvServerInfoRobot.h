#pragma once

#include <string>

#include "Lumo/KvFunctor.h"

class KvNetPacket;
class KvRobot;
class KvServerBase;
class KvServerClient;

// Serves the robot's running status: the active mode's texts, battery,
// pose, velocities and temperature, plus what a client asks for once
// (battery thresholds, the robot's type and size) and the active mode's
// idle time. A robot user task pushes the mode texts whenever they change.
//
// Threads: the handlers run in the server thread and read the robot, the
// active mode and myStatus/myMode under the robot's lock; userTask runs in
// the robot cycle, which holds that lock.
class KvServerInfoRobot {
 public:
  KvServerInfoRobot(KvServerBase* server, KvRobot* robot);
  virtual ~KvServerInfoRobot();
  KvServerInfoRobot(const KvServerInfoRobot&) = delete;
  KvServerInfoRobot& operator=(const KvServerInfoRobot&) = delete;

  void update(KvServerClient* client, KvNetPacket* packet);
  void updateNumbers(KvServerClient* client, KvNetPacket* packet);
  void updateStrings(KvServerClient* client, KvNetPacket* packet);
  void batteryInfo(KvServerClient* client, KvNetPacket* packet);
  void physicalInfo(KvServerClient* client, KvNetPacket* packet);
  void activityTimeInfo(KvServerClient* client, KvNetPacket* packet);
  void userTask();

 private:
  using Handler = KvFunctor2C<KvServerInfoRobot, KvServerClient*, KvNetPacket*>;

  // The numeric fields of "update" and "updateNumbers"; robot locked.
  void numbersToBuf(KvNetPacket* packet);
  void modeTextsToBuf(KvNetPacket* packet);

  KvServerBase* myServer;
  KvRobot* myRobot;
  std::string myStatus;
  std::string myMode;
  std::string myOldStatus;
  std::string myOldMode;
  Handler myUpdateCB;
  Handler myUpdateNumbersCB;
  Handler myUpdateStringsCB;
  Handler myBatteryInfoCB;
  Handler myPhysicalInfoCB;
  Handler myActivityTimeInfoCB;
  KvFunctorC<KvServerInfoRobot> myUserTaskCB;
};
