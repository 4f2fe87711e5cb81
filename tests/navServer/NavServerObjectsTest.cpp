#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "ChildProcess.h"
#include "ConnectedRobot.h"
#include "KvNetworking/KvServerBase.h"
#include "KvNetworking/KvServerMode.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvRobotCommands.h"
#include "Lumo/KvSonarDevice.h"
#include "NavServerObjects.h"
#include "NavServerRun.h"
#include "NetTestPeer.h"
#include "SimulatedRobot.h"
#include "TempDir.h"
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

// The world's directories go under scratch, which the test's own process
// removes: the child ends without taking its world apart.
ProgramWorld* startWorld(const kvtest::TempDir& scratch) {
  setenv("TMPDIR", scratch.path().c_str(), 1);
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

// Builds what navServer builds once the robot's cycle runs, the program's
// way. False when the server could not be opened.
bool buildProgram(ProgramWorld* world, NavServerObjects* objects) {
  KvRobot* robot = &world->connected.robot;
  const std::string fileDir = world->connected.dir.path();
  buildNavServerTasks(robot, &world->sonar, fileDir.c_str(), objects);
  if (kvtest::openOnFreePort([&](int port) { return world->server.open(port, "127.0.0.1"); }) == 0)
    return false;
  // No video server on that port: no camera.
  buildNavServerServices(robot, &world->server, fileDir.c_str(), false, "127.0.0.1",
                         kvtest::freeLoopbackPort(), objects);
  return true;
}

// Whether the cycle has taken the default mode in.
bool stopModeActive() {
  return kvtest::waitUntil([] {
    KvServerMode* active = KvServerMode::getActiveMode();
    return active != nullptr && std::string(active->getName()) == "stop";
  });
}

// Everything navServer builds once the robot's cycle runs, built the
// program's way while a fast cycle runs: ThreadSanitizer fails the child at
// any attachment or command made without the robot's lock. Modes live for
// the process, so the building runs in a child of its own.
TEST(NavServerObjects, AreBuiltInTheProgramsOrderWhileAFastCycleRuns) {
  const kvtest::TempDir scratch;
  kvtest::expectInChild(
      [&] {
        Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
        ProgramWorld* world = startWorld(scratch);
        ASSERT_NE(world, nullptr);
        NavServerObjects objects;
        ASSERT_TRUE(buildProgram(world, &objects));

        const std::vector<unsigned int> numbers = requestNumbers(&world->server);
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
        KvRobot* robot = &world->connected.robot;
        EXPECT_TRUE(world->connected.locked([&] {
          return robot->findRangeDevice("irs") != nullptr &&
                 robot->findRangeDevice("bumpers") != nullptr &&
                 robot->findRangeDevice("forbidden") != nullptr;
        }));
        EXPECT_TRUE(stopModeActive());
        // The robot's joystick asked for, every command whole.
        EXPECT_TRUE(
            world->connected.fake.waitForCommand(kvcommand::JOYINFO, 2, std::chrono::seconds(2)));
        EXPECT_EQ(0, world->connected.fake.badFrames());
      },
      30000);
}

// The program ends through the library's exit with all it built alive: the
// exit callbacks disconnect the robot (its cycle runs on) and close the
// server, then the process's static objects go while the cycle, the
// planning and the localization threads still run. Nothing those threads
// use may go with them.
TEST(NavServerObjects, LetTheProgramEndThroughTheLibrarysExit) {
  const kvtest::TempDir scratch;
  const kvtest::ChildResult result = kvtest::runInChild(
      [&] {
        Lumo::init(Lumo::SIGHANDLE_NONE, true, true);
        ProgramWorld* world = startWorld(scratch);
        NavServerObjects objects;
        if (world == nullptr || !buildProgram(world, &objects) || !stopModeActive()) _exit(3);
        // As the program's robot and server are: among the exit callbacks.
        KvRobot* robot = &world->connected.robot;
        Lumo::addExitCallback(new KvFunctorC<KvRobot>(robot, &KvRobot::lumoExitCallback), 0);
        Lumo::addExitCallback(new KvFunctorC<KvServerBase>(&world->server, &KvServerBase::close),
                              20);
        Lumo::exit(0);
      },
      30000);
  EXPECT_TRUE(result.exited) << "signal " << result.signal << " timed out " << result.timedOut
                             << "\n"
                             << result.output;
  EXPECT_EQ(0, result.exitCode) << result.output;
}

}  // namespace
