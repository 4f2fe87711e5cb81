/*
 * Serves one pan-tilt-zoom camera over a server. It registers double-valued request packets named
 * after the camera and integer ones with fixed names, each bound to a handler. Handlers read or
 * move the camera under the robot's lock, and every move switches to POSITION mode. In
 * LOOK_AT_GOAL and LOOK_AT_POINT, userTask, run by the robot, steers the pan toward a pose. Mode
 * state sits under myModeMutex, and each change is broadcast as a mode-updated packet. construct
 * fills the name and handler maps before registering, since registration looks both up.
 */
#include "KvNetworking/KvServerHandlerCamera.h"

#include <cstring>
#include <mutex>

#include "KvCameraGeometry.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "Lumo/KvCameraCollection.h"
#include "Lumo/KvCameraCommands.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvPTZ.h"
#include "Lumo/KvRobot.h"
#include "Lumo/KvUtil.h"

const char* const KvServerHandlerCamera::INFO_COMMAND_GROUP = "CameraInfo";
const char* const KvServerHandlerCamera::CONTROL_COMMAND_GROUP = "CameraControl";
const char* const KvServerHandlerCamera::NO_ARGS = "None";

namespace {

// "factor" of the double-valued requests.
const double FACTOR = 100;

// One row of registration text, passed unchanged to addData.
struct CommandText {
  const char* command;
  const char* group;
  const char* description;
  const char* arguments;
  const char* reply;
};

// In registration order.
const CommandText COMMANDS[] = {
    {KvCameraCommands::GET_CAMERA_DATA, KvServerHandlerCamera::INFO_COMMAND_GROUP,
     "Get \"double\" information about camera position. (factor == 100)",
     KvServerHandlerCamera::NO_ARGS,
     "byte2: pan * factor, byte2: tilt * factor, byte2: zoomPercent * factor (optional)"},
    {KvCameraCommands::GET_CAMERA_INFO, KvServerHandlerCamera::INFO_COMMAND_GROUP,
     "Get (\"double\") information about the camera's pan, tilt, and (optional) zoom ranges. "
     "(factor == 100)",
     KvServerHandlerCamera::NO_ARGS,
     "byte2: minPan * factor, byte2: maxPan * factor byte2: minTilt * factor, byte2: maxTilt * "
     "factor, byte2: minZoom * factor, byte2: maxZoom * factor, byte: isZoomAvailable"},
    {KvCameraCommands::SET_CAMERA_ABS, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sends absolute (\"double\") pan, tilt, and zoom (optional) commands to the camera. (factor "
     "== 100)",
     "byte2: pan * factor, byte2: tilt * factor, byte2: zoom * factor (optional)",
     KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::SET_CAMERA_PCT, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sends (\"double\") pan, tilt, and zoom (optional) commands to point camera, as percent of "
     "visible frame. (factor == 100)",
     "byte2: panOffset * factor, byte2: tiltOffset * factor, byte2: zoom * factor (optional)",
     KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::SET_CAMERA_REL, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sends (\"double\") pan, tilt, and zoom (optional) commands to the camera, relative to its "
     "current position. (factor == 100)",
     "byte2: relPan * factor, byte2: relTilt * factor, byte2: relZoom * factor (optional)",
     KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::GET_CAMERA_MODE_LIST, KvServerHandlerCamera::INFO_COMMAND_GROUP,
     "Gets the list of modes this camera supports", KvServerHandlerCamera::NO_ARGS,
     "ubyte2: numModes; <repeating numModes times> string: modeName"},
    {KvCameraCommands::CAMERA_MODE_UPDATED, KvServerHandlerCamera::INFO_COMMAND_GROUP,
     "Sent whenever the camera mode is updated", KvServerHandlerCamera::NO_ARGS,
     "string: modeName; <other data depends on mode>"},
    {KvCameraCommands::SET_CAMERA_MODE, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sets the mode of the camera", "string: modeName; <other data depends on mode>",
     KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::RESET_CAMERA, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Resets the camera to 0 0 0 and may reinitialize it (depending on camera)",
     KvServerHandlerCamera::NO_ARGS, KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::GET_CAMERA_DATA_INT, KvServerHandlerCamera::INFO_COMMAND_GROUP,
     "Get (integer) information about camera position", KvServerHandlerCamera::NO_ARGS,
     "byte2: pan, byte2: tilt, byte2: zoom (optional)"},
    {KvCameraCommands::GET_CAMERA_INFO_INT, KvServerHandlerCamera::INFO_COMMAND_GROUP,
     "Get (integer) information about the camera's pan, tilt, and (optional) zoom ranges",
     KvServerHandlerCamera::NO_ARGS,
     "byte2: minPan, byte2: maxPan byte2: minTilt, byte2: maxTilt, byte2: minZoom, byte2: "
     "maxZoom, byte: isZoomAvailable"},
    {KvCameraCommands::SET_CAMERA_REL_INT, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sends (integer) pan, tilt, and zoom (optional) commands to the camera, relative to its "
     "current position",
     "byte: relPan, byte: relTilt, byte: relZoom (optional)", KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::SET_CAMERA_ABS_INT, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sends absolute (integer) pan, tilt, and zoom (optional) commands to the camera",
     "byte: pan, byte: tilt, byte: zoom (optional)", KvServerHandlerCamera::NO_ARGS},
    {KvCameraCommands::SET_CAMERA_PCT_INT, KvServerHandlerCamera::CONTROL_COMMAND_GROUP,
     "Sends (integer) pan, tilt commands to the camera, as percent of visible frame",
     "byte: pan, byte: tilt, byte: zoom (optional)", KvServerHandlerCamera::NO_ARGS}};

// The double-valued requests, named after the camera.
const char* const NAMED_COMMANDS[] = {
    KvCameraCommands::GET_CAMERA_DATA,     KvCameraCommands::GET_CAMERA_INFO,
    KvCameraCommands::SET_CAMERA_ABS,      KvCameraCommands::SET_CAMERA_PCT,
    KvCameraCommands::SET_CAMERA_REL,      KvCameraCommands::GET_CAMERA_MODE_LIST,
    KvCameraCommands::CAMERA_MODE_UPDATED, KvCameraCommands::SET_CAMERA_MODE,
    KvCameraCommands::RESET_CAMERA};

// The integer requests and their fixed names.
const char* const PLAIN_COMMANDS[][2] = {{KvCameraCommands::GET_CAMERA_DATA_INT, "cameraUpdate"},
                                         {KvCameraCommands::GET_CAMERA_INFO_INT, "cameraInfo"},
                                         {KvCameraCommands::SET_CAMERA_ABS_INT, "cameraAbs"},
                                         {KvCameraCommands::SET_CAMERA_REL_INT, "camera"},
                                         {KvCameraCommands::SET_CAMERA_PCT_INT, "cameraPct"}};

// The value is truncated toward zero before narrowing: pan 12.345 * 100 = 1234.5 is sent as 1234.
void byte2(KvNetPacket* packet, double value) {
  packet->byte2ToBuf(static_cast<int16_t>(static_cast<int>(value)));
}

}  // namespace

// A null name becomes empty. The double-valued packets then carry the bare command names, and the
// collection is skipped.
KvServerHandlerCamera::KvServerHandlerCamera(const char* name, KvServerBase* server, KvRobot* robot,
                                             KvPTZ* camera, KvCameraCollection* collection)
    : myRobot(robot),
      myServer(server),
      myCamera(camera),
      myCameraName(name != nullptr ? name : ""),
      myCollection(collection),
      myUserTaskCB(this, &KvServerHandlerCamera::userTask) {
  construct();
}

// No camera name and no collection, so only the server registration happens.
KvServerHandlerCamera::KvServerHandlerCamera(KvServerBase* server, KvRobot* robot, KvPTZ* camera)
    : KvServerHandlerCamera(nullptr, server, robot, camera, nullptr) {}

KvServerHandlerCamera::~KvServerHandlerCamera() {
  if (myRobot != nullptr) {
    // The robot's cycle walks its tasks under the robot's lock.
    std::lock_guard<KvRobot> lock(*myRobot);
    myRobot->remUserTask(&myUserTaskCB);
  }
  // The handler functors are owned here and deleted after the user task is gone, so the robot
  // cycle can no longer reach them.
  for (auto& item : myCommandToCBMap) delete item.second;
}

void KvServerHandlerCamera::construct() {
  myModeMutex.setLogName("KvServerHandlerCamera::myModeMutex");
  // For camera name "ptz1" each command string gets "ptz1" appended. With an empty name the packet
  // name equals the command.
  for (const char* command : NAMED_COMMANDS)
    myCommandToPacketNameMap[command] = command + myCameraName;
  for (const auto& plain : PLAIN_COMMANDS) myCommandToPacketNameMap[plain[0]] = plain[1];
  const std::pair<const char*, Handler::Func> handlers[] = {
      {KvCameraCommands::GET_CAMERA_DATA, &KvServerHandlerCamera::handleGetCameraData},
      {KvCameraCommands::GET_CAMERA_INFO, &KvServerHandlerCamera::handleGetCameraInfo},
      {KvCameraCommands::SET_CAMERA_ABS, &KvServerHandlerCamera::handleSetCameraAbs},
      {KvCameraCommands::SET_CAMERA_PCT, &KvServerHandlerCamera::handleSetCameraPct},
      {KvCameraCommands::SET_CAMERA_REL, &KvServerHandlerCamera::handleSetCameraRel},
      {KvCameraCommands::GET_CAMERA_MODE_LIST, &KvServerHandlerCamera::handleGetCameraModeList},
      {KvCameraCommands::CAMERA_MODE_UPDATED, &KvServerHandlerCamera::handleCameraModeUpdated},
      {KvCameraCommands::SET_CAMERA_MODE, &KvServerHandlerCamera::handleSetCameraMode},
      {KvCameraCommands::RESET_CAMERA, &KvServerHandlerCamera::handleResetCamera},
      {KvCameraCommands::GET_CAMERA_DATA_INT, &KvServerHandlerCamera::cameraUpdate},
      {KvCameraCommands::GET_CAMERA_INFO_INT, &KvServerHandlerCamera::cameraInfo},
      {KvCameraCommands::SET_CAMERA_REL_INT, &KvServerHandlerCamera::camera},
      {KvCameraCommands::SET_CAMERA_ABS_INT, &KvServerHandlerCamera::cameraAbs},
      {KvCameraCommands::SET_CAMERA_PCT_INT, &KvServerHandlerCamera::cameraPct}};
  // Each functor is heap-allocated and owned by myCommandToCBMap until removeCommand or the
  // destructor.
  for (const auto& handler : handlers)
    myCommandToCBMap[handler.first] = new Handler(this, handler.second);
  // Only this command gets a polling interval; addToCameraCollection passes -1 for the rest.
  myCommandToIntervalMap[KvCameraCommands::GET_CAMERA_DATA] = 100;
  // Must follow both map fills, because addCommandToServer needs a packet name and a handler for
  // each command.
  addAllCommandsToServer();
  myCameraMode = POSITION;
  myNoGoal = true;
  myCentered = true;
  myGoalResetZoom = false;
  myPointResetZoom = false;
  myUserTaskCB.setName("KvServerHandlerCamera");
  if (myRobot != nullptr) {
    std::lock_guard<KvRobot> lock(*myRobot);
    // The user task is added under the robot's lock, as it is removed in the destructor.
    myRobot->addUserTask("KvServerHandlerCamera", 50, &myUserTaskCB, nullptr);
  }
  myCameraModeNameMap[POSITION] = "Position";
  myCameraModeNameMap[LOOK_AT_GOAL] = "LookAtGoal";
  myCameraModeNameMap[LOOK_AT_POINT] = "LookAtPoint";
  // Done last, after any failed command has been removed from the name map.
  if (myCollection != nullptr) addToCameraCollection(myCollection);
}

void KvServerHandlerCamera::addAllCommandsToServer() {
  if (myServer == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerCamera::addAllCommandsToServer() cannot add to NULL server");
    return;
  }
  for (const CommandText& text : COMMANDS) {
    // Without a field of view, the double percent command is dropped entirely. Its name and
    // handler are both removed, so the collection never hears of it.
    if (strcmp(text.command, KvCameraCommands::SET_CAMERA_PCT) == 0 &&
        (myCamera == nullptr || !myCamera->canGetFOV())) {
      removeCommand(text.command);
      continue;
    }
    addCommandToServer(text.command, text.description, text.arguments, text.reply, text.group);
  }
}

// Erasing the name keeps addToCameraCollection from listing the command. An unknown command is a
// no-op apart from this erase.
void KvServerHandlerCamera::removeCommand(const char* command) {
  myCommandToPacketNameMap.erase(command);
  auto handler = myCommandToCBMap.find(command);
  if (handler == myCommandToCBMap.end()) return;
  delete handler->second;
  myCommandToCBMap.erase(handler);
}

void KvServerHandlerCamera::addCommandToServer(const char* command, const char* description,
                                               const char* argumentDescription,
                                               const char* returnDescription,
                                               const char* commandGroup) {
  if (command == nullptr) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerCamera::addCommandToServer() cannot add NULL command");
    return;
  }
  auto name = myCommandToPacketNameMap.find(command);
  if (name == myCommandToPacketNameMap.end()) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerCamera::addCommandToServer() cannot find packet name for command %s",
               command);
    return;
  }
  auto handler = myCommandToCBMap.find(command);
  Handler* functor = handler != myCommandToCBMap.end() ? handler->second : nullptr;
  // A missing handler is only logged, and registration goes ahead with a null functor.
  if (functor == nullptr)
    KvLog::log(KvLog::Normal,
               "KvServerHandlerCamera::addCommandToServer() cannot find callback for command %s",
               command);
  if (!myServer->addData(name->second.c_str(), description, functor, argumentDescription,
                         returnDescription, commandGroup, "RETURN_SINGLE")) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerCamera::addCommandToServer() error adding server handler for "
               "packet %s",
               name->second.c_str());
    // A command the server rejected is forgotten, so it is not offered to the collection either.
    removeCommand(command);
  }
}

void KvServerHandlerCamera::addToCameraCollection(KvCameraCollection* collection) {
  if (collection == nullptr || myCameraName.empty() || !collection->exists(myCameraName.c_str()))
    return;
  // Each command still in the name map is offered with its packet name and, if it has one, its
  // interval.
  for (const auto& item : myCommandToPacketNameMap) {
    auto interval = myCommandToIntervalMap.find(item.first);
    collection->addCameraCommand(myCameraName.c_str(), item.first.c_str(), item.second.c_str(),
                                 interval != myCommandToIntervalMap.end() ? interval->second : -1);
  }
}

// Requires myCamera to be non-null; every caller checks it first.
double KvServerHandlerCamera::zoomRatio() const {
  return KvCameraGeometry::zoomRatio(myCamera->getZoom(), myCamera->getMinZoom(),
                                     myCamera->getMaxZoom());
}

int KvServerHandlerCamera::zoomRange() const {
  return myCamera->getMaxZoom() - myCamera->getMinZoom();
}

// Pan 12.5 is sent as 1250, and a zoom ratio of 0.5 as 50 percent, or 5000.
void KvServerHandlerCamera::handleGetCameraData(KvServerClient* client, KvNetPacket*) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  KvNetPacket reply;
  {
    std::lock_guard<KvRobot> lock(*myRobot);
    byte2(&reply, myCamera->getPan() * FACTOR);
    byte2(&reply, myCamera->getTilt() * FACTOR);
    byte2(&reply, zoomRatio() * 100 * FACTOR);
  }
  client->sendPacketUdp(&reply);
}

void KvServerHandlerCamera::handleGetCameraInfo(KvServerClient* client, KvNetPacket*) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  double values[6];
  bool canZoom;
  {
    std::lock_guard<KvRobot> lock(*myRobot);
    values[0] = myCamera->getMaxNegPan();
    values[1] = myCamera->getMaxPosPan();
    values[2] = myCamera->getMaxNegTilt();
    values[3] = myCamera->getMaxPosTilt();
    canZoom = myCamera->canZoom();
  }
  // Zoom is reported as a percent, so its range is always 0..100 whatever the camera's zoom steps
  // are.
  values[4] = 0;
  values[5] = 100;
  KvLog::log(KvLog::Normal,
             "minPan %f maxPan %f minTilt %f maxTilt %f minZoom %f maxZoom %f isZoomAvailable %d",
             values[0], values[1], values[2], values[3], values[4], values[5], canZoom);
  KvNetPacket reply;
  for (double value : values) byte2(&reply, value * FACTOR);
  reply.byteToBuf(canZoom);
  client->sendPacketUdp(&reply);
}

void KvServerHandlerCamera::handleSetCameraAbs(KvServerClient*, KvNetPacket* packet) {
  // A wire value of -1500 becomes -15 degrees.
  const double pan = packet->bufToByte2() / FACTOR;
  const double tilt = packet->bufToByte2() / FACTOR;
  const double zoom = packet->bufToByte2() / FACTOR;
  doAbsolute(pan, tilt, zoom);
}

void KvServerHandlerCamera::handleSetCameraPct(KvServerClient*, KvNetPacket* packet) {
  const double pan = packet->bufToByte2() / FACTOR;
  const double tilt = packet->bufToByte2() / FACTOR;
  // The tilt sign is flipped here, as in cameraPct, before the frame offset is applied.
  doPercent(pan, -tilt);
}

void KvServerHandlerCamera::handleSetCameraRel(KvServerClient*, KvNetPacket* packet) {
  const double pan = packet->bufToByte2() / FACTOR;
  const double tilt = packet->bufToByte2() / FACTOR;
  const double zoom = packet->bufToByte2() / FACTOR;
  doRelative(pan, tilt, zoom);
}

void KvServerHandlerCamera::handleGetCameraModeList(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  {
    std::lock_guard<KvMutex> lock(myModeMutex);
    // The count goes first, then one name per mode.
    reply.uByte2ToBuf(static_cast<uint16_t>(myCameraModeNameMap.size()));
    for (const auto& item : myCameraModeNameMap) reply.strToBuf(item.second.c_str());
  }
  client->sendPacketTcp(&reply);
}

void KvServerHandlerCamera::handleCameraModeUpdated(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  {
    std::lock_guard<KvMutex> lock(myModeMutex);
    // This is the last announced mode. It holds nothing written by this class until the first mode
    // change, since the starting POSITION mode is never announced.
    reply = myCameraModePacket;
  }
  reply.setCommand(0);
  client->sendPacketTcp(&reply);
}

void KvServerHandlerCamera::handleSetCameraMode(KvServerClient*, KvNetPacket* packet) {
  char name[512];
  packet->bufToStr(name, sizeof(name));
  for (const auto& item : myCameraModeNameMap) {
    // Modes are matched by name without regard to case. Only LOOK_AT_POINT reads more data: x and
    // y as byte4 after the name.
    if (KvUtil::strcasecmp(item.second, name) != 0) continue;
    if (item.first == POSITION) {
      cameraModePosition();
    } else if (item.first == LOOK_AT_GOAL) {
      cameraModeLookAtGoal();
    } else {
      const int x = packet->bufToByte4();
      const int y = packet->bufToByte4();
      // Passing true lets userTask reset the zoom when point mode is entered.
      cameraModeLookAtPoint(KvPose(x, y), true);
    }
    return;
  }
  KvLog::log(KvLog::Normal, "KvServerHandlerCamera::%s: Could not find mode %s to switch to",
             myCameraName.c_str(), KvLogText::escape(name).c_str());
}

void KvServerHandlerCamera::handleResetCamera(KvServerClient*, KvNetPacket*) {
  if (myRobot != nullptr && myCamera != nullptr) {
    std::lock_guard<KvRobot> lock(*myRobot);
    myCamera->reset();
  }
  // Switching to POSITION stops userTask from steering the camera away from its reset position.
  cameraModePosition();
}

void KvServerHandlerCamera::cameraUpdate(KvServerClient* client, KvNetPacket*) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  KvNetPacket reply;
  {
    std::lock_guard<KvRobot> lock(*myRobot);
    reply.byte2ToBuf(static_cast<int16_t>(KvMath::roundInt(myCamera->getPan())));
    reply.byte2ToBuf(static_cast<int16_t>(KvMath::roundInt(myCamera->getTilt())));
    const int maxZoom = myCamera->getMaxZoom();
    // A camera without zoom steps reports 0 rather than dividing by nothing.
    reply.byte2ToBuf(static_cast<int16_t>(
        maxZoom == 0 ? 0 : KvMath::roundInt(100.0 * myCamera->getZoom() / maxZoom)));
  }
  client->sendPacketUdp(&reply);
}

void KvServerHandlerCamera::cameraInfo(KvServerClient* client, KvNetPacket*) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  KvNetPacket reply;
  {
    std::lock_guard<KvRobot> lock(*myRobot);
    for (double value : {myCamera->getMaxNegPan(), myCamera->getMaxPosPan(),
                         myCamera->getMaxNegTilt(), myCamera->getMaxPosTilt()})
      reply.byte2ToBuf(static_cast<int16_t>(KvMath::roundInt(value)));
    // The zoom range is a fixed 0..100, matching the percent sent by cameraUpdate.
    reply.byte2ToBuf(0);
    reply.byte2ToBuf(100);
    reply.byteToBuf(myCamera->canZoom());
  }
  client->sendPacketUdp(&reply);
}

void KvServerHandlerCamera::camera(KvServerClient*, KvNetPacket* packet) {
  const double pan = packet->bufToByte();
  const double tilt = packet->bufToByte();
  const double zoom = packet->bufToByte();
  doRelative(pan, tilt, zoom);
}

void KvServerHandlerCamera::cameraAbs(KvServerClient*, KvNetPacket* packet) {
  const double pan = packet->bufToByte();
  const double tilt = packet->bufToByte();
  const double zoom = packet->bufToByte();
  doAbsolute(pan, tilt, zoom);
}

void KvServerHandlerCamera::cameraPct(KvServerClient*, KvNetPacket* packet) {
  const double pan = packet->bufToByte();
  const double tilt = packet->bufToByte();
  doPercent(pan, -tilt);
}

void KvServerHandlerCamera::doAbsolute(double pan, double tilt, double zoomPercent) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  // Zoom is clamped to 0..100 percent. For example, 50 with min 0 and max 1000 gives step 500.
  if (zoomPercent < 0) zoomPercent = 0;
  if (zoomPercent > 100) zoomPercent = 100;
  std::lock_guard<KvRobot> lock(*myRobot);
  // The mode mutex is taken while the robot lock is held. This is the same order as userTask,
  // which runs inside the robot's locked cycle.
  cameraModePosition();
  myCamera->panTilt(pan, tilt);
  myCamera->zoom(KvMath::roundInt(zoomRange() * zoomPercent / 100 + myCamera->getMinZoom()));
}

void KvServerHandlerCamera::doRelative(double pan, double tilt, double zoomPercent) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  std::lock_guard<KvRobot> lock(*myRobot);
  // The scale comes from the zoom before this call changes it. At ratio 0.5, pan 3 becomes 1.5 and
  // then 2; at ratio 0.9 it becomes 0.3 and then 1.
  const double ratio = zoomRatio();
  const double scale = KvCameraGeometry::relativeScale(ratio, zoomRange());
  pan = KvCameraGeometry::roundAwayFromZero(pan * scale);
  tilt = KvCameraGeometry::roundAwayFromZero(tilt * scale);
  // The zoom change is relative to the current percent. At ratio 0.5, +10 sets the step to 60
  // percent of the range above min.
  if (zoomPercent != 0)
    myCamera->zoom(
        KvMath::roundInt((ratio * 100 + zoomPercent) / 100 * zoomRange() + myCamera->getMinZoom()));
  // A zoom-only request leaves the mode as it was.
  if (pan == 0 && tilt == 0) return;
  cameraModePosition();
  // A single-axis call is used when the other axis is zero.
  if (pan == 0)
    myCamera->tiltRel(tilt);
  else if (tilt == 0)
    myCamera->panRel(pan);
  else
    myCamera->panTiltRel(pan, tilt);
}

void KvServerHandlerCamera::doPercent(double panOffset, double tiltOffset) {
  if (myRobot == nullptr || myCamera == nullptr) return;
  std::lock_guard<KvRobot> lock(*myRobot);
  // The integer percent command is always registered, so this check covers it as well as the
  // double form.
  if (!myCamera->canGetFOV()) {
    KvLog::log(KvLog::Normal,
               "KvServerHandlerCamera::cameraPct called when camera can't get the FOV");
    return;
  }
  cameraModePosition();
  // The field of view follows the current zoom, so the same percent offset turns less when zoomed
  // in.
  const double fov = KvCameraGeometry::fieldOfView(zoomRatio(), myCamera->getFOVAtMinZoom(),
                                                   myCamera->getFOVAtMaxZoom());
  double pan = 0;
  double tilt = 0;
  KvCameraGeometry::percentToPanTilt(panOffset, tiltOffset, myCamera->getPan(), myCamera->getTilt(),
                                     fov, &pan, &tilt);
  myCamera->panTilt(pan, tilt);
}

void KvServerHandlerCamera::announceMode() {
  // Every caller holds myModeMutex. A point's coordinates are rounded to whole units after the
  // mode name.
  myCameraModePacket.empty();
  myCameraModePacket.strToBuf(myCameraModeNameMap[myCameraMode].c_str());
  if (myCameraMode == LOOK_AT_POINT) {
    myCameraModePacket.byte4ToBuf(KvMath::roundInt(myLookAtPoint.getX()));
    myCameraModePacket.byte4ToBuf(KvMath::roundInt(myLookAtPoint.getY()));
  }
  if (myServer != nullptr)
    myServer->broadcastPacketTcp(
        &myCameraModePacket,
        myCommandToPacketNameMap[KvCameraCommands::CAMERA_MODE_UPDATED].c_str());
}

void KvServerHandlerCamera::cameraModeLookAtGoalClearGoal() {
  std::lock_guard<KvMutex> lock(myModeMutex);
  myNoGoal = true;
}

// Setting a goal clears myCentered, so clearing the goal later recentres once. It also lets the
// zoom be reset again.
void KvServerHandlerCamera::cameraModeLookAtGoalSetGoal(KvPose goal) {
  std::lock_guard<KvMutex> lock(myModeMutex);
  myGoal = goal;
  myNoGoal = false;
  myCentered = false;
  myGoalResetZoom = false;
}

void KvServerHandlerCamera::cameraModePosition() {
  std::lock_guard<KvMutex> lock(myModeMutex);
  if (myCameraMode == POSITION) return;
  KvLog::log(KvLog::Normal, "Looking by position");
  myCameraMode = POSITION;
  announceMode();
}

void KvServerHandlerCamera::cameraModeLookAtGoal() {
  std::lock_guard<KvMutex> lock(myModeMutex);
  if (myCameraMode == LOOK_AT_GOAL) return;
  KvLog::log(KvLog::Normal, "Looking at goal");
  myCameraMode = LOOK_AT_GOAL;
  // Entering goal mode with no goal counts as already centred, so userTask leaves the camera alone
  // until a goal appears.
  myCentered = myNoGoal;
  myGoalResetZoom = false;
  announceMode();
}

void KvServerHandlerCamera::cameraModeLookAtPoint(KvPose point, bool controlZoom) {
  std::lock_guard<KvMutex> lock(myModeMutex);
  // A new point within 1 unit of the current one neither changes the point nor announces it again.
  if (myCameraMode == LOOK_AT_POINT && point.findDistanceTo(myLookAtPoint) <= 1) return;
  KvLog::log(KvLog::Normal, "Looking at point %.0f %.0f", point.getX(), point.getY());
  // The zoom is reset only when point mode is entered with controlZoom set. Otherwise the earlier
  // flag stands.
  if (myCameraMode != LOOK_AT_POINT && controlZoom) myPointResetZoom = false;
  myCameraMode = LOOK_AT_POINT;
  myLookAtPoint = point;
  announceMode();
}

// The bearing is taken relative to the robot's heading and applied as a negated pan with zero
// tilt. Heading 90 and a target at 120 give pan -30.
void KvServerHandlerCamera::panTowards(const KvPose& target) {
  const KvPose robotPose = myRobot->getPose();
  const double bearing = KvMath::subAngle(robotPose.findAngleTo(target), robotPose.getTh());
  myCamera->panTilt(-bearing, 0);
}

// Runs each robot cycle. In either look mode the zoom goes to 0 once per entry, and the pan is
// then steered every cycle. POSITION mode does nothing.
void KvServerHandlerCamera::userTask() {
  if (myCamera == nullptr) return;
  std::lock_guard<KvMutex> lock(myModeMutex);
  if (myCameraMode == LOOK_AT_GOAL) {
    if (!myGoalResetZoom) {
      myCamera->zoom(0);
      myGoalResetZoom = true;
    }
    if (!myNoGoal) {
      panTowards(myGoal);
    } else if (!myCentered) {
      myCamera->panTilt(0, 0);
      myCentered = true;
    }
  } else if (myCameraMode == LOOK_AT_POINT) {
    if (!myPointResetZoom) {
      myCamera->zoom(0);
      myPointResetZoom = true;
    }
    panTowards(myLookAtPoint);
  }
}
