// The planner's drawings and the current path as a client receives them
// from a server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "KvNetworking/KvServerBase.h"
#include "NetTestPeer.h"
#include "PlanningWorld.h"

namespace kvtest {
namespace {

class PlanningDrawings : public PlanningWorld {
 protected:
  void SetUp() override {
    PlanningWorld::SetUp();
    server.reset(new KvServerBase(false, "Test", false, "", "", false, false, false, true, true));
    server->addData("Local Plan Area", "search rectangle", &searchRectangle, "none", "points",
                    "SensorInfo", "RETURN_SINGLE");
    server->addData("Trajectory", "velocity search", &trajectory, "none", "points", "SensorInfo",
                    "RETURN_SINGLE");
    server->addData("Path", "current path", &currentPath, "none", "points", "SensorInfo",
                    "RETURN_SINGLE");
    int port = openOnFreePort([&](int p) { return server->open(p, "127.0.0.1", true); });
    ASSERT_NE(port, 0);
    server->runAsync();
    ASSERT_TRUE(peer.connect(port));
    ASSERT_TRUE(peer.login());
  }
  void TearDown() override {
    server.reset();
    PlanningWorld::TearDown();
  }

  // Asks for a drawing by name; false when no reply came within ms.
  bool ask(const std::string& name, NetFrame* reply, int ms = 1000) {
    uint16_t command = peer.commandOf(name);
    return command != 0 && peer.send(command) && peer.receiveCommand(command, reply, ms);
  }
  static std::vector<KvPose> points(NetFrame* frame) {
    std::vector<KvPose> result;
    int32_t count = static_cast<int32_t>(frame->u4());
    for (int32_t i = 0; i < count; i++) {
      int32_t x = static_cast<int32_t>(frame->u4());
      int32_t y = static_cast<int32_t>(frame->u4());
      result.push_back(KvPose(x, y));
    }
    return result;
  }

  LambdaFunctor2<KvServerClient*, KvNetPacket*> searchRectangle{
      [this](KvServerClient* client, KvNetPacket* packet) {
        task->drawSearchRectangle(client, packet);
      }};
  LambdaFunctor2<KvServerClient*, KvNetPacket*> trajectory{
      [this](KvServerClient* client, KvNetPacket* packet) {
        task->drawTrajectory(client, packet);
      }};
  LambdaFunctor2<KvServerClient*, KvNetPacket*> currentPath{
      [this](KvServerClient* client, KvNetPacket*) { task->sendCurrentPath(client); }};
  std::unique_ptr<KvServerBase> server;
  NetTestPeer peer;
};

TEST_F(PlanningDrawings, SearchAreaIsKeptFromTheLastGoal) {
  NetFrame reply;
  // Before any goal: the kept reply, still empty.
  ASSERT_TRUE(ask("Local Plan Area", &reply));
  EXPECT_TRUE(reply.data.empty());
  // No path yet: count 0.
  ASSERT_TRUE(ask("Path", &reply));
  EXPECT_TRUE(points(&reply).empty());

  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  ASSERT_TRUE(ask("Local Plan Area", &reply));
  std::vector<KvPose> corners = points(&reply);
  ASSERT_EQ(corners.size(), 5u);
  EXPECT_EQ(corners.front(), corners.back());
  // The rectangle holds the robot.
  KvPose pose = robotPose();
  EXPECT_GT(pose.getX(), corners[1].getX());
  EXPECT_LT(pose.getX(), corners[0].getX());
  EXPECT_GT(pose.getY(), corners[2].getY());
  EXPECT_LT(pose.getY(), corners[0].getY());
  ASSERT_TRUE(ask("Path", &reply));
  EXPECT_FALSE(points(&reply).empty());

  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  NetFrame after;
  ASSERT_TRUE(ask("Local Plan Area", &after));
  ASSERT_TRUE(ask("Local Plan Area", &reply));
  EXPECT_EQ(reply.data, after.data);  // the last picture, again and again
  EXPECT_EQ(points(&reply).size(), 5u);
}

TEST_F(PlanningDrawings, EmptyDisplayListSendsNothing) {
  NetFrame reply;
  // Not going to a goal: the kept (empty) reply.
  ASSERT_TRUE(ask("Trajectory", &reply));
  EXPECT_TRUE(reply.data.empty());
  // Going to a goal, the trajectory list stays empty: no answer at all.
  ASSERT_TRUE(task->pathPlanToPose(KvPose(2500, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return task->getGoingToGoalFlag(); }));
  EXPECT_FALSE(ask("Trajectory", &reply, 300));
}

}  // namespace
}  // namespace kvtest
