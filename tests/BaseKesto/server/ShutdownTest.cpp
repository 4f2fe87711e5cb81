#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ChildChecks.h"
#include "KvNetworking/KvServerHandlerMap.h"
#include "KvNetworking/KvServerModeRatioDrive.h"
#include "KvNetworking/KvServerModeStop.h"
#include "KvPoseStorage.h"
#include "Lumo/KvMapSimple.h"
#include "Lumo/LumoCore.h"
#include "RobotServer.h"
#include "WaitUntil.h"

namespace {

// A library user shuts the library down (the key handler's exit, signal
// handling set to shut down) while the robot cycle, the server and a client
// run and every service of the program is alive: Lumo::shutdown stops and
// joins every thread and returns; the services go after it, and the newest
// pose is on disk.
TEST(LumoShutdown, ReturnsWithEveryServiceAliveAndLosesNothing) {
  kvtest::expectInChild(
      [] {
        Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
        kvtest::RobotServer* world = kvtest::RobotServer::processWide();
        ASSERT_NE(world, nullptr);
        KvRobot* robot = world->robot();
        const std::string restored = "1 2 3 as restored\n";
        const std::string poseFile = world->connected.dir.write("robotPose", restored);
        {
          KvMapSimple map;
          KvServerHandlerMap mapService(&world->server, &map);
          KvServerModeStop stop(&world->server, robot);
          stop.addAsDefaultMode();
          KvServerModeRatioDrive drive(&world->server, robot, true, false, true, true);
          KvPoseStorage storage(robot, (world->connected.dir.path() + "/").c_str(), 20, true);
          ASSERT_TRUE(storage.restorePose(nullptr));
          world->run();
          KvClientBase client;
          ASSERT_TRUE(world->connectClient(&client));
          ASSERT_TRUE(client.requestOnce("getMap"));
          ASSERT_TRUE(kvtest::waitUntil([&] { return kvtest::readFile(poseFile) != restored; }))
              << "the cycle hands the pose over";
          Lumo::shutdown();
          EXPECT_FALSE(robot->isRunning());
        }
        char line[128];
        snprintf(line, sizeof(line), "%.0f %.0f %.0f\n", robot->getX(), robot->getY(),
                 robot->getTh());
        EXPECT_EQ(kvtest::readFile(poseFile), line);
      },
      10000);
}

}  // namespace
