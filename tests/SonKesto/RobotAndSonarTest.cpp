#include <gtest/gtest.h>

#include <vector>

#include "ConnectedRobot.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "SonKesto.h"

namespace {

using kvtest::LoneRobot;

const double kMaxRange = 2000;

KvTime at(long ms) {
  KvTime time;
  time.setSec(1000);
  time.setMSec(0);
  time.addMSec(ms);
  return time;
}

// A robot whose transducers a test mounts and reads, with its sonar device
// and a scan model over both.
class ScanModel : public ::testing::Test {
 protected:
  ScanModel() { myRobot.addRangeDevice(&mySonar); }

  // Transducer n facing +x from the robot's centre read range at time ms
  // with the robot at pose.
  void read(int n, int range, long ms, const KvPose& pose = KvPose(),
            const KvPose& mount = KvPose()) {
    myRobot.addSonar(n, mount);
    myRobot.setSonarReading(n, range, at(ms), pose);
  }
  bool scan() { return myModel.scanSonarIntoArray(&mySonar); }

  LoneRobot myRobot;
  KvSonarDevice mySonar{24, 64, "sonar"};
  KvRobotAndSonar myModel{&myRobot, &mySonar, kMaxRange, 30};
};

TEST_F(ScanModel, OrdersReadingsOldestFirst) {
  read(0, 1000, 30, KvPose(3, 0, 0));
  read(1, 1000, 10, KvPose(1, 0, 0));
  read(2, 1000, 20, KvPose(2, 0, 0));
  ASSERT_TRUE(scan());
  ASSERT_EQ(myModel.getSonarCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(myModel.getSonarPoseTaken(i), KvPose(i + 1, 0, 0));
  EXPECT_EQ(myModel.getPoseTaken(), KvPose(3, 0, 0));
  EXPECT_EQ(myModel.getEncoderPoseTaken(), KvPose(3, 0, 0));
}

// Readings of later robot cycles come after those of earlier ones whatever
// their stamps (a clock that jumped back, one that stopped); the stamps
// order them within a cycle.
TEST_F(ScanModel, OrdersReadingsAsTheyArrived) {
  read(0, 1000, 60000, KvPose(1, 0, 0));
  myRobot.incCounter();
  read(1, 1000, 20, KvPose(3, 0, 0));
  read(2, 1000, 10, KvPose(2, 0, 0));
  myRobot.incCounter();
  read(3, 1000, 10, KvPose(4, 0, 0));
  ASSERT_TRUE(scan());
  ASSERT_EQ(myModel.getSonarCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(myModel.getSonarPoseTaken(i), KvPose(i + 1, 0, 0));
  EXPECT_EQ(myModel.getEncoderPoseTaken(), KvPose(4, 0, 0));
  EXPECT_EQ(myModel.getSonarSame(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ScanModel, GroupsReadingsByTheRobotPoseTheyWereTakenAt) {
  struct Reading {
    Reading(long ms, KvPose pose, unsigned int cycle = 0) : ms(ms), pose(pose), cycle(cycle) {}
    long ms;
    KvPose pose;
    unsigned int cycle;  // the robot cycle it arrived in
  };
  const KvPose first(0, 0, 0);
  const KvPose second(100, 0, 0);
  struct Case {
    const char* what;
    std::vector<Reading> readings;
    std::vector<int> groups;
  } cases[] = {
      {"five at one time and pose",
       {{0, first}, {0, first}, {0, first}, {0, first}, {0, first}},
       {0, 5}},
      {"two more later and elsewhere",
       {{0, first}, {0, first}, {0, first}, {0, first}, {0, first}, {100, second}, {100, second}},
       {0, 5, 7}},
      {"a later time at the same pose starts no group",
       {{0, first}, {0, first}, {100, second}, {200, second}},
       {0, 2, 4}},
      {"a turn counts as a move", {{0, first}, {100, KvPose(0, 0, 10)}}, {0, 1, 2}},
      {"the same time elsewhere starts no group", {{0, first}, {0, second}}, {0, 2}},
      {"a stopped clock's stamp elsewhere in a later cycle starts a group",
       {{0, first, 1}, {0, first, 1}, {0, second, 2}},
       {0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<KvSensorReading> readings;
    for (const Reading& r : c.readings) {
      readings.emplace_back(0, 0, 0);
      readings.back().newData(1000, r.pose, r.pose, KvTransform(r.pose), r.cycle, at(r.ms), false,
                              0);
    }
    ASSERT_TRUE(myModel.scanReadingsIntoArray(readings));
    EXPECT_EQ(myModel.getSonarSame(), c.groups);
  }
}

TEST_F(ScanModel, TakesOnlyTheTransducersThatReadSomething) {
  // 16 transducers: 4 never mounted (no record), 2 flagged to ignore.
  for (int n = 0; n < 16; ++n) {
    if (n % 4 == 3) continue;
    read(n, 1000 + n, n);
  }
  myRobot.setSonarReading(0, 500, at(0), KvPose(), true);
  myRobot.setSonarReading(5, 500, at(5), KvPose(), true);
  ASSERT_TRUE(scan());
  EXPECT_EQ(myModel.getSonarCount(), 10);
}

TEST_F(ScanModel, RefusesAScanWithoutReadingsOrDevice) {
  EXPECT_FALSE(myModel.scanSonarIntoArray(nullptr));
  myRobot.addSonar(0, KvPose());  // mounted but never read: ignored
  EXPECT_FALSE(scan());
  EXPECT_EQ(myModel.getSonarCount(), 1);
  kvtest::LogCapture log;
  std::vector<KvPose> points;
  EXPECT_FALSE(myModel.scanToGlobalCoords(KvPose(), points));
  EXPECT_TRUE(log.hasLine("Sonar not setup right"));
}

// A scan after a robot cycle takes only the readings that arrived in later
// cycles, whatever their stamps say (the first stamped a minute ahead, the
// last behind the second), and none when nothing came since: a step never
// weighs a reading twice, nor misses one for its stamp.
TEST_F(ScanModel, TakesOnlyReadingsThatArrivedAfterTheCycleGiven) {
  const unsigned int first = myRobot.getCounter();
  read(0, 1000, 60000, KvPose(1, 0, 0));
  myRobot.incCounter();
  read(1, 1100, 20, KvPose(2, 0, 0));
  myRobot.incCounter();
  read(2, 1200, 10, KvPose(3, 0, 0));
  ASSERT_TRUE(myModel.scanSonarIntoArray(&mySonar, first));
  ASSERT_EQ(myModel.getSonarCount(), 2);
  EXPECT_EQ(myModel.getCycleTaken(), first + 2);
  EXPECT_FALSE(myModel.scanSonarIntoArray(&mySonar, first + 2));
  ASSERT_TRUE(myModel.scanSonarIntoArray(&mySonar, first + 1));
  ASSERT_EQ(myModel.getSonarCount(), 1);
  EXPECT_EQ(myModel.getSonarPoseTaken(0), KvPose(3, 0, 0));
  EXPECT_EQ(myModel.getCycleTaken(), first + 2);
  // The counter wraps after 2^32 cycles; the order survives it.
  EXPECT_TRUE(KvRobotAndSonar::cycleAfter(1, 0xFFFFFFFEu));
  EXPECT_FALSE(KvRobotAndSonar::cycleAfter(0xFFFFFFFEu, 1));
  EXPECT_FALSE(KvRobotAndSonar::cycleAfter(5, 5));
}

TEST_F(ScanModel, PlacesBeamsAndReflectionsFromTheMounting) {
  // A transducer 100 mm ahead of the centre, facing left, read 500 mm.
  read(0, 500, 0, KvPose(), KvPose(100, 0, 90));
  ASSERT_TRUE(scan());
  EXPECT_EQ(myModel.getLocalSonarOrigin(0), KvPose(100, 0, 90));
  EXPECT_EQ(myModel.getLocalSonarRay(0), KvPose(100, kMaxRange, 90));
  EXPECT_EQ(myModel.getLocalSonarRay(99), KvPose(0, 0, 0));
  EXPECT_EQ(myModel.getSonarPoseTaken(-1), KvPose(0, 0, 0));
  // Seen from a robot at (1000, 0) facing +y the reflection is at
  // (1000 - 500, 100).
  std::vector<KvPose> points;
  ASSERT_TRUE(myModel.scanToGlobalCoords(KvPose(1000, 0, 90), points));
  ASSERT_EQ(points.size(), 1u);
  EXPECT_NEAR(points[0].getX(), 500, 1e-9);
  EXPECT_NEAR(points[0].getY(), 100, 1e-9);
}

// One transducer at the centre facing +x that read 1000 mm.
class OneBeam : public ScanModel {
 protected:
  void SetUp() override {
    read(0, 1000, 0);
    ASSERT_TRUE(scan());
  }
  bool hit(std::vector<KvLineSegment> lines, KvPose robot = KvPose()) {
    myDistance = myAngle = -1;
    return myModel.findIntersectionDetails(0, robot, kMaxRange, lines, myDistance, myAngle, myPoint,
                                           myOrigin);
  }
  double myDistance = -1;
  double myAngle = -1;
  KvPose myPoint;
  KvPose myOrigin;
};

TEST_F(OneBeam, ReportsTheNearestCrossingAndItsIncidence) {
  const KvLineSegment near(500, -1000, 500, 1000);
  const KvLineSegment far(1500, -1000, 1500, 1000);
  ASSERT_TRUE(hit({far, near}));
  EXPECT_DOUBLE_EQ(myDistance, 500);
  EXPECT_NEAR(myAngle, 0, 1e-6);
  EXPECT_EQ(myPoint, KvPose(500, 0, 0));
  EXPECT_EQ(myOrigin, KvPose(0, 0, 0));

  ASSERT_TRUE(hit({KvLineSegment(500, -500, 1500, 500)}));
  EXPECT_NEAR(myDistance, 1000, 1e-9);
  EXPECT_NEAR(myAngle, 45, 1e-6);

  // From a robot turned to +y the same beam meets a horizontal wall.
  ASSERT_TRUE(hit({KvLineSegment(-1000, 700, 1000, 700)}, KvPose(0, 0, 90)));
  EXPECT_NEAR(myDistance, 700, 1e-9);
}

TEST_F(OneBeam, MissesParallelAndDistantLines) {
  struct Case {
    const char* what;
    std::vector<KvLineSegment> lines;
  } cases[] = {
      {"parallel", {KvLineSegment(0, 100, 2000, 100)}},
      {"past the beam's end", {KvLineSegment(2500, -100, 2500, 100)}},
      {"no lines", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(hit(c.lines));
    EXPECT_EQ(myDistance, 2 * kMaxRange);
    EXPECT_EQ(myAngle, -1);  // left as it was
  }
  // An index outside the scan is a missing reading.
  double distance = 0, angle = 0;
  KvPose point, origin;
  std::vector<KvLineSegment> wall{KvLineSegment(500, -1000, 500, 1000)};
  EXPECT_FALSE(myModel.findIntersectionDetails(7, KvPose(), kMaxRange, wall, distance, angle, point,
                                               origin));
  EXPECT_EQ(distance, 2 * kMaxRange);
}

TEST_F(OneBeam, ScoresTheReadingWithTheBeamModel) {
  ASSERT_TRUE(myModel.makeProbabilityTable(100, 1, 15));
  const KvSonarModel* beam = myModel.getSonarModel();
  std::vector<KvLineSegment> wall{KvLineSegment(1000, -1000, 1000, 1000)};
  double closeness = -1;
  EXPECT_DOUBLE_EQ(myModel.findProbOfReadingAtPose(0, KvPose(), kMaxRange, wall, closeness),
                   beam->getProb(0, 1000, 1000));
  EXPECT_DOUBLE_EQ(closeness, 0);
  // Nothing to hit: scored against the maximum range.
  std::vector<KvLineSegment> none;
  EXPECT_DOUBLE_EQ(myModel.findProbOfReadingAtPose(0, KvPose(), kMaxRange, none, closeness),
                   beam->getProb(0, kMaxRange, 1000));
  EXPECT_DOUBLE_EQ(closeness, 2 * kMaxRange - 1000);
  EXPECT_EQ(myModel.findProbOfReadingAtPose(7, KvPose(), kMaxRange, wall, closeness), 0);
}

TEST_F(ScanModel, FindsTheLinesTheBeamsCrossOnceInBeamOrder) {
  read(0, 1000, 0, KvPose(), KvPose(0, 0, 0));    // +x
  read(1, 1000, 1, KvPose(), KvPose(0, 0, 90));   // +y
  read(2, 1000, 2, KvPose(), KvPose(0, 0, 180));  // -x
  ASSERT_TRUE(scan());
  const KvLineSegment east(500, -1000, 500, 1000);
  const KvLineSegment eastFar(1000, -1000, 1000, 1000);
  const KvLineSegment north(-1000, 500, 1000, 500);
  const KvLineSegment south(-1000, -500, 1000, -500);
  // A long diagonal that both the +y and the -x beams cross.
  const KvLineSegment diagonal(-1500, -500, 500, 1500);
  std::vector<KvLineSegment> lines{south, diagonal, north, eastFar, east};
  EXPECT_EQ(myModel.findClosestLines(KvPose(), lines, kMaxRange),
            (std::vector<KvLineSegment>{eastFar, east, diagonal, north}));
  std::vector<KvLineSegment> none;
  EXPECT_TRUE(myModel.findClosestLines(KvPose(), none, kMaxRange).empty());
}

TEST(RobotAndSonar, WithoutRobotOrSonarHasNoModel) {
  LoneRobot robot;
  KvSonarDevice sonar(24, 64, "sonar");
  KvRobotAndSonar noRobot(nullptr, &sonar, kMaxRange, 30);
  KvRobotAndSonar noSonar(&robot, nullptr, kMaxRange, 30);
  for (KvRobotAndSonar* model : {&noRobot, &noSonar}) {
    EXPECT_EQ(model->getSonarModel(), nullptr);
    EXPECT_FALSE(model->makeProbabilityTable(100, 1, 15));
    std::vector<KvLineSegment> wall{KvLineSegment(1000, -1000, 1000, 1000)};
    EXPECT_TRUE(model->findClosestLines(KvPose(), wall, kMaxRange).empty());
    double closeness = 0;
    EXPECT_EQ(model->findProbOfReadingAtPose(0, KvPose(), kMaxRange, wall, closeness), 0);
  }
}

TEST(RobotAndSonar, IncidenceIsZeroSquareOnAndNinetyAlong) {
  KvLineSegment beam(0, 0, 1000, 0);
  struct Case {
    KvLineSegment line;
    double angle;
  } cases[] = {
      {KvLineSegment(500, -100, 500, 100), 0}, {KvLineSegment(500, 100, 500, -100), 0},
      {KvLineSegment(0, 0, 100, 100), 45},     {KvLineSegment(0, 0, -100, 100), 45},
      {KvLineSegment(0, 10, 100, 10), 90},
  };
  for (Case& c : cases) EXPECT_NEAR(getIncidentAngle(beam, c.line), c.angle, 1e-6);
}

}  // namespace
