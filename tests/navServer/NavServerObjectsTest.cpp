#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "ConnectedRobot.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvSonarDevice.h"
#include "NavServerObjects.h"
#include "NavServerRun.h"
#include "NetTestPeer.h"
#include "SimulatedRobot.h"
#include "WaitUntil.h"

namespace {

// A robot cycle of 1 ms, and a controller that streams its status and a
// gyro packet every 1 ms, which no handler takes (its gyro is not an analog
// one), so each walks the whole packet handler list: the cycle walks its
// lists and sends its commands all through the building.
const unsigned int kCycleMs = 1;
const std::chrono::milliseconds kStatusPeriod(1);

// The program's robot (a simulator in the office, with the controller's
// gyro), its sonar and its server, on loopback. They live for the process,
// as the objects built for them do.
struct ProgramWorld {
  kvtest::ConnectedRobot connected;
  KvSonarDevice sonar{24, 64, "sonar"};
  KvServerBase server{false, "", false, "", "", false, false, false, true, true};
};

ProgramWorld* startWorld() {
  ProgramWorld* world = new ProgramWorld;
  kvtest::FakeRobotController* fake = &world->connected.fake;
  if (!kvtest::simulateRobotInMap(fake, std::string(KV_SOURCE_DIR) + "/examples/office.map"))
    return nullptr;
  kvtest::FakeRobotConfig config = fake->getConfig();
  config.gyroType = 2;
  // A handshake beside many sanitized processes may wait long for an answer;
  // the robot never goes, so its disconnect's wait costs nothing.
  world->connected.controllerWaitMs = 1000;
  fake->setGyroStream({kvtest::FakeGyroReading()});
  if (!world->connected.connect(config, fake->getStatus(), "", false)) return nullptr;
  // The pose storage writes its file into the working directory.
  if (chdir(world->connected.dir.path().c_str()) != 0) return nullptr;
  KvRobot* robot = &world->connected.robot;
  robot->addRangeDevice(&world->sonar);
  robot->setCycleTime(kCycleMs);
  fake->setStatusPeriod(kStatusPeriod);
  robot->runAsync(true);
  return world;
}

// The request numbers, in the order the program's objects register them.
std::vector<unsigned int> requestNumbers(KvServerBase* server) {
  std::vector<unsigned int> numbers;
  for (const char* name :
       {"listDrawings", "listCommands", "update", "getPath", "getLocState", "getMapName",
        "getConfig", "gotoGoal", "stop", "ratioDrive", "wander", "getDirListing", "putFile"}) {
    numbers.push_back(server->findCommandFromName(name));
    EXPECT_NE(0u, numbers.back()) << name;
  }
  return numbers;
}

// Everything navServer builds once the robot's cycle runs, built the
// program's way while a fast cycle runs: ThreadSanitizer fails the child at
// any attachment or command made without the robot's lock. Modes live for
// the process, so the building runs in a child of its own.
TEST(NavServerObjects, AreBuiltInTheProgramsOrderWhileAFastCycleRuns) {
  kvtest::expectInChild(
      [] {
        Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
        ProgramWorld* world = startWorld();
        ASSERT_NE(world, nullptr);
        KvRobot* robot = &world->connected.robot;
        const std::string fileDir = world->connected.dir.path();
        const NavServerTasks tasks = buildNavServerTasks(robot, &world->sonar, fileDir.c_str());
        ASSERT_NE(0, kvtest::openOnFreePort(
                         [&](int port) { return world->server.open(port, "127.0.0.1"); }));
        // No video server on that port: no camera.
        buildNavServerServices(robot, &world->server, tasks, fileDir.c_str(), false, "127.0.0.1",
                               kvtest::freeLoopbackPort());

        const std::vector<unsigned int> numbers = requestNumbers(&world->server);
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        EXPECT_TRUE(world->connected.locked([&] {
          return robot->findRangeDevice("irs") != nullptr &&
                 robot->findRangeDevice("bumpers") != nullptr &&
                 robot->findRangeDevice("forbidden") != nullptr;
        }));
        // The cycle takes the default mode in.
        EXPECT_TRUE(kvtest::waitUntil([] {
          KvServerMode* active = KvServerMode::getActiveMode();
          return active != nullptr && std::string(active->getName()) == "stop";
        }));
        // The robot's joystick asked for, every command whole.
        EXPECT_TRUE(
            world->connected.fake.waitForCommand(kvcommand::JOYINFO, 2, std::chrono::seconds(2)));
        EXPECT_EQ(0, world->connected.fake.badFrames());
      },
      30000);
}

}  // namespace
