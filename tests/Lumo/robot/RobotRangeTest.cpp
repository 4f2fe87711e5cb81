/*
 * Checks how a robot combines and maintains the range devices registered with it, covering
 * closest-reading queries, device filtering, locking, the device registry, pose corrections and
 * frame transforms. Most tests build a LoneRobot with TestDevice instances whose readings are
 * added in global coordinates, then compare buffer positions or query answers against hand-worked
 * numbers. The ask helper runs one of four closest-reading queries with sentinel out-parameters,
 * so a test can tell which outputs the robot wrote. Sonar handling is checked through a
 * ConnectedRobot fed by a fake status stream. The escape-key shutdown runs in a child so that its
 * global effects stay contained.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ChildChecks.h"
#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/Lumo.h"
#include "RangeDeviceChecks.h"
#include "WaitUntil.h"

namespace {

using kvtest::ConnectedRobot;
using kvtest::LoneRobot;
using kvtest::positions;
using kvtest::RobotLock;

class TestDevice : public KvRangeDevice {
 public:
  // Fixes the base constructor's other arguments, so tests choose only the name, the maximum range
  // and whether the device is location dependent.
  explicit TestDevice(const char* name, unsigned int maxRange = 5000,
                      bool locationDependent = false)
      : KvRangeDevice(16, 16, name, maxRange, 0, 0, 0, locationDependent) {}
};

// A robot standing at pose with one device that holds one reading at (x, y).
struct RobotWithReading {
  // The reading is added after the robot is placed, and (x, y) is stored as given, in global
  // coordinates.
  RobotWithReading(const KvPose& pose, double x, double y) {
    robot.place(pose);
    robot.addRangeDevice(&device);
    device.addReading(x, y);
  }

  LoneRobot robot;
  TestDevice device{"a"};
};

// Maps every pose through the same transform, typically the robot's to-local transform, so buffers
// can be compared in the robot's own frame before and after a move.
std::vector<KvPose> inFrame(const KvTransform& transform, const std::vector<KvPose>& poses) {
  std::vector<KvPose> result;
  for (const KvPose& pose : poses) result.push_back(transform.doTransform(pose));
  return result;
}

// ASSERT_EQ returns from this helper on a size mismatch, which avoids indexing past the shorter
// vector. Only X and Y are compared, with an absolute tolerance of 1e-6.
void expectNear(const std::vector<KvPose>& actual, const std::vector<KvPose>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].getX(), expected[i].getX(), 1e-6) << "reading " << i;
    EXPECT_NEAR(actual[i].getY(), expected[i].getY(), 1e-6) << "reading " << i;
  }
}

// The four closest-reading queries with a sector or a box straight ahead.
enum Query { CURRENT_POLAR, CUMULATIVE_POLAR, CURRENT_BOX, CUMULATIVE_BOX };

// angle is filled only by the polar queries and readingPos only by the box queries. device is the
// device that supplied the distance.
struct Answer {
  double distance;
  const KvRangeDevice* device;
  double angle;
  KvPose readingPos;
};

// Out-parameters the robot leaves alone keep these values.
const KvRangeDevice* noDevice() {
  static const TestDevice device("none");
  return &device;
}
const double kNoAngle = 77;
const KvPose kNoPos(7, 7, 7);

// The polar queries search the sector from -10 to 10 around the robot's heading. The box queries
// search x from 0 to 8000 and y from -100 to 100 in the robot's frame, so both look straight
// ahead.
Answer ask(KvRobot* robot, Query query, bool useLocationDependentDevices) {
  Answer answer{0, noDevice(), kNoAngle, kNoPos};
  switch (query) {
    case CURRENT_POLAR:
      answer.distance = robot->checkRangeDevicesCurrentPolar(-10, 10, &answer.angle, &answer.device,
                                                             useLocationDependentDevices);
      break;
    case CUMULATIVE_POLAR:
      answer.distance = robot->checkRangeDevicesCumulativePolar(
          -10, 10, &answer.angle, &answer.device, useLocationDependentDevices);
      break;
    case CURRENT_BOX:
      answer.distance = robot->checkRangeDevicesCurrentBox(
          0, -100, 8000, 100, &answer.readingPos, &answer.device, useLocationDependentDevices);
      break;
    case CUMULATIVE_BOX:
      answer.distance = robot->checkRangeDevicesCumulativeBox(
          0, -100, 8000, 100, &answer.readingPos, &answer.device, useLocationDependentDevices);
      break;
  }
  return answer;
}

const Query kQueries[] = {CURRENT_POLAR, CUMULATIVE_POLAR, CURRENT_BOX, CUMULATIVE_BOX};

// A's only reading is outside both search areas, so A answers with its maximum range of 5000. B's
// reading is straight ahead. At 5000 the two distances tie and the earlier-added A must win. At
// 4999 B is strictly closer.
TEST(RobotRange, ClosestReadingOfAllDevicesKeepsTheEarlierDeviceOnATie) {
  struct Case {
    double readingOfB;
    bool bChosen;
  } cases[] = {{5000, false}, {4999, true}};
  for (const Case& c : cases) {
    LoneRobot robot;
    robot.place(KvPose(100, 200, 90));
    TestDevice a("a");
    TestDevice b("b", 6000);
    robot.addRangeDevice(&a);
    robot.addRangeDevice(&b);
    a.addReading(100, -800);  // behind the robot
    // With the robot at (100, 200) facing 90, this point lies readingOfB straight ahead. In the
    // robot frame it is (readingOfB, 0), which is what the box queries report.
    b.addReading(100, 200 + c.readingOfB);
    for (Query query : kQueries) {
      SCOPED_TRACE(testing::Message() << "B at " << c.readingOfB << ", query " << query);
      const Answer answer = ask(&robot, query, false);
      EXPECT_NEAR(answer.distance, c.bChosen ? c.readingOfB : 5000, 1e-6);
      EXPECT_EQ(answer.device, c.bChosen ? &b : &a);
      const bool polar = query == CURRENT_POLAR || query == CUMULATIVE_POLAR;
      if (polar) {
        EXPECT_NEAR(answer.angle, c.bChosen ? 0 : kNoAngle, 1e-6)
            << "A found nothing: angle untouched";
      } else {
        // When A wins, the expected position is (0, 0) rather than kNoPos, so the box queries
        // still write the position even though A found nothing.
        EXPECT_NEAR(answer.readingPos.getX(), c.bChosen ? c.readingOfB : 0, 1e-6);
        EXPECT_NEAR(answer.readingPos.getY(), 0, 1e-6);
      }
    }
  }
}

// The expected distance of 1000 shows that the reading at (1000, 0) lies straight ahead of the
// robot's starting pose.
TEST(RobotRange, LocationDependentDevicesAnswerOnlyWhenAsked) {
  LoneRobot robot;
  TestDevice forbidden("forbidden", 5000, true);
  robot.addRangeDevice(&forbidden);
  forbidden.addReading(1000, 0);
  for (Query query : kQueries) {
    SCOPED_TRACE(testing::Message() << "query " << query);
    const Answer left = ask(&robot, query, false);
    // Skipped devices leave every out-parameter at its sentinel, and -1 signals that no device
    // answered.
    EXPECT_EQ(left.distance, -1);
    EXPECT_EQ(left.device, noDevice());
    EXPECT_EQ(left.angle, kNoAngle);
    EXPECT_EQ(left.readingPos, kNoPos);
    const Answer asked = ask(&robot, query, true);
    EXPECT_NEAR(asked.distance, 1000, 1e-6);
    EXPECT_EQ(asked.device, &forbidden);
  }
  // With no devices at all, the result is still -1 even when location-dependent devices are
  // allowed.
  LoneRobot empty;
  EXPECT_EQ(ask(&empty, CURRENT_POLAR, true).distance, -1);
}

// Notes whether its lock was held whenever the robot read or moved it.
class LockRecordingDevice : public TestDevice {
 public:
  LockRecordingDevice() : TestDevice("recording") {}
  int lockDevice() override {
    myHeld = true;
    return TestDevice::lockDevice();
  }
  int unlockDevice() override {
    myHeld = false;
    return TestDevice::unlockDevice();
  }
  double currentReadingPolar(double start, double end, double* angle) const override {
    note();
    return TestDevice::currentReadingPolar(start, end, angle);
  }
  double cumulativeReadingPolar(double start, double end, double* angle) const override {
    note();
    return TestDevice::cumulativeReadingPolar(start, end, angle);
  }
  double currentReadingBox(double x1, double y1, double x2, double y2, KvPose* pos) const override {
    note();
    return TestDevice::currentReadingBox(x1, y1, x2, y2, pos);
  }
  double cumulativeReadingBox(double x1, double y1, double x2, double y2,
                              KvPose* pos) const override {
    note();
    return TestDevice::cumulativeReadingBox(x1, y1, x2, y2, pos);
  }
  void applyTransform(KvTransform trans, bool doCumulative) override {
    note();
    TestDevice::applyTransform(trans, doCumulative);
  }
  // These counters are mutable because the overridden reading methods are const.
  mutable int uses = 0;
  mutable int unlockedUses = 0;

 private:
  void note() const {
    ++uses;
    if (!myHeld) ++unlockedUses;
  }
  bool myHeld = false;
};

// The expected count is one use per query, two for each moveTo call and one for applyTransform.
// unlockedUses must stay at zero across all of them.
TEST(RobotRange, RobotHoldsEachDeviceLockWhileItReadsOrMovesIt) {
  LoneRobot robot;
  LockRecordingDevice device;
  robot.addRangeDevice(&device);
  for (Query query : kQueries) ask(&robot, query, false);
  robot.moveTo(KvPose(10, 0, 0), true);
  robot.moveTo(KvPose(10, 0, 0), KvPose(0, 0, 0), true);
  robot.applyTransform(KvTransform(), true);
  EXPECT_EQ(device.uses, 4 + 2 + 2 + 1);
  EXPECT_EQ(device.unlockedUses, 0);
}

// Adding a device must set its robot and create a task named "filter " plus the device name.
TEST(RobotRange, RegistryAddsFindsAndRemovesDevices) {
  LoneRobot robot;
  TestDevice sonar("sonar");
  TestDevice laser("laser_1");
  TestDevice secondSonar("sonar");
  TestDevice stranger("stranger");
  for (TestDevice* device : {&sonar, &laser, &secondSonar}) robot.addRangeDevice(device);
  EXPECT_EQ(sonar.getRobot(), &robot);
  EXPECT_NE(robot.findTask("filter laser_1"), nullptr);

  // The boolean selects case-insensitive matching. With it, "SONAR" finds the first of the two
  // devices named "sonar"; without it, nothing is found.
  EXPECT_EQ(robot.findRangeDevice("SONAR", true), &sonar);
  EXPECT_EQ(robot.findRangeDevice("SONAR", false), nullptr);
  const KvRobot& constRobot = robot;
  EXPECT_EQ(constRobot.findRangeDevice("laser_1", false), &laser);
  EXPECT_TRUE(robot.hasRangeDevice(&secondSonar));
  EXPECT_FALSE(robot.hasRangeDevice(&stranger));

  // Removal by name takes only the first match, so secondSonar stays. An unknown name or an
  // unregistered pointer changes nothing, as the list check below shows.
  robot.remRangeDevice("sonar");
  robot.remRangeDevice("nothing");
  robot.remRangeDevice(&stranger);
  EXPECT_EQ(*robot.getRangeDeviceList(), (std::list<KvRangeDevice*>{&laser, &secondSonar}));
  robot.remRangeDevice(&laser);
  EXPECT_EQ(*robot.getRangeDeviceList(), (std::list<KvRangeDevice*>{&secondSonar}));
  // laser_1 was removed just above, so no laser 1 remains.
  EXPECT_EQ(robot.findLaser(1), nullptr);
  EXPECT_FALSE(robot.hasLaser(nullptr));
}

// Readings must keep their position relative to the robot, so the same local coordinates must
// appear before and after the move. The encoder pose stays fixed while the encoder transform
// absorbs the correction. A move to the same pose is a no-op case. With doCumulative false, the
// cumulative buffer keeps its global positions.
TEST(RobotRange, MoveToCarriesStoredReadingsWithTheRobot) {
  struct Case {
    KvPose to;
    bool doCumulative;
  } cases[] = {{KvPose(2000, 2000, 30), true},
               {KvPose(1000, 2000, 30), true},
               {KvPose(-500, 300, 150), true},
               {KvPose(2000, 2000, 30), false}};
  const KvPose from(1000, 2000, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "to " << c.to.getX() << ", " << c.to.getY() << ", "
                                    << c.to.getTh() << (c.doCumulative ? "" : " current only"));
    LoneRobot robot;
    robot.place(from);
    const KvPose encoderPose = robot.getEncoderPose();
    TestDevice a("a");
    TestDevice b("b");
    robot.addRangeDevice(&a);
    robot.addRangeDevice(&b);
    a.addReading(1500, 2100);
    a.addReading(900, 1000);
    b.addReading(-3000, 0);
    const KvTransform oldToLocal = robot.getToLocalTransform();
    const std::vector<KvPose> localA = inFrame(oldToLocal, positions(a.getCurrentBuffer()));
    const std::vector<KvPose> localB = inFrame(oldToLocal, positions(b.getCurrentBuffer()));
    const std::vector<KvPose> cumulativeA = positions(a.getCumulativeBuffer());

    robot.moveTo(c.to, c.doCumulative);

    EXPECT_EQ(robot.getPose(), c.to);
    EXPECT_EQ(robot.getEncoderPose(), encoderPose);
    EXPECT_EQ(robot.getEncoderTransform().doTransform(encoderPose), c.to);
    const KvTransform newToLocal = robot.getToLocalTransform();
    expectNear(inFrame(newToLocal, positions(a.getCurrentBuffer())), localA);
    expectNear(inFrame(newToLocal, positions(b.getCurrentBuffer())), localB);
    if (c.doCumulative)
      expectNear(inFrame(newToLocal, positions(a.getCumulativeBuffer())), localA);
    else
      expectNear(positions(a.getCumulativeBuffer()), cumulativeA);
  }

  // A pure shift moves every global reading by the same amount.
  RobotWithReading shifted(KvPose(0, 0, 45), 300, 400);
  // The heading stays at 45, so the move is a translation by (1000, 0): (300, 400) becomes (1300,
  // 400).
  shifted.robot.moveTo(KvPose(1000, 0, 45), true);
  expectNear(positions(shifted.device.getCurrentBuffer()), {KvPose(1300, 400)});
}

// moveTo(to, from) applies the transform that takes from to to. First it shifts by (0, 500): the
// robot goes from (1000, 0) to (1000, 500) and the reading from (1500, 0) to (1500, 500). Then it
// rotates 90 about (1000, 500): the reading's offset of (500, 0) becomes (0, 500), giving (1000,
// 1000).
TEST(RobotRange, TwoPoseMoveToCorrectsByTheDifferenceOfThePoses) {
  RobotWithReading world(KvPose(1000, 0, 0), 1500, 0);
  LoneRobot& robot = world.robot;
  TestDevice& device = world.device;
  // A landmark seen at (2000, 0) should have been at (2000, 500).
  robot.moveTo(KvPose(2000, 500, 0), KvPose(2000, 0, 0), true);
  EXPECT_EQ(robot.getPose(), KvPose(1000, 500, 0));
  expectNear(positions(device.getCurrentBuffer()), {KvPose(1500, 500)});

  robot.moveTo(KvPose(1000, 500, 90), KvPose(1000, 500, 0), true);
  EXPECT_EQ(robot.getPose(), KvPose(1000, 500, 90));
  expectNear(positions(device.getCurrentBuffer()), {KvPose(1000, 1000)});
}

// setDeadReconPose replaces the encoder pose but keeps the global pose. The encoder transform is
// rebuilt so that the new encoder pose still maps to (100, 200, 0).
TEST(RobotRange, FramesFollowTheEncoderTransform) {
  RobotWithReading world(KvPose(100, 200, 0), 5, 5);
  LoneRobot& robot = world.robot;
  TestDevice& device = world.device;

  robot.setDeadReconPose(KvPose(-50, 20, 90));
  EXPECT_EQ(robot.getEncoderPose(), KvPose(-50, 20, 90));
  EXPECT_EQ(robot.getPose(), KvPose(100, 200, 0));
  EXPECT_EQ(robot.getEncoderTransform().doTransform(KvPose(-50, 20, 90)), KvPose(100, 200, 0));

  // The two-pose form sets the transform that maps the first pose to the second. The one-pose form
  // sets the transform directly, and the global pose becomes that transform applied to the encoder
  // pose. Neither touches stored readings.
  robot.setEncoderTransform(KvPose(-50, 20, 90), KvPose(0, 0, 180));
  EXPECT_EQ(robot.getPose(), KvPose(0, 0, 180));
  robot.setEncoderTransform(KvPose(10, 0, 90));
  EXPECT_EQ(robot.getPose(), KvTransform(KvPose(10, 0, 90)).doTransform(KvPose(-50, 20, 90)));

  EXPECT_EQ(robot.getToLocalTransform().doTransform(robot.getPose()), KvPose(0, 0, 0));
  EXPECT_EQ(robot.getToGlobalTransform().doTransform(KvPose(0, 0, 0)), robot.getPose());
  expectNear(positions(device.getCurrentBuffer()), {KvPose(5, 5)});

  // With doCumulative false, only the current buffer shifts by (1, 2). The cumulative buffer and
  // the encoder pose are unchanged.
  robot.applyTransform(KvTransform(KvPose(1, 2, 0)), false);
  expectNear(positions(device.getCurrentBuffer()), {KvPose(6, 7)});
  expectNear(positions(device.getCumulativeBuffer()), {KvPose(5, 5)});
  EXPECT_EQ(robot.getEncoderPose(), KvPose(-50, 20, 90));
}

TEST(RobotRange, MoveToCarriesTheSonarReadingsAndLaterPacketsStepFromTheNewFrame) {
  ConnectedRobot setup;
  KvRobot& robot = setup.robot;
  kvtest::FakeRobotStatus status;
  status.sonar = {{0, 1000}};
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), status));
  ASSERT_TRUE(kvtest::waitUntil([&] {
    return setup.locked(
        [&] { return robot.getSonarReading(0) != nullptr && robot.getSonarRange(0) == 1000; });
  }));
  // Clearing the sonar data keeps later packets from replacing the reading whose movement is
  // checked below.
  setup.fake.setStatus(kvtest::FakeRobotStatus());  // no more sonar readings

  KvPose moved;
  {
    // The robot lock keeps packet handling from changing the pose or the sonar reading between the
    // snapshot, the move and the checks.
    RobotLock lock(&robot);
    const KvSensorReading* sonar = robot.getSonarReading(0);
    const KvPose echo(sonar->getX(), sonar->getY());
    const KvPose taken = sonar->getPoseTaken();
    moved = KvPose(robot.getX() + 1000, robot.getY(), robot.getTh());
    robot.moveTo(moved, true);
    EXPECT_NEAR(sonar->getX(), echo.getX() + 1000, 1e-6);
    EXPECT_NEAR(sonar->getY(), echo.getY(), 1e-6);
    EXPECT_NEAR(sonar->getPoseTaken().getX(), taken.getX() + 1000, 1e-6);
  }

  // Odometry of 200 must now add onto the moved pose rather than the pre-move one, so the robot
  // should end up near moved.x + 200, within 1.
  kvtest::FakeRobotStatus ahead;
  ahead.x = 200;
  setup.fake.setStatus(ahead);
  ASSERT_TRUE(kvtest::waitUntil(
      [&] { return setup.locked([&] { return robot.getX() > moved.getX() + 199; }); }));
  RobotLock lock(&robot);
  EXPECT_NEAR(robot.getX(), moved.getX() + 200, 1);
  KvPose fromHistory;
  // The pose histories must already be in the new frame: at the last odometry time they return 1
  // and match the current poses.
  EXPECT_EQ(robot.getPoseInterpPosition(robot.getLastOdometryTime(), &fromHistory), 1);
  EXPECT_EQ(fromHistory, robot.getPose());
  EXPECT_EQ(robot.getEncoderPoseInterpPosition(robot.getLastOdometryTime(), &fromHistory), 1);
  EXPECT_EQ(fromHistory, robot.getEncoderPose());
}

TEST(RobotRange, EscapeStopsTheRobotReleasesItsLockAndShutsDown) {
  // Runs in a child because the exit handler clears the global running flag.
  kvtest::expectInChild([] {
    kvtest::LogCapture capture(KvLog::Terse);
    LoneRobot robot;
    // The robot is locked first, so the join below, with locked equal to 0, shows the lock was
    // released by the exit.
    robot.lock();
    robot.keyHandlerExit();
    EXPECT_TRUE(capture.hasLine("Escape was pressed, program is exiting."));
    EXPECT_FALSE(Lumo::getRunning());
    EXPECT_FALSE(robot.isRunning());
    int locked = -1;
    std::thread([&] {
      locked = robot.lock();
      robot.unlock();
    }).join();
    EXPECT_EQ(locked, 0);
  });
}

}  // namespace
