#pragma once

#include <list>
#include <mutex>

#include "Lumo/KvFunctor.h"
#include "Lumo/KvPose.h"

class KvActionPlanAndMoveToGoal;
class KvDrawingData;
class KvNetPacket;
class KvPathPlanningTask;
class KvRobot;
class KvServerBase;
class KvServerClient;
class KvServerHandlerCommands;
class KvServerInfoDrawings;

// Serves the path the robot follows ("getPath"), the path planner's status
// text ("pathPlannerStatus") and the "Path Planning Local Area" drawing,
// which shows the planner's search area only once enabled.
//
// Threads: the requests run in the server thread; pathPlannerStateChanged
// runs in whatever thread changes the planner's state and writes the status
// cache under myStatusMutex, a leaf lock. The search-rectangle flag may be
// switched from any thread.
class KvServerInfoPath {
 public:
  // Path points in one reply: 2 + 3998 * 8 bytes of data fit one packet.
  enum { MAX_PATH_POINTS = 3998 };

  KvServerInfoPath(KvServerBase* server, KvRobot* robot, KvPathPlanningTask* pathTask);
  virtual ~KvServerInfoPath();
  KvServerInfoPath(const KvServerInfoPath&) = delete;
  KvServerInfoPath& operator=(const KvServerInfoPath&) = delete;

  void addSearchRectangleDrawing(KvServerInfoDrawings* drawings);
  // Replaces the drawing's look; call it before addSearchRectangleDrawing,
  // since the drawings service keeps the data it was given.
  void setSearchRectangleDrawingData(KvDrawingData* data, bool takeOwnership);
  void searchRectangleEnable();
  void searchRectangleDisable();
  // This service offers no commands; kept so that every service is wired alike.
  void addControlCommands(KvServerHandlerCommands* handlerCommands);
  void pathPlannerStateChanged();

  void getPath(KvServerClient* client, KvNetPacket* packet);
  void serverPathPlannerStatus(KvServerClient* client, KvNetPacket* packet);
  void getSearchRectangle(KvServerClient* client, KvNetPacket* packet);

  // The "getPath" reply for a path from the robot's pose: the first two
  // poses skipped, the rest in order (fraction dropped towards zero). When
  // more than MAX_PATH_POINTS remain, only ceil(log10(m) / 0.3010303) of
  // them go out, at distances 1, 2, 4, 8... along the path from its start.
  static void writePath(const std::list<KvPose>& path, KvNetPacket* packet);

 private:
  KvServerBase* myServer;
  KvRobot* myRobot;
  KvPathPlanningTask* myPathTask;
  KvActionPlanAndMoveToGoal* myPathAction;
  bool mySearchRectangle;  // under myStatusMutex
  KvServerInfoDrawings* myDrawings;
  KvDrawingData* mySearchRectangleDrawingData;
  bool myOwnSearchRectangleDrawingData;
  std::mutex myStatusMutex;
  char myStatus[32];  // at most 31 characters and the NUL
  KvFunctor2C<KvServerInfoPath, KvServerClient*, KvNetPacket*> myGetPathCB;
  KvFunctor2C<KvServerInfoPath, KvServerClient*, KvNetPacket*> myPathPlannerStatusCB;
  KvFunctor2C<KvServerInfoPath, KvServerClient*, KvNetPacket*> myGetSearchRectangleCB;
  KvFunctorC<KvServerInfoPath> myStateChangeCB;
};
