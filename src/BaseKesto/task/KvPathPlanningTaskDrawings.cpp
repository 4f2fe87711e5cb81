// The drawing handlers: each hands the request to the planner's drawing of
// the same subject with the going-to-goal flag; the planner copies its data
// under its own mutexes, so a drawing never waits for a plan.
#include <memory>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerClient.h"
#include "KvPathPlan.h"
#include "KvPathPlanningTask.h"
#include "Lumo/KvRobot.h"

// A copy of the planner's pointer keeps it alive while it draws.
void KvPathPlanningTask::drawWith(void (KvPathPlan::*draw)(KvServerClient*, KvNetPacket*, bool),
                                  KvServerClient* client, KvNetPacket* packet) {
  std::shared_ptr<KvPathPlan> plan = sharedPlanner();
  if (plan != nullptr) (plan.get()->*draw)(client, packet, getGoingToGoalFlag());
}

void KvPathPlanningTask::drawSearchRectangle(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawSearchRectangle, client, packet);
}
void KvPathPlanningTask::drawUnmappedReadings(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawUnmappedReadings, client, packet);
}
void KvPathPlanningTask::drawBlockedCells(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawBlockedCells, client, packet);
}
void KvPathPlanningTask::drawLocalObstacles(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawLocalObstacles, client, packet);
}
void KvPathPlanningTask::drawCollisionPoints(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawCollisionPoints, client, packet);
}
void KvPathPlanningTask::drawTrajectory(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawTrajectory, client, packet);
}
void KvPathPlanningTask::drawRobotOutline(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawRobotOutline, client, packet);
}
void KvPathPlanningTask::drawClearance(KvServerClient* client, KvNetPacket* packet) {
  drawWith(&KvPathPlan::drawClearance, client, packet);
}

void KvPathPlanningTask::sendCurrentPath(KvServerClient* client) {
  myRobot->lock();
  KvPose pose = myRobot->getPose();
  myRobot->unlock();
  std::list<KvPose> path = getCurrentPath(pose, true);
  KvNetPacket packet(KvPathPlan::DrawingPacketSize);
  KvPathPlan::fillPointList(&packet, std::vector<KvPose>(path.begin(), path.end()));
  client->sendPacketUdp(&packet);
}
