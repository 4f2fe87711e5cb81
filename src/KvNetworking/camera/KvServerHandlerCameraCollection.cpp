/*
 * Serves a robot's camera collection over the server's packet interface. The constructor registers
 * four packet names with the server and subscribes to the collection's modification callback; the
 * destructor removes that subscription. getCameraList answers a request by writing every camera,
 * its commands and its parameters into one TCP reply. setParams reads a camera name and then
 * name/value pairs until an empty name, and applies each one. The reply holds only the values that
 * were applied, and when any were applied the same packet is also broadcast to all clients. Either
 * pointer may be null, and each entry point checks the pointer it needs.
 */
#include "KvNetworking/KvServerHandlerCameraCollection.h"

#include <list>
#include <string>

#include "KvNetworking/KvClientArg.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvConfigArg.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"

// Clients address commands by these strings, so renaming one breaks existing clients;
// COMMAND_GROUP puts all four under one group in the server's listing.
const char* const KvServerHandlerCameraCollection::GET_COLLECTION_PACKET_NAME = "getCameraList";
const char* const KvServerHandlerCameraCollection::COLLECTION_UPDATED_PACKET_NAME =
    "cameraListUpdated";
const char* const KvServerHandlerCameraCollection::SET_PARAMS_PACKET_NAME = "setCameraParams";
const char* const KvServerHandlerCameraCollection::PARAMS_UPDATED_PACKET_NAME =
    "cameraParamUpdated";
const char* const KvServerHandlerCameraCollection::COMMAND_GROUP = "CameraInfo";

// The three functors are bound before the body runs because addData and addModifiedCB store their
// addresses, which stay valid as long as this object lives.
KvServerHandlerCameraCollection::KvServerHandlerCameraCollection(KvServerBase* server,
                                                                 KvCameraCollection* collection)
    : myServer(server),
      myCollection(collection),
      myGetCameraListCB(this, &KvServerHandlerCameraCollection::getCameraList),
      mySetParamsCB(this, &KvServerHandlerCameraCollection::setParams),
      myCameraCollectionModifiedCB(
          this, &KvServerHandlerCameraCollection::handleCameraCollectionModified) {
  // With no server nothing is registered and handleCameraCollectionModified returns early, so the
  // handler only serves the collection callback.
  if (myServer != nullptr) {
    myServer->addData(
        GET_COLLECTION_PACKET_NAME, "Gets information about the robot's cameras.",
        &myGetCameraListCB, "none",
        "byte2: numCameras, repeating for numCameras: { string: cameraName, string: cameraType, "
        "string: displayName, string: displayType, byte2: numCommands, repeating for "
        "numCommands: {string: command, string: cameraCommandName byte4: requestInterval } "
        "byte2: numParams, repeating for numParams: {see KvConfigArg format}}",
        COMMAND_GROUP, "RETURN_SINGLE");
    myServer->addData(
        SET_PARAMS_PACKET_NAME, "Sets the specified camera parameters.", &mySetParamsCB,
        "string: cameraName, repeating for each param: { string: paramName, <param value - see "
        "KvConfigArg format> }, empty paramName terminates list",
        "string: cameraName, repeating for each modified param: { string: paramName, <param "
        "value - see KvConfigArg format> }, empty paramName terminates list",
        COMMAND_GROUP, "RETURN_SINGLE");
    // A null callback means clients cannot request this packet; it only goes out through
    // broadcastPacketTcp in handleCameraCollectionModified.
    myServer->addData(COLLECTION_UPDATED_PACKET_NAME,
                      "Single packet is sent when the camera collection has been modified.",
                      nullptr, "none", "none", COMMAND_GROUP, "RETURN_SINGLE");
    myServer->addData(
        PARAMS_UPDATED_PACKET_NAME, "Packet is sent when the camera parameters have been modified.",
        nullptr, "none",
        "string: cameraName, repeating for each modified param: { string: paramName, <param "
        "value - see KvConfigArg format> }, empty paramName terminates list",
        COMMAND_GROUP, "RETURN_SINGLE");
  }
  // LAST appends this handler after any earlier subscribers.
  if (myCollection != nullptr)
    myCollection->addModifiedCB(&myCameraCollectionModifiedCB, KvListPos::LAST);
}

KvServerHandlerCameraCollection::~KvServerHandlerCameraCollection() {
  // Unsubscribing keeps the collection from invoking a functor that points into a destroyed
  // object.
  if (myCollection != nullptr) myCollection->removeModifiedCB(&myCameraCollectionModifiedCB);
}

// The broadcast packet is empty; its name alone tells clients to send getCameraList again.
void KvServerHandlerCameraCollection::handleCameraCollectionModified() {
  if (myServer == nullptr) return;
  KvNetPacket packet;
  myServer->broadcastPacketTcp(&packet, COLLECTION_UPDATED_PACKET_NAME);
}

// Writes one camera in the layout declared in the constructor; it dereferences myCollection
// unchecked, so it relies on getCameraList having checked it first.
void KvServerHandlerCameraCollection::writeCamera(const char* cameraName, KvNetPacket* reply) {
  reply->strToBuf(cameraName);
  reply->strToBuf(myCollection->getCameraType(cameraName));
  reply->strToBuf(myCollection->getDisplayName(cameraName));
  reply->strToBuf(myCollection->getDisplayType(cameraName));
  std::list<std::string> commands;
  myCollection->getCameraCommands(cameraName, commands);
  // Counts go out as two-byte values, so a list larger than int16_t can hold would not fit in the
  // count.
  reply->byte2ToBuf(static_cast<int16_t>(commands.size()));
  for (const std::string& command : commands) {
    reply->strToBuf(command.c_str());
    reply->strToBuf(myCollection->getCommandName(cameraName, command.c_str()));
    reply->byte4ToBuf(myCollection->getRequestInterval(cameraName, command.c_str()));
  }
  std::list<std::string> paramNames;
  myCollection->getParameterNames(cameraName, paramNames);
  reply->byte2ToBuf(static_cast<int16_t>(paramNames.size()));
  // With FACTORY as the last priority, createPacket caps each parameter's priority at FACTORY
  // before writing it.
  KvClientArg clientArg(false, KvPriority::FACTORY);
  for (const std::string& name : paramNames) {
    KvConfigArg param;
    // A name that getParameterNames listed but getParameter cannot find is logged and skipped.
    if (!myCollection->getParameter(cameraName, name.c_str(), param)) {
      KvLog::log(KvLog::Normal,
                 "KvServerHandlerCameraCollection::getCameraList() could not find param %s",
                 name.c_str());
      continue;
    }
    clientArg.createPacket(&param, reply);
  }
}

// The request carries no payload, so the packet argument is ignored; a null client means there is
// nowhere to reply.
void KvServerHandlerCameraCollection::getCameraList(KvServerClient* client, KvNetPacket*) {
  if (client == nullptr) return;
  KvNetPacket reply;
  // With no collection the client still gets a well-formed reply: a camera count of 0.
  if (myCollection == nullptr) {
    reply.byte2ToBuf(0);
    client->sendPacketTcp(&reply);
    return;
  }
  std::list<std::string> cameraNames;
  myCollection->getCameraNames(cameraNames);
  reply.byte2ToBuf(static_cast<int16_t>(cameraNames.size()));
  for (const std::string& cameraName : cameraNames) writeCamera(cameraName.c_str(), &reply);
  client->sendPacketTcp(&reply);
}

// Without a collection nothing is read and no reply is sent; a null client still lets the changes
// be applied and broadcast.
void KvServerHandlerCameraCollection::setParams(KvServerClient* client, KvNetPacket* packet) {
  if (packet == nullptr || myCollection == nullptr) return;
  // bufToStr is bounded by the buffer size, so longer names are cut to fit 512 bytes.
  char cameraName[512];
  packet->bufToStr(cameraName, sizeof(cameraName));
  KvNetPacket reply;
  reply.strToBuf(cameraName);
  KvClientArg clientArg(false, KvPriority::FACTORY);
  bool changed = false;
  for (;;) {
    char paramName[512];
    packet->bufToStr(paramName, sizeof(paramName));
    // An empty name ends the list, matching the terminator described in the registered format.
    if (paramName[0] == '\0') break;
    KvConfigArg param;
    // An unknown camera or parameter is logged at Verbose with both names escaped, then skipped.
    if (!myCollection->getParameter(cameraName, paramName, param)) {
      KvLog::log(KvLog::Verbose,
                 "KvServerHandlerCameraCollection::setParams() could not find camera %s, param %s",
                 KvLogText::escape(cameraName).c_str(), KvLogText::escape(paramName).c_str());
      continue;
    }
    // A parameter is echoed only when its value was read and the collection accepted it; the reply
    // carries the value as stored, written by writeArgValue.
    if (clientArg.readArgValue(packet, &param) && myCollection->setParameter(cameraName, param)) {
      reply.strToBuf(paramName);
      clientArg.writeArgValue(&param, &reply);
      changed = true;
    }
  }
  // The empty string ends the reply list even when no parameter was accepted.
  reply.strToBuf("");
  // The requester always gets a reply, even an empty one.
  if (client != nullptr) client->sendPacketTcp(&reply);
  // Other clients hear only about real changes: if two parameters are sent and one is accepted,
  // the reply and the broadcast both list that one.
  if (changed && myServer != nullptr)
    myServer->broadcastPacketTcp(&reply, PARAMS_UPDATED_PACKET_NAME);
}
