#pragma once

#include "Lumo/KvFunctor.h"

class KvNetPacket;
class KvRobot;
class KvServerBase;
class KvServerClient;

// Lists the robot's range devices by name and serves the current or
// cumulative readings of the devices a client names, one reply per name.
//
// Threads: the handlers run in the server thread; the robot's lock is held
// only to read the device list or look a device up, a device's readings are
// read under the device's own lock.
class KvServerInfoSensor {
 public:
  KvServerInfoSensor(KvServerBase* server, KvRobot* robot);
  virtual ~KvServerInfoSensor();
  KvServerInfoSensor(const KvServerInfoSensor&) = delete;
  KvServerInfoSensor& operator=(const KvServerInfoSensor&) = delete;

  void getSensorList(KvServerClient* client, KvNetPacket* packet);
  void getSensorCurrent(KvServerClient* client, KvNetPacket* packet);
  void getSensorCumulative(KvServerClient* client, KvNetPacket* packet);

 private:
  void sendReadings(KvServerClient* client, KvNetPacket* packet, bool cumulative);

  KvRobot* myRobot;
  KvServerBase* myServer;
  KvFunctor2C<KvServerInfoSensor, KvServerClient*, KvNetPacket*> myGetSensorListCB;
  KvFunctor2C<KvServerInfoSensor, KvServerClient*, KvNetPacket*> myGetSensorCurrentCB;
  KvFunctor2C<KvServerInfoSensor, KvServerClient*, KvNetPacket*> myGetSensorCumulativeCB;
};
