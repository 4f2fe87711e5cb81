/*
 * Tests KvArg, which binds a name and description to a caller's variable (int, double, bool, char
 * buffer, pose, or a setter/getter functor pair) and writes through that pointer. The setters are
 * checked for inclusive range limits, for rejecting over-long strings and null targets, and for
 * logging exactly one line when they refuse. The getters of a default-built argument are checked
 * for zero values, copies for sharing the same variable, and print for its column layout. Each
 * case opens its own LogCapture so only that case's log lines are compared.
 */
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

// With no bounds given, the whole int range is accepted; the last two constructor numbers are an
// inclusive minimum and maximum.
TEST(Arg, IntBoundsAreInclusive) {
  int value = 5;
  KvArg unbounded("Count", &value, "");
  EXPECT_TRUE(unbounded.setInt(INT_MIN));
  EXPECT_EQ(INT_MIN, value);
  EXPECT_TRUE(unbounded.setInt(INT_MAX));
  EXPECT_EQ(INT_MAX, value);

  struct Case {
    int value;
    bool accepted;
    const char* log;
  };
  const Case cases[] = {
      {0, true, nullptr},
      {10, true, nullptr},
      {11, false, "KvArg of Count: setInt value 11 above range [0, 10]"},
      {-1, false, "KvArg of Count: setInt value -1 below range [0, 10]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    kvtest::LogCapture capture;
    // Resetting to 5 before each case lets a rejected set be seen to leave the variable untouched.
    value = 5;
    KvArg arg("Count", &value, "", 0, 10);
    EXPECT_EQ(c.accepted, arg.setInt(c.value));
    EXPECT_EQ(c.accepted ? c.value : 5, value);
    if (c.log != nullptr) {
      EXPECT_EQ(std::vector<std::string>{c.log}, capture.lines());
    }
  }
}

TEST(Arg, DoubleBoundsAndDefaults) {
  double value = 0;
  KvArg unbounded("Gain", &value, "");
  EXPECT_TRUE(unbounded.setDouble(-1e300));
  EXPECT_TRUE(unbounded.setDouble(1e300));
  EXPECT_EQ(1e300, value);

  kvtest::LogCapture capture;
  // This bounded arg shares the variable the unbounded one last set to 1e300, so both rejections
  // must leave 1e300 in place.
  KvArg bounded("Gain", &value, "", 0, 2.5);
  EXPECT_FALSE(bounded.setDouble(3));
  EXPECT_FALSE(bounded.setDouble(-0.5));
  EXPECT_EQ(1e300, value);
  // The log prints doubles in their short form, so the range shows as [0, 2.5] and the value as
  // -0.5.
  EXPECT_EQ((std::vector<std::string>{"KvArg of Gain: setDouble value 3 above range [0, 2.5]",
                                      "KvArg of Gain: setDouble value -0.5 below range [0, 2.5]"}),
            capture.lines());
}

// A 10-byte buffer holds at most 9 characters plus the terminator, so the 9-character string fits
// and the 10-character one is refused without touching the buffer.
TEST(Arg, StringMustBeShorterThanTheBuffer) {
  char buffer[10] = "old";
  KvArg arg("Text", buffer, "", sizeof(buffer));
  EXPECT_TRUE(arg.setString("123456789"));
  EXPECT_STREQ("123456789", arg.getString());
  kvtest::LogCapture capture;
  EXPECT_FALSE(arg.setString("1234567890"));
  EXPECT_STREQ("123456789", buffer);
  EXPECT_TRUE(capture.contains(
      "KvArg of Text: setString called with argument 10 long, when max length is 10."));
}

TEST(Arg, SettersWithoutAPointerFail) {
  struct Case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer, so each case can build its own
    // arg with a null target.
    bool (*set)();
    const char* log;
  };
  const Case cases[] = {
      {"int", [] { return KvArg("A", static_cast<int*>(nullptr), "").setInt(1); },
       "KvArg of A: setInt called with NULL int pointer."},
      {"double", [] { return KvArg("A", static_cast<double*>(nullptr), "").setDouble(1); },
       "KvArg of A: setDouble called with NULL pointer."},
      {"bool", [] { return KvArg("A", static_cast<bool*>(nullptr), "").setBool(true); },
       "KvArg of A: setBool called with NULL pointer."},
      {"string", [] { return KvArg("A", static_cast<char*>(nullptr), "", 4).setString("x"); },
       "KvArg of A: setString called with NULL pointer."},
      {"pose", [] { return KvArg("A", static_cast<KvPose*>(nullptr), "").setPose(KvPose()); },
       "KvArg of A: setPose called with NULL pointer."},
      {"functor", [] { return KvArg("A", nullptr, nullptr, "").setArgWithFunctor(nullptr); },
       "KvArg of A: setArgWithFunctor called with NULL pointer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::LogCapture capture;
    EXPECT_FALSE(c.set());
    EXPECT_EQ(std::vector<std::string>{c.log}, capture.lines());
  }
}

// A default-built arg is INVALID; its limits read as the unbounded ones (INT_MIN, infinity) and
// its priority as INTERMEDIATE while not marked as set.
TEST(Arg, GettersWithoutAPointerGiveZeroValues) {
  KvArg invalid;
  EXPECT_EQ(KvArg::INVALID, invalid.getType());
  EXPECT_EQ(0, invalid.getInt());
  EXPECT_EQ(0, invalid.getDouble());
  EXPECT_FALSE(invalid.getBool());
  EXPECT_EQ(nullptr, invalid.getString());
  EXPECT_EQ(KvPose(0, 0, 0), invalid.getPose());
  EXPECT_EQ(nullptr, invalid.getArgsWithFunctor());
  EXPECT_EQ(INT_MIN, invalid.getMinInt());
  EXPECT_EQ(std::numeric_limits<double>::infinity(), invalid.getMaxDouble());
  EXPECT_FALSE(invalid.getConfigPrioritySet());
  EXPECT_EQ(KvPriority::INTERMEDIATE, invalid.getConfigPriority());
}

// A copy or an assignment writes to the same variable as the arg it came from.
TEST(Arg, CopiesPointAtTheSameVariable) {
  KvPose pose(1, 2, 3);
  KvArg original("Goal", &pose, "Where to go");
  KvArg copy(original);
  EXPECT_TRUE(copy.setPose(KvPose(10, 20, 30)));
  EXPECT_EQ(KvPose(10, 20, 30), original.getPose());
  bool flag = false;
  KvArg assigned;
  assigned = KvArg("Flag", &flag, "");
  EXPECT_TRUE(assigned.setBool(true));
  EXPECT_TRUE(flag);
  EXPECT_EQ(KvArg::BOOL, assigned.getType());
}

// Takes a line of words as its value and gives it back.
class Line {
 public:
  // mySet and myGet wrap this object and its member functions so a KvArg can call back into it.
  Line() : mySet(this, &Line::set), myGet(this, &Line::get) {}
  bool set(KvArgumentBuilder* builder) {
    // Each call appends the builder's joined words to myValue, so several calls accumulate.
    myValue.Add(builder->getJoinedString());
    return true;
  }
  const std::list<KvArgumentBuilder*>* get() {
    // Rebuilt on every call as a one-element list pointing at myValue; keeping the list in a
    // member keeps the returned pointer valid after get returns.
    myLines.assign(1, &myValue);
    return &myLines;
  }
  KvRetFunctor1C<bool, Line, KvArgumentBuilder*> mySet;
  KvRetFunctorC<const std::list<KvArgumentBuilder*>*, Line> myGet;
  KvArgumentBuilder myValue;
  std::list<KvArgumentBuilder*> myLines;
};

TEST(Arg, PrintShowsTypeValueDescriptionAndPriority) {
  int count = 7;
  double gain = 0.5;
  bool on = true;
  char text[8] = "abc";
  KvPose pose(1, 2, 45);
  Line line;
  KvArgumentBuilder words;
  words.Add("1 2");
  // Seeding the line gives the functor arg a value to list under "Values:".
  line.set(&words);
  KvArg functor("Path", &line.mySet, &line.myGet, "");
  KvArg prioritised("Count", &count, "How many");
  prioritised.setConfigPriority(KvPriority::EXPERT);
  KvArg comment("Just a comment");
  comment.setConfigPriority(KvPriority::BASIC);
  struct Case {
    KvArg arg;
    std::vector<std::string> lines;
  };
  // Type is right-aligned to 10 characters and name to 12 ("       int", "       Count");
  // "description_holder" is longer and pushes the line out. Doubles print with six decimals, poses
  // with one, and a Priority line appears only for the args whose priority was set.
  const Case cases[] = {
      {prioritised,
       {"\tType:        int name:        Count value: 7", "\t\tDescription: How many",
        "\t\tPriority: Expert"}},
      {KvArg("Gain", &gain, ""), {"\tType:     double name:         Gain value: 0.500000"}},
      {KvArg("On", &on, ""), {"\tType:       bool name:           On value: 1"}},
      {KvArg("Text", text, "", sizeof(text)), {"\tType:     string name:         Text value: abc"}},
      {KvArg("Goal", &pose, ""), {"\tType:       pose name:         Goal value: (1.0 2.0 45.0)"}},
      {functor, {"\tType:    functor name:         Path", "\t\tValues:", "\t\t\t1 2"}},
      {comment,
       {"\tType:   description_holder Description: Just a comment", "\t\tPriority: Basic"}},
      {KvArg(), {"\tType:    invalid.  This argument was not created properly."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    kvtest::LogCapture capture;
    c.arg.print();
    EXPECT_EQ(c.lines, capture.lines());
  }
}

// setArgWithFunctor hands the builder to Line::set, and getArgsWithFunctor returns the list
// Line::get builds.
TEST(Arg, FunctorArgumentPassesTheLineOn) {
  Line line;
  KvArg arg("Path", &line.mySet, &line.myGet, "A path");
  KvArgumentBuilder words;
  words.Add("3 4 5");
  EXPECT_TRUE(arg.setArgWithFunctor(&words));
  ASSERT_NE(nullptr, arg.getArgsWithFunctor());
  EXPECT_STREQ("3 4 5", arg.getArgsWithFunctor()->front()->getJoinedString());
}

}  // namespace
