/*
 * Unit tests for KvSensorReading: its starting state, both forms of newData, isNew,
 * resetSensorPosition, the two transforms, and copying. ReadingProbe only exposes protected
 * fields, so every check runs against the real base-class behaviour. Most tests are tables of
 * cases, with SCOPED_TRACE naming the row that failed. Timestamps come from timeAgo, so a stored
 * time can be told apart from the construction time.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Lumo/Lumo.h"

namespace {

// Exposes the fields that have no accessor.
class ReadingProbe : public KvSensorReading {
 public:
  using KvSensorReading::KvSensorReading;
  // Each accessor returns a base field by value, and the probe adds no state of its own, so
  // copying or assigning a probe tests only what KvSensorReading copies.
  KvPose reading() const { return myReading; }
  unsigned int counterTaken() const { return myCounterTaken; }
  double sensorCos() const { return mySensorCos; }
  double sensorSin() const { return mySensorSin; }
  double sensorDist() const { return mySensorDist; }
  double sensorAngle() const { return mySensorAngle; }
  int extraInt() const { return myExtraInt; }
};

// Positions must match within 1e-6. Headings are compared through their difference from
// KvMath::subAngle rather than by raw value.
void expectNearPose(const KvPose& actual, const KvPose& expected) {
  EXPECT_NEAR(actual.getX(), expected.getX(), 1e-6);
  EXPECT_NEAR(actual.getY(), expected.getY(), 1e-6);
  EXPECT_NEAR(KvMath::subAngle(actual.getTh(), expected.getTh()), 0, 1e-6);
}

// The result is ms milliseconds before the call. A stamp that far back cannot be mistaken for the
// under-a-second-old stamp a fresh reading gets.
KvTime timeAgo(long ms) {
  KvTime t;
  t.addMSec(-ms);
  return t;
}

TEST(SensorReading, ConstructionPlacesSensorAndStartsWithDefaultReading) {
  ReadingProbe reading(69, 136, 90);
  EXPECT_EQ(reading.getSensorPosition(), KvPose(69, 136, 90));
  EXPECT_DOUBLE_EQ(reading.getSensorX(), 69);
  EXPECT_DOUBLE_EQ(reading.getSensorY(), 136);
  EXPECT_DOUBLE_EQ(reading.getSensorTh(), 90);
  // At a heading of 90 the cached cosine and sine are 0 and 1. They are checked with a tolerance
  // because cos of 90 degrees is not exactly zero in floating point.
  EXPECT_NEAR(reading.sensorCos(), 0, 1e-12);
  EXPECT_NEAR(reading.sensorSin(), 1, 1e-12);
  // The cached distance and angle are the polar form of the sensor offset: sqrt(4761 + 18496) is
  // about 152.5, and atan2(136, 69) is about 63.1 degrees.
  EXPECT_DOUBLE_EQ(reading.sensorDist(), std::sqrt(69.0 * 69 + 136 * 136));
  EXPECT_DOUBLE_EQ(reading.sensorAngle(), KvMath::atan2(136, 69));

  // These are the values a reading holds before any newData call.
  EXPECT_EQ(reading.getRange(), 5000u);
  EXPECT_EQ(reading.counterTaken(), 0u);
  EXPECT_EQ(reading.reading(), KvPose(-1, -1, 0));
  EXPECT_EQ(reading.getLocalPose(), KvPose(0, 0, 0));
  EXPECT_EQ(reading.getPoseTaken(), KvPose(-1, -1, -1));
  EXPECT_EQ(reading.getEncoderPoseTaken(), KvPose(0, 0, 0));
  EXPECT_FALSE(reading.getIgnoreThisReading());
  EXPECT_FALSE(reading.getAdjusted());
  EXPECT_EQ(reading.extraInt(), 0);
  // The time taken is stamped at construction, so it is at most a second old here.
  EXPECT_LE(reading.getTimeTaken().mSecSince(), 1000);
}

TEST(SensorReading, NewRangePlacesPointAlongSensorHeadingAndIntoGlobalFrame) {
  const struct {
    KvPose sensor;
    int range;
    KvPose robot;
    KvPose local;
    KvPose global;
  } cases[] = {
      {{69, 136, 90}, 1000, {1000, 0, 90}, {69, 1136, 0}, {-136, 69, 90}},
      {{0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {{-100, 50, 180}, 500, {200, 300, 0}, {-600, 50, 0}, {-400, 350, 0}},
      {{150, -50, -45},
       100,
       {0, 0, 180},
       {150 + 100 * std::sqrt(0.5), -50 - 100 * std::sqrt(0.5), 0},
       {-150 - 100 * std::sqrt(0.5), 50 + 100 * std::sqrt(0.5), 180}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    ReadingProbe reading(c.sensor.getX(), c.sensor.getY(), c.sensor.getTh());
    // The flag is raised first so that the later check shows newData clears it.
    reading.setAdjusted(true);
    const KvTime taken = timeAgo(250);
    // The arguments are range, robot pose, encoder pose, the transform to the global frame,
    // counter, time, ignore flag and extra int, as the checks below read them back.
    reading.newData(c.range, c.robot, KvPose(7, 8, 9), KvTransform(c.robot), 42, taken, true, -3);

    EXPECT_EQ(reading.getRange(), static_cast<unsigned int>(c.range));
    expectNearPose(reading.getLocalPose(), c.local);
    expectNearPose(reading.reading(), c.global);
    EXPECT_NEAR(reading.getX(), c.global.getX(), 1e-6);
    EXPECT_NEAR(reading.getY(), c.global.getY(), 1e-6);
    EXPECT_EQ(reading.getPoseTaken(), c.robot);
    EXPECT_EQ(reading.getEncoderPoseTaken(), KvPose(7, 8, 9));
    EXPECT_EQ(reading.counterTaken(), 42u);
    EXPECT_TRUE(reading.getTimeTaken().isAt(taken));
    EXPECT_TRUE(reading.getIgnoreThisReading());
    EXPECT_EQ(reading.extraInt(), -3);
    EXPECT_FALSE(reading.getAdjusted());
  }
}

// In the offset form the range is the hypotenuse of the offset, truncated: (2, 3) gives sqrt(13) =
// 3.6, which becomes 3.
TEST(SensorReading, OffsetFormStoresTruncatedDistanceAsRange) {
  const struct {
    int sx, sy;
    unsigned int range;
  } cases[] = {
      {3, 4, 5},
      {1, 1, 1},
      {0, 0, 0},
      {-6, 8, 10},
      {2, 3, 3},
      // The squares sum past the int range.
      {-30000, 40000, 50000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sx << ", " << c.sy);
    ReadingProbe reading(10, 20, 90);
    // The transform shifts by (100, 0) with no rotation, so the global point is the local point
    // plus 100 in x.
    reading.newData(c.sx, c.sy, KvPose(), KvPose(), KvTransform(KvPose(100, 0, 0)), 5, KvTime(),
                    false, 0);
    EXPECT_EQ(reading.getRange(), c.range);
    EXPECT_EQ(reading.getLocalPose(), KvPose(10 + c.sx, 20 + c.sy, 0));
    EXPECT_EQ(reading.reading(), KvPose(110 + c.sx, 20 + c.sy, 0));
    // The counter passed to newData, 5, is the one isNew accepts.
    EXPECT_TRUE(reading.isNew(5));
  }
}

TEST(SensorReading, IsNewOnlyForTheCounterOfTheLastReading) {
  KvSensorReading reading(0, 0, 0);
  // A fresh reading has counter 0, so 0 counts as new before any data arrives.
  EXPECT_TRUE(reading.isNew(0));
  reading.newData(100, KvPose(), KvPose(), KvTransform(), 7, KvTime(), false, 0);
  EXPECT_TRUE(reading.isNew(7));
  // Only an exact match counts. The neighbours 6 and 8, and the unsigned maximum, are all not new.
  for (unsigned int other : {0u, 6u, 8u, 0xFFFFFFFFu}) EXPECT_FALSE(reading.isNew(other)) << other;
}

TEST(SensorReading, RepositioningSkipsAnUnchangedPositionUnlessForced) {
  const struct {
    const char* name;
    double x, y, th;
    bool force;
    bool moves;
  } cases[] = {
      {"same", 100, 50, 0, false, false},
      {"heading within 1e-5", 100, 50, 0.000001, false, false},
      {"forced", 100, 50, 0.000001, true, true},
      {"heading moved", 100, 50, 0.0001, false, true},
      {"x moved", 100.5, 50, 0, false, true},
      {"y moved", 100, 49, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadingProbe reading(100, 50, 0);
    reading.resetSensorPosition(c.x, c.y, c.th, c.force);
    const KvPose expected = c.moves ? KvPose(c.x, c.y, c.th) : KvPose(100, 50, 0);
    EXPECT_DOUBLE_EQ(reading.getSensorX(), expected.getX());
    EXPECT_DOUBLE_EQ(reading.getSensorY(), expected.getY());
    EXPECT_DOUBLE_EQ(reading.getSensorTh(), expected.getTh());
    // Sine and distance are checked too, to show that the cached geometry follows whichever
    // position was kept.
    EXPECT_DOUBLE_EQ(reading.sensorSin(), KvMath::sin(expected.getTh()));
    EXPECT_DOUBLE_EQ(reading.sensorDist(), std::hypot(expected.getX(), expected.getY()));
  }
}

TEST(SensorReading, RepositioningNormalisesHeadingAndRecomputesGeometry) {
  ReadingProbe reading(0, 0, 0);
  // The heading 270 is stored as -90, and the offset (0, -200) gives distance 200 at angle -90.
  reading.resetSensorPosition(0, -200, 270, false);
  EXPECT_DOUBLE_EQ(reading.getSensorTh(), -90);
  EXPECT_DOUBLE_EQ(reading.sensorDist(), 200);
  EXPECT_DOUBLE_EQ(reading.sensorAngle(), -90);
  // Range 300 along heading -90 from (0, -200) lands at (0, -500). The default transform leaves it
  // there.
  reading.newData(300, KvPose(), KvPose(), KvTransform(), 1, KvTime(), false, 0);
  expectNearPose(reading.getLocalPose(), KvPose(0, -500, 0));
}

TEST(SensorReading, TransformsMoveOnlyTheirOwnPoses) {
  KvSensorReading reading(0, 0, 0);
  // The sensor sits at the origin facing 0, so the local point is (1000, 0). Translating by the
  // robot's (500, 0) puts the global point at (1500, 0).
  reading.newData(1000, KvPose(500, 0, 0), KvPose(20, 30, 0), KvTransform(KvPose(500, 0, 0)), 1,
                  KvTime(), false, 0);
  const KvTransform turn(KvPose(0, 0, 90));

  // A 90 degree turn about the origin sends (1500, 0) to (0, 1500) and the robot pose to (0, 500,
  // 90). The encoder pose and the local pose stay as they were.
  reading.applyTransform(turn);
  EXPECT_NEAR(reading.getX(), 0, 1e-9);
  EXPECT_NEAR(reading.getY(), 1500, 1e-9);
  expectNearPose(reading.getPoseTaken(), KvPose(0, 500, 90));
  EXPECT_EQ(reading.getEncoderPoseTaken(), KvPose(20, 30, 0));
  EXPECT_EQ(reading.getLocalPose(), KvPose(1000, 0, 0));

  // The encoder transform turns (20, 30) into (-30, 20) and leaves the global point alone.
  reading.applyEncoderTransform(turn);
  expectNearPose(reading.getEncoderPoseTaken(), KvPose(-30, 20, 90));
  EXPECT_NEAR(reading.getY(), 1500, 1e-9);
}

TEST(SensorReading, CopiesAndAssignmentsCarryEveryField) {
  ReadingProbe original(10, 20, 30);
  original.newData(400, KvPose(1, 2, 3), KvPose(4, 5, 6), KvTransform(KvPose(1, 2, 3)), 9,
                   timeAgo(100), true, 77);
  original.setAdjusted(true);

  ReadingProbe copied(original);
  ReadingProbe assigned(0, 0, 0);
  assigned = original;
  // Self-assignment must leave every field intact, and the loop below checks it did.
  assigned = assigned;
  for (const ReadingProbe* r : {&copied, &assigned}) {
    EXPECT_EQ(r->getSensorPosition(), original.getSensorPosition());
    EXPECT_DOUBLE_EQ(r->sensorCos(), original.sensorCos());
    EXPECT_DOUBLE_EQ(r->sensorSin(), original.sensorSin());
    EXPECT_DOUBLE_EQ(r->sensorDist(), original.sensorDist());
    EXPECT_DOUBLE_EQ(r->sensorAngle(), original.sensorAngle());
    EXPECT_EQ(r->getRange(), 400u);
    EXPECT_EQ(r->reading(), original.reading());
    EXPECT_EQ(r->getLocalPose(), original.getLocalPose());
    EXPECT_EQ(r->getPoseTaken(), KvPose(1, 2, 3));
    EXPECT_EQ(r->getEncoderPoseTaken(), KvPose(4, 5, 6));
    EXPECT_EQ(r->counterTaken(), 9u);
    EXPECT_TRUE(r->getTimeTaken().isAt(original.getTimeTaken()));
    EXPECT_TRUE(r->getIgnoreThisReading());
    EXPECT_EQ(r->extraInt(), 77);
    EXPECT_TRUE(r->getAdjusted());
  }
}

}  // namespace
