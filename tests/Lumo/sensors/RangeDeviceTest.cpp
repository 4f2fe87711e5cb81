/*
 * Tests KvRangeDevice through TestDevice, which lets a test install its own raw reading list. A
 * device keeps a current and a cumulative buffer. addReading feeds both, each under its own
 * distance rules. filterCallback, run as the robot's sensor-interpretation task "filter <name>"
 * between priorities 101 and 99, drops readings by age and distance. Queries measure from the
 * robot's pose in the robot's frame. adjustRawReadings corrects raw scans from the robot's pose
 * history once an odometry delay is set.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/KvRangeDevice.h"
#include "Lumo/Lumo.h"
#include "RangeDeviceChecks.h"

namespace {

using kvtest::LoneRobot;
using kvtest::positions;
using kvtest::runOrder;

// A range device that keeps raw readings given to it.
class TestDevice : public KvRangeDevice {
 public:
  // 5000 is the value the queries below return when nothing is found.
  TestDevice(size_t currentSize, size_t cumulativeSize, const char* name = "dev")
      : KvRangeDevice(currentSize, cumulativeSize, name, 5000, 0, 0, 0, false) {}
  // The test keeps ownership of the list and its readings, and resets this to nullptr before
  // deleting them.
  void setRawReadings(std::list<KvSensorReading*>* raw) { myRawReadings = raw; }
};

// Counts its destructions.
class CountedDrawing : public KvDrawingData {
 public:
  // Increments the shared counter when destroyed, so tests can count deletions.
  explicit CountedDrawing(int* deleted)
      : KvDrawingData("polyDots", KvColor(0, 0, 0), 10, 1, 100, "DefaultOn"), myDeleted(deleted) {}
  ~CountedDrawing() override { ++*myDeleted; }

 private:
  int* myDeleted;
};

// Every reading of the buffer now stored ms ago.
void age(std::list<KvPoseWithTime*>* buffer, long ms) {
  for (KvPoseWithTime* reading : *buffer) {
    KvTime then;
    then.addMSec(-ms);
    reading->setTime(then);
  }
}

TEST(RangeDevice, FilterTaskRunsAtPriority100AndFollowsTheRobot) {
  KvGlobalFunctor marker(&kvtest::doNothing);
  LoneRobot first;
  LoneRobot second;
  // The tasks at 101 and 99 bracket the filter task, which proves it sits between them.
  for (LoneRobot* robot : {&first, &second}) {
    robot->addSensorInterpTask("above", 101, &marker, nullptr);
    robot->addSensorInterpTask("below", 99, &marker, nullptr);
  }
  {
    TestDevice device(4, 4, "sonar2");
    device.setRobot(&first);
    EXPECT_EQ(device.getRobot(), &first);
    const std::vector<size_t> order = runOrder(&first, {"above", "filter sonar2", "below"});
    EXPECT_LT(order[0], order[1]);
    EXPECT_LT(order[1], order[2]);
    EXPECT_LT(order[2], 100u) << "marker task missing";

    // Changing robots moves the task, and nullptr removes it.
    device.setRobot(&second);
    EXPECT_EQ(first.findTask("filter sonar2"), nullptr);
    EXPECT_NE(second.findTask("filter sonar2"), nullptr);
    device.setRobot(nullptr);
    EXPECT_EQ(second.findTask("filter sonar2"), nullptr);
    device.setRobot(&second);
  }
  // The destructor removes the task from the robot the device was last given.
  EXPECT_EQ(second.findTask("filter sonar2"), nullptr) << "the destructor leaves it behind";
}

TEST(RangeDevice, FilterDropsCurrentReadingsFromWholeSecondsOfAge) {
  struct Case {
    int keepSeconds;
    long ageMs;
    bool kept;
  } cases[] = {{5, 5000, false}, {5, 4900, true}, {0, 100000, true}, {-1, 100000, true}};
  LoneRobot robot;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keepSeconds << " s, " << c.ageMs << " ms old");
    TestDevice device(4, 4);
    device.setRobot(&robot);
    device.setMaxSecondsToKeepCurrent(c.keepSeconds);
    device.addReading(100, 0);
    age(device.getCurrentBuffer(), c.ageMs);
    device.filterCallback();
    EXPECT_EQ(device.getCurrentBuffer()->size(), c.kept ? 1u : 0u);
  }
}

TEST(RangeDevice, FilterDropsCumulativeReadingsByDistanceOrAge) {
  struct Case {
    double keepDist;
    int keepSeconds;
    double readingDist;
    long ageMs;
    // The robot stands at (1000, 500), and each reading is placed readingDist straight above it. A
    // reading exactly 0.5 mm past the limit is dropped, while one 0.5 mm inside is kept. Either
    // rule alone drops a reading: the last case is only 100 ms old yet is dropped for distance.
    // The current buffer is untouched by these settings.
    bool kept;
  } cases[] = {
      {3000, 0, 3000.5, 0, false},    {3000, 0, 2999.5, 0, true},
      {0.5, 0, 100000, 0, true},  // a keep distance below 1 mm is no rule
      {0.5, 15, 10, 15000, false},    {3000, 15, 10, 14900, true},
      {3000, 15, 3000.5, 100, false},
  };
  LoneRobot robot;
  robot.place(KvPose(1000, 500, 30));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keepDist << " mm, " << c.keepSeconds << " s; reading "
                                    << c.readingDist << " mm, " << c.ageMs << " ms old");
    TestDevice device(4, 4);
    device.setRobot(&robot);
    device.setMaxDistToKeepCumulative(c.keepDist);
    device.setMaxSecondsToKeepCumulative(c.keepSeconds);
    device.addReading(1000, 500 + c.readingDist);
    age(device.getCumulativeBuffer(), c.ageMs);
    device.filterCallback();
    EXPECT_EQ(device.getCumulativeBuffer()->size(), c.kept ? 1u : 0u);
    EXPECT_EQ(device.getCurrentBuffer()->size(), 1u);
  }
}

TEST(RangeDevice, ZeroCumulativeBoundKeepsOnlyCurrentReadings) {
  LoneRobot robot;
  // A cumulative bound of 0 stores nothing there; the current buffer still obeys its 1 s age
  // limit.
  TestDevice device(4, 0);
  device.setRobot(&robot);
  device.setMaxSecondsToKeepCurrent(1);
  device.setMaxSecondsToKeepCumulative(1);
  device.addReading(10, 20);
  EXPECT_EQ(positions(device.getCurrentBuffer()), std::vector<KvPose>{KvPose(10, 20)});
  EXPECT_TRUE(device.getCumulativeBuffer()->empty());
  age(device.getCurrentBuffer(), 2000);
  device.filterCallback();
  EXPECT_TRUE(device.getCurrentBuffer()->empty());
}

TEST(RangeDevice, CloseReadingOnlyRefreshesTheStoredOne) {
  TestDevice device(4, 4);
  // The second reading is 50 mm from the first: within the current buffer's 100 mm it only
  // refreshes the stored time, but beyond the cumulative buffer's 10 mm it is added there.
  device.setMinDistBetweenCurrent(100);
  device.setMinDistBetweenCumulative(10);
  device.addReading(0, 0);
  age(device.getCurrentBuffer(), 3000);
  device.addReading(50, 0);
  EXPECT_EQ(positions(device.getCurrentBuffer()), std::vector<KvPose>{KvPose(0, 0)});
  EXPECT_LT(device.getCurrentBuffer()->front()->getTime().mSecSince(), 1000);
  EXPECT_EQ(device.getCumulativeBuffer()->size(), 2u);
}

TEST(RangeDevice, CumulativeInsertDistanceCountsFromTheLastFilterPose) {
  LoneRobot robot;
  robot.place(KvPose(-500, 0, 0));
  TestDevice withRobot(4, 4);
  withRobot.setRobot(&robot);
  // The filter run records the pose (-500, 0), and insert distances are measured from it, not from
  // the robot's later pose.
  withRobot.filterCallback();
  robot.place(KvPose(5000, 0, 0));  // only the pose of the filter run counts
  TestDevice withoutRobot(4, 4);
  for (TestDevice* device : {&withRobot, &withoutRobot}) device->setMaxInsertDistCumulative(3000);

  // (2500.5, 0) is 3000.5 mm from (-500, 0) and is kept out of the cumulative buffer; (-500,
  // 2999.5) is 2999.5 mm away and goes in. Both still enter the current buffer.
  withRobot.addReading(2500.5, 0);
  withRobot.addReading(-500, 2999.5);
  withoutRobot.addReading(2500.5, 0);
  EXPECT_EQ(withRobot.getCurrentBuffer()->size(), 2u);
  EXPECT_EQ(positions(withRobot.getCumulativeBuffer()), std::vector<KvPose>{KvPose(-500, 2999.5)});
  // A device with no robot inserts the reading regardless of the limit.
  EXPECT_EQ(withoutRobot.getCumulativeBuffer()->size(), 1u);
}

TEST(RangeDevice, QueriesMeasureFromTheRobotInItsFrame) {
  LoneRobot robot;
  robot.place(KvPose(1000, 1000, 90));
  TestDevice device(4, 4);
  device.setRobot(&robot);
  device.addReading(1000, 2500);   // 1500 mm straight ahead
  device.addReading(-1000, 1000);  // 2000 mm to the left

  for (bool cumulative : {false, true}) {
    SCOPED_TRACE(cumulative ? "cumulative" : "current");
    auto polar = [&](double start, double end, double* angle) {
      return cumulative ? device.cumulativeReadingPolar(start, end, angle)
                        : device.currentReadingPolar(start, end, angle);
    };
    auto box = [&](double x1, double y1, double x2, double y2, KvPose* pos) {
      return cumulative ? device.cumulativeReadingBox(x1, y1, x2, y2, pos)
                        : device.currentReadingBox(x1, y1, x2, y2, pos);
    };
    double angle = 123;
    EXPECT_NEAR(polar(-10, 10, &angle), 1500, 1e-6);
    EXPECT_NEAR(angle, 0, 1e-6);
    EXPECT_NEAR(polar(80, 100, &angle), 2000, 1e-6);
    EXPECT_NEAR(angle, 90, 1e-6);
    angle = 123;
    // Nothing lies behind the right-hand side, so 5000 comes back and the angle is left unchanged.
    EXPECT_EQ(polar(-100, -80, &angle), 5000);
    EXPECT_EQ(angle, 123);

    KvPose pos;
    // The corners are given in reverse order, and the reading is reported in the robot's frame,
    // 1500 mm ahead.
    EXPECT_NEAR(box(2000, 100, 0, -100, &pos), 1500, 1e-6);
    EXPECT_NEAR(pos.getX(), 1500, 1e-6);
    EXPECT_NEAR(pos.getY(), 0, 1e-6);
    EXPECT_EQ(box(-100, -100, -50, -50, &pos), 5000);
    // A box that finds nothing writes the origin.
    EXPECT_EQ(pos, KvPose(0, 0, 0));
  }
}

TEST(RangeDevice, QueriesWithoutRobotLogAndMeasureFromTheOrigin) {
  TestDevice device(4, 4);
  device.addReading(300, 0);
  // Capturing at Normal level shows the message logged by each query when there is no robot.
  kvtest::LogCapture capture(KvLog::Normal);
  EXPECT_NEAR(device.currentReadingPolar(-10, 10, nullptr), 300, 1e-6);
  EXPECT_NEAR(device.cumulativeReadingBox(0, -10, 1000, 10, nullptr), 300, 1e-6);
  EXPECT_TRUE(capture.hasLine("KvRangeDevice dev: NULL robot, won't get polar reading correctly"));
  EXPECT_TRUE(capture.hasLine("KvRangeDevice dev: NULL robot, won't get reading box correctly"));
}

TEST(RangeDevice, ApplyTransformMovesCumulativeReadingsOnlyWhenAsked) {
  TestDevice device(4, 4);
  device.addReading(100, 200);
  const KvTransform shift(KvPose(1000, 0, 0));
  // false moves only the current readings; true moves the cumulative ones as well.
  device.applyTransform(shift, false);
  EXPECT_EQ(positions(device.getCurrentBuffer()), std::vector<KvPose>{KvPose(1100, 200)});
  EXPECT_EQ(positions(device.getCumulativeBuffer()), std::vector<KvPose>{KvPose(100, 200)});
  device.applyTransform(shift, true);
  EXPECT_EQ(positions(device.getCurrentBuffer()), std::vector<KvPose>{KvPose(2100, 200)});
  EXPECT_EQ(positions(device.getCumulativeBuffer()), std::vector<KvPose>{KvPose(1100, 200)});
}

TEST(RangeDevice, OwnedDrawingDataIsDeletedWhenReplacedOrWithTheDevice) {
  int deleted = 0;
  CountedDrawing kept(&deleted);
  {
    TestDevice device(4, 4);
    // Replacing owned data deletes it; the data marked as not owned is never deleted, which is why
    // kept, on the stack, survives.
    device.setCurrentDrawingData(new CountedDrawing(&deleted), true);
    device.setCurrentDrawingData(&kept, false);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(device.getCurrentDrawingData(), &kept);
    device.setCumulativeDrawingData(new CountedDrawing(&deleted), true);
    EXPECT_EQ(deleted, 1);
  }
  // The owned cumulative data is deleted with the device, bringing the count to 2.
  EXPECT_EQ(deleted, 2);
}

TEST(RangeDevice, AdjustRawReadingsCorrectsEachScanFromThePoseHistory) {
  // The robot moved +x at 1 mm/ms; the readings were placed as if it stood at 0.
  KvTime start;
  start.addMSec(-1000);
  KvTime end = start;
  end.addMSec(100);
  auto at = [&](long ms) {
    KvTime t = start;
    t.addMSec(ms);
    return t;
  };
  struct Case {
    bool interlaced;
    std::vector<double> shifts;  // of each reading's x
  } cases[] = {{false, {50, 50, 50, 50}}, {true, {50, 80, 50, 80}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interlaced ? "interlaced" : "not interlaced");
    LoneRobot robot;
    robot.addHistory(start, KvPose(0, 0, 0), KvPose(0, 0, 0));
    robot.addHistory(end, KvPose(100, 0, 0), KvPose(100, 0, 0));
    TestDevice device(4, 4);
    device.setRobot(&robot);
    std::list<KvSensorReading*> raw;
    // Readings are taken at 50, 80, 10 and 90 ms. Without interlacing, every reading gets the 50
    // mm shift of the first reading's time. With interlacing, alternate readings use the first and
    // second times, giving 50 and 80.
    const long taken[] = {50, 80, 10, 90};
    for (long ms : taken) {
      raw.push_back(new KvSensorReading(0, 0, 0));
      raw.back()->newData(1000, KvPose(0, 0, 0), KvPose(0, 0, 0), KvTransform(), 1, at(ms), false,
                          0);
    }
    device.setRawReadings(&raw);

    // With no odometry delay set, no adjusted readings are produced.
    device.adjustRawReadings(c.interlaced);
    EXPECT_TRUE(device.getAdjustedRawReadingsAsVector()->empty()) << "no odometry delay";
    robot.setOdometryDelay(10);
    device.adjustRawReadings(c.interlaced);
    std::vector<KvSensorReading> adjusted = *device.getAdjustedRawReadingsAsVector();
    ASSERT_EQ(adjusted.size(), 4u);
    for (size_t i = 0; i < adjusted.size(); ++i) {
      EXPECT_NEAR(adjusted[i].getX(), 1000 + c.shifts[i], 1e-6) << "reading " << i;
      EXPECT_NEAR(adjusted[i].getEncoderPoseTaken().getX(), c.shifts[i], 1e-6) << "reading " << i;
      EXPECT_TRUE(adjusted[i].getAdjusted());
    }
    // The raw reading keeps its position and is only flagged as adjusted.
    EXPECT_NEAR(device.getRawReadingsAsVector()->front().getX(), 1000, 1e-6);
    EXPECT_TRUE(raw.front()->getAdjusted());

    // An adjusted scan is not corrected twice.
    robot.addHistory(at(200), KvPose(900, 0, 0), KvPose(900, 0, 0));
    device.adjustRawReadings(c.interlaced);
    EXPECT_NEAR(device.getAdjustedRawReadingsAsVector()->front().getX(), 1000 + c.shifts[0], 1e-6);
    device.setRawReadings(nullptr);
    for (KvSensorReading* reading : raw) delete reading;
  }
}

TEST(RangeDevice, DeviceLockKeepsOtherThreadsOut) {
  TestDevice device(4, 4);
  ASSERT_EQ(device.lockDevice(), 0);
  int whileHeld = -1;
  // tryLockDevice returns nonzero from another thread while the lock is held; joining the thread
  // before checking makes the result visible.
  std::thread([&] { whileHeld = device.tryLockDevice(); }).join();
  EXPECT_NE(whileHeld, 0);
  EXPECT_EQ(device.unlockDevice(), 0);
  int afterRelease = -1;
  std::thread([&] {
    afterRelease = device.tryLockDevice();
    // The lock is released inside the thread that took it, so the device is not destroyed while
    // still locked.
    if (afterRelease == 0) device.unlockDevice();
  }).join();
  EXPECT_EQ(afterRelease, 0);
}

}  // namespace
