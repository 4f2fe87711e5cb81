/*
 * Checks KvActionDesired, the record of what an action wants on each motion channel. A table binds
 * every channel's setter and getters, so most tests loop over all channels at once. Each channel
 * holds a value and a strength kept in 0..1; the limits, accelerations and decelerations also
 * carry an allow-override flag. Heading is kept apart and becomes a delta heading only through
 * accountForRobotHeading. Records combine either by merge or by calling startAverage, addAverage
 * and endAverage in that order; later tests pin the log's line order, indentation and strength
 * threshold.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

using Getter = double (KvActionDesired::*)() const;
using Setter = std::function<void(KvActionDesired&, double value, double strength, bool allow)>;

// One channel as the record's users see it.
struct Channel {
  const char* name;
  // Takes value, strength and the override flag; the velocity setters drop the flag.
  Setter set;
  Getter value;
  Getter strength;
  Getter allowOverride;  // NULL for the velocities, which never allow override
  bool keepsLower;
};

const std::vector<Channel>& channels() {
  using D = KvActionDesired;
  // Built once, on the first call. The order matters: the log test sets channels to 1 to 15 in
  // this order (Vel 1, DeltaHeading 2, up to LatDecel 15) and expects those numbers back.
  static const std::vector<Channel> all = {
      {"Vel", [](D& d, double v, double s, bool) { d.setVel(v, s); }, &D::getVel,
       &D::getVelStrength, nullptr, true},
      {"DeltaHeading", [](D& d, double v, double s, bool) { d.setDeltaHeading(v, s); },
       &D::getDeltaHeading, &D::getDeltaHeadingStrength, nullptr, true},
      {"RotVel", [](D& d, double v, double s, bool) { d.setRotVel(v, s); }, &D::getRotVel,
       &D::getRotVelStrength, nullptr, true},
      {"LatVel", [](D& d, double v, double s, bool) { d.setLeftLatVel(v, s); }, &D::getLatVel,
       &D::getLatVelStrength, nullptr, true},
      {"MaxTransVel", [](D& d, double v, double s, bool o) { d.setMaxTransVel(v, s, o); },
       &D::getMaxTransVel, &D::getMaxTransVelStrength, &D::getMaxTransVelAllowOverride, true},
      {"MaxTransNegVel", [](D& d, double v, double s, bool o) { d.setMaxTransNegVel(v, s, o); },
       &D::getMaxNegVel, &D::getMaxNegVelStrength, &D::getMaxNegVelAllowOverride, true},
      {"TransAccel", [](D& d, double v, double s, bool o) { d.setTransAccel(v, s, o); },
       &D::getTransAccel, &D::getTransAccelStrength, &D::getTransAccelAllowOverride, true},
      {"TransDecel", [](D& d, double v, double s, bool o) { d.setTransDecel(v, s, o); },
       &D::getTransDecel, &D::getTransDecelStrength, &D::getTransDecelAllowOverride, false},
      {"MaxRotVel", [](D& d, double v, double s, bool o) { d.setMaxRotVel(v, s, o); },
       &D::getMaxRotVel, &D::getMaxRotVelStrength, &D::getMaxRotVelAllowOverride, true},
      {"RotAccel", [](D& d, double v, double s, bool o) { d.setRotAccel(v, s, o); },
       &D::getRotAccel, &D::getRotAccelStrength, &D::getRotAccelAllowOverride, true},
      {"RotDecel", [](D& d, double v, double s, bool o) { d.setRotDecel(v, s, o); },
       &D::getRotDecel, &D::getRotDecelStrength, &D::getRotDecelAllowOverride, false},
      {"MaxLeftLatVel", [](D& d, double v, double s, bool o) { d.setMaxLeftLatVel(v, s, o); },
       &D::getMaxLeftLatVel, &D::getMaxLeftLatVelStrength, &D::getMaxLeftLatVelAllowOverride, true},
      {"MaxRightLatVel", [](D& d, double v, double s, bool o) { d.setMaxRightLatVel(v, s, o); },
       &D::getMaxRightLatVel, &D::getMaxRightLatVelStrength, &D::getMaxRightLatVelAllowOverride,
       true},
      {"LatAccel", [](D& d, double v, double s, bool o) { d.setLatAccel(v, s, o); },
       &D::getLatAccel, &D::getLatAccelStrength, &D::getLatAccelAllowOverride, true},
      {"LatDecel", [](D& d, double v, double s, bool o) { d.setLatDecel(v, s, o); },
       &D::getLatDecel, &D::getLatDecelStrength, &D::getLatDecelAllowOverride, false},
  };
  return all;
}

// Linear scan by name; an unknown name records a non-fatal failure and returns the first channel,
// so the caller goes on with a valid reference.
const Channel& channel(const std::string& name) {
  for (const Channel& c : channels())
    if (name == c.name) return c;
  ADD_FAILURE() << "no channel " << name;
  return channels().front();
}

// A value, strength and override flag to set on a channel; strength 0 leaves it unset.
struct Wish {
  double value;
  double strength;
  bool allowOverride;
};

// Sets the wish only when its strength is above zero, so a zeroed Wish, such as the {} in the
// merge cases, gives a fresh record with nothing set.
KvActionDesired withWish(const Channel& c, Wish wish) {
  KvActionDesired desired;
  if (wish.strength > 0) c.set(desired, wish.value, wish.strength, wish.allowOverride);
  return desired;
}

// Passing a name that no channel has makes this check every channel.
void expectStrengthsZeroExcept(const KvActionDesired& desired, const std::string& except) {
  for (const Channel& c : channels()) {
    if (except == c.name) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ((desired.*c.strength)(), 0);
  }
}

// A fresh record's override getters return 1, so a limit nobody set stays overridable.
TEST(ActionDesired, FreshRecordWantsNothingAndAllowsOverride) {
  const KvActionDesired desired;
  EXPECT_FALSE(desired.isAnythingDesired());
  EXPECT_EQ(desired.getHeadingStrength(), 0);
  for (const Channel& c : channels()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((desired.*c.value)(), 0);
    EXPECT_EQ((desired.*c.strength)(), 0);
    if (c.allowOverride != nullptr) {
      EXPECT_EQ((desired.*c.allowOverride)(), 1);
    }
  }
}

// Strength 0.5 with override false shows the setter stores value and strength as given, stores the
// flag as 0 and touches no other channel's strength.
TEST(ActionDesired, EverySetterFillsOnlyItsOwnChannel) {
  for (const Channel& c : channels()) {
    SCOPED_TRACE(c.name);
    KvActionDesired desired;
    c.set(desired, 123, 0.5, false);
    EXPECT_EQ((desired.*c.value)(), 123);
    EXPECT_EQ((desired.*c.strength)(), 0.5);
    if (c.allowOverride != nullptr) {
      EXPECT_EQ((desired.*c.allowOverride)(), 0);
    }
    expectStrengthsZeroExcept(desired, c.name);
    EXPECT_TRUE(desired.isAnythingDesired());
  }
}

TEST(ActionDesired, SettersBringStrengthIntoRange) {
  // Above 1 is cut to 1 and negatives become 0; 1e-6 is kept while 5e-7 drops to 0. Any strength
  // the record keeps makes isAnythingDesired true.
  const struct {
    double given;
    double stored;
  } cases[] = {{1.5, 1.0}, {1.0, 1.0}, {0.5, 0.5}, {1e-6, 1e-6}, {5e-7, 0}, {-0.3, 0}};
  for (const auto& tc : cases) {
    for (const Channel& c : channels()) {
      SCOPED_TRACE(std::string(c.name) + " strength " + std::to_string(tc.given));
      KvActionDesired desired;
      c.set(desired, 300, tc.given, true);
      EXPECT_EQ((desired.*c.strength)(), tc.stored);
      EXPECT_EQ(desired.isAnythingDesired(), tc.stored > 0);
    }
  }
}

// setRightLatVel shares the LatVel channel with the left setter and stores the value negated:
// right 200 reads back as -200, and a later left 150 simply replaces it.
TEST(ActionDesired, RightLateralVelocityIsNegativeLeftOne) {
  KvActionDesired desired;
  desired.setRightLatVel(200, 0.7);
  EXPECT_EQ(desired.getLatVel(), -200);
  EXPECT_EQ(desired.getLatVelStrength(), 0.7);
  desired.setLeftLatVel(150, 1);
  EXPECT_EQ(desired.getLatVel(), 150);
}

TEST(ActionDesired, HeadingTurnsIntoDeltaHeadingOnce) {
  KvActionDesired desired;
  // Heading strength is stored as given (2.0 here), unlike the channel setters, which cut to 1.
  desired.setHeading(90, 2.0);
  EXPECT_EQ(desired.getHeading(), 90);
  EXPECT_EQ(desired.getHeadingStrength(), 2.0);
  EXPECT_TRUE(desired.isAnythingDesired());
  EXPECT_EQ(desired.getDeltaHeadingStrength(), 0);

  // Wanted 90 with the robot at 80 gives delta 10; the delta's strength reads 1.0, not the
  // heading's 2.0.
  desired.accountForRobotHeading(80);
  EXPECT_DOUBLE_EQ(desired.getDeltaHeading(), 10);
  EXPECT_EQ(desired.getDeltaHeadingStrength(), 1.0);

  // A second call with robot heading 0 leaves the delta at 10, so the heading is turned into a
  // delta only once.
  desired.accountForRobotHeading(0);
  EXPECT_DOUBLE_EQ(desired.getDeltaHeading(), 10);
}

TEST(ActionDesired, DeltaHeadingIsNormalisedAcrossTheBackwardDirection) {
  const struct {
    double heading;
    double robotHeading;
    double delta;
  } cases[] = {{-170, 170, 20}, {170, -170, -20}, {30, 10, 20}, {0, 180, 180}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.heading) + " from " + std::to_string(tc.robotHeading));
    KvActionDesired desired;
    desired.setHeading(tc.heading, 0.5);
    desired.accountForRobotHeading(tc.robotHeading);
    EXPECT_NEAR(desired.getDeltaHeading(), tc.delta, 1e-9);
    EXPECT_EQ(desired.getDeltaHeadingStrength(), 0.5);
  }
}

TEST(ActionDesired, AccountForRobotHeadingWithoutHeadingChangesNothing) {
  KvActionDesired desired;
  desired.setDeltaHeading(15, 0.4);
  desired.accountForRobotHeading(100);
  EXPECT_EQ(desired.getDeltaHeading(), 15);
  EXPECT_EQ(desired.getDeltaHeadingStrength(), 0.4);
}

TEST(ActionDesired, ResetClearsWishesButKeepsHeadingValueAndKeepHigher) {
  KvActionDesired desired;
  for (const Channel& c : channels()) c.set(desired, 77, 1, false);
  desired.setHeading(45, 1);
  // Reset is run three times to show that repeating it is harmless. It zeroes every value and
  // strength and sets every override flag back to 1, but keeps the heading value 45 with strength
  // 0.
  for (int i = 0; i < 3; ++i) desired.reset();

  EXPECT_FALSE(desired.isAnythingDesired());
  EXPECT_EQ(desired.getHeading(), 45);
  EXPECT_EQ(desired.getHeadingStrength(), 0);
  for (const Channel& c : channels()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((desired.*c.value)(), 0);
    if (c.allowOverride != nullptr) {
      EXPECT_EQ((desired.*c.allowOverride)(), 1);
    }
  }
  // The heading flag went with the reset.
  desired.accountForRobotHeading(0);
  EXPECT_EQ(desired.getDeltaHeading(), 0);
  EXPECT_EQ(desired.getDeltaHeadingStrength(), 0);

  // After the reset, TransDecel still keeps the higher of two full-strength wishes: 500 over 300.
  desired.setTransDecel(300, 1, true);
  KvActionDesired other;
  other.setTransDecel(500, 1, true);
  desired.merge(&other);
  EXPECT_EQ(desired.getTransDecel(), 500);
}

// Merges b into a on one channel.
struct CombineCase {
  const char* name;
  const char* channel;
  // Each side goes through withWish, so strength 0 leaves that side empty.
  Wish a;
  Wish b;
  double value;
  double strength;
  double allowOverride;  // -1: not checked
};

void expectChannel(const KvActionDesired& desired, const Channel& c, const CombineCase& tc) {
  // DOUBLE_EQ, because blended values are computed; the last call checks that no other channel
  // picked up strength.
  EXPECT_DOUBLE_EQ((desired.*c.value)(), tc.value);
  EXPECT_DOUBLE_EQ((desired.*c.strength)(), tc.strength);
  if (tc.allowOverride >= 0) {
    EXPECT_EQ((desired.*c.allowOverride)(), tc.allowOverride);
  }
  expectStrengthsZeroExcept(desired, c.name);
}

TEST(ActionDesired, MergeCombinesChannelByChannel) {
  // In a merge the record keeps its own wish and the other fills only the strength that is left.
  // Vel 100 at 0.25 with 300 at 1 gives 100×0.25 + 300×0.75 = 250 at strength 1. When both sides
  // allow override, limits keep the lower value (MaxRotVel 40 over 90, strengths summing to 0.5)
  // and decelerations keep the higher one. If either side forbids override, the values blend like
  // velocities and the flag reads 0.
  const CombineCase cases[] = {
      {"limit keeps lower", "MaxTransVel", {300, 1, true}, {200, 1, true}, 200, 1, 1},
      {"lower at any strength", "MaxRotVel", {40, 0.2, true}, {90, 0.3, true}, 40, 0.5, 1},
      {"decel keeps higher", "TransDecel", {300, 1, true}, {500, 1, true}, 500, 1, 1},
      {"rot decel keeps higher", "RotDecel", {80, 1, true}, {30, 1, true}, 80, 1, 1},
      {"equal strengths blend", "Vel", {100, 0.5, false}, {300, 0.5, false}, 200, 1, -1},
      {"full strength stays", "Vel", {100, 1, false}, {300, 1, false}, 100, 1, -1},
      {"other fills what is left", "Vel", {100, 0.25, false}, {300, 1, false}, 250, 1, -1},
      {"empty takes other", "LatVel", {0, 0, false}, {-120, 0.4, false}, -120, 0.4, -1},
      {"one-sided override blends", "MaxTransVel", {300, 0.5, true}, {100, 0.5, false}, 200, 1, 0},
      {"override into empty", "LatAccel", {0, 0, true}, {250, 0.4, true}, 250, 0.4, 1},
      {"unset other changes nothing", "MaxTransNegVel", {-200, 0.6, true}, {}, -200, 0.6, 1},
  };
  for (const CombineCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Channel& c = channel(tc.channel);
    KvActionDesired desired = withWish(c, tc.a);
    const KvActionDesired other = withWish(c, tc.b);
    desired.merge(&other);
    expectChannel(desired, c, tc);
  }
}

// Averages a then b into a reset record, then ends the average.
TEST(ActionDesired, AverageWeighsOneLevelChannelByChannel) {
  // Averaging weighs each contribution by its strength and sums the strengths: RotVel 10 at 0.2
  // and 40 at 0.6 give (2 + 24) / 0.8 = 32.5 at 0.8. Into a fresh level, limits and decelerations
  // take the later value (500, then 300) rather than the lower or higher one. A one-sided override
  // still blends: 30 and 90 give 60 with the flag at 0.
  const CombineCase cases[] = {
      {"equal strengths average", "Vel", {100, 0.5, false}, {300, 0.5, false}, 200, 1, -1},
      {"weights by strength", "RotVel", {10, 0.2, false}, {40, 0.6, false}, 32.5, 0.8, -1},
      {"limit takes later", "MaxTransVel", {300, 1, true}, {500, 1, true}, 500, 1, 1},
      {"decel takes later", "TransDecel", {500, 1, true}, {300, 1, true}, 300, 1, 1},
      {"one-sided override blends", "MaxRotVel", {30, 0.5, true}, {90, 0.5, false}, 60, 1, 0},
      {"one contributor", "LatDecel", {0, 0, true}, {400, 0.3, true}, 400, 0.3, 1},
      {"nothing added", "Vel", {0, 0, false}, {0, 0, false}, 0, 0, -1},
  };
  for (const CombineCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Channel& c = channel(tc.channel);
    KvActionDesired level;
    level.startAverage();
    const KvActionDesired a = withWish(c, tc.a);
    const KvActionDesired b = withWish(c, tc.b);
    level.addAverage(&a);
    level.addAverage(&b);
    // Results are read only after endAverage closes the average.
    level.endAverage();
    expectChannel(level, c, tc);
  }
}

TEST(ActionDesired, AverageStrengthIsCutToMaximum) {
  KvActionDesired level;
  level.startAverage();
  // Three wishes at 0.5 average to 300, while their strengths sum to 1.5, which endAverage cuts to
  // 1.
  for (double vel : {100, 300, 500}) {
    KvActionDesired action;
    action.setVel(vel, 0.5);
    level.addAverage(&action);
  }
  level.endAverage();
  EXPECT_DOUBLE_EQ(level.getVel(), 300);
  EXPECT_EQ(level.getVelStrength(), 1);
}

TEST(ActionDesired, AverageStartsFromTheRecordsOwnWish) {
  KvActionDesired level;
  level.setVel(100, 0.25);
  level.setMaxTransVel(200, 0.5, true);
  // startAverage does not clear the record's own wishes: Vel 100 at 0.25 plus 400 at 0.5 gives (25
  // + 200) / 0.75 = 300 at 0.75.
  level.startAverage();
  KvActionDesired action;
  action.setVel(400, 0.5);
  action.setMaxTransVel(300, 0.5, true);
  level.addAverage(&action);
  level.endAverage();
  EXPECT_DOUBLE_EQ(level.getVel(), 300);
  EXPECT_DOUBLE_EQ(level.getVelStrength(), 0.75);
  // Both sides had strength at the start, so the lower limit wins.
  EXPECT_EQ(level.getMaxTransVel(), 200);
  EXPECT_EQ(level.getMaxTransVelStrength(), 1);
}

TEST(ActionDesired, EndAverageWithNothingAddedLeavesEveryStrengthZero) {
  KvActionDesired level;
  level.startAverage();
  // An empty record and a null pointer both add nothing, so ending leaves every channel unset.
  const KvActionDesired empty;
  level.addAverage(&empty);
  level.addAverage(nullptr);
  level.endAverage();
  EXPECT_FALSE(level.isAnythingDesired());
  expectStrengthsZeroExcept(level, "");
}

TEST(ActionDesired, DeltaHeadingAndRotVelExcludeEachOther) {
  enum Op { Merge, Average };
  const struct {
    const char* name;
    Op op;
    const char* held;  // held at 5, strength 0.5: "DeltaHeading", "RotVel", "both" or ""
    double deltaHeadingStrength;
    double rotVelStrength;
  } cases[] = {
      {"merge into neither takes both", Merge, "", 0.5, 0.5},
      {"merge keeps to delta heading", Merge, "DeltaHeading", 1, 0},
      {"merge keeps to rotational velocity", Merge, "RotVel", 0, 1},
      {"average into neither takes both", Average, "", 0.5, 0.5},
      {"average keeps to rotational velocity", Average, "RotVel", 0, 1},
      {"average keeps to delta heading", Average, "DeltaHeading", 1, 0},
      {"merge prefers delta heading", Merge, "both", 1, 0.5},
      {"average prefers rotational velocity", Average, "both", 0.5, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    KvActionDesired desired;
    const std::string held = tc.held;
    if (held == "DeltaHeading" || held == "both") desired.setDeltaHeading(5, 0.5);
    if (held == "RotVel" || held == "both") desired.setRotVel(5, 0.5);
    KvActionDesired other;
    other.setDeltaHeading(10, 0.5);
    other.setRotVel(20, 0.5);
    if (tc.op == Merge) {
      desired.merge(&other);
    } else {
      desired.startAverage();
      desired.addAverage(&other);
      desired.endAverage();
    }
    EXPECT_DOUBLE_EQ(desired.getDeltaHeadingStrength(), tc.deltaHeadingStrength);
    EXPECT_DOUBLE_EQ(desired.getRotVelStrength(), tc.rotVelStrength);
  }
}

TEST(ActionDesired, NullRecordsAreIgnored) {
  KvActionDesired desired;
  desired.setVel(120, 0.5);
  // merge and addAverage both accept null and leave Vel 120 at 0.5 as it was.
  desired.merge(nullptr);
  desired.startAverage();
  desired.addAverage(nullptr);
  desired.endAverage();
  EXPECT_EQ(desired.getVel(), 120);
  EXPECT_EQ(desired.getVelStrength(), 0.5);
}

TEST(ActionDesired, MergeLeavesHeadingAlone) {
  KvActionDesired desired;
  KvActionDesired other;
  other.setHeading(60, 0.8);
  // The other record's heading is not carried over, so nothing is desired after the merge.
  desired.merge(&other);
  EXPECT_EQ(desired.getHeadingStrength(), 0);
  EXPECT_FALSE(desired.isAnythingDesired());
}

TEST(ActionDesired, CopyCarriesAveragingSumsAndKeepHigher) {
  KvActionDesired level;
  level.startAverage();
  KvActionDesired action;
  action.setVel(100, 0.5);
  action.setRotDecel(50, 1, true);
  level.addAverage(&action);

  // The copy is taken mid-average, after Vel 100 at 0.5, and finishing it with 300 at 0.5 gives
  // 200 at 1, so the copy carries the running sums. Its RotDecel of 50 then yields to a merged 90,
  // the higher value.
  KvActionDesired copy(level);
  KvActionDesired later;
  later.setVel(300, 0.5);
  copy.addAverage(&later);
  copy.endAverage();
  EXPECT_DOUBLE_EQ(copy.getVel(), 200);
  EXPECT_EQ(copy.getVelStrength(), 1);

  KvActionDesired higher;
  higher.setRotDecel(90, 1, true);
  copy.merge(&higher);
  EXPECT_EQ(copy.getRotDecel(), 90);
}

TEST(ActionDesired, LogWritesOneLinePerSetChannelInFixedOrder) {
  KvActionDesired desired;
  int value = 1;
  // Every channel is set at full strength, to its 1-based index in the table.
  for (const Channel& c : channels()) c.set(desired, value++, 1, true);
  desired.setHeading(-45.4, 0.3);

  kvtest::LogCapture capture(KvLog::Normal);
  desired.log();
  const std::string rot(25, ' ');
  const std::string lat(12, ' ');
  // The log prints limits before velocities and places Heading after Vel. Rotational lines are
  // indented by 25 spaces and lateral ones by 12. Values print as whole numbers (heading -45.4
  // shows as -45), and the heading is logged at strength 0.3.
  const std::vector<std::string> expected = {
      "\tMaxTransVel 5",     "\tMaxTransNegVel 6",       "\tTransAccel 7",
      "\tTransDecel 8",      rot + "\tMaxRotVel 9",      rot + "\tRotAccel 10",
      rot + "\tRotDecel 11", lat + "\tMaxLeftLatVel 12", lat + "\tMaxRightLatVel 13",
      lat + "\tLatAccel 14", lat + "\tLatDecel 15",      "\tVel 1",
      rot + "\tHeading -45", rot + "\tDeltaHeading 2",   rot + "\tRotVel 3",
      lat + "\tLatVel 4"};
  EXPECT_EQ(capture.lines(), expected);
}

TEST(ActionDesired, LogSkipsChannelsBelowMinimumStrength) {
  KvActionDesired desired;
  desired.setVel(300, 0.0000005);
  desired.setRotVel(12, 1e-6);
  desired.setHeading(10, 5e-7);

  kvtest::LogCapture capture(KvLog::Normal);
  desired.log();
  // Only RotVel at 1e-6 is printed; Vel and the heading, both at 5e-7, are left out.
  EXPECT_EQ(capture.lines(), std::vector<std::string>{std::string(25, ' ') + "\tRotVel 12"});
}

TEST(ActionDesired, LogIsNormalLevel) {
  KvActionDesired desired;
  desired.setVel(300, 1);
  // Captured at Terse, the record's Normal-level lines do not appear.
  kvtest::LogCapture capture(KvLog::Terse);
  desired.log();
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
