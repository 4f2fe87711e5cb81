/*
 * Tests for KvSonarDevice. They check its fixed limits and drawing, and which buffers an echo
 * enters by its distance from the robot. They also cover merging of nearby cumulative echoes,
 * pruning by age and by distance, and how its robot tasks follow setRobot and the destructor. The
 * last test feeds a connected fake robot and checks that each cycle's new sonar readings, and only
 * those, reach the buffers. Each test using LoneRobot detaches the device with setRobot(nullptr)
 * before the robot leaves scope.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConnectedRobot.h"
#include "Lumo/KvSonarDevice.h"
#include "Lumo/Lumo.h"
#include "RangeDeviceChecks.h"
#include "WaitUntil.h"

namespace {

using kvtest::LoneRobot;
using kvtest::positions;
using kvtest::RobotLock;
using kvtest::runOrder;

TEST(SonarDevice, IsTheServersSonarWithItsLimitsAndDrawing) {
  KvSonarDevice device(24, 64, "sonar");
  EXPECT_STREQ(device.getName(), "sonar");
  EXPECT_EQ(device.getMaxRange(), 5000u);
  EXPECT_FALSE(device.isLocationDependent());
  EXPECT_EQ(device.getCurrentRangeBuffer()->getSize(), 24u);
  EXPECT_EQ(device.getCumulativeRangeBuffer()->getSize(), 64u);
  EXPECT_EQ(device.getCumulativeDrawingData(), nullptr);
  const KvDrawingData* drawing = device.getCurrentDrawingData();
  ASSERT_NE(drawing, nullptr);
  EXPECT_STREQ(drawing->getShape(), "polyArrows");
  EXPECT_EQ(drawing->getPrimaryColor().colorToInt(), KvColor(51, 204, 255).colorToInt());
  EXPECT_EQ(drawing->getSize(), 200);
  EXPECT_EQ(drawing->getLayer(), 70);
  EXPECT_EQ(drawing->getDefaultRefreshTime(), 200u);
  EXPECT_STREQ(drawing->getVisibility(), "DefaultOn");

  // Current readings go after 5 s, cumulative ones after 15 s.
  LoneRobot robot;
  device.setRobot(&robot);
  device.addReading(1000, 0);
  KvTime old;
  old.addMSec(-5000);
  // The entries are backdated instead of waiting. At 5 s old the current entry is dropped but the
  // cumulative one stays.
  device.getCurrentBuffer()->front()->setTime(old);
  device.getCumulativeBuffer()->front()->setTime(old);
  device.filterCallback();
  EXPECT_TRUE(device.getCurrentBuffer()->empty());
  EXPECT_EQ(device.getCumulativeBuffer()->size(), 1u);
  // Backdating 10 s further, to 15 s old, passes the cumulative limit too.
  old.addMSec(-10000);
  device.getCumulativeBuffer()->front()->setTime(old);
  device.filterCallback();
  EXPECT_TRUE(device.getCumulativeBuffer()->empty());
  device.setRobot(nullptr);
}

TEST(SonarDevice, EchoesEnterTheBuffersByTheirDistanceFromTheRobot) {
  struct Case {
    double dist;
    bool current;
    bool cumulative;
  } cases[] = {{4999, true, false}, {5000, false, false}, {2999, true, true}, {3000, true, false}};
  LoneRobot robot;
  const KvPose at(1000, -2000, 45);
  robot.place(at);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dist << " mm");
    KvSonarDevice device(24, 64, "sonar");
    device.setRobot(&robot);
    // The echo is placed straight along -y from the robot, so its distance is exactly dist.
    device.addReading(at.getX(), at.getY() - c.dist);
    EXPECT_EQ(device.getCurrentBuffer()->size(), c.current ? 1u : 0u);
    EXPECT_EQ(device.getCumulativeBuffer()->size(), c.cumulative ? 1u : 0u);
    device.setRobot(nullptr);
  }

  KvSonarDevice detached(24, 64, "sonar");
  // With no robot attached, addReading stores nothing.
  detached.addReading(100, 0);
  EXPECT_TRUE(detached.getCurrentBuffer()->empty());
}

TEST(SonarDevice, NewerEchoReplacesCumulativeEchoesWithin50mm) {
  struct Case {
    double apart;
    std::vector<KvPose> cumulative;
  } cases[] = {{30, {KvPose(1030, 0)}}, {60, {KvPose(1000, 0), KvPose(1060, 0)}}};
  LoneRobot robot;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.apart << " mm apart");
    KvSonarDevice device(24, 64, "sonar");
    device.setRobot(&robot);
    device.addReading(1000, 0);
    device.addReading(1000 + c.apart, 0);
    EXPECT_EQ(device.getCurrentBuffer()->size(), 2u);
    EXPECT_EQ(positions(device.getCumulativeBuffer()), c.cumulative);
    device.setRobot(nullptr);
  }
}

TEST(SonarDevice, ReadingTaskDropsCumulativeEchoesFarFromTheRobot) {
  LoneRobot robot;
  KvSonarDevice device(24, 64, "sonar");
  device.setRobot(&robot);
  device.addReading(2000, 0);
  device.addReading(0, 1999.5);
  // After the move the first echo is 3000.5 mm away and is dropped. The second is about 2236 mm
  // away (sqrt(1000.5² + 1999.5²)) and stays. The current buffer is left untouched.
  robot.place(KvPose(-1000.5, 0, 0));
  device.processReadings();
  EXPECT_EQ(positions(device.getCumulativeBuffer()), std::vector<KvPose>{KvPose(0, 1999.5)});
  EXPECT_EQ(device.getCurrentBuffer()->size(), 2u);
  device.setRobot(nullptr);
}

TEST(SonarDevice, TasksFollowTheRobotAndTheDestructorDetaches) {
  KvGlobalFunctor marker(&kvtest::doNothing);
  LoneRobot first;
  LoneRobot second;
  for (LoneRobot* robot : {&first, &second}) {
    // Marker tasks on both sides of 100 and of 10 fix where the device's own tasks must run.
    const int priorities[] = {101, 99, 11, 9};
    for (int priority : priorities) {
      const std::string name = "at " + std::to_string(priority);
      robot->addSensorInterpTask(name.c_str(), priority, &marker, nullptr);
    }
  }
  {
    KvSonarDevice device(24, 64, "sonar");
    first.addRangeDevice(&device);
    EXPECT_TRUE(first.hasRangeDevice(&device));
    const std::vector<size_t> order =
        runOrder(&first, {"at 101", "filter sonar", "at 99", "at 11", "sonar", "at 9"});
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]);

    // Moving to another robot removes both tasks from the first robot and adds them to the second.
    device.setRobot(&second);
    EXPECT_EQ(first.findTask("sonar"), nullptr);
    EXPECT_EQ(first.findTask("filter sonar"), nullptr);
    EXPECT_NE(second.findTask("sonar"), nullptr);
    device.setRobot(nullptr);
    EXPECT_EQ(second.findTask("sonar"), nullptr);
    // When the block closes the device is destroyed while still on second. The checks after it
    // show the destructor removed it from the list and removed its tasks.
    second.addRangeDevice(&device);
  }
  EXPECT_TRUE(second.getRangeDeviceList()->empty());
  EXPECT_EQ(second.findTask("sonar"), nullptr);
  EXPECT_EQ(second.findTask("filter sonar"), nullptr);
}

TEST(SonarDevice, FillsItsBuffersFromEachCyclesNewSonarReadings) {
  kvtest::ConnectedRobot setup;
  KvRobot& robot = setup.robot;
  kvtest::FakeRobotStatus status;
  status.x = 500;
  status.y = -300;
  // The 6000 mm echo is past the 5000 mm limit, so only two transducers give storable echoes.
  status.sonar = {{0, 1000}, {1, 2000}, {2, 6000}};
  ASSERT_TRUE(setup.connect(kvtest::FakeRobotConfig(), status, "", false));
  // The large current buffer keeps old entries from being pushed out before they are counted.
  auto device = std::make_unique<KvSonarDevice>(1000, 64, "sonar");
  robot.addRangeDevice(device.get());
  robot.runAsync(true);
  // The robot lock is taken before the device lock, in the same order in both helpers.
  auto bufferSize = [&] {
    RobotLock lock(&robot);
    device->lockDevice();
    const size_t size = device->getCurrentBuffer()->size();
    device->unlockDevice();
    return size;
  };
  auto counter = [&] {
    RobotLock lock(&robot);
    return robot.getCounter();
  };

  // Every stored echo is one of the two transducers that heard something.
  ASSERT_TRUE(kvtest::waitUntil([&] { return bufferSize() >= 6; }));
  {
    RobotLock lock(&robot);
    std::vector<KvPose> echoes;
    for (int i = 0; i < 2; ++i) {
      const KvSensorReading* reading = robot.getSonarReading(i);
      ASSERT_NE(reading, nullptr);
      echoes.emplace_back(reading->getX(), reading->getY());
    }
    device->lockDevice();
    for (const KvPoseWithTime* reading : *device->getCurrentBuffer()) {
      EXPECT_TRUE(KvPose(*reading) == echoes[0] || KvPose(*reading) == echoes[1])
          << reading->getX() << ", " << reading->getY();
    }
    // Each transducer keeps hitting the same spot, so its later echoes replace the earlier one in
    // the cumulative buffer.
    EXPECT_EQ(device->getCumulativeBuffer()->size(), 2u) << "repeated echoes replace each other";
    device->unlockDevice();
  }

  // Readings of earlier cycles are not added again.
  kvtest::FakeRobotStatus silent = status;
  silent.sonar.clear();
  setup.fake.setStatus(silent);
  // Waiting a few cycles lets the last loud readings land before the baseline size is taken.
  const unsigned int settled = counter() + 3;
  ASSERT_TRUE(kvtest::waitUntil([&] { return counter() > settled; }));
  const size_t before = bufferSize();
  const unsigned int later = counter() + 5;
  ASSERT_TRUE(kvtest::waitUntil([&] { return counter() > later; }));
  EXPECT_EQ(bufferSize(), before);

  RobotLock lock(&robot);
  // The device is destroyed under the robot lock, and the checks below expect it to have left the
  // robot's list.
  device.reset();
  EXPECT_TRUE(robot.getRangeDeviceList()->empty());
}

}  // namespace
