// The path, the planner's status and its search area as a client receives
// them from a server on loopback, with the real path planning task.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "KvNetworking/KvNetPacket.h"
#include "KvNetworking/KvServerInfoDrawings.h"
#include "KvServerInfoPath.h"
#include "LogCapture.h"
#include "PlanningWorld.h"
#include "ServerAndClients.h"

namespace kvtest {
namespace {

// The points of a reply: a count (int2 or byte4), then x and y pairs.
std::vector<KvPose> pointsOf(KvNetPacket* packet, bool wideCount) {
  // Rewinds first, so a packet read before, or freshly finalized, is read from its start.
  packet->resetRead();
  // The search-area drawing sends a four-byte count, getPath a two-byte one.
  const int count = wideCount ? packet->bufToByte4() : packet->bufToByte2();
  std::vector<KvPose> points;
  for (int i = 0; i < count; ++i) {
    const int x = packet->bufToByte4();
    const int y = packet->bufToByte4();
    points.push_back(KvPose(x, y));
  }
  // A wrong count width or extra data leaves bytes unread and fails here.
  EXPECT_EQ(packet->getDataReadLength(), packet->getDataLength()) << "nothing after the points";
  return points;
}

class InfoPath : public PlanningWorld {
 protected:
  void SetUp() override {
    PlanningWorld::SetUp();
    // The drawings service comes first, since the path service adds its search rectangle to it.
    drawings.reset(new KvServerInfoDrawings(&net.server()));
    info.reset(new KvServerInfoPath(&net.server(), &world.robot, task.get()));
    info->addSearchRectangleDrawing(drawings.get());
    // Started only once both services are on the server; each of the three names is then collected
    // so ask can take its reply.
    ASSERT_TRUE(net.start());
    for (const char* name : {"getPath", "pathPlannerStatus", "Path Planning Local Area"})
      ASSERT_TRUE(net.client().collect(name));
  }
  void TearDown() override {
    // The server closes before the path service goes, and the service before the world's task it
    // holds.
    net.server().close();
    info.reset();
    PlanningWorld::TearDown();
  }

  KvNetPacket ask(const char* name) {
    KvNetPacket reply;
    EXPECT_TRUE(net.client().base().requestOnce(name));
    EXPECT_TRUE(net.client().next(name, &reply)) << name;
    return reply;
  }
  std::string plannerStatus() {
    KvNetPacket reply = ask("pathPlannerStatus");
    reply.resetRead();
    // Starts empty, so a reply with no text gives "".
    char text[64] = "";
    reply.bufToStr(text, sizeof(text));
    return text;
  }

  ServerAndClients net;
  std::unique_ptr<KvServerInfoDrawings> drawings;
  std::unique_ptr<KvServerInfoPath> info;
};

TEST_F(InfoPath, PathRunsFromTheRobotToTheGoal) {
  KvNetPacket reply = ask("getPath");
  EXPECT_TRUE(pointsOf(&reply, false).empty()) << "no goal yet";

  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  // The left wheel past 100 means a path was planned and the robot is driving it.
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  reply = ask("getPath");
  const std::vector<KvPose> path = pointsOf(&reply, false);
  ASSERT_GE(path.size(), 2u);
  EXPECT_NEAR(path.back().getX(), 5000, 200);
  EXPECT_NEAR(path.back().getY(), 1500, 200);
  // Within 200 of the robot's x, and short of the goal's x.
  EXPECT_GT(path.front().getX(), robotPose().getX() - 200) << "the path starts at the robot";
  EXPECT_LT(path.front().getX(), path.back().getX());

  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  reply = ask("getPath");
  EXPECT_TRUE(pointsOf(&reply, false).empty()) << "the goal is reached";
}

TEST_F(InfoPath, StatusFollowsTheTasksText) {
  EXPECT_EQ(plannerStatus(), "") << "nothing until the planner's state changes";
  ASSERT_TRUE(task->pathPlanToPose(KvPose(4000, 1500), false));
  ASSERT_TRUE(waitForState(KvPathPlanningTask::MOVING_TO_GOAL));
  EXPECT_TRUE(waitUntil([&] {
    const std::string text = plannerStatus();
    // Equal to the world's status() and not empty, since "" would also match before the first
    // state change.
    return !text.empty() && text == status();
  })) << plannerStatus();
  ASSERT_TRUE(waitForState(KvPathPlanningTask::REACHED_GOAL));
  EXPECT_EQ(plannerStatus(), "") << "a reached goal has no text";
}

TEST_F(InfoPath, SearchAreaShowsOnlyOnceEnabledAndGoingToAGoal) {
  ASSERT_TRUE(task->pathPlanToPose(KvPose(5000, 1500), false));
  ASSERT_TRUE(waitUntil([&] { return world.fake.getStatus().leftVel > 100; }));
  KvNetPacket reply = ask("Path Planning Local Area");
  EXPECT_TRUE(pointsOf(&reply, true).empty()) << "off until enabled";
  info->searchRectangleEnable();
  reply = ask("Path Planning Local Area");
  // Four corners, with the first repeated to close the rectangle.
  EXPECT_EQ(pointsOf(&reply, true).size(), 5u) << "the task's rectangle, closed";
  info->searchRectangleDisable();
  reply = ask("Path Planning Local Area");
  EXPECT_TRUE(pointsOf(&reply, true).empty());
}

// A straight path of n poses at x = 0.7, 1.7, ... and y = -1.7.
std::list<KvPose> straightPath(int n) {
  std::list<KvPose> path;
  // The fractions show truncation toward zero: 2.7 becomes 2 and -1.7 becomes -1.
  for (int i = 0; i < n; ++i) path.push_back(KvPose(i + 0.7, -1.7));
  return path;
}

TEST(InfoPathReply, SkipsTwoPosesAndThinsLongPathsLogarithmically) {
  const struct {
    int poses;
    std::vector<int> xs;  // of the points sent; empty: all the poses after the first two
    size_t count;
    bool warned;
  } cases[] = {
      {0, {}, 0, false},
      {2, {}, 0, false},
      {3, {2}, 1, false},
      {4000, {}, 3998, false},
      {4001, {2, 3, 5, 9, 17, 33, 65, 129, 257, 513, 1025, 2049}, 12, true},
  };
  // Up to 4000 poses, every pose after the first two is sent, 3998 at most; at 4001 the poses sent
  // are those at 1 + 2^k for k from 0 to 11 (2, 3, 5 ... 2049), twelve in all, since 4097 lies
  // past the last pose, and one warning is logged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.poses);
    LogCapture log;
    KvNetPacket packet;
    KvServerInfoPath::writePath(straightPath(c.poses), &packet);
    packet.finalizePacket();  // as sending does
    const std::vector<KvPose> points = pointsOf(&packet, false);
    ASSERT_EQ(points.size(), c.count);
    for (size_t i = 0; i < points.size(); ++i) {
      // With no list, point i is pose i + 2, at x = i + 2.7, so i + 2.
      const int x = c.xs.empty() ? static_cast<int>(i) + 2 : c.xs[i];
      EXPECT_EQ(points[i].getX(), x) << "fraction dropped";
      EXPECT_EQ(points[i].getY(), -1) << "towards zero";
    }
    // The warning comes only for the path past 4000 poses.
    EXPECT_EQ(log.contains("KvServerInfoPath: Warning: Path is too long for a net packet (4001, "
                           "max is 3998). Degrading logarithmically."),
              c.warned);
  }
}

}  // namespace
}  // namespace kvtest
