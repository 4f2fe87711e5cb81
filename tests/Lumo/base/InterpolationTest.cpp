/*
 * Checks KvInterpolation, a bounded history of timestamped poses queried with getPose(time,
 * &pose), which returns 1 when the time falls within the stored span, 0 when it lies after the
 * newest entry and a prediction is made, and -1, -2 or -3 when it refuses and leaves the pose
 * alone. Interpolation is linear in position and turns the heading the shorter way; prediction
 * continues the newest step up to the present moment. Times are built as milliseconds after the
 * clock's zero or before a base time. The cases cover size limits, resizing, reset and one writer
 * racing two readers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Lumo/KvInterpolation.h"
#include "Lumo/KvPose.h"
#include "Lumo/KvTime.h"

namespace {

// A time ms milliseconds after the clock's zero; far in the past of now, so
// any prediction from such entries is refused.
KvTime atMs(long ms) {
  KvTime time;
  // Splits milliseconds into seconds and remainder: 1234 gives 1 s and 234 ms.
  time.setSec(ms / 1000);
  time.setMSec(ms % 1000);
  return time;
}

// A time msAgo milliseconds before base.
KvTime before(const KvTime& base, long msAgo) {
  // base is copied, so it is left as it was.
  KvTime time = base;
  time.addMSec(-msAgo);
  return time;
}

struct Reading {
  long ms;
  KvPose pose;
};

void addAll(KvInterpolation& history, const std::vector<Reading>& readings) {
  // Entries are added in the order given, oldest first in every table here.
  for (const Reading& reading : readings) history.addReading(atMs(reading.ms), reading.pose);
}

void expectPose(const KvPose& actual, double x, double y, double th) {
  EXPECT_NEAR(actual.getX(), x, 1e-9);
  EXPECT_NEAR(actual.getY(), y, 1e-9);
  EXPECT_NEAR(actual.getTh(), th, 1e-9);
}

// Bounds may come in either order, as dx or the turn can be negative, and each end gets 1e-9 of
// slack.
void expectBetween(double value, double from, double to) {
  EXPECT_GE(value, std::min(from, to) - 1e-9);
  EXPECT_LE(value, std::max(from, to) + 1e-9);
}

// Marks a pose that getPose must leave alone.
const KvPose kUntouched(-1234, -5678, 42);

TEST(KvInterpolation, AnswersPoseAtTimeFromHistory) {
  const std::vector<Reading> three = {
      {1000, KvPose(0, 0, 170)}, {1100, KvPose(100, 0, -170)}, {1300, KvPose(300, 200, -90)}};
  const std::vector<Reading> one = {{1000, KvPose(10, 20, 30)}};
  struct Case {
    const char* what;
    std::vector<Reading> history;
    long queryMs;
    int result;
    KvPose pose;  // kUntouched for negative results
  };
  // Halfway from (0, 0, 170) to (100, 0, -170) turns 10 degrees the short way through 180, giving
  // (50, 0, 180). A quarter of the 1100..1300 step gives x = 100 + 0.25*200 = 150, y = 50, heading
  // -170 + 0.25*80 = -150. A query past a lone entry gives -3, not a prediction.
  const Case cases[] = {
      {"empty history", {}, 1000, -2, kUntouched},
      {"older than the only entry", one, 999, -2, kUntouched},
      {"exactly the only entry", one, 1000, 1, KvPose(10, 20, 30)},
      {"later than the only entry", one, 1001, -3, kUntouched},
      {"older than every entry", three, 999, -2, kUntouched},
      {"exactly the oldest entry", three, 1000, 1, KvPose(0, 0, 170)},
      {"halfway, heading across 180", three, 1050, 1, KvPose(50, 0, 180)},
      {"exactly a middle entry", three, 1100, 1, KvPose(100, 0, -170)},
      {"halfway between the newest two", three, 1200, 1, KvPose(200, 100, -130)},
      {"a quarter of the newest step", three, 1150, 1, KvPose(150, 50, -150)},
      {"exactly the newest entry", three, 1300, 1, KvPose(300, 200, -90)},
      {"after the newest, long ago by the clock", three, 1301, -1, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvInterpolation history(10);
    addAll(history, c.history);
    // Preset so that a negative result can be shown to leave the pose unchanged.
    KvPose position = kUntouched;
    EXPECT_EQ(history.getPose(atMs(c.queryMs), &position), c.result);
    expectPose(position, c.pose.getX(), c.pose.getY(), c.pose.getTh());
  }
}

TEST(KvInterpolation, PredictsNewestStepContinuedUntilNow) {
  struct Case {
    const char* what;
    long olderMsAgo;
    long newerMsAgo;
    KvPose older;
    KvPose newer;
    double stepMs;  // the span the newest step took
    double stepTh;  // the newest step's turn, the shorter way
  };
  // 176 to -176 is a turn of +8 the short way. The last row treats two entries at the same time as
  // a 100 ms step.
  const Case cases[] = {
      {"entries 100 ms apart, turn across 180", 150, 50, KvPose(90, 0, 176), KvPose(100, 0, -176),
       100, 8},
      {"entries 400 ms apart", 450, 50, KvPose(0, 40, 0), KvPose(0, 0, -20), 400, -20},
      {"newest two at the same time", 50, 50, KvPose(0, 0, 0), KvPose(10, 0, 0), 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const KvTime start;
    KvInterpolation history(10);
    history.addReading(before(start, c.olderMsAgo), c.older);
    history.addReading(before(start, c.newerMsAgo), c.newer);
    KvPose position = kUntouched;
    // Any time after the newest entry predicts up to now, not up to that time.
    EXPECT_EQ(history.getPose(start, &position), 0);
    // Measured after getPose ran, so it bounds from above the time the prediction could have
    // covered.
    const long maxMsSinceNewest = before(start, c.newerMsAgo).mSecSince();

    // The newest step continued for 50 ms up to the few ms the test took.
    const double minFactor = c.newerMsAgo / c.stepMs;
    const double maxFactor = maxMsSinceNewest / c.stepMs;
    const double dx = c.newer.getX() - c.older.getX();
    const double dy = c.newer.getY() - c.older.getY();
    expectBetween(position.getX(), c.newer.getX() + dx * minFactor,
                  c.newer.getX() + dx * maxFactor);
    expectBetween(position.getY(), c.newer.getY() + dy * minFactor,
                  c.newer.getY() + dy * maxFactor);
    expectBetween(position.getTh(), c.newer.getTh() + c.stepTh * minFactor,
                  c.newer.getTh() + c.stepTh * maxFactor);
  }
}

TEST(KvInterpolation, RefusesPredictionMoreThanFiftyStepsAhead) {
  struct Case {
    long newestMsAgo;
    int result;
  };
  // Steps of 100 ms: 4900 ms is 49 steps, 5100 ms is 51.
  const Case cases[] = {{4900, 0}, {5100, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newestMsAgo);
    const KvTime start;
    KvInterpolation history(10);
    history.addReading(before(start, c.newestMsAgo + 100), KvPose(0, 0, 0));
    history.addReading(before(start, c.newestMsAgo), KvPose(10, 0, 0));
    KvPose position = kUntouched;
    EXPECT_EQ(history.getPose(start, &position), c.result);
    if (c.result == 0) {
      EXPECT_NEAR(position.getX(), 10 + 490, 5);
    } else {
      expectPose(position, kUntouched.getX(), kUntouched.getY(), kUntouched.getTh());
    }
  }
}

TEST(KvInterpolation, KeepsOnlyTheNewestReadings) {
  // Capacity 100: of 150 readings only i = 50..149 stay, and addReading still returns true when
  // the oldest is dropped. One ms before the oldest kept entry gives -2.
  KvInterpolation history(100);
  for (long i = 0; i < 150; ++i) {
    EXPECT_TRUE(history.addReading(atMs(1000 + 10 * i), KvPose(i, 0, 0)));
  }
  EXPECT_EQ(history.getNumberOfReadings(), 100u);
  KvPose position;
  EXPECT_EQ(history.getPose(atMs(1000 + 10 * 50), &position), 1);
  EXPECT_DOUBLE_EQ(position.getX(), 50);
  EXPECT_EQ(history.getPose(atMs(1000 + 10 * 50 - 1), &position), -2);

  // Shrinking keeps only the newest ten, i = 140..149.
  history.setNumberOfReadings(10);
  EXPECT_EQ(history.getNumberOfReadings(), 10u);
  EXPECT_EQ(history.getPose(atMs(1000 + 10 * 140), &position), 1);
  EXPECT_DOUBLE_EQ(position.getX(), 140);
  EXPECT_EQ(history.getPose(atMs(1000 + 10 * 140 - 1), &position), -2);

  // Growing the size keeps what is there and lets it grow again.
  history.setNumberOfReadings(20);
  for (long i = 150; i < 155; ++i) history.addReading(atMs(1000 + 10 * i), KvPose(i, 0, 0));
  EXPECT_EQ(history.getPose(atMs(1000 + 10 * 140), &position), 1);
  EXPECT_DOUBLE_EQ(position.getX(), 140);
}

TEST(KvInterpolation, ResetDropsEveryEntry) {
  // reset empties the history but keeps its size of 10.
  KvInterpolation history(10);
  addAll(history, {{1000, KvPose(1, 2, 3)}, {1100, KvPose(4, 5, 6)}});
  history.reset();
  KvPose position = kUntouched;
  EXPECT_EQ(history.getPose(atMs(1000), &position), -2);
  EXPECT_EQ(history.getNumberOfReadings(), 10u);
  history.addReading(atMs(2000), KvPose(7, 8, 9));
  EXPECT_EQ(history.getPose(atMs(2000), &position), 1);
  expectPose(position, 7, 8, 9);
}

TEST(KvInterpolation, SizeZeroKeepsNothing) {
  // With size 0 addReading still returns true yet stores nothing, and shrinking to 0 also drops
  // what was there.
  KvInterpolation history(0);
  EXPECT_TRUE(history.addReading(atMs(1000), KvPose(1, 2, 3)));
  KvPose position = kUntouched;
  EXPECT_EQ(history.getPose(atMs(1000), &position), -2);

  KvInterpolation shrunk(10);
  shrunk.addReading(atMs(1000), KvPose(1, 2, 3));
  shrunk.setNumberOfReadings(0);
  EXPECT_TRUE(shrunk.addReading(atMs(1100), KvPose(4, 5, 6)));
  EXPECT_EQ(shrunk.getPose(atMs(1100), &position), -2);
  expectPose(position, kUntouched.getX(), kUntouched.getY(), kUntouched.getTh());
}

// Entries lie on the line x = t, y = 2t (t in ms), so every interpolated
// answer is exact whichever entries the writer has dropped meanwhile; an
// answer off the line means the lists went out of step.
TEST(KvInterpolation, ConcurrentAddsAndQueriesStayConsistent) {
  const long kReadings = 3000;
  KvInterpolation history(50);
  // A first entry at 0 gives the readers something to query before the writer starts.
  history.addReading(atMs(0), KvPose(0, 0, 0));
  std::atomic<long> newestMs(0);
  std::atomic<bool> writing(true);

  std::thread writer([&] {
    for (long t = 1; t <= kReadings; ++t) {
      history.addReading(atMs(t), KvPose(t, 2 * t, 0));
      // Published only after the entry is added, so a reader never asks past the newest entry.
      newestMs = t;
    }
    writing = false;
  });
  auto query = [&](int seed) {
    long interpolated = 0;
    // Runs while the writer works and for at least 100 rounds, so readers also query the final
    // state.
    for (long i = 0; writing || i < 100; ++i) {
      // Ages of 0 to 59 ms probe beyond the 50 kept entries, so -2 answers are expected alongside
      // exact ones; the seed makes the two readers probe different ages.
      const long t = (newestMs - (i * 7 + seed) % 60);
      KvPose position = kUntouched;
      const int result = history.getPose(atMs(t), &position);
      if (result == 1) {
        ++interpolated;
        ASSERT_DOUBLE_EQ(position.getX(), t);
        ASSERT_DOUBLE_EQ(position.getY(), 2 * t);
      } else {
        // Never past the newest entry, so only older than the kept ones.
        ASSERT_EQ(result, -2);
      }
    }
    EXPECT_GT(interpolated, 0);
  };
  std::thread reader1(query, 1);
  std::thread reader2(query, 4);
  writer.join();
  reader1.join();
  reader2.join();

  KvPose position;
  EXPECT_EQ(history.getPose(atMs(kReadings), &position), 1);
  expectPose(position, kReadings, 2 * kReadings, 0);
  // After 3000 additions the 50 kept entries are 2951..3000, so 2951 is found and 2950 is older
  // than everything kept.
  EXPECT_EQ(history.getPose(atMs(kReadings - 49), &position), 1);
  EXPECT_EQ(history.getPose(atMs(kReadings - 50), &position), -2);
}

}  // namespace
