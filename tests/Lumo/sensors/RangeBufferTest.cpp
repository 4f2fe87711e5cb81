/*
 * Tests KvRangeBuffer, a bounded list of timestamped positions whose KvPoseWithTime objects are
 * recycled through a pool of spare objects, which BufferProbe exposes. Readings enter through
 * addReading or addReadingConditionally. clear, clearOlderThan, setSize and invalidation sweeps
 * remove them, and in the cases tested here that either pools them or, in setSize, deletes them.
 * beginRewrite, rewriteReading and endRewrite overwrite readings in place. getClosestPolar and
 * getClosestBox search the stored readings relative to a robot pose. The tests compare object
 * pointers to prove reuse, and age readings with setTime to tell refreshed readings from untouched
 * ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <string>
#include <vector>

#include "Lumo/Lumo.h"

namespace {

// Shows the pool of spare reading objects.
class BufferProbe : public KvRangeBuffer {
 public:
  using KvRangeBuffer::KvRangeBuffer;
  // The spare objects. Tests check both their number and their order, since the next add takes the
  // front one.
  const std::list<KvPoseWithTime*>& pool() const { return myInvalidBuffer; }
};

// Pointers rather than copies, so object identity can be compared.
std::vector<KvPoseWithTime*> stored(const KvRangeBuffer& buffer) {
  return {buffer.getBuffer()->begin(), buffer.getBuffer()->end()};
}

// Copies each reading as a KvPose, dropping its time, so lists can be compared with KvPose
// equality.
std::vector<KvPose> positions(const KvRangeBuffer& buffer) {
  std::vector<KvPose> result;
  for (const KvPoseWithTime* reading : *buffer.getBuffer()) result.push_back(*reading);
  return result;
}

// Readings at (0, 0), (10, 0), ... (10 * (n - 1), 0).
void addRow(KvRangeBuffer* buffer, int n) {
  for (int i = 0; i < n; ++i) buffer->addReading(10 * i, 0);
}

// The time now minus ms; a reading given this time counts as that old.
KvTime msAgo(long ms) {
  KvTime t;
  t.addMSec(-ms);
  return t;
}

// When the bound is reached, the oldest object is taken off the front, refilled, given a fresh
// time and appended. Its time of 5000 ms ago is replaced by a time under one second old.
TEST(RangeBuffer, FullBufferReusesItsOldestReading) {
  KvRangeBuffer buffer(3);
  addRow(&buffer, 3);
  KvPoseWithTime* first = stored(buffer)[0];
  first->setTime(msAgo(5000));

  buffer.addReading(99, 77);
  EXPECT_EQ(buffer.getSize(), 3u);
  EXPECT_EQ(positions(buffer), (std::vector<KvPose>{{10, 0}, {20, 0}, {99, 77}}));
  EXPECT_EQ(stored(buffer).back(), first);
  EXPECT_LT(first->getTime().mSecSince(), 1000);
}

TEST(RangeBuffer, BoundZeroStoresNothing) {
  KvRangeBuffer buffer(0);
  buffer.addReading(1, 2);
  // A closeness limit of -1 normally forces an add, yet with bound 0 still nothing is stored.
  buffer.addReadingConditionally(1, 2, -1);
  EXPECT_TRUE(buffer.getBuffer()->empty());
}

TEST(RangeBuffer, ReadingsHaveHeadingZeroAndTimeOfStoring) {
  KvRangeBuffer buffer(2);
  buffer.addReading(-120.5, 33.25);
  const KvPoseWithTime* reading = buffer.getBuffer()->front();
  EXPECT_EQ(reading->getX(), -120.5);
  EXPECT_EQ(reading->getY(), 33.25);
  EXPECT_EQ(reading->getTh(), 0);
  EXPECT_LT(reading->getTime().mSecSince(), 1000);
}

// After the sweep the buffer holds 5 readings plus 1 pooled object. Shrinking to 2 first deletes
// the pooled object, then the three oldest readings, which leaves (40, 0) and (50, 0).
TEST(RangeBuffer, SetSizeDeletesPooledObjectsThenOldestReadings) {
  BufferProbe buffer(6);
  addRow(&buffer, 6);
  buffer.beginInvalidationSweep();
  buffer.invalidateReading(buffer.getBuffer()->begin());
  buffer.endInvalidationSweep();
  ASSERT_EQ(buffer.getBuffer()->size(), 5u);
  ASSERT_EQ(buffer.pool().size(), 1u);

  buffer.setSize(2);
  EXPECT_EQ(buffer.getSize(), 2u);
  EXPECT_TRUE(buffer.pool().empty());
  EXPECT_EQ(positions(buffer), (std::vector<KvPose>{{40, 0}, {50, 0}}));

  // Raising the bound does not bring any readings back.
  buffer.setSize(5);
  EXPECT_EQ(buffer.getBuffer()->size(), 2u);
}

// A reading d mm away counts as close only if d² is strictly below the limit. With a limit of
// 2500: 40 mm gives 1600, which refreshes the stored reading's time instead of adding; 50 mm gives
// 2500, which adds. A limit of zero or below always adds.
TEST(RangeBuffer, ConditionalAddRefreshesACloseReadingInstead) {
  const struct {
    const char* name;
    double closeDistSquared;
    double offset;  // mm from the stored reading at (1000, 1000)
    bool added;
  } cases[] = {
      {"40 mm within 50", 2500, 40, false},         {"60 mm beyond 50", 2500, 60, true},
      {"exactly 50 is not closer", 2500, 50, true}, {"zero always adds", 0, 0, true},
      {"negative always adds", -1, 0, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    KvRangeBuffer buffer(10);
    buffer.addReading(5000, 5000);
    buffer.addReading(1000, 1000);
    for (KvPoseWithTime* reading : *buffer.getBuffer()) reading->setTime(msAgo(5000));

    buffer.addReadingConditionally(1000, 1000 + tc.offset, tc.closeDistSquared);
    const std::vector<KvPoseWithTime*> readings = stored(buffer);
    ASSERT_EQ(readings.size(), tc.added ? 3u : 2u);
    EXPECT_EQ(*readings[1], KvPose(1000, 1000));
    EXPECT_GE(readings[0]->getTime().mSecSince(), 4000);
    // Only a refreshed reading has a recent time, so this time tells the two outcomes apart.
    EXPECT_EQ(readings[1]->getTime().mSecSince() < 1000, !tc.added);
    if (tc.added) {
      EXPECT_EQ(*readings[2], KvPose(1000, 1000 + tc.offset));
    }
  }
}

// Both stored readings are within 20 mm of (0, 1): (0, 10) is 9 mm away and (0, 0) is 1 mm away.
// Only the first in list order is refreshed, not the nearest.
TEST(RangeBuffer, ConditionalAddRefreshesOnlyTheFirstCloseReading) {
  KvRangeBuffer buffer(10);
  buffer.addReading(0, 10);
  buffer.addReading(0, 0);
  for (KvPoseWithTime* reading : *buffer.getBuffer()) reading->setTime(msAgo(5000));
  buffer.addReadingConditionally(0, 1, 400);
  EXPECT_LT(stored(buffer)[0]->getTime().mSecSince(), 1000);
  EXPECT_GE(stored(buffer)[1]->getTime().mSecSince(), 4000);
}

// A reading at a direction (degrees, relative to the robot's heading) and distance.
struct Polar {
  double direction;
  double distance;
};

// Heading 0 keeps the placed readings' directions exact, so bounds can be hit.
const KvPose ourRobot(1000, 500, 0);

// Turns a direction relative to ourRobot's heading into a global point at the given distance.
void addPolar(KvRangeBuffer* buffer, Polar p) {
  const double global = ourRobot.getTh() + p.direction;
  buffer->addReading(ourRobot.getX() + p.distance * KvMath::cos(global),
                     ourRobot.getY() + p.distance * KvMath::sin(global));
}

// The sector runs from start to end through increasing angles, so 170 to -170 covers the back and
// excludes 0. Both bounds are exclusive, and equal bounds hold nothing. Bounds are normalised
// first, so 330..390 acts as -30..30. When nothing is found, the maximum range comes back and
// angle is left alone. A reading beyond the maximum still reports its angle, while the maximum is
// returned as the distance. On equal distances the first reading stays.
TEST(RangeBuffer, ClosestPolarFindsTheNearestReadingInsideTheSector) {
  const double untouched = 12345;
  const struct {
    const char* name;
    double start, end;
    std::vector<Polar> readings;
    double result;
    double angle;  // untouched: none found
  } cases[] = {
      {"sector through the back", 170, -170, {{0, 100}, {180, 500}, {-175, 400}}, 400, -175},
      {"the back itself", 170, -170, {{0, 100}, {180, 500}}, 500, 180},
      {"start bound is outside", 0, 60, {{0, 100}, {30, 800}}, 800, 30},
      {"end bound is outside", -60, 0, {{0, 100}, {-30, 800}}, 800, -30},
      {"zero inside a sector around it", -30, 30, {{0, 800}, {90, 100}}, 800, 0},
      {"nothing inside gives the maximum range", -30, 30, {{30, 100}, {90, 50}}, 5000, untouched},
      {"angles are normalised first", 330, 390, {{0, 700}, {45, 100}}, 700, 0},
      {"equal bounds hold nothing", 20, 20, {{20, 100}, {0, 100}}, 5000, untouched},
      {"far reading reports its angle and the maximum range", -90, 90, {{10, 6000}}, 5000, 10},
      {"first of equal distances stays", -135, 135, {{90, 300}, {-90, 300}}, 300, 90},
      {"later strictly closer replaces", -135, 135, {{90, 300}, {-90, 299}}, 299, -90},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    KvRangeBuffer buffer(10);
    for (const Polar& p : tc.readings) addPolar(&buffer, p);
    double angle = untouched;
    EXPECT_NEAR(buffer.getClosestPolar(tc.start, tc.end, ourRobot, 5000, &angle), tc.result, 1e-6);
    // subAngle compares modulo 360, so 180 and -180 both match.
    EXPECT_NEAR(KvMath::subAngle(angle, tc.angle), 0, 1e-6);
    // A null angle pointer must give the same distance.
    EXPECT_NEAR(buffer.getClosestPolar(tc.start, tc.end, ourRobot, 5000, nullptr), tc.result, 1e-6);
  }
}

// The static form searches any given list. With the robot facing +y, (0, 100) lies at relative
// angle 0 and (-50, 0) lies at 90.
TEST(RangeBuffer, ClosestPolarInListMeasuresFromTheRobotsHeading) {
  KvPoseWithTime ahead(0, 100);
  KvPoseWithTime farAhead(0, 900);
  KvPoseWithTime left(-50, 0);
  const std::list<KvPoseWithTime*> list = {&farAhead, &left, &ahead};
  // Robot at the origin facing +y: -x is 90 degrees to its left.
  const KvPose robot(0, 0, 90);
  double angle = 0;
  EXPECT_NEAR(KvRangeBuffer::getClosestPolarInList(-45, 45, robot, 5000, &angle, &list), 100, 1e-9);
  EXPECT_NEAR(angle, 0, 1e-9);
  EXPECT_NEAR(KvRangeBuffer::getClosestPolarInList(45, 135, robot, 5000, &angle, &list), 50, 1e-9);
  EXPECT_NEAR(angle, 90, 1e-9);
}

TEST(RangeBuffer, ClosestBoxFindsTheNearestReadingInTheRobotFrame) {
  // Facing +y: the robot's x axis is global +y, its y axis global -x.
  const KvPose turned(1000, 1000, 90);
  // Facing +x, where the frame change is exact, for the cases on a boundary.
  const KvPose straight(1000, 1000, 0);
  const struct {
    const char* name;
    KvPose robot;
    double x1, y1, x2, y2;
    std::vector<KvPose> readings;  // global
    KvPose target;
    double result;
    KvPose readingPos;  // robot frame
  } cases[] = {
      // clang-format off
      {"ahead inside", turned, 0, -300, 500, 300, {{1000, 1600}, {1000, 1400}}, {},
       400, {400, 0}},
      {"left of a turned robot", turned, 0, 0, 500, 300, {{800, 1100}, {1200, 1100}}, {},
       std::hypot(100, 200), {100, 200}},
      {"corners in any order", turned, 500, 300, 0, -300, {{1000, 1400}}, {},
       400, {400, 0}},
      {"edges belong to the box", straight, 0, -300, 500, 300, {{1500, 700}}, {},
       std::hypot(500, 300), {500, -300}},
      {"outside is ignored", turned, 0, -300, 500, 300, {{1000, 900}, {1301, 1200}}, {},
       5000, {}},
      {"distance from the target pose", turned, 0, -300, 500, 300, {{1000, 1400}}, {400, 100},
       100, {400, 0}},
      {"at the maximum range never chosen", straight, 0, -300, 6000, 300, {{6000, 1000}}, {},
       5000, {}},
      {"first of equal distances stays", straight, 0, -300, 500, 300, {{1100, 1200}, {1100, 800}},
       {}, std::hypot(100, 200), {100, 200}},
      // clang-format on
  };
  // In the outside case, (1000, 900) is 100 mm behind the turned robot, and (1301, 1200) lies at
  // robot-frame y = -301, just past -300. In the target case, the reading at robot-frame (400, 0)
  // is 100 mm from the target (400, 100). A reading exactly at the maximum range of 5000 is not
  // taken, because the distance must be strictly below it.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    KvRangeBuffer buffer(10);
    for (const KvPose& p : tc.readings) buffer.addReading(p.getX(), p.getY());
    // Starting from -1 values exposes a missing write; when nothing is found, the origin is
    // written, as the expected {} values show.
    KvPose readingPos(-1, -1, -1);
    EXPECT_NEAR(
        buffer.getClosestBox(tc.x1, tc.y1, tc.x2, tc.y2, tc.robot, 5000, &readingPos, tc.target),
        tc.result, 1e-6);
    EXPECT_NEAR(readingPos.getX(), tc.readingPos.getX(), 1e-6);
    EXPECT_NEAR(readingPos.getY(), tc.readingPos.getY(), 1e-6);
  }
}

TEST(RangeBuffer, ClosestBoxOnEmptyBufferWritesOrigin) {
  KvRangeBuffer buffer(3);
  KvPose readingPos(5, 5, 5);
  // On an empty buffer the maximum range comes back and the origin is written; a null position
  // pointer is accepted.
  EXPECT_EQ(buffer.getClosestBox(0, 0, 100, 100, KvPose(), 3000, &readingPos, KvPose()), 3000);
  EXPECT_EQ(readingPos, KvPose(0, 0, 0));
  EXPECT_EQ(buffer.getClosestBox(0, 0, 100, 100, KvPose(), 3000, nullptr, KvPose()), 3000);
}

TEST(RangeBuffer, ApplyTransformMovesReadingsAndKeepsTimes) {
  KvRangeBuffer buffer(3);
  buffer.addReading(100, 0);
  buffer.addReading(0, 200);
  KvPoseWithTime* first = stored(buffer)[0];
  first->setTime(msAgo(3000));

  // Rotating by 90 and then shifting by (1000, 2000) maps (100, 0) to (0, 100) and then to (1000,
  // 2100), and maps (0, 200) to (-200, 0) and then to (800, 2000).
  buffer.applyTransform(KvTransform(KvPose(1000, 2000, 90)));
  const std::vector<KvPose> moved = positions(buffer);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_NEAR(moved[0].getX(), 1000, 1e-9);
  EXPECT_NEAR(moved[0].getY(), 2100, 1e-9);
  EXPECT_NEAR(moved[1].getX(), 800, 1e-9);
  EXPECT_NEAR(moved[1].getY(), 2000, 1e-9);
  // The transform moves positions only, so the first reading is still about 3000 ms old.
  EXPECT_GE(first->getTime().mSecSince(), 2000);
}

TEST(RangeBuffer, ClearPoolsEveryReadingForLaterAdds) {
  BufferProbe buffer(4);
  addRow(&buffer, 3);
  const std::vector<KvPoseWithTime*> objects = stored(buffer);

  // Clearing moves every object to the pool in stored order, and the next add takes objects[0]
  // back off the front.
  buffer.clear();
  EXPECT_TRUE(buffer.getBuffer()->empty());
  EXPECT_EQ(std::vector<KvPoseWithTime*>(buffer.pool().begin(), buffer.pool().end()), objects);

  buffer.addReading(7, 8);
  EXPECT_EQ(stored(buffer), std::vector<KvPoseWithTime*>{objects[0]});
  EXPECT_EQ(positions(buffer), std::vector<KvPose>{KvPose(7, 8)});
  EXPECT_EQ(buffer.pool().size(), 2u);
}

TEST(RangeBuffer, ClearOlderThanDropsOnlyOldReadings) {
  const struct {
    const char* name;
    bool inSeconds;
  } cases[] = {{"milliseconds", false}, {"seconds", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    BufferProbe buffer(5);
    addRow(&buffer, 4);
    // The ages are 9000 ms, fresh, 6000 ms and 2000 ms. A 4000 ms or 4 s limit drops the first and
    // third readings and pools both, keeping (10, 0) and (30, 0).
    stored(buffer)[0]->setTime(msAgo(9000));
    stored(buffer)[2]->setTime(msAgo(6000));
    stored(buffer)[3]->setTime(msAgo(2000));

    if (tc.inSeconds)
      buffer.clearOlderThanSeconds(4);
    else
      buffer.clearOlderThan(4000);
    EXPECT_EQ(positions(buffer), (std::vector<KvPose>{{10, 0}, {30, 0}}));
    EXPECT_EQ(buffer.pool().size(), 2u);
  }
}

TEST(RangeBuffer, SweepPoolsMarkedReadingsInMarkingOrder) {
  BufferProbe buffer(5);
  addRow(&buffer, 5);
  std::vector<KvRangeBuffer::Iterator> its;
  for (auto it = buffer.getBuffer()->begin(); it != buffer.getBuffer()->end(); ++it)
    its.push_back(it);
  KvPoseWithTime* second = *its[1];
  KvPoseWithTime* fourth = *its[3];

  // Marking only records the iterators, and the list is unchanged until endInvalidationSweep. The
  // objects are then pooled in marking order, fourth before second.
  buffer.beginInvalidationSweep();
  buffer.invalidateReading(its[3]);
  buffer.invalidateReading(its[1]);
  EXPECT_EQ(buffer.getBuffer()->size(), 5u);
  buffer.endInvalidationSweep();

  EXPECT_EQ(positions(buffer), (std::vector<KvPose>{{0, 0}, {20, 0}, {40, 0}}));
  EXPECT_EQ(std::vector<KvPoseWithTime*>(buffer.pool().begin(), buffer.pool().end()),
            (std::vector<KvPoseWithTime*>{fourth, second}));

  // A new sweep starts empty.
  buffer.beginInvalidationSweep();
  buffer.endInvalidationSweep();
  EXPECT_EQ(buffer.getBuffer()->size(), 3u);
}

TEST(RangeBuffer, RewriteOverwritesInPlaceAndDropsTheRest) {
  const struct {
    const char* name;
    int bound;
    int rewritten;
    size_t stored;
    size_t pooled;
  } cases[] = {
      {"shorter pass", 10, 3, 3, 2},
      {"same length", 10, 5, 5, 0},
      {"longer pass adds", 10, 7, 7, 0},
      {"empty pass clears", 10, 0, 0, 5},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    BufferProbe buffer(tc.bound);
    addRow(&buffer, 5);
    const std::vector<KvPoseWithTime*> objects = stored(buffer);
    for (KvPoseWithTime* reading : objects) reading->setTime(msAgo(5000));

    // Each rewriteReading overwrites the next stored object in order and keeps that object's old
    // time. Rewrites past the stored count add new readings with fresh times. endRewrite pools any
    // objects that were not rewritten, so 3 rewrites of 5 readings leave 2 pooled and 0 rewrites
    // pool all 5.
    buffer.beginRewrite();
    for (int i = 0; i < tc.rewritten; ++i) buffer.rewriteReading(i, 1000 + i);
    buffer.endRewrite();

    const std::vector<KvPoseWithTime*> after = stored(buffer);
    ASSERT_EQ(after.size(), tc.stored);
    EXPECT_EQ(buffer.pool().size(), tc.pooled);
    for (size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(*after[i], KvPose(i, 1000 + i));
      if (i < objects.size()) {
        EXPECT_EQ(after[i], objects[i]);
        EXPECT_GE(after[i]->getTime().mSecSince(), 4000);
      } else {
        EXPECT_LT(after[i]->getTime().mSecSince(), 1000);
      }
    }
  }
}

TEST(RangeBuffer, VectorCopiesReadingsInOrder) {
  KvRangeBuffer buffer(4);
  addRow(&buffer, 3);
  // The vector belongs to the buffer: each call returns the same object refilled, so an earlier
  // pointer sees the later contents, and after clear it is empty.
  std::vector<KvPoseWithTime>* copy = buffer.getBufferAsVector();
  ASSERT_EQ(copy->size(), 3u);
  EXPECT_EQ((*copy)[2], KvPose(20, 0));
  EXPECT_EQ((*copy)[0].getTime().getMSec(), stored(buffer)[0]->getTime().getMSec());

  buffer.clear();
  EXPECT_EQ(buffer.getBufferAsVector(), copy);
  EXPECT_TRUE(copy->empty());
}

TEST(RangeBuffer, KeepsTheScanPoses) {
  KvRangeBuffer buffer(1);
  // Both poses start at the origin.
  EXPECT_EQ(buffer.getPoseTaken(), KvPose(0, 0, 0));
  EXPECT_EQ(buffer.getEncoderPoseTaken(), KvPose(0, 0, 0));
  buffer.setPoseTaken(KvPose(1, 2, 3));
  buffer.setEncoderPoseTaken(KvPose(4, 5, 6));
  EXPECT_EQ(buffer.getPoseTaken(), KvPose(1, 2, 3));
  EXPECT_EQ(buffer.getEncoderPoseTaken(), KvPose(4, 5, 6));
}

}  // namespace
