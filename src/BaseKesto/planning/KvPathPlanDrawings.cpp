// What clients draw of the planner: each drawing copies its source under
// its mutex, sends a point list and keeps the reply, which is sent again
// while the robot is not going to a goal.
#include <mutex>

#include "KvNetworking/KvServerClient.h"
#include "KvPathPlan.h"

// Packet body is a 4-byte count, then x and y of each point truncated to int32; headings are
// dropped.
void KvPathPlan::fillPointList(KvNetPacket* packet, const std::vector<KvPose>& points) {
  packet->empty();
  packet->byte4ToBuf(static_cast<int32_t>(points.size()));
  for (const KvPose& p : points) {
    packet->byte4ToBuf(static_cast<int32_t>(p.getX()));
    packet->byte4ToBuf(static_cast<int32_t>(p.getY()));
  }
}

// Sends the points at once and keeps a copy of the packet under its drawing kind for
// sendKeptDrawing. With skipEmpty, an empty list sends nothing and leaves the kept copy unchanged.
void KvPathPlan::sendDrawing(KvServerClient* client, Drawing which,
                             const std::vector<KvPose>& points, bool skipEmpty) {
  if (skipEmpty && points.empty()) return;
  KvNetPacket reply(DrawingPacketSize);
  fillPointList(&reply, points);
  client->sendPacketUdp(&reply);
  myDrawingPackets[which].duplicatePacket(&reply);
}

// Resends the last kept packet for this drawing as it is.
void KvPathPlan::sendKeptDrawing(KvServerClient* client, Drawing which) {
  KvNetPacket reply(DrawingPacketSize);
  reply.duplicatePacket(&myDrawingPackets[which]);
  client->sendPacketUdp(&reply);
}

// Each pointer is read under the mutex its writer holds.
bool KvPathPlan::haveLocalGrids() {
  {
    // The locks are taken one at a time and never nested.
    std::lock_guard<KvMutex> lock(myGridMutex);
    if (myGrid == nullptr) return false;
  }
  {
    std::lock_guard<KvMutex> lock(mySenMutex);
    if (mySenGrid == nullptr) return false;
  }
  std::lock_guard<KvMutex> lock(myLocalVIMutex);
  return myLocalVI != nullptr;
}

bool KvPathPlan::haveMainVI() {
  std::lock_guard<KvMutex> lock(myVIMutex);
  return myVI != nullptr;
}

// While going to a goal, sends the local search window as a closed rectangle of five corners with
// the first repeated; otherwise it resends the kept drawing.
void KvPathPlan::drawSearchRectangle(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal) return sendKeptDrawing(client, SEARCH_RECTANGLE);
  KvPose center, size;
  getSearchArea(&center, &size);
  int x = static_cast<int>(center.getX()), y = static_cast<int>(center.getY());
  int w = static_cast<int>(size.getX()), h = static_cast<int>(size.getY());
  // An all-zero centre and size means no search area yet; nothing is sent and the old packet is
  // kept.
  if (x == 0 && y == 0 && w == 0 && h == 0) return;
  int hw = w / 2, hh = h / 2;
  sendDrawing(client, SEARCH_RECTANGLE,
              {KvPose(x + hw, y + hh), KvPose(x - hw, y + hh), KvPose(x - hw, y - hh),
               KvPose(x + hw, y - hh), KvPose(x + hw, y + hh)},
              false);
}

void KvPathPlan::drawUnmappedReadings(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  // Fresh unmapped readings are sent only when all local grids and the main value iteration exist;
  // the list is copied under mySenMutex.
  if (!goingToGoal || !haveLocalGrids() || !haveMainVI())
    return sendKeptDrawing(client, UNMAPPED_READINGS);
  std::vector<KvPose> points;
  {
    std::lock_guard<KvMutex> lock(mySenMutex);
    points = myUnmappedReadings;
  }
  sendDrawing(client, UNMAPPED_READINGS, points, false);
}

void KvPathPlan::drawBlockedCells(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal || !haveLocalGrids()) return sendKeptDrawing(client, BLOCKED_CELLS);
  sendDrawing(client, BLOCKED_CELLS, getBlockedLocalCells(), false);
}

void KvPathPlan::drawLocalObstacles(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal || !haveLocalGrids()) return sendKeptDrawing(client, LOCAL_OBSTACLES);
  // The list and its transform are copied together, so the points are mapped with the transform
  // from the same update.
  std::list<KvPose> local;
  KvTransform toGlobal;
  {
    std::lock_guard<KvMutex> lock(myLocalObsMutex);
    local = myLocalObstacles;
    toGlobal = myLocalToGlobal;
  }
  std::vector<KvPose> points;
  for (const KvPose& p : local) points.push_back(toGlobal.doTransform(p));
  sendDrawing(client, LOCAL_OBSTACLES, points, false);
}

void KvPathPlan::drawCollisionPoints(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal || !haveLocalGrids()) return sendKeptDrawing(client, COLLISION_POINTS);
  sendDrawing(client, COLLISION_POINTS, getCollisionPoints(), false);
}

void KvPathPlan::drawTrajectory(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal) return sendKeptDrawing(client, TRAJECTORY);
  std::vector<KvPose> points;
  {
    std::lock_guard<KvMutex> lock(myDisplayMutex);
    points = myTrajectoryDisplay;
  }
  // An empty trajectory, outline or clearance list keeps the last drawing instead of clearing it.
  sendDrawing(client, TRAJECTORY, points, true);
}

void KvPathPlan::drawRobotOutline(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal) return sendKeptDrawing(client, ROBOT_OUTLINE);
  std::vector<KvPose> points;
  {
    std::lock_guard<KvMutex> lock(myDisplayMutex);
    points = myRobotOutlineDisplay;
  }
  sendDrawing(client, ROBOT_OUTLINE, points, true);
}

void KvPathPlan::drawClearance(KvServerClient* client, KvNetPacket*, bool goingToGoal) {
  if (!goingToGoal) return sendKeptDrawing(client, CLEARANCE);
  sendDrawing(client, CLEARANCE, getClearanceDisplay(), true);
}
