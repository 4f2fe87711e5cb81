/*
 * Checks the KvTime timestamp type and the clock, sleep and date helpers of KvUtil against the
 * system clocks. Cases are built as tables with makeTime, and any log output is caught with
 * LogCapture and matched against whole lines. Readings of the live clock are bracketed by
 * CLOCK_MONOTONIC readings taken just before and after, so the expectations are ranges rather than
 * exact values. The date tests run in a fixture that pins the zone to UTC and retry whenever a
 * second boundary falls inside a call, so the value read and the value expected come from the same
 * second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScopedTimeZone.h"
#include "WaitUntil.h"
#include "Lumo/Lumo.h"

namespace {

// The exact line addMSec logs when a subtraction would go below zero; hasLine must match it whole,
// so any change to the wording breaks these checks.
const char* const kSubtractTooMuch =
    "KvTime::addMsec: tried to subtract too many milliseconds, would result in a negative time.";

// Sets the two fields separately, so a millisecond value above 999 is kept as given; the last
// comparison case depends on this.
KvTime makeTime(time_t sec, time_t msec) {
  KvTime t;
  t.setSec(sec);
  t.setMSec(msec);
  return t;
}

// CLOCK_MONOTONIC in whole milliseconds, with the nanoseconds truncated; e.g. 12 s 345678901 ns
// gives 12345. The tests treat it as the clock KvTime reads, so it can bracket a KvTime reading.
long monotonicMSec() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000;
}

// mSecSince(b) is b minus this, so a.isAfter(b) holds when the argument b is the later time and
// isBefore when b is the earlier time.
TEST(KvTime, ComparisonsFollowTheArgumentMinusThisConvention) {
  struct Case {
    time_t aSec, aMSec, bSec, bMSec;
    long mSecSince;  // a.mSecSince(b)
    long secSince;   // a.secSince(b)
    bool isAfter, isBefore, isAt;
  };
  // Row 1: 11150 - 10900 = 250 ms, 0 whole seconds. Row 5: 4999 - 3000 = 1999 ms gives 1 s, and
  // row 6 gives -1 s, so secSince truncates toward zero for both signs.
  const Case cases[] = {
      {10, 900, 11, 150, 250, 0, true, false, false},
      {11, 150, 10, 900, -250, 0, false, true, false},
      {7, 5, 7, 5, 0, 0, false, false, true},
      {5, 999, 6, 0, 1, 0, true, false, false},
      {3, 0, 4, 999, 1999, 1, true, false, false},
      {4, 999, 3, 0, -1999, -1, false, true, false},
      // Fields are not normalised: 1 s 1500 ms is 2 s 500 ms.
      {1, 1500, 2, 500, 0, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "a=" << c.aSec << "." << c.aMSec << " b=" << c.bSec << "."
                                    << c.bMSec);
    KvTime a = makeTime(c.aSec, c.aMSec);
    KvTime b = makeTime(c.bSec, c.bMSec);
    EXPECT_EQ(c.mSecSince, a.mSecSince(b));
    EXPECT_EQ(c.secSince, a.secSince(b));
    EXPECT_EQ(c.isAfter, a.isAfter(b));
    EXPECT_EQ(c.isBefore, a.isBefore(b));
    EXPECT_EQ(c.isAt, a.isAt(b));
  }
}

// isAfter used as the less-than predicate sorts ascending, because a.isAfter(b) holds when b is
// later; 1.499 before 1.500 shows that the milliseconds break ties within a second.
TEST(KvTime, SortingWithIsAfterPutsEarliestFirst) {
  std::vector<KvTime> times = {makeTime(5, 0), makeTime(1, 500), makeTime(3, 250),
                               makeTime(1, 499)};
  std::sort(times.begin(), times.end(), [](const KvTime& a, const KvTime& b) { return a.isAfter(b); });
  const long expected[] = {1499, 1500, 3250, 5000};
  for (size_t i = 0; i < times.size(); i++) {
    EXPECT_EQ(expected[i], times[i].getSec() * 1000 + times[i].getMSec()) << "at " << i;
  }
}

// Carries into the seconds (2.900 + 250 = 3.150) and borrows from them (7.250 - 2250 = 5.000).
// Reaching exactly zero is silent, but going one millisecond below it, or adding LONG_MIN, clamps
// to 0.000 and logs. The last row checks a large carry: 100000 + 86400 = 186400 s.
TEST(KvTime, AddMSecCarriesAndClampsAtZero) {
  struct Case {
    time_t sec, msec;
    long add;
    time_t expectSec, expectMSec;
    bool complains;
  };
  const Case cases[] = {
      {2, 900, 250, 3, 150, false},
      {0, 999, 1, 1, 0, false},
      {5, 0, -1, 4, 999, false},
      {7, 250, -2250, 5, 0, false},
      {0, 0, 0, 0, 0, false},
      {1, 400, -1400, 0, 0, false},
      {1, 400, -1401, 0, 0, true},
      {3, 500, LONG_MIN, 0, 0, true},
      {100000, 0, 86400000, 186400, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sec << " s " << c.msec << " ms + " << c.add);
    // A fresh capture for each row, so one row's complaint cannot satisfy the check of a later
    // row.
    kvtest::LogCapture log;
    KvTime t = makeTime(c.sec, c.msec);
    t.addMSec(c.add);
    EXPECT_EQ(c.expectSec, t.getSec());
    EXPECT_EQ(c.expectMSec, t.getMSec());
    EXPECT_EQ(c.complains, log.hasLine(kSubtractTooMuch));
  }
}

// A default-constructed KvTime must lie between the two monotonic readings around it and keep its
// milliseconds in 0..999. setToNow on a zeroed time must then give a value no earlier than that
// stamp.
TEST(KvTime, SetToNowReadsTheMonotonicClock) {
  long before = monotonicMSec();
  KvTime now;
  long after = monotonicMSec();
  EXPECT_TRUE(KvTime::usingMonotonicClock());
  EXPECT_GE(now.getMSec(), 0);
  EXPECT_LE(now.getMSec(), 999);
  long stamp = now.getSec() * 1000 + now.getMSec();
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);

  KvTime reset = makeTime(0, 0);
  reset.setToNow();
  EXPECT_GE(reset.getSec() * 1000 + reset.getMSec(), stamp);
}

// A deadline 4500 ms ahead: mSecTo shrinks by the elapsed time, and mSecSince with no argument is
// its negative. secTo and secSince truncate, so 4.5 s reads as 4 and -4. The past time mirrors
// this with 3.5 s giving 3 and -3.
TEST(KvTime, DeadlinesCountDownAndPastTimesCountUp) {
  // A slow machine may take a few ms between the two readings.
  const long slack = 200;
  KvTime deadline;
  deadline.addMSec(4500);
  EXPECT_LE(deadline.mSecTo(), 4500);
  EXPECT_GT(deadline.mSecTo(), 4500 - slack);
  EXPECT_EQ(4, deadline.secTo());
  EXPECT_LT(deadline.mSecSince(), -4500 + slack);
  EXPECT_EQ(-4, deadline.secSince());

  KvTime past;
  past.addMSec(-3500);
  EXPECT_GE(past.mSecSince(), 3500);
  EXPECT_LT(past.mSecSince(), 3500 + slack);
  EXPECT_EQ(3, past.secSince());
  EXPECT_LE(past.mSecTo(), -3500);
  EXPECT_EQ(-3, past.secTo());
}

// waitUntil polls until at least 20 ms of monotonic time has passed. first.mSecSince(second) is
// then at least 20, and first.isAfter(second) holds because the argument is the later reading.
TEST(KvTime, LaterReadingIsAfterEarlierOne) {
  KvTime first;
  long start = monotonicMSec();
  ASSERT_TRUE(kvtest::waitUntil([start] { return monotonicMSec() - start >= 20; }));
  KvTime second;
  EXPECT_GE(first.mSecSince(second), 20);
  EXPECT_TRUE(first.isAfter(second));
  EXPECT_FALSE(second.isAfter(first));
  EXPECT_GE(first.mSecSince(), 20);
}

// Seconds, a dot, then milliseconds padded to three digits: 12 s 34 ms is logged as "Time:
// 12.034".
TEST(KvTime, LogWritesSecondsAndMilliseconds) {
  kvtest::LogCapture log;
  makeTime(12, 34).log();
  EXPECT_TRUE(log.hasLine("Time: 12.034"));
}

// Each row gives the requested milliseconds and the length expected. Requests up to 10 ms sleep as
// asked, while longer ones lose 10 ms: 11 sleeps 1 and 60 sleeps 50.
TEST(KvUtilClock, SleepTakesTenMillisecondsOffLongerSleeps) {
  struct Case {
    unsigned int ms;
    long sleeps;
  };
  const Case cases[] = {{0, 0}, {10, 10}, {11, 1}, {60, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sleep " << c.ms);
    // The shortest of three runs: load only ever lengthens a sleep.
    long shortest = LONG_MAX;
    for (int run = 0; run < 3; run++) {
      auto start = std::chrono::steady_clock::now();
      KvUtil::sleep(c.ms);
      auto took = std::chrono::steady_clock::now() - start;
      shortest = std::min<long>(
          shortest, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    }
    // The shortest run, in microseconds, must reach the expected length and overshoot it by less
    // than 5 ms.
    EXPECT_GE(shortest, c.sleeps * 1000);
    EXPECT_LT(shortest, c.sleeps * 1000 + 5000);
  }
}

// getTime must equal the monotonic milliseconds modulo 1000000000, so it wraps once every million
// seconds; counter applies the same reduction to the bracketing readings.
TEST(KvUtilClock, GetTimeIsTheMonotonicClockModuloAMillionSeconds) {
  auto counter = [](long mSec) { return static_cast<unsigned int>(mSec % 1000000000L); };
  unsigned int before;
  unsigned int value;
  unsigned int after;
  // Read again in the rare case the counter wrapped between the readings.
  do {
    before = counter(monotonicMSec());
    value = KvUtil::getTime();
    after = counter(monotonicMSec());
  } while (after < before);
  EXPECT_LE(before, value);
  EXPECT_GE(after, value);
  EXPECT_LT(value, 1000000000u);
}

// The date fields are read in UTC so the expected values are plain gmtime.
class KvUtilDate : public testing::Test {
 protected:
  // Calls format with a fresh buffer of len bytes until no second boundary
  // passes during the call; now gets the time of the call.
  static std::string formatNow(void (*format)(char*, size_t), size_t len, struct tm* now) {
    // Retries until time() reads the same second before and after the call, so the text and the
    // expected value describe the same second.
    for (;;) {
      time_t before = time(nullptr);
      // Prefilled with 'x', so a byte the formatter did not write would show up in the returned
      // text or fail the terminator check.
      std::vector<char> buf(len, 'x');
      format(buf.data(), len);
      time_t after = time(nullptr);
      if (before == after) {
        gmtime_r(&before, now);
        // The last byte of the buffer must hold a terminator even when the text is shorter, so the
        // formatter has to write one there.
        EXPECT_EQ('\0', buf[len - 1]);
        return std::string(buf.data());
      }
    }
  }

  // Pins the zone to UTC for each test in the fixture, so gmtime_r gives the fields the formatters
  // are expected to produce.
  kvtest::ScopedTimeZone myZone{"UTC"};
};

// Pairs a formatter with the printf format and the tm accessor that together produce the text that
// formatter should write.
struct DateField {
  const char* name;
  void (*format)(char*, size_t);
  const char* printf;
  int (*value)(const struct tm&);
};

// tm_year counts from 1900 and tm_mon from 0, so these two accessors shift the value before it is
// printed.
const DateField kYear = {"year", &KvUtil::formatCurrentYear, "%4d",
                         [](const struct tm& t) { return t.tm_year + 1900; }};
const DateField kMonth = {"month", &KvUtil::formatCurrentMonth, "%02d",
                          [](const struct tm& t) { return t.tm_mon + 1; }};
const DateField kDay = {"day", &KvUtil::formatCurrentDay, "%02d",
                        [](const struct tm& t) { return t.tm_mday; }};
const DateField kHour = {"hour", &KvUtil::formatCurrentHour, "%02d",
                         [](const struct tm& t) { return t.tm_hour; }};
const DateField kMinute = {"minute", &KvUtil::formatCurrentMinute, "%02d",
                           [](const struct tm& t) { return t.tm_min; }};
const DateField kSecond = {"second", &KvUtil::formatCurrentSecond, "%02d",
                           [](const struct tm& t) { return t.tm_sec; }};

// 16 bytes holds any of these fields; e.g. minute 7 through "%02d" gives "07".
std::string expectedField(const DateField& field, const struct tm& now) {
  char text[16];
  snprintf(text, sizeof(text), field.printf, field.value(now));
  return text;
}

TEST_F(KvUtilDate, EachFunctionWritesItsFieldOfTheCurrentTime) {
  for (const DateField& field : {kYear, kMonth, kDay, kHour, kMinute, kSecond}) {
    SCOPED_TRACE(field.name);
    struct tm now;
    std::string text = formatNow(field.format, 16, &now);
    EXPECT_EQ(expectedField(field, now), text);
  }
}

// A buffer of len bytes keeps len - 1 characters plus the terminator: a month in 3 bytes keeps
// both digits and in 2 bytes keeps only the first, a second in 1 byte gives empty text, and a year
// fits in 5 bytes.
TEST_F(KvUtilDate, ShortBuffersAreCutAndTerminated) {
  struct Case {
    DateField field;
    size_t len;
    size_t expectLen;
  };
  const Case cases[] = {{kMonth, 3, 2}, {kMonth, 2, 1}, {kSecond, 1, 0}, {kYear, 5, 4}, {kYear, 3, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field.name << " in " << c.len << " bytes");
    struct tm now;
    std::string text = formatNow(c.field.format, c.len, &now);
    EXPECT_EQ(expectedField(c.field, now).substr(0, c.expectLen), text);
  }
}

TEST_F(KvUtilDate, GetLocalTimeUsesTheLocalZone) {
  // Under POSIX TZ rules a negative offset lies east of UTC, so the local hour is the UTC hour
  // plus 5, wrapped at 24, while the minutes and seconds are unchanged.
  kvtest::ScopedTimeZone::set("XXX-05");  // five hours east of UTC
  struct tm local;
  time_t before;
  time_t after;
  // Retries until no second boundary passes during getLocalTime, so the gmtime_r of before is
  // comparable to the local fields.
  do {
    before = time(nullptr);
    ASSERT_TRUE(KvUtil::getLocalTime(&local));
    after = time(nullptr);
  } while (before != after);
  struct tm utc;
  gmtime_r(&before, &utc);
  EXPECT_EQ((utc.tm_hour + 5) % 24, local.tm_hour);
  EXPECT_EQ(utc.tm_min, local.tm_min);
  EXPECT_EQ(utc.tm_sec, local.tm_sec);
}

}  // namespace
