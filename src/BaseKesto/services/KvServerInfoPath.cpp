/*
 * Serves path-planner information to network clients: the robot's remaining path as a thinned list
 * of points over UDP, the planner's status text over TCP, and an optional drawing of the planner's
 * local search rectangle. The task's state-change callback copies the status text into myStatus,
 * so a status request reads only that buffer and never calls into the task. myStatusMutex guards
 * both that buffer and the search-rectangle switch that the drawing callback reads.
 */
#include "KvServerInfoPath.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "KvActionPlanAndMoveToGoal.h"
#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerClient.h"
#include "KvNetworking/KvServerInfoDrawings.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvDrawingData.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvRobot.h"

// pathTask is dereferenced at once, both for its action and to register the callback, so it must
// not be null. A null server only leaves the two requests unregistered. The default drawing data
// is created and owned here.
KvServerInfoPath::KvServerInfoPath(KvServerBase* server, KvRobot* robot,
                                   KvPathPlanningTask* pathTask)
    : myServer(server),
      myRobot(robot),
      myPathTask(pathTask),
      myPathAction(pathTask->getPathPlanAction()),
      mySearchRectangle(false),
      myDrawings(nullptr),
      mySearchRectangleDrawingData(
          new KvDrawingData("polyLine", KvColor(166, 166, 166), 1, 75, 200, "DefaultOff")),
      myOwnSearchRectangleDrawingData(true),
      myGetPathCB(this, &KvServerInfoPath::getPath),
      myPathPlannerStatusCB(this, &KvServerInfoPath::serverPathPlannerStatus),
      myGetSearchRectangleCB(this, &KvServerInfoPath::getSearchRectangle),
      myStateChangeCB(this, &KvServerInfoPath::pathPlannerStateChanged) {
  // Until the first state change arrives, a status request replies with an empty string.
  myStatus[0] = '\0';
  if (myServer != nullptr) {
    myServer->addData("getPath", "gets the path of the robot to the goal as a series of points",
                      &myGetPathCB, "none",
                      "int2: numPoints, repeats for numPoints byte4: x, byte4: y", "NavigationInfo",
                      "RETURN_SINGLE");
    myServer->addData("pathPlannerStatus", "path planner status", &myPathPlannerStatusCB, "none",
                      "string", "Navigation", "RETURN_SINGLE");
  }
  myPathTask->addStateChangeCB(&myStateChangeCB);
}

// The task must not call back into a destroyed object.
KvServerInfoPath::~KvServerInfoPath() {
  myPathTask->remStateChangeCB(&myStateChangeCB);
  if (myOwnSearchRectangleDrawingData) delete mySearchRectangleDrawingData;
}

void KvServerInfoPath::addSearchRectangleDrawing(KvServerInfoDrawings* drawings) {
  myDrawings = drawings;
  if (myDrawings != nullptr)
    myDrawings->addDrawing(mySearchRectangleDrawingData, "Path Planning Local Area",
                           &myGetSearchRectangleCB);
}

// The old data is deleted only when this object owned it. With takeOwnership false, the caller
// must keep the new data alive for as long as it is used here.
void KvServerInfoPath::setSearchRectangleDrawingData(KvDrawingData* data, bool takeOwnership) {
  if (myOwnSearchRectangleDrawingData) delete mySearchRectangleDrawingData;
  mySearchRectangleDrawingData = data;
  myOwnSearchRectangleDrawingData = takeOwnership;
}

void KvServerInfoPath::searchRectangleEnable() {
  std::lock_guard<std::mutex> lock(myStatusMutex);
  mySearchRectangle = true;
}

void KvServerInfoPath::searchRectangleDisable() {
  std::lock_guard<std::mutex> lock(myStatusMutex);
  mySearchRectangle = false;
}

void KvServerInfoPath::addControlCommands(KvServerHandlerCommands*) {}

// The text is fetched into a local buffer before myStatusMutex is taken, so the task's lock and
// this mutex are never held together here. getStatusString always terminates and clips the text,
// so copying the whole buffer carries the terminator along.
void KvServerInfoPath::pathPlannerStateChanged() {
  char status[sizeof(myStatus)];
  myPathTask->getStatusString(status, sizeof(status));
  std::lock_guard<std::mutex> lock(myStatusMutex);
  memcpy(myStatus, status, sizeof(myStatus));
}

void KvServerInfoPath::serverPathPlannerStatus(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  {
    std::lock_guard<std::mutex> lock(myStatusMutex);
    reply.strToBuf(myStatus);
  }
  client->sendPacketTcp(&reply);
}

// The action's activity, the going-to-goal flag and the pose are all read in one hold of the
// robot's lock, which is released before the path is computed. When no goal is being followed, the
// reply is a count of zero.
void KvServerInfoPath::getPath(KvServerClient* client, KvNetPacket*) {
  KvNetPacket reply;
  myRobot->lock();
  if (!myPathAction->isActive() || !myPathTask->getGoingToGoalFlag()) {
    myRobot->unlock();
    reply.byte2ToBuf(0);
    client->sendPacketUdp(&reply);
    return;
  }
  const KvPose pose = myRobot->getPose();
  myRobot->unlock();
  writePath(myPathTask->getCurrentPath(pose, false), &reply);
  client->sendPacketUdp(&reply);
}

// The first two poses are skipped, so a path of two or fewer points gives a count of zero. Up to
// MAX_PATH_POINTS of the rest go out in full; a longer list sends only indices 2^i - 1. For 100
// remaining points the count is 7 and the indices are 0, 1, 3, 7, 15, 31 and 63. Each point is
// sent as x then y, truncated to 32-bit integers.
void KvServerInfoPath::writePath(const std::list<KvPose>& path, KvNetPacket* packet) {
  if (path.size() <= 2) {
    packet->byte2ToBuf(0);
    return;
  }
  const std::vector<KvPose> rest(std::next(path.begin(), 2), path.end());
  const size_t m = rest.size();
  std::vector<size_t> chosen;
  if (m <= MAX_PATH_POINTS) {
    for (size_t i = 0; i < m; ++i) chosen.push_back(i);
  } else {
    KvLog::log(KvLog::Normal,
               "KvServerInfoPath: Warning: Path is too long for a net packet (%d, max is %d). "
               "Degrading logarithmically.",
               static_cast<int>(path.size()), static_cast<int>(MAX_PATH_POINTS));
    // The count is about log2(m), so distance 2^(count - 1) still lies on the path.
    const size_t count = static_cast<size_t>(std::ceil(std::log10(m) / 0.3010303));
    for (size_t i = 0; i < count; ++i) chosen.push_back((size_t(1) << i) - 1);
  }
  packet->byte2ToBuf(static_cast<int16_t>(chosen.size()));
  for (size_t i : chosen) {
    packet->byte4ToBuf(static_cast<int32_t>(rest[i].getX()));
    packet->byte4ToBuf(static_cast<int32_t>(rest[i].getY()));
  }
}

// The task writes the drawing itself only while the rectangle is enabled and a goal is being
// followed; otherwise a single 4-byte zero goes back over TCP.
void KvServerInfoPath::getSearchRectangle(KvServerClient* client, KvNetPacket* packet) {
  bool enabled;
  {
    std::lock_guard<std::mutex> lock(myStatusMutex);
    enabled = mySearchRectangle;
  }
  if (enabled && myPathTask->getGoingToGoalFlag()) {
    myPathTask->drawSearchRectangle(client, packet);
    return;
  }
  KvNetPacket reply;
  reply.byte4ToBuf(0);
  client->sendPacketTcp(&reply);
}
