#include <gtest/gtest.h>

#include <map>
#include <random>

#include "ConnectedRobot.h"
#include "FakeSonarWorld.h"
#include "Lumo/KvMath.h"
#include "MapFixtures.h"
#include "WaitUntil.h"

namespace {

using kvtest::castRay;
using kvtest::castSonarRanges;
using kvtest::FakeSonarWorld;

TEST(FakeSonarWorld, RayReachesTheNearestLineAheadOnly) {
  const std::vector<KvLineSegment> lines = {KvLineSegment(1000, -500, 1000, 500),
                                            KvLineSegment(2000, -500, 2000, 500),
                                            KvLineSegment(-300, -500, -300, 500)};
  struct Case {
    double x, y, th, expected;
  } cases[] = {
      {0, 0, 0, 1000},      // the nearer of two walls ahead
      {0, 0, 180, 300},     // the wall behind, facing it
      {0, 0, 20, 1064.18},  // slanted: the path to the wall, not its distance
      {0, 0, 90, 4000},     // parallel to every wall: no echo
      {0, 600, 0, 4000},    // past the walls' ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.x << " " << c.y << " heading " << c.th);
    EXPECT_NEAR(castRay(lines, c.x, c.y, c.th, 4000), c.expected, 0.5);
  }
}

// A wall that the axis misses but the cone meets: the echo comes from the
// nearest ray of the cone, one degree apart.
TEST(FakeSonarWorld, EachTransducerHearsTheNearestEchoAcrossItsCone) {
  FakeSonarWorld world;
  world.lines = {KvLineSegment(1000, 100, 1000, 200)};  // 5.7 to 11.3 degrees left
  world.mounts = {{0, KvPose(0, 0, 0)}};
  EXPECT_EQ(castSonarRanges(world, KvPose()).at(0), 1006);  // the ray at 6 degrees
  world.coneHalfAngle = 5;
  EXPECT_EQ(castSonarRanges(world, KvPose()).at(0), 5000);
  world.coneHalfAngle = 0;
  EXPECT_EQ(castSonarRanges(world, KvPose(0, 0, 8)).at(0), 1010);  // turned onto it
}

TEST(FakeSonarWorld, NoiseRepeatsWithItsSeedAndSparesTheMissingEcho) {
  FakeSonarWorld world;
  world.lines = kvtest::roomWalls(-2000, -1000, 3000, 1000);
  world.mounts = kvtest::sonarRing16();
  world.noEchoRange = 1500;
  world.noiseStd = 50;
  std::mt19937 first(7), second(7);
  const std::map<int, int> noisy = castSonarRanges(world, KvPose(), &first);
  EXPECT_EQ(noisy, castSonarRanges(world, KvPose(), &second));
  const std::map<int, int> exact = castSonarRanges(world, KvPose());
  int changed = 0;
  for (const auto& range : exact) {
    if (range.second == 1500) {
      EXPECT_EQ(noisy.at(range.first), 1500) << range.first;
    }
    if (noisy.at(range.first) != range.second) ++changed;
  }
  EXPECT_GT(changed, 4);
}

TEST(FakeSonarWorld, OdometryIsCarriedOntoTheTruePose) {
  const KvPose cases[][2] = {{KvPose(0, 0, 0), KvPose(1500, 3000, 0)},
                             {KvPose(200, -100, 30), KvPose(-700, 2500, -100)},
                             {KvPose(-50, 80, 170), KvPose(10, 20, -170)}};
  for (const auto& c : cases) {
    FakeSonarWorld world;
    world.odometryToTrue = kvtest::odometryToTrueFor(c[0], c[1]);
    const KvPose truth = kvtest::trueRobotPose(world, c[0]);
    EXPECT_NEAR(truth.getX(), c[1].getX(), 1e-6);
    EXPECT_NEAR(truth.getY(), c[1].getY(), 1e-6);
    EXPECT_NEAR(KvMath::subAngle(truth.getTh(), c[1].getTh()), 0, 1e-6);
  }
}

TEST(FakeSonarWorld, RangesFollowTheTruePoseAndTheMounts) {
  FakeSonarWorld world;
  world.lines = kvtest::roomWalls(-2000, -1000, 3000, 1000);
  world.mounts = {{0, KvPose(100, 0, 0)}, {1, KvPose(0, 50, 90)}, {2, KvPose(-100, 0, 180)}};
  world.odometryToTrue = KvPose(500, 0, 0);
  const KvPose truth = kvtest::trueRobotPose(world, KvPose(0, 0, 0));
  EXPECT_NEAR(truth.getX(), 500, 1e-9);
  const std::map<int, int> ranges = castSonarRanges(world, truth);
  EXPECT_EQ(ranges.at(0), 2400);  // 3000 - 500 - 100
  EXPECT_EQ(ranges.at(1), 950);
  EXPECT_EQ(ranges.at(2), 2400);  // 500 + 2000 - 100
  // Turned about, the front transducer faces the far wall behind.
  EXPECT_EQ(castSonarRanges(world, KvPose(500, 0, 180)).at(0), 2400);
}

TEST(FakeSonarWorld, RingMountsMatchTheirParameterText) {
  const std::map<int, KvPose> ring = kvtest::sonarRing16();
  ASSERT_EQ(ring.size(), 16u);
  EXPECT_EQ(ring.at(0), KvPose(200, 0, 0));
  EXPECT_EQ(ring.at(4), KvPose(0, 200, 90));
  const std::string text = kvtest::sonarParamText(ring);
  EXPECT_NE(text.find("SonarNum 16\n"), std::string::npos);
  EXPECT_NE(text.find("SonarUnit 4 0 200 90\n"), std::string::npos);
}

// Carried, the robot reads the room from where it was put, its odometry
// unchanged.
TEST(FakeSonarWorld, PlacedRobotReadsTheRoomFromThere) {
  kvtest::ConnectedRobot setup;
  FakeSonarWorld world;
  world.lines = kvtest::roomWalls(-2000, -1500, 3000, 1500);
  world.mounts = kvtest::sonarRing16();
  setup.fake.setSonarWorld(world);
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(),
                            kvtest::sonarParamText(world.mounts)));
  setup.fake.placeRobot(KvPose(2000, 0, 0));
  EXPECT_EQ(setup.fake.truePose(), KvPose(2000, 0, 0));
  EXPECT_EQ(setup.fake.getStatus().x, 0);
  // Facing ahead, 1000 - 200 mm to the wall at 3000.
  EXPECT_TRUE(kvtest::waitUntil(
      [&] { return setup.locked([&] { return setup.robot.getSonarRange(0) == 800; }); }));
}

// The fake controller streams the cast ranges, so a connected robot reads
// the room around its true pose.
TEST(FakeSonarWorld, ConnectedRobotReadsTheRoom) {
  kvtest::ConnectedRobot setup;
  FakeSonarWorld world;
  world.lines = kvtest::roomWalls(-2000, -1500, 3000, 1500);
  world.mounts = kvtest::sonarRing16();
  world.odometryToTrue = KvPose(1000, 500, 90);
  setup.fake.setSonarWorld(world);
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), kvtest::FakeRobotStatus(),
                            kvtest::sonarParamText(world.mounts)));
  const std::map<int, int> expected = castSonarRanges(world, setup.fake.truePose());
  EXPECT_EQ(expected.at(0), 800);  // facing +y from (1000, 500): 1500 - 500 - 200
  ASSERT_TRUE(kvtest::waitUntil([&] {
    return setup.locked([&] {
      if (setup.robot.getNumSonar() != 16) return false;
      for (const auto& range : expected)
        if (setup.robot.getSonarRange(range.first) != range.second) return false;
      return true;
    });
  }));
}

}  // namespace
