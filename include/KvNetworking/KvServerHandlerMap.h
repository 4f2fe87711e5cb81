#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"

class KvLineSegment;
class KvMapInterface;
class KvMapStream;
class KvNetPacket;
class KvPose;
class KvServerBase;
class KvServerClient;

// Serves the map: its identity and file name, the whole map as text lines,
// the map with binary points and lines (single or several scans), the goal
// names, and the "mapUpdated" / "goalsUpdated" broadcasts. Given a map it
// follows that map's changes; given none it owns one, loaded from the "Map"
// parameter of section "Files" whenever the configuration is processed. The
// map-changed callback follows the served map: once the replacements under
// way have returned, it is on the map served last and on no other.
//
// Map streams go out one packet per client per server cycle (KvMapStream),
// one request after another for each client, so a large map never holds up
// the server; a stream keeps the map it reads alive, so a reload never frees
// a map under it.
//
// Threads: requests and the stream pump run in the server thread, "checkMap"
// and processFile in the slow/idle or configuration thread, mapChanged in the
// thread that reloaded the map. myMapMutex guards myMap and the file names;
// nothing is called while it is held. myStreams belongs to the server thread;
// each client has at most four map streams queued, further map requests are
// refused. The service is destroyed after the server's threads have stopped
// and while no other thread replaces its map.
class KvServerHandlerMap {
 public:
  enum DataToSend { LINES = 1, POINTS = 2, BOTH = 3 };

  KvServerHandlerMap(KvServerBase* server, KvMapInterface* map = nullptr,
                     DataToSend dataToSend = BOTH);
  virtual ~KvServerHandlerMap();
  KvServerHandlerMap(const KvServerHandlerMap&) = delete;
  KvServerHandlerMap& operator=(const KvServerHandlerMap&) = delete;

  void serverGetMapId(KvServerClient* client, KvNetPacket* packet);
  void serverGetMapName(KvServerClient* client, KvNetPacket* packet);
  void serverGetMapBinary(KvServerClient* client, KvNetPacket* packet);
  void serverGetMapMultiScans(KvServerClient* client, KvNetPacket* packet);
  void serverGetMapWithMaxCategory(KvServerClient* client, KvNetPacket* packet);
  void serverGetMap(KvServerClient* client, KvNetPacket* packet);
  void serverGetGoals(KvServerClient* client, KvNetPacket* packet);
  void handleCheckMap(KvServerClient* client, KvNetPacket* packet);

  bool loadMap(const char* fileName);
  bool processFile();
  void mapChanged();
  void setMap(KvMapInterface* map, bool takeOwnership);
  KvMapInterface* getMap();

  void sendMapWithMaxCategory(KvServerClient* client, const char* maxCategory);

 private:
  // The map as served when a request arrives; holds an owned map alive.
  std::shared_ptr<KvMapInterface> currentMap();
  void replaceMap(KvMapInterface* map, bool takeOwnership);
  // Moves the map-changed callback to the served map (none for no map).
  void followServedMap();
  void moveMapChangedCB(KvMapInterface* from, KvMapInterface* to);
  void broadcastUpdates();
  // Queues a stream that plan fills under the map's lock when its turn
  // comes; false (the stream says so) when there is no map. With
  // MAX_QUEUED_STREAMS queued for the client, the request is refused (one
  // log line until one of them is done) and the result is true.
  bool startStream(KvServerClient* client, std::function<void(KvMapInterface*, KvMapStream*)> plan);
  void planBinaryMap(KvMapInterface* map, KvMapStream* stream);
  void planMultiScanMap(KvMapInterface* map, KvMapStream* stream, const char* maxCategory);
  void pumpStreams();
  void clientRemoved(KvServerClient* client);
  void writeMapToClient(const char* line, KvMapStream* stream);
  void writePointsToClient(int count, std::vector<KvPose>* points, KvMapStream* stream);
  void writeLinesToClient(int count, std::vector<KvLineSegment>* lines, KvMapStream* stream);
  void forgetConfigParam();

  using TextFunctor = KvFunctor2C<KvServerHandlerMap, const char*, KvMapStream*>;
  using PointsFunctor = KvFunctor3C<KvServerHandlerMap, int, std::vector<KvPose>*, KvMapStream*>;
  using LinesFunctor =
      KvFunctor3C<KvServerHandlerMap, int, std::vector<KvLineSegment>*, KvMapStream*>;

  KvServerBase* myServer;
  bool myOwnMap;
  DataToSend myDataToSend;
  std::shared_ptr<KvMapInterface> myMap;
  bool myAlreadyLoaded;
  char myMapFileName[512];
  std::string myLastMapFileName;
  struct {
    time_t modified;
    time_t changed;
  } myLastMapFileStat;
  KvMutex myMapMutex;
  // The map the map-changed callback is on, kept alive while it is; and
  // whether a thread is moving the callback. Both under myMapMutex.
  std::shared_ptr<KvMapInterface> myFollowedMap;
  bool myMovingCallback;
  // Counts the served map's reloads; a stream of an older map stops.
  std::atomic<unsigned long> myMapGeneration;
  struct ClientStreams {
    std::deque<std::unique_ptr<KvMapStream>> queue;
    bool refusing = false;  // a request was refused (and logged) since the last stream ended
  };
  std::map<KvServerClient*, ClientStreams> myStreams;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetMapIdCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetMapNameCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetMapBinaryCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetMapMultiScansCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetMapWithMaxCategoryCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetMapCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myGetGoalsCB;
  KvFunctor2C<KvServerHandlerMap, KvServerClient*, KvNetPacket*> myCheckMapCB;
  KvRetFunctorC<bool, KvServerHandlerMap> myProcessFileCB;
  KvFunctorC<KvServerHandlerMap> myMapChangedCB;
  KvFunctorC<KvServerHandlerMap> myPumpStreamsCB;
  KvFunctor1C<KvServerHandlerMap, KvServerClient*> myClientRemovedCB;
};
