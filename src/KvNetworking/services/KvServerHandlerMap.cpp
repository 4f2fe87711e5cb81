/*
 * Serves one map to network clients and keeps them current with it. The map sits in a shared
 * pointer that is swapped under myMapMutex. replaceMap and followServedMap keep this object's
 * map-changed callback on whichever map is served, and mapChanged answers a change with mapUpdated
 * and goalsUpdated broadcasts. Map requests do not send at once: startStream queues a KvMapStream
 * per client with a plan lambda, and pumpStreams, run each server cycle, sends one packet per
 * client. Without a given map, the map file name is a configuration parameter whose processFile
 * callback loads the file, skipping files whose times have not changed.
 */
#include "KvNetworking/KvServerHandlerMap.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "KvMapStream.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMapId.h"
#include "Lumo/KvMapInterface.h"
#include "Lumo/KvMapObject.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/KvUtil.h"
#include "Lumo/LumoCore.h"

namespace {
// The reply text shared by the three binary map commands.
const char* const MAP_RETURN =
    "packets of '<string>: line' for header, followed by packets of '<byte4>: numPtsInPacket, "
    "(<double>:x, <double>:y)*' until numPtsInPacket == 0";

// A served map is not ours to delete.
void keep(KvMapInterface*) {}

// Per client: a peer that repeats its map requests without reading the
// answers must not grow the server's memory.
const size_t MAX_QUEUED_STREAMS = 4;
}  // namespace

// A given map is served unowned, with its name copied and the callback attached. With no map, Map
// is added to the Files section with myMapFileName as its storage, and the map comes from
// processFile when the config is processed. A null server skips every command and the pump,
// leaving only the map handling.
KvServerHandlerMap::KvServerHandlerMap(KvServerBase* server, KvMapInterface* map,
                                       DataToSend dataToSend)
    : myServer(server),
      myOwnMap(false),
      myDataToSend(dataToSend),
      myMap(map, keep),
      myAlreadyLoaded(false),
      myLastMapFileStat{0, 0},
      myMovingCallback(false),
      myMapGeneration(0),
      myGetMapIdCB(this, &KvServerHandlerMap::serverGetMapId),
      myGetMapNameCB(this, &KvServerHandlerMap::serverGetMapName),
      myGetMapBinaryCB(this, &KvServerHandlerMap::serverGetMapBinary),
      myGetMapMultiScansCB(this, &KvServerHandlerMap::serverGetMapMultiScans),
      myGetMapWithMaxCategoryCB(this, &KvServerHandlerMap::serverGetMapWithMaxCategory),
      myGetMapCB(this, &KvServerHandlerMap::serverGetMap),
      myGetGoalsCB(this, &KvServerHandlerMap::serverGetGoals),
      myCheckMapCB(this, &KvServerHandlerMap::handleCheckMap),
      myProcessFileCB(this, &KvServerHandlerMap::processFile),
      myMapChangedCB(this, &KvServerHandlerMap::mapChanged),
      myPumpStreamsCB(this, &KvServerHandlerMap::pumpStreams),
      myClientRemovedCB(this, &KvServerHandlerMap::clientRemoved) {
  myMapMutex.setLogName("KvServerHandlerMap::myMapMutex");
  myProcessFileCB.setName("KvServerHandlerMap");
  myMapChangedCB.setName("KvServerHandlerMap");
  // Emptied first, so the config parameter starts with no file when no map is given.
  myMapFileName[0] = '\0';
  if (map != nullptr) {
    snprintf(myMapFileName, sizeof(myMapFileName), "%s", map->getFileName());
    followServedMap();
  } else {
    KvConfig* config = Lumo::getConfig();
    config->addParam(KvConfigArg("Map", myMapFileName, "map file to load", sizeof(myMapFileName)),
                     "Files", KvPriority::BASIC);
    config->setSectionComment("Files", "The files where important data is stored");
    config->addProcessFileCB(&myProcessFileCB, 95);
  }
  if (myServer == nullptr) return;
  myServer->addData("getMapId", "Gets the ID of the map being used", &myGetMapIdCB, "none",
                    "string: map name (empty string if no maps)", "Map", "RETURN_SINGLE");
  myServer->addData("getMapName", "gets the name of the map being used", &myGetMapNameCB, "none",
                    "string: map name (empty string if no maps)", "Map", "RETURN_SINGLE");
  myServer->addData("getMapBinary", "gets the map objects as ascii and the data points as binary",
                    &myGetMapBinaryCB, "none", MAP_RETURN, "Map", "RETURN_UNTIL_EMPTY");
  myServer->addData("getMapMultiScans", "Deprecated; getMapWithMaxCategory is preferred",
                    &myGetMapMultiScansCB, "none", MAP_RETURN, "Map", "RETURN_UNTIL_EMPTY");
  myServer->addData("getMapWithMaxCategory",
                    "Requests the map with the specified maximum features; header and info are "
                    "ascii, data points and lines are binary",
                    &myGetMapWithMaxCategoryCB,
                    "string: category (one of the constants defined in KvMapInterface)", MAP_RETURN,
                    "Map", "RETURN_UNTIL_EMPTY");
  myServer->addData("getMap", "gets the map as a set of ascii lines", &myGetMapCB, "none",
                    "packets of '<string>: line' followed by a packet with an empty string to "
                    "denote end (if only empty string then no map)",
                    "Map", "RETURN_UNTIL_EMPTY");
  myServer->addData("mapUpdated",
                    "a single packet is sent to this when the map is updated and this denotes a "
                    "new getMap and getMapName should be requested",
                    nullptr, "none", "none", "Map", "RETURN_SINGLE");
  myServer->addData("getGoals", "gets the list of goals", &myGetGoalsCB, "none",
                    "<repeat> string: goal", "Map", "RETURN_SINGLE");
  myServer->addData("goalsUpdated",
                    "a single packet is sent to this when the goals are updated and this denotes "
                    "a new getGoals should be requested",
                    nullptr, "none", "none", "Map", "RETURN_SINGLE");
  myServer->addData("checkMap", "TODO", &myCheckMapCB, "none", "none", "Map",
                    "RETURN_NONE|IDLE_PACKET");
  // Streams advance only in server cycles, and a removed client's queue is dropped.
  myServer->addCycleCallback(&myPumpStreamsCB);
  myServer->addClientRemovedCallback(&myClientRemovedCB);
}

// Stops the pump first; a stream still under way ends unfinished.
KvServerHandlerMap::~KvServerHandlerMap() {
  if (myServer != nullptr) {
    myServer->remCycleCallback(&myPumpStreamsCB);
    myServer->remClientRemovedCallback(&myClientRemovedCB);
  }
  // Moves the callback off the served map and releases this object's reference to it; an owned map
  // is deleted once no stream holds it.
  replaceMap(nullptr, false);
  forgetConfigParam();
}

void KvServerHandlerMap::forgetConfigParam() {
  KvConfig* config = Lumo::getConfig();
  config->remProcessFileCB(&myProcessFileCB);
  KvConfigSection* section = config->findSection("Files");
  if (section == nullptr) return;
  // Compares the string pointer, not its text, so only the parameter backed by this object's
  // buffer is removed and another handler's Map stays.
  section->getParams()->remove_if([this](const KvConfigArg& param) {
    return param.getType() == KvConfigArg::STRING && param.getString() == myMapFileName;
  });
}

// Each caller gets its own reference, so a map replaced in the meantime stays alive while the
// caller uses it.
std::shared_ptr<KvMapInterface> KvServerHandlerMap::currentMap() {
  std::lock_guard<KvMutex> lock(myMapMutex);
  return myMap;
}

KvMapInterface* KvServerHandlerMap::getMap() {
  return currentMap().get();
}

void KvServerHandlerMap::replaceMap(KvMapInterface* map, bool takeOwnership) {
  std::shared_ptr<KvMapInterface> old;
  {
    std::lock_guard<KvMutex> lock(myMapMutex);
    // An owned map goes when its last stream, and the callback, are done
    // with it; never under myMapMutex.
    old.swap(myMap);
    // Without ownership, the no-op deleter leaves the map to its owner. A null map tests false
    // either way, so it reads as no map.
    myMap = takeOwnership ? std::shared_ptr<KvMapInterface>(map)
                          : std::shared_ptr<KvMapInterface>(map, keep);
    myOwnMap = takeOwnership;
  }
  // Called after myMapMutex is released, as the rules above followServedMap require.
  followServedMap();
}

// Replacements may overlap (the configuration's reload, a user's setMap):
// one thread at a time moves the callback, and moves it again until it is on
// the map served last, so it never stays on a map no longer served. No lock
// is held while a map's lock is taken: a map's callbacks run under its lock
// and take myMapMutex, and a caller may hold a map's lock.
void KvServerHandlerMap::followServedMap() {
  for (;;) {
    std::shared_ptr<KvMapInterface> from;
    std::shared_ptr<KvMapInterface> to;
    {
      std::lock_guard<KvMutex> lock(myMapMutex);
      // A thread already moving the callback will see the new map on its next pass, so this one
      // leaves. E.g. thread A moves M1 to M2 while thread B sets M3: B returns here, and A records
      // M2, loops, finds M3 served and moves the callback again.
      if (myMovingCallback || myFollowedMap == myMap) return;
      myMovingCallback = true;
      from = myFollowedMap;
      to = myMap;
    }
    // Runs with no lock held, since the maps' own locks are taken inside.
    moveMapChangedCB(from.get(), to.get());
    std::lock_guard<KvMutex> lock(myMapMutex);
    // Holding to in myFollowedMap keeps that map alive for as long as the callback is on it.
    myFollowedMap = to;
    myMovingCallback = false;
  }
}

// Each map's callback list is changed under that map's lock, which its
// callbacks run under.
void KvServerHandlerMap::moveMapChangedCB(KvMapInterface* from, KvMapInterface* to) {
  // Either map may be null. The callback is removed from the old map before it is added to the new
  // one.
  if (from != nullptr) {
    from->lock();
    from->remMapChangedCB(&myMapChangedCB);
    from->unlock();
  }
  if (to != nullptr) {
    to->lock();
    to->addMapChangedCB(&myMapChangedCB, KvListPos::FIRST);
    to->unlock();
  }
}

// Replaces the map, then tells every client to ask for the map and goals again.
void KvServerHandlerMap::setMap(KvMapInterface* map, bool takeOwnership) {
  replaceMap(map, takeOwnership);
  broadcastUpdates();
}

// Both packets are empty; they only tell clients to ask again. With no server, nothing is sent.
void KvServerHandlerMap::broadcastUpdates() {
  if (myServer == nullptr) return;
  KvNetPacket packet;
  myServer->broadcastPacketTcp(&packet, "mapUpdated");
  myServer->broadcastPacketTcp(&packet, "goalsUpdated");
}

// A missing map or a failed read sends a default KvMapId, so the client always gets one reply.
void KvServerHandlerMap::serverGetMapId(KvServerClient* client, KvNetPacket*) {
  KvMapId mapId;
  std::shared_ptr<KvMapInterface> map = currentMap();
  if (!map) {
    KvLog::log(KvLog::Normal, "KvServerHandlerMap::serverGetMapId() map is NULL");
  } else if (!map->getMapId(&mapId, false)) {
    mapId = KvMapId();
    KvLog::log(KvLog::Normal, "KvServerHandlerMap::serverGetMapId() error getting map ID from map");
  }
  mapId.log("KvServerHandlerMap::serverGetMapId");
  KvNetPacket reply;
  mapId.toPacket(&reply);
  client->sendPacketTcp(&reply);
}

// The name is read under the map's lock; an empty string goes out when nothing is served.
void KvServerHandlerMap::serverGetMapName(KvServerClient* client, KvNetPacket*) {
  std::shared_ptr<KvMapInterface> map = currentMap();
  KvNetPacket reply;
  if (map) {
    map->lock();
    reply.strToBuf(map->getFileName());
    map->unlock();
  } else {
    reply.strToBuf("");
  }
  client->sendPacketTcp(&reply);
}

// Sends the names of Goal and GoalWithHeading objects, with types matched without case. The list
// stops at the first null object, and an empty packet means there are no goals.
void KvServerHandlerMap::serverGetGoals(KvServerClient* client, KvNetPacket*) {
  std::shared_ptr<KvMapInterface> map = currentMap();
  KvNetPacket reply;
  if (map) {
    map->lock();
    for (const KvMapObject* object : *map->getMapObjects()) {
      if (object == nullptr) break;
      if (KvUtil::strcasecmp(object->getType(), "Goal") == 0 ||
          KvUtil::strcasecmp(object->getType(), "GoalWithHeading") == 0)
        reply.strToBuf(object->getName());
    }
    map->unlock();
  }
  client->sendPacketTcp(&reply);
}

// Returns false only when no map is served; that stream carries a single empty text, the empty
// packet that ends a RETURN_UNTIL_EMPTY reply. A refused request returns true, so callers do not
// log it as a missing map, and nothing is queued for it. Each stream records the map and
// myMapGeneration at request time; the plan runs in later turns.
bool KvServerHandlerMap::startStream(KvServerClient* client, KvMapStream::Plan plan) {
  std::shared_ptr<KvMapInterface> map = currentMap();
  // operator[] creates the client's entry on its first request.
  ClientStreams& streams = myStreams[client];
  if (streams.queue.size() >= MAX_QUEUED_STREAMS) {
    // Logged once per run of refusals. E.g. with four queued, the fifth and sixth requests are
    // refused with one log line; pumpStreams clears the flag when a stream finishes.
    if (!streams.refusing)
      KvLog::log(KvLog::Normal,
                 "KvServerHandlerMap: %s has %d map streams queued; its map requests are refused "
                 "until one is done",
                 client->logIPString().c_str(), static_cast<int>(streams.queue.size()));
    streams.refusing = true;
    return true;
  }
  streams.queue.emplace_back(new KvMapStream(client, client->getCommand(), map, myMapGeneration));
  if (!map) {
    streams.queue.back()->addText("");
    return false;
  }
  streams.queue.back()->setPlan(std::move(plan));
  return true;
}

// The plan sends the map's text lines, one packet each, then an empty text that ends the reply.
void KvServerHandlerMap::serverGetMap(KvServerClient* client, KvNetPacket*) {
  KvLog::log(KvLog::Verbose, "Starting sending map to client");
  startStream(client, [this](KvMapInterface* map, KvMapStream* stream) {
    TextFunctor text(this, &KvServerHandlerMap::writeMapToClient, nullptr, stream);
    map->writeToFunctor(&text, "");
    stream->addText("");
    stream->addEnd();
    KvLog::log(KvLog::Verbose, "Finished sending map to client");
  });
}

void KvServerHandlerMap::serverGetMapBinary(KvServerClient* client, KvNetPacket*) {
  KvLog::log(KvLog::Verbose, "Starting sending map (binary) to client");
  startStream(client, [this](KvMapInterface* map, KvMapStream* stream) {
    planBinaryMap(map, stream);
    KvLog::log(KvLog::Verbose, "Finished sending map (binary) to client");
  });
}

// Under the map's lock, in the server thread.
void KvServerHandlerMap::planBinaryMap(KvMapInterface* map, KvMapStream* stream) {
  TextFunctor text(this, &KvServerHandlerMap::writeMapToClient, nullptr, stream);
  PointsFunctor points(this, &KvServerHandlerMap::writePointsToClient, 0, nullptr, stream);
  LinesFunctor lines(this, &KvServerHandlerMap::writeLinesToClient, 0, nullptr, stream);
  map->writeObjectsToFunctor(&text, "", true, KvMapInterface::MAP_CATEGORY_2D);
  const std::list<std::string> scanTypes = map->getScanTypes();
  bool haveLines = false;
  for (const std::string& scanType : scanTypes) {
    const std::vector<KvLineSegment>* scanLines = map->getLines(scanType.c_str());
    // Checked first, so LINES is not sent when every scan has no lines or an empty list.
    haveLines = haveLines || (scanLines != nullptr && !scanLines->empty());
  }
  if ((myDataToSend & LINES) != 0 && haveLines) {
    stream->addText("LINES");
    for (const std::string& scanType : scanTypes) {
      KvLog::log(KvLog::Normal, "KvServerHandlerMap::serverGetMapBinary() sending lines for %s",
                 scanType.c_str());
      // Set before each writer run, so the counts that follow belong to this scan.
      stream->setScan(scanType);
      map->writeLinesToFunctor(&lines, scanType.c_str(), nullptr);
    }
    stream->addZeroCount();
  }
  stream->addText("DATA");
  if ((myDataToSend & POINTS) != 0) {
    for (const std::string& scanType : scanTypes) {
      KvLog::log(KvLog::Normal, "KvServerHandlerMap::serverGetMapBinary() sending points for %s",
                 scanType.c_str());
      stream->setScan(scanType);
      map->writePointsToFunctor(&points, scanType.c_str(), nullptr);
    }
    stream->addZeroCount();
  } else {
    stream->addText("");
  }
  stream->addEnd();
}

void KvServerHandlerMap::serverGetMapMultiScans(KvServerClient* client, KvNetPacket*) {
  sendMapWithMaxCategory(client, KvMapInterface::MAP_CATEGORY_2D_MULTI_SOURCES);
}

// An empty category or 2D gets the binary format, and multi-source or extended get that category.
// Anything else falls back to extended; e.g. "foo" is served as extended.
void KvServerHandlerMap::serverGetMapWithMaxCategory(KvServerClient* client, KvNetPacket* packet) {
  char category[512] = "";
  if (packet->getDataReadLength() < packet->getDataLength())
    packet->bufToStr(category, sizeof(category));
  const std::string shown = KvLogText::escape(category);
  KvLog::log(KvLog::Normal, "KvServerHandlerMap::serverGetMapWithMaxCategory() %s requested",
             shown.c_str());
  if (category[0] == '\0' || KvUtil::strcasecmp(category, KvMapInterface::MAP_CATEGORY_2D) == 0) {
    serverGetMapBinary(client, packet);
  } else if (KvUtil::strcasecmp(category, KvMapInterface::MAP_CATEGORY_2D_MULTI_SOURCES) == 0 ||
             KvUtil::strcasecmp(category, KvMapInterface::MAP_CATEGORY_2D_EXTENDED) == 0) {
    sendMapWithMaxCategory(client, category);
  } else {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerMap does not recognize request for %s, sending max known map (%s)",
               shown.c_str(), KvMapInterface::MAP_CATEGORY_2D_EXTENDED);
    sendMapWithMaxCategory(client, KvMapInterface::MAP_CATEGORY_2D_EXTENDED);
  }
}

void KvServerHandlerMap::sendMapWithMaxCategory(KvServerClient* client, const char* maxCategory) {
  KvLog::log(KvLog::Verbose, "Starting sending map (%s) to client", maxCategory);
  const std::string category = maxCategory;
  const bool haveMap =
      startStream(client, [this, category](KvMapInterface* map, KvMapStream* stream) {
        planMultiScanMap(map, stream, category.c_str());
        KvLog::log(KvLog::Verbose, "Finished sending map (%s) to client", category.c_str());
      });
  if (!haveMap) KvLog::log(KvLog::Verbose, "KvServerHandlerMap::sendMapWithMaxCategory() NULL map");
}

// Under the map's lock, in the server thread.
void KvServerHandlerMap::planMultiScanMap(KvMapInterface* map, KvMapStream* stream,
                                          const char* maxCategory) {
  TextFunctor text(this, &KvServerHandlerMap::writeMapToClient, nullptr, stream);
  PointsFunctor points(this, &KvServerHandlerMap::writePointsToClient, 0, nullptr, stream);
  LinesFunctor lines(this, &KvServerHandlerMap::writeLinesToClient, 0, nullptr, stream);
  map->writeObjectsToFunctor(&text, "", false, maxCategory);
  const std::list<std::string> scanTypes = map->getScanTypes();
  if ((myDataToSend & LINES) != 0) {
    for (const std::string& scanType : scanTypes) {
      const std::vector<KvLineSegment>* scanLines = map->getLines(scanType.c_str());
      if (scanLines == nullptr || scanLines->empty()) continue;
      stream->setScan(scanType);
      map->writeLinesToFunctor(&lines, scanType.c_str(), &text);
      stream->addZeroCount();
    }
  }
  if ((myDataToSend & POINTS) != 0) {
    for (const std::string& scanType : scanTypes) {
      const std::vector<KvPose>* scanPoints = map->getPoints(scanType.c_str());
      if (scanPoints == nullptr || scanPoints->empty()) continue;
      stream->setScan(scanType);
      map->writePointsToFunctor(&points, scanType.c_str(), &text);
      stream->addZeroCount();
    }
  }
  stream->addEnd();
}

// Each line becomes one text packet of the stream.
void KvServerHandlerMap::writeMapToClient(const char* line, KvMapStream* stream) {
  stream->addText(line);
}

// The run's packets are read from the map later, in the stream's turns.
void KvServerHandlerMap::writePointsToClient(int count, std::vector<KvPose>* points,
                                             KvMapStream* stream) {
  // A null vector closes the run with a zero count instead of a count.
  if (points == nullptr) {
    stream->addZeroCount();
    return;
  }
  KvLog::log(KvLog::Verbose,
             "KvServerHandlerMap::writePointsToClient() pointCount = %i, vector size = %i", count,
             static_cast<int>(points->size()));
  stream->addPoints(count);
}

// Works like writePointsToClient, for line segments instead of points.
void KvServerHandlerMap::writeLinesToClient(int count, std::vector<KvLineSegment>* lines,
                                            KvMapStream* stream) {
  if (lines == nullptr) {
    stream->addZeroCount();
    return;
  }
  KvLog::log(KvLog::Verbose,
             "KvServerHandlerMap::writeLinesToClient() pointCount = %i, vector size = %i", count,
             static_cast<int>(lines->size()));
  stream->addLines(count);
}

// Runs as the served map's change callback, under that map's lock, and takes myMapMutex only
// briefly. The map's name is copied into myMapFileName, the config parameter's storage. The
// generation rises, so streams started before the change carry an older number than the one
// sendNext receives.
void KvServerHandlerMap::mapChanged() {
  std::shared_ptr<KvMapInterface> map = currentMap();
  if (!map) return;
  {
    std::lock_guard<KvMutex> lock(myMapMutex);
    KvLog::log(KvLog::Normal, "KvServerHandlerMap::mapChanged() orig = %s new = %s", myMapFileName,
               map->getFileName());
    snprintf(myMapFileName, sizeof(myMapFileName), "%s", map->getFileName());
  }
  ++myMapGeneration;
  broadcastUpdates();
}

bool KvServerHandlerMap::loadMap(const char* fileName) {
  KvLog::log(KvLog::Normal, "KvServerHandlerMap::loadMap(%s)", fileName);
  // The loaded map is always owned, so handleCheckMap goes through processFile from then on.
  KvMapSimple* map = new KvMapSimple(nullptr, nullptr);
  const bool loaded = map->readFile(fileName, nullptr, 0, nullptr, 0);
  // Served as read, even when the read failed part way.
  replaceMap(map, true);
  broadcastUpdates();
  return loaded;
}

// Returns true when there is nothing to do, and false when the file cannot be stat'ed or loaded. A
// load is skipped when the name and both the modification and change times match the last load.
bool KvServerHandlerMap::processFile() {
  std::string fileName;
  {
    std::lock_guard<KvMutex> lock(myMapMutex);
    fileName = myMapFileName;
  }
  if (fileName.empty()) {
    KvLog::log(KvLog::Normal, "KvServerHandlerMap::processFile: No map file");
    return true;
  }
  struct stat fileStat;
  if (stat(fileName.c_str(), &fileStat) != 0) {
    KvLog::log(KvLog::Terse, "Cannot stat file");
    return false;
  }
  if (myAlreadyLoaded && fileName == myLastMapFileName &&
      fileStat.st_mtime == myLastMapFileStat.modified &&
      fileStat.st_ctime == myLastMapFileStat.changed) {
    KvLog::log(KvLog::Normal, "KvServerHandlerMapConfig: File did not need reloading");
    return true;
  }
  // Recorded before loading, so a file that failed to load is not retried until its name or times
  // change.
  myAlreadyLoaded = true;
  myLastMapFileName = fileName;
  myLastMapFileStat.modified = fileStat.st_mtime;
  myLastMapFileStat.changed = fileStat.st_ctime;
  KvLog::log(KvLog::Terse, "Loading map %s", fileName.c_str());
  if (loadMap(fileName.c_str())) {
    KvLog::log(KvLog::Terse, "Loaded map %s", fileName.c_str());
    return true;
  }
  KvLog::log(KvLog::Terse, "Failed loading map %s", fileName.c_str());
  return false;
}

void KvServerHandlerMap::handleCheckMap(KvServerClient*, KvNetPacket*) {
  bool own;
  {
    std::lock_guard<KvMutex> lock(myMapMutex);
    own = myOwnMap;
  }
  // An owned map is rechecked through processFile, which reloads the configured file only if it
  // changed; an unowned map is asked to refresh itself.
  if (own) {
    KvLog::log(KvLog::Normal, "KvServerHandlerMap::handleCheckMap map is owned, checking config");
    processFile();
    return;
  }
  KvLog::log(KvLog::Normal, "KvServerHandlerMap::handleCheckMap map not owned");
  std::shared_ptr<KvMapInterface> map = currentMap();
  if (map) map->refresh();
}

// Server cycle: one packet for each client with a stream, its oldest first.
void KvServerHandlerMap::pumpStreams() {
  // Each client's oldest stream sends one packet per cycle, so clients are served in turn. A
  // finished stream is popped and lifts any refusal, and a client left with no streams is erased
  // from the map.
  for (auto it = myStreams.begin(); it != myStreams.end();) {
    ClientStreams& streams = it->second;
    if (!streams.queue.empty() &&
        streams.queue.front()->sendNext(myMapGeneration) == KvMapStream::DONE) {
      streams.queue.pop_front();
      streams.refusing = false;
    }
    if (streams.queue.empty())
      it = myStreams.erase(it);
    else
      ++it;
  }
}

// Drops every stream queued for the client, so the pump never sends to it again.
void KvServerHandlerMap::clientRemoved(KvServerClient* client) {
  myStreams.erase(client);
}
