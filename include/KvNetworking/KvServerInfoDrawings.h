#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "Lumo/KvFunctor.h"

class KvDrawingData;
class KvNetPacket;
class KvRangeDevice;
class KvRobot;
class KvServerBase;
class KvServerClient;

// The things a client may draw over the map, each with a request of its own
// that returns its points. Range devices get a current and a cumulative
// drawing answered from their buffers.
//
// Threads: drawings are added at start-up (main thread) and never removed;
// the handlers run in the server thread and read the maps without a lock.
class KvServerInfoDrawings {
 public:
  explicit KvServerInfoDrawings(KvServerBase* server);
  virtual ~KvServerInfoDrawings();
  KvServerInfoDrawings(const KvServerInfoDrawings&) = delete;
  KvServerInfoDrawings& operator=(const KvServerInfoDrawings&) = delete;

  bool addDrawing(KvDrawingData* drawingData, const char* name,
                  KvFunctor2<KvServerClient*, KvNetPacket*>* functor);
  bool addRangeDeviceForDrawing(KvRangeDevice* device);
  // Reads the robot's devices under the robot's lock.
  bool addRobotsRangeDevices(KvRobot* robot);

  void netListDrawings(KvServerClient* client, KvNetPacket* packet);
  void netGetDrawingList(KvServerClient* client, KvNetPacket* packet);
  void netRangeDeviceCurrent(KvServerClient* client, KvNetPacket* packet, KvRangeDevice* device);
  void netRangeDeviceCumulative(KvServerClient* client, KvNetPacket* packet, KvRangeDevice* device);

 private:
  using DeviceFunctor =
      KvFunctor3C<KvServerInfoDrawings, KvServerClient*, KvNetPacket*, KvRangeDevice*>;
  void writeDrawing(KvNetPacket* packet, const std::string& name, const KvDrawingData* data);
  bool addDeviceDrawing(KvRangeDevice* device, KvDrawingData* data, const char* suffix,
                        DeviceFunctor::Func handler);
  void sendDeviceReadings(KvServerClient* client, KvRangeDevice* device, bool cumulative);

  KvServerBase* myServer;
  std::map<std::string, KvDrawingData*> myDrawingDatas;
  std::map<std::string, KvFunctor2<KvServerClient*, KvNetPacket*>*> myDrawingCallbacks;
  KvFunctor2C<KvServerInfoDrawings, KvServerClient*, KvNetPacket*> myNetListDrawingsCB;
  KvFunctor2C<KvServerInfoDrawings, KvServerClient*, KvNetPacket*> myNetGetDrawingListCB;
  // The range devices' handlers, made here; the server holds them as long as this object.
  std::list<std::unique_ptr<DeviceFunctor>> myDeviceFunctors;
};
