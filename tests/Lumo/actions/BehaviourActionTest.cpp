/*
 * Tests behaviour actions: heading sectors, front avoidance, bumpers, constant velocity, and
 * colour following. The avoidance tests put synthetic readings on a range device attached to a
 * lone robot, so each fire sees exactly one obstacle. The bumper test instead connects a robot to
 * a fake status stream and fires while holding the robot's lock. The colour-follow tests start a
 * fake tracking server, connect the tracker client to it, and deliver one blob report before each
 * fire.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "ConnectedRobot.h"
#include "FakeKromaServer.h"
#include "LogCapture.h"
#include "Lumo/KvActionAvoidFront.h"
#include "Lumo/KvActionBumpers.h"
#include "Lumo/KvActionColorFollow.h"
#include "Lumo/KvActionConstantVelocity.h"
#include "Lumo/KvKroma_1_2.h"
#include "Lumo/KvMath.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/KvSectors.h"
#include "RecordingPTZ.h"
#include "WaitUntil.h"

namespace {

using kvtest::FakeBlob;
using kvtest::FakeKromaServer;
using kvtest::LoneRobot;

TEST(Sectors, EveryHeadingHasASectorInTheRing) {
  // Eight sectors of 45 degrees each, around the full circle.
  KvSectors sectors(8);
  // Headings that round up to 180 must not index past the ring.
  for (double heading : {179.51, 180.0, -180.0, -179.9}) sectors.update(heading);
  // All four headings near ±180 fall into one sector, so the ring is not yet complete.
  EXPECT_FALSE(sectors.didAll());
  // -157, -112, -67, -22, 23, 68, 113 and 158 are eight headings, one in each sector.
  for (int heading = -157; heading < 180; heading += 45) sectors.update(heading);
  EXPECT_TRUE(sectors.didAll());
  sectors.clear();
  EXPECT_FALSE(sectors.didAll());
}

// A device whose readings a test places around a robot at the origin.
class PlacedDevice : public KvRangeDevice {
 public:
  PlacedDevice() : KvRangeDevice(10, 10, "placed", 5000, 0, 0, 0, false) {}
};

class AvoidFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    robot.place(KvPose(0, 0, 0));
    robot.addRangeDevice(&device);
    action.setRobot(&robot);
  }
  // The device is declared after the robot and so is destroyed first; removing it here means the
  // robot no longer lists it at that point.
  void TearDown() override { robot.remRangeDevice(&device); }

  // An obstacle d mm beyond the robot's radius at the angle (degrees) from
  // its heading.
  void obstacle(double d, double angle) {
    // Only the newest reading is kept, so each call describes a single obstacle.
    device.clearCurrentReadings();
    const double r = d + robot.getRobotRadius();
    // The angle is taken relative to the robot's current heading, so the obstacle keeps its place
    // in the robot's frame after the robot is re-placed.
    angle += robot.getTh();
    device.addReading(r * std::cos(KvMath::degToRad(angle)), r * std::sin(KvMath::degToRad(angle)));
  }
  KvActionDesired* fire() { return action.fire(KvActionDesired()); }

  LoneRobot robot;
  PlacedDevice device;
  // From the cases below: 400 mm is the distance that counts as blocked, 200 the speed, and 15
  // degrees the turn.
  KvActionAvoidFront action{"Avoid Front", 400, 200, 15, false};
};

TEST_F(AvoidFrontTest, ClearWayWantsNothing) {
  obstacle(401, 0);
  EXPECT_EQ(fire(), nullptr);
}

TEST_F(AvoidFrontTest, TurnsAwayFromTheObstacleAndSlowsDown) {
  // Velocity scales with distance: 300 of 400 gives 200 × 0.75 = 150. At 200, half the distance,
  // the action asks for 0.
  const struct {
    double d, angle;
    double turn, vel;
  } cases[] = {{400, -10, 15, 200},  // at the distance counts as blocked; obstacle right: left
               {300, 0, -15, 150},   // straight ahead: right; 0.75 of the distance
               {200, 10, -15, 0}};   // within half the distance: stop
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    // A fresh action per case, because an action keeps the turn direction it first chose.
    KvActionAvoidFront fresh("Avoid Front", 400, 200, 15, false);
    fresh.setRobot(&robot);
    obstacle(c.d, c.angle);
    KvActionDesired* desired = fresh.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), c.turn);
    EXPECT_NEAR(desired->getVel(), c.vel, 1e-9);
  }
}

// The obstacle moves to the right, yet the action keeps turning left (+15). Once the way is clear
// it sends one straight-ahead desired, then null.
TEST_F(AvoidFrontTest, KeepsItsDirectionThenStraightensOnceClear) {
  obstacle(300, -10);
  EXPECT_DOUBLE_EQ(fire()->getDeltaHeading(), 15);
  obstacle(300, 10);
  EXPECT_DOUBLE_EQ(fire()->getDeltaHeading(), 15);
  obstacle(1000, 0);
  KvActionDesired* desired = fire();
  ASSERT_NE(desired, nullptr);
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 0);
  EXPECT_EQ(fire(), nullptr);
}

TEST_F(AvoidFrontTest, HalvesItsTurnAfterAFullCircle) {
  obstacle(300, -10);
  // These are the eight headings that fill every sector, so the action has turned a full circle
  // while blocked.
  for (int heading = -157; heading < 180; heading += 45) {
    robot.place(KvPose(0, 0, heading));
    obstacle(300, -10);
    fire();
  }
  robot.place(KvPose(0, 0, 0));
  obstacle(300, -10);
  EXPECT_DOUBLE_EQ(fire()->getDeltaHeading(), 7.5);
}

// Five front bumpers: bit 3 alone turns 67.5, and bits 1 and 5 turn -13.5 and 13.5. Pressing bits
// 1 and 5 together averages to the middle and turns 67.5 again.
TEST(Bumpers, TurnsAwayFromTheMeanOfThePressedBumpers) {
  const struct {
    int bits, bumpers;
    double turn;
  } cases[] = {{1 << 3, 5, 67.5}, {1 << 1, 5, -13.5},
               {1 << 5, 5, 13.5}, {(1 << 1) | (1 << 5), 5, 67.5},
               {1 << 7, 5, 0},   // no such bumper
               {1 << 1, 0, 0}};  // no bumpers at all: no division by zero
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_DOUBLE_EQ(KvActionBumpers::findDegreesToTurn(c.bits, c.bumpers), c.turn);
  }
}

TEST(Bumpers, BacksOffAFrontHitWhileDrivingForward) {
  kvtest::FakeRobotStatus status;
  status.leftVel = status.rightVel = 100;
  // Bumper bits sit in the high byte of the stall value.
  status.stall = (1 << 3) << 8;  // middle front bumper
  kvtest::ConnectedRobot setup;
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), status,
                            "Section Accessories the robot has\nFrontBumpers true\n"
                            "NumFrontBumpers 5\n"));
  // The action checks the measured velocity, so the test waits until the robot reports forward
  // motion.
  ASSERT_TRUE(
      kvtest::waitUntil([&] { return setup.locked([&] { return setup.robot.getVel(); }) > 5; }));
  KvActionBumpers action("bumpers", 100, 3000, 3000, true);
  action.setRobot(&setup.robot);
  kvtest::LogCapture log;
  // The robot is updated from its own thread, so firing and reading its heading happen inside
  // setup.locked.
  setup.locked([&] {
    KvActionDesired* desired = action.fire(KvActionDesired());
    ASSERT_NE(desired, nullptr);
    EXPECT_DOUBLE_EQ(desired->getVel(), -100);
    EXPECT_NEAR(KvMath::subAngle(desired->getHeading(), setup.robot.getTh()), 67.5, 1e-6);
    EXPECT_DOUBLE_EQ(desired->getMaxNegVel(), -100);
    // Still backing off: the front hit does not stop a backward move.
    EXPECT_DOUBLE_EQ(action.fire(KvActionDesired())->getVel(), -100);
  });
  // The logged turn of 67.5 degrees is printed rounded as 68.
  EXPECT_TRUE(log.contains("Bumpers: Bumped a forward bumper while going forward, turning 68"));
}

// A default action on a robot that is not moving and not bumped wants nothing.
TEST(Bumpers, SlowOrUnbumpedRobotWantsNothing) {
  LoneRobot robot;
  KvActionBumpers action;
  action.setRobot(&robot);
  EXPECT_EQ(action.fire(KvActionDesired()), nullptr);
}

TEST(ConstantVelocity, DrivesStraightOn) {
  KvActionConstantVelocity action("Constant Velocity", 250);
  KvActionDesired* desired = action.fire(KvActionDesired());
  EXPECT_DOUBLE_EQ(desired->getVel(), 250);
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 0);
  EXPECT_DOUBLE_EQ(desired->getDeltaHeadingStrength(), 1);
}

// A follower fed by the fake tracking server.
class ColorFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    // The tracker client connects to the fake server on the port it reports.
    ASSERT_TRUE(kroma.openPort(nullptr, "127.0.0.1", server.port()));
    follower.startMovement();
  }
  // Delivers one report and fires once.
  KvActionDesired* see(const std::vector<FakeBlob>& blobs) {
    std::map<int, std::vector<FakeBlob>> channels;
    if (!blobs.empty()) channels[1] = blobs;
    EXPECT_TRUE(server.deliver(&kroma, FakeKromaServer::report(channels)));
    return follower.fire(KvActionDesired());
  }
  static FakeBlob blob(int area, int x, int y = 60) {
    FakeBlob b;
    b.area = area;
    b.x = x;
    b.y = y;
    return b;
  }

  FakeKromaServer server;
  KvKroma_1_2 kroma;
  kvtest::RecordingPTZ camera;
  // 200 is the forward speed the tests see while a blob is followed.
  KvActionColorFollow follower{"Follow a color.", &kroma, &camera, 200, 160, 120};
};

TEST_F(ColorFollowTest, TurnsTowardTheLargestBlob) {
  // The larger blob (area 30, at x 120) wins over the smaller one at x 20, giving a turn of -2.5.
  KvActionDesired* desired = see({blob(25, 20), blob(30, 120)});
  EXPECT_TRUE(follower.isBlobSeen());
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), -2.5);
  EXPECT_DOUBLE_EQ(desired->getVel(), 200);
  // Out of sight but seen lately: keeps turning the way the blob went.
  desired = see({});
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), -10);
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
}

TEST_F(ColorFollowTest, IgnoresSmallBlobsAndTiltsTowardHighOrLowOnes) {
  // Area 20 tilts nothing, but 21 does: tilt +1 for a blob near the top (y 10) and -1 near the
  // bottom (y 110).
  see({blob(20, 80, 10)});
  EXPECT_TRUE(camera.relTilts.empty());
  see({blob(21, 80, 10)});
  EXPECT_EQ(camera.relTilts, std::vector<double>{1});
  see({blob(21, 85, 110)});
  EXPECT_EQ(camera.relTilts, (std::vector<double>{1, -1}));
}

TEST_F(ColorFollowTest, SearchesOrStopsWhenNothingWasSeen) {
  // Never having seen a blob, the follower searches with a turn of 8 and resets the camera tilt to
  // 0. With acquiring off it stands still.
  KvActionDesired* desired = see({});
  EXPECT_FALSE(follower.isBlobSeen());
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 8);
  EXPECT_EQ(camera.tilts, std::vector<double>{0});
  follower.setAcquire(false);
  desired = see({});
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 0);
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
  // Once movement is stopped, even a visible blob gives zero velocity and no turn.
  follower.stopMovement();
  follower.setAcquire(true);
  desired = see({blob(50, 150)});
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
  EXPECT_DOUBLE_EQ(desired->getDeltaHeading(), 0);
}

TEST(ColorFollow, ChannelsAndMissingTrackerStopTheRobot) {
  KvActionColorFollow follower("Follow a color.", nullptr, nullptr, 200, 160, 120);
  // Channels 1 to 32 are accepted; 0 and 33 are refused.
  EXPECT_FALSE(follower.setChannel(0));
  EXPECT_FALSE(follower.setChannel(33));
  EXPECT_TRUE(follower.setChannel(32));
  EXPECT_EQ(follower.getChannel(), 32);
  EXPECT_FALSE(follower.getMovement());
  follower.startMovement();
  // With no tracker, a follower whose movement has started asks for a full-strength stop.
  KvActionDesired* desired = follower.fire(KvActionDesired());
  EXPECT_DOUBLE_EQ(desired->getVel(), 0);
  EXPECT_DOUBLE_EQ(desired->getVelStrength(), 1);
}

}  // namespace
