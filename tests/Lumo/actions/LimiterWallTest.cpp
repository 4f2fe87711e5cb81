#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::FakeRobotConfig;
using kvtest::FakeRobotStatus;
using kvtest::FakeWall;
using kvtest::LogCapture;
using kvtest::waitUntil;

// A robot 500 mm long with one sonar at its front, facing a wall in the
// fake controller's world.
class WallWorld : public testing::Test {
 protected:
  // The robot starts at x = 0; the wall stands gap mm ahead of its front.
  void connect(double gap, const FakeRobotStatus& status,
               const FakeRobotConfig& config = FakeRobotConfig()) {
    ASSERT_TRUE(world.connect(config, status,
                              "Section General settings\nRobotRadius 250\nRobotWidth 400\n"
                              "RobotLength 500\nSection Sonar parameters\nSonarNum 1\n"
                              "SonarUnit 0 250 0 0\n"));
    FakeWall wall;
    wall.x = kHalfLength + gap;
    wall.sonar = {0};
    wall.sonarX = kHalfLength;
    world.fake.setWall(wall);
    world.locked([&] { world.robot.addRangeDevice(&sonar); });
  }
  // mm between the robot's front and the wall, as the fake sees it.
  double gap() { return kHalfLength + wallGapAtStart - world.fake.getStatus().x - kHalfLength; }

  static constexpr double kHalfLength = 250;
  double wallGapAtStart = 0;
  LogCapture capture;  // first: it outlives the robot's threads
  ConnectedRobot world;
  KvSonarDevice sonar{24, 64, "sonar"};
};

TEST_F(WallWorld, ForwardLimiterSlowsTheRobotBeforeTheWall) {
  wallGapAtStart = 800;
  connect(wallGapAtStart, FakeRobotStatus());
  world.fake.setSimulation(true);
  KvActionInput input("Input");
  KvActionLimiterForwards limiter("Speed Limiter Near", 300, 600, 250, 1.0);
  kvtest::CycleStopper stopper(&world.robot);
  world.locked([&] {
    world.robot.addAction(&limiter, 90);
    world.robot.addAction(&input, 70);
    input.setVel(400);
  });
  // Full speed while the wall is far, then ever slower on the wire.
  EXPECT_TRUE(world.fake.waitForCommand(kvcommand::TRANS_VEL, 400, std::chrono::seconds(2)));
  ASSERT_TRUE(
      waitUntil([&] { return world.fake.getStatus().leftVel > 300; }, std::chrono::seconds(2)));
  EXPECT_TRUE(
      waitUntil([&] { return world.fake.getStatus().leftVel < 60; }, std::chrono::seconds(5)));
  EXPECT_GT(gap(), 290);
  EXPECT_LT(gap(), 400);
  int lastVel = 1000;
  for (const kvtest::FakeRobotFrame& frame : world.fake.frames())
    if (frame.command == kvcommand::TRANS_VEL && frame.hasIntArgument())
      lastVel = frame.intArgument();
  EXPECT_LT(lastVel, 60);
}

TEST_F(WallWorld, DeceleratingLimiterEmergencyStopsInsideItsClearance) {
  FakeRobotStatus driving;
  driving.leftVel = driving.rightVel = 150;  // the controller keeps reporting 150 mm/s
  FakeRobotConfig config;
  config.transAccelTop = 2000;
  wallGapAtStart = 90;  // 10 mm inside the 100 mm clearance
  connect(wallGapAtStart, driving, config);
  KvActionDeceleratingLimiter limiter("DeceleratingLimiterForward",
                                      KvActionDeceleratingLimiter::FORWARDS);
  limiter.setParameters(100, 50, 50, 200, 400, 300, 1000, 600, true, 0);
  kvtest::CycleStopper stopper(&world.robot);
  world.locked([&] { world.robot.addAction(&limiter, 40); });
  EXPECT_TRUE(world.fake.waitForCommand(kvcommand::ESTOP, 1, std::chrono::seconds(2)));
  EXPECT_TRUE(waitUntil([&] { return world.fake.countCommand(kvcommand::ESTOP, 1) >= 3; }));
  EXPECT_TRUE(waitUntil([&] {
    return capture.hasLine("Robots max decel 2000") &&
           capture.hasLine("DeceleratingLimiterForward: estopping because of reading from sonar");
  }));
}

}  // namespace
