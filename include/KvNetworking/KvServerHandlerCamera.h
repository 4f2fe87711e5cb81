#pragma once

#include <map>
#include <string>

#include "KvNetworking/KvCameraCollectionItem.h"
#include "KvNetworking/KvNetPacket.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvMutex.h"
#include "Lumo/KvPose.h"

class KvCameraCollection;
class KvPTZ;
class KvRobot;
class KvServerBase;
class KvServerClient;

// Lets clients watch and steer one pan-tilt-zoom camera: position and range
// queries, absolute, relative and percent-of-frame commands, and a camera
// mode: Position (stay put), LookAtGoal (turn towards the robot's goal) or
// LookAtPoint (keep turning towards a point of the map). A robot-cycle user
// task does the tracking.
//
// The request handlers run in the server thread, the user task in the robot
// cycle. Lock order: the robot's lock, then myModeMutex (recursive), which
// guards the mode, its packet, the point, the goal and their flags.
class KvServerHandlerCamera : public KvCameraCollectionItem {
 public:
  enum CameraMode { POSITION = 0, LOOK_AT_GOAL = 1, LOOK_AT_POINT = 2 };
  static const char* const INFO_COMMAND_GROUP;
  static const char* const CONTROL_COMMAND_GROUP;
  static const char* const NO_ARGS;

  KvServerHandlerCamera(const char* name, KvServerBase* server, KvRobot* robot, KvPTZ* camera,
                        KvCameraCollection* collection);
  KvServerHandlerCamera(KvServerBase* server, KvRobot* robot, KvPTZ* camera);
  ~KvServerHandlerCamera() override;
  KvServerHandlerCamera(const KvServerHandlerCamera&) = delete;
  KvServerHandlerCamera& operator=(const KvServerHandlerCamera&) = delete;

  const char* getCameraName() override { return myCameraName.c_str(); }
  void addToCameraCollection(KvCameraCollection* collection) override;

  void handleGetCameraData(KvServerClient* client, KvNetPacket* packet);
  void handleGetCameraInfo(KvServerClient* client, KvNetPacket* packet);
  void handleSetCameraAbs(KvServerClient* client, KvNetPacket* packet);
  void handleSetCameraPct(KvServerClient* client, KvNetPacket* packet);
  void handleSetCameraRel(KvServerClient* client, KvNetPacket* packet);
  void handleGetCameraModeList(KvServerClient* client, KvNetPacket* packet);
  void handleCameraModeUpdated(KvServerClient* client, KvNetPacket* packet);
  void handleSetCameraMode(KvServerClient* client, KvNetPacket* packet);
  void handleResetCamera(KvServerClient* client, KvNetPacket* packet);
  void cameraUpdate(KvServerClient* client, KvNetPacket* packet);
  void cameraInfo(KvServerClient* client, KvNetPacket* packet);
  void camera(KvServerClient* client, KvNetPacket* packet);
  void cameraAbs(KvServerClient* client, KvNetPacket* packet);
  void cameraPct(KvServerClient* client, KvNetPacket* packet);

  void cameraModeLookAtGoalClearGoal();
  void cameraModeLookAtGoalSetGoal(KvPose goal);
  void cameraModePosition();
  void cameraModeLookAtGoal();
  void cameraModeLookAtPoint(KvPose point, bool controlZoom = true);
  void userTask();

 private:
  using Handler = KvFunctor2C<KvServerHandlerCamera, KvServerClient*, KvNetPacket*>;
  void construct();
  void addAllCommandsToServer();
  void addCommandToServer(const char* command, const char* description,
                          const char* argumentDescription, const char* returnDescription,
                          const char* commandGroup);
  void removeCommand(const char* command);
  // The commands, each under the robot's lock; zoom in percent of the range.
  void doAbsolute(double pan, double tilt, double zoomPercent);
  void doRelative(double pan, double tilt, double zoomPercent);
  void doPercent(double panOffset, double tiltOffset);
  double zoomRatio() const;
  int zoomRange() const;
  // Rebuilds the mode packet and broadcasts it; the mode mutex is held.
  void announceMode();
  void panTowards(const KvPose& target);

  KvRobot* myRobot;
  KvServerBase* myServer;
  KvPTZ* myCamera;
  std::string myCameraName;
  KvCameraCollection* myCollection;
  std::map<std::string, std::string> myCommandToPacketNameMap;
  std::map<std::string, int> myCommandToIntervalMap;
  std::map<std::string, Handler*> myCommandToCBMap;
  KvMutex myModeMutex;
  CameraMode myCameraMode;
  std::map<CameraMode, std::string> myCameraModeNameMap;
  KvNetPacket myCameraModePacket;
  KvPose myLookAtPoint;
  bool myPointResetZoom;
  KvPose myGoal;
  bool myCentered;
  bool myGoalResetZoom;
  bool myNoGoal;
  KvFunctorC<KvServerHandlerCamera> myUserTaskCB;
};
