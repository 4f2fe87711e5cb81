/*
 * Registers server commands that let clients list the items that can be drawn on a map and fetch
 * each item's data. Each drawing is kept under its name in two maps, one for its drawing data and
 * one for its callback, and addDrawing also registers a server command of the same name that runs
 * that callback. Range devices get per-device functors, owned in myDeviceFunctors, whose handlers
 * lock the device and send its current or cumulative readings over UDP. listDrawings answers with
 * a single packet, while getDrawingList sends one packet per drawing followed by an empty packet.
 * If the server is null, no command is registered and every add fails.
 */
#include "KvNetworking/KvServerInfoDrawings.h"

#include <mutex>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvRangeReadingsToPacket.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvRobot.h"

namespace {
// Used as the return description of every per-drawing command that addDrawing registers.
const char* const DRAWING_RETURN =
    "See getDrawingList for the information on how this drawing should be drawn, and the "
    "documentation in KvDrawingData for that information means.";
}  // namespace

KvServerInfoDrawings::KvServerInfoDrawings(KvServerBase* server)
    : myServer(server),
      myNetListDrawingsCB(this, &KvServerInfoDrawings::netListDrawings),
      myNetGetDrawingListCB(this, &KvServerInfoDrawings::netGetDrawingList) {
  // With no server, neither list command exists, and later calls to addDrawing or
  // addRangeDeviceForDrawing return false.
  if (myServer == nullptr) return;
  myServer->addData("listDrawings",
                    "Deprecated; use getDrawingList instead. Gets a list of things that can be "
                    "drawn",
                    &myNetListDrawingsCB, "none",
                    "byte4: numDrawings, <repeats numDrawings> string: name, string: shape, "
                    "byte4: primaryColor(0RGB), byte4: size, byte4: layer, byte4: "
                    "defaultRefreshTime(0 == don't request refresh), byte4: "
                    "secondaryColor(0RGB)",
                    "SensorInfo", "RETURN_SINGLE");
  myServer->addData("getDrawingList",
                    "Gets a list of items to be drawn on the map. Each packet contains one "
                    "drawing.  Terminates on empty packet.",
                    &myNetGetDrawingListCB, "none",
                    "For each drawing, a packet that contains: string: name, string: shape, "
                    "byte4: primaryColor(0RGB), byte4: size, byte4: layer, byte4: "
                    "defaultRefreshTime(0 == don't request refresh), byte4: "
                    "secondaryColor(0RGB), string: visibility",
                    "SensorInfo", "RETURN_UNTIL_EMPTY");
}

// The drawing data belongs to whoever added it.
KvServerInfoDrawings::~KvServerInfoDrawings() = default;

// A null name becomes the empty-string key. The functor is stored but not owned here.
bool KvServerInfoDrawings::addDrawing(KvDrawingData* drawingData, const char* name,
                                      KvFunctor2<KvServerClient*, KvNetPacket*>* functor) {
  const std::string drawingName = name != nullptr ? name : "";
  // Duplicates are rejected before the server is touched. A rejected or failed add therefore
  // leaves both maps unchanged.
  if (myDrawingDatas.count(drawingName) != 0 || myDrawingCallbacks.count(drawingName) != 0) {
    KvLog::log(KvLog::Normal, "KvServerInfoDrawings::addDrawing: Already a drawing of name '%s'",
               drawingName.c_str());
    return false;
  }
  if (myServer == nullptr || !myServer->addData(drawingName.c_str(), "", functor, "none",
                                                DRAWING_RETURN, "SensorInfo", "RETURN_SINGLE")) {
    KvLog::log(KvLog::Normal,
               "KvServerInfoDrawings::addDrawing: Could not add data of name '%s' to server",
               drawingName.c_str());
    return false;
  }
  // Both maps are written only after the server accepts the command, so they always hold the same
  // set of names.
  myDrawingDatas[drawingName] = drawingData;
  myDrawingCallbacks[drawingName] = functor;
  return true;
}

// The device is dereferenced, so it must be non-null. The result is false if either attempted
// registration fails, and true if the device has no drawing data at all.
bool KvServerInfoDrawings::addRangeDeviceForDrawing(KvRangeDevice* device) {
  if (myServer == nullptr) {
    KvLog::log(KvLog::Normal, "KvServerInfoDrawings::addRangeDeviceForDrawing: srever is NULL");
    return false;
  }
  bool ok = true;
  // The call comes before "&& ok" so that the cumulative drawing is still attempted after the
  // current one fails.
  if (device->getCurrentDrawingData() != nullptr)
    ok = addDeviceDrawing(device, device->getCurrentDrawingData(), "Current",
                          &KvServerInfoDrawings::netRangeDeviceCurrent) &&
         ok;
  if (device->getCumulativeDrawingData() != nullptr)
    ok = addDeviceDrawing(device, device->getCumulativeDrawingData(), "Cumulative",
                          &KvServerInfoDrawings::netRangeDeviceCumulative) &&
         ok;
  return ok;
}

// The command name is the device name plus the suffix, for example "Laser" + "Current" gives
// "LaserCurrent". The functor carries the device pointer to the handler.
bool KvServerInfoDrawings::addDeviceDrawing(KvRangeDevice* device, KvDrawingData* data,
                                            const char* suffix, DeviceFunctor::Func handler) {
  const std::string name = std::string(device->getName()) + suffix;
  std::unique_ptr<DeviceFunctor> functor(
      new DeviceFunctor(this, handler, nullptr, nullptr, device));
  // The functor is kept only when the add succeeds, so it lives as long as the server can call it.
  // On failure the unique_ptr destroys it on return.
  if (addDrawing(data, name.c_str(), functor.get())) {
    myDeviceFunctors.push_back(std::move(functor));
    return true;
  }
  KvLog::log(KvLog::Normal,
             "KvServerInfoDrawings::addRangeDevice: Could not add data for range device '%s' to "
             "server ('%s')",
             device->getName(), name.c_str());
  return false;
}

// The device list is copied under the robot lock and the copy is then walked. The robot lock is
// therefore not held while each device lock is taken.
bool KvServerInfoDrawings::addRobotsRangeDevices(KvRobot* robot) {
  if (robot == nullptr || robot->getRangeDeviceList() == nullptr) {
    KvLog::log(KvLog::Terse,
               "InfoDrawings::addRobotsRangeDevices: Robot or robot's range device list is NULL");
    return false;
  }
  // Other threads add and remove devices under the robot's lock.
  std::list<KvRangeDevice*> devices;
  {
    std::lock_guard<KvRobot> lock(*robot);
    devices = *robot->getRangeDeviceList();
  }
  bool ok = true;
  for (KvRangeDevice* device : devices) {
    device->lockDevice();
    // Each device stays locked while its drawing data is read and registered. One failure does not
    // stop the loop; it only makes the result false.
    ok = addRangeDeviceForDrawing(device) && ok;
    device->unlockDevice();
  }
  return ok;
}

// Writes the fields in the order listed in both command descriptions. The refresh time is the one
// unsigned field.
void KvServerInfoDrawings::writeDrawing(KvNetPacket* packet, const std::string& name,
                                        const KvDrawingData* data) {
  packet->strToBuf(name.c_str());
  packet->strToBuf(data->getShape());
  packet->byte4ToBuf(data->getPrimaryColor().colorToInt());
  packet->byte4ToBuf(data->getSize());
  packet->byte4ToBuf(data->getLayer());
  packet->uByte4ToBuf(data->getDefaultRefreshTime());
  packet->byte4ToBuf(data->getSecondaryColor().colorToInt());
}

// Builds one TCP packet: the count first, then every drawing in the order the map iterates.
void KvServerInfoDrawings::netListDrawings(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  reply.byte4ToBuf(static_cast<int32_t>(myDrawingDatas.size()));
  for (const auto& drawing : myDrawingDatas) writeDrawing(&reply, drawing.first, drawing.second);
  client->sendPacketTcp(&reply);
}

// The reply is emptied before each drawing, so each packet holds exactly one drawing. With no
// drawings, only the closing empty packet is sent.
void KvServerInfoDrawings::netGetDrawingList(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  for (const auto& drawing : myDrawingDatas) {
    reply.empty();
    writeDrawing(&reply, drawing.first, drawing.second);
    // Visibility is appended only in this form; listDrawings leaves it out.
    reply.strToBuf(drawing.second->getVisibility());
    client->sendPacketTcp(&reply);
  }
  // The empty packet marks the end of the list for the RETURN_UNTIL_EMPTY protocol.
  reply.empty();
  client->sendPacketTcp(&reply);
}

void KvServerInfoDrawings::netRangeDeviceCurrent(KvServerClient* client, KvNetPacket*,
                                                 KvRangeDevice* device) {
  sendDeviceReadings(client, device, false);
}

void KvServerInfoDrawings::netRangeDeviceCumulative(KvServerClient* client, KvNetPacket*,
                                                    KvRangeDevice* device) {
  sendDeviceReadings(client, device, true);
}

// The device lock covers reading the buffer and packing it, and is released before logging and
// sending. The 4 passed to rangeReadingsThatFit is the byte4 count that precedes the readings. A
// missing buffer yields a count of 0.
void KvServerInfoDrawings::sendDeviceReadings(KvServerClient* client, KvRangeDevice* device,
                                              bool cumulative) {
  KvNetPacket reply;
  device->lockDevice();
  const std::list<KvPoseWithTime*>* readings =
      cumulative ? device->getCumulativeBuffer() : device->getCurrentBuffer();
  if (readings != nullptr) {
    const int count =
        rangeReadingsThatFit(readings->size(), 4,
                             cumulative ? "KvServerInfoDrawing::netRangeDeviceCumulative"
                                        : "KvServerInfoDrawing::netRangeDeviceCurrent",
                             device->getName());
    reply.byte4ToBuf(count);
    rangeReadingsToPacket(*readings, count, &reply);
    device->unlockDevice();
  } else {
    device->unlockDevice();
    KvLog::log(KvLog::Verbose,
               cumulative ? "KvServerInfoDrawing::netRangeDeviceCumulative: No cumulative buffer "
                            "for %s"
                          : "KvServerInfoDrawing::netRangeDeviceCurrent: No current buffer for %s",
               device->getName());
    reply.byte4ToBuf(0);
  }
  client->sendPacketUdp(&reply);
}
