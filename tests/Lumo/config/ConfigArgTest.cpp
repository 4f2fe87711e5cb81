/*
 * Exercises one configuration parameter, KvConfigArg, by calling its setters, getters, copy
 * operations and comparisons directly. Each test checks the returned verdict, the stored variable
 * and the error text written into a caller's buffer. Parameters are built either bound to a local
 * variable through a pointer or owning their own value, and several tests contrast the two storage
 * kinds. Table-driven tests loop over cases under SCOPED_TRACE so a failure names its case. Log
 * output is checked with a kvtest::LogCapture created before the call that logs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"

namespace {

// Used as a value, to show that an unbounded double parameter stores infinity while still refusing
// NaN.
const double kInf = std::numeric_limits<double>::infinity();

// Both bounds are inclusive: 0 and 2000 are accepted, while -1 and 2001 are refused with messages
// that name the parameter, the value and the bound crossed.
TEST(ConfigArg, IntSetterChecksBoundsWithExactMessages) {
  struct Case {
    int value;
    bool accepted;
    const char* message;
  };
  const Case cases[] = {
      {0, true, ""},
      {2000, true, ""},
      {-1, false, "MaxSpeed value of -1 is below minimum of 0."},
      {2001, false, "MaxSpeed value of 2001 is above maximum of 2000."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // A fresh 400 for every case, so a refused value can be seen leaving the variable untouched.
    int speed = 400;
    KvConfigArg arg("MaxSpeed", &speed, "Highest speed", 0, 2000);
    // Starts empty, and accepted cases expect it still empty, so a successful set must not write
    // text into the buffer.
    char error[128] = "";
    EXPECT_EQ(c.accepted, arg.setInt(c.value, error, sizeof(error), false));
    EXPECT_STREQ(c.message, error);
    EXPECT_EQ(c.accepted ? c.value : 400, speed);
    // Expected true for refused values too: this flag records that a setter was called, unlike
    // isStored, which SettersMarkEveryValueStored shows is set only by a value actually stored.
    EXPECT_TRUE(arg.isValueSet());
  }
}

TEST(ConfigArg, IgnoredBoundsLetAnyIntThrough) {
  int speed = 400;
  KvConfigArg arg("MaxSpeed", &speed, "", 0, 2000);
  // Turned on after construction, this lets 2001 past the 0..2000 range and into the variable.
  arg.setIgnoreBounds(true);
  EXPECT_TRUE(arg.setInt(2001));
  EXPECT_EQ(2001, speed);
}

// The narrow-type constructors keep their given ranges: 256 is refused for a byte with range
// 0..255, which keeps 255. getInt reads back through the narrow type, so 65535 in an unsigned
// short comes back as 65535.
TEST(ConfigArg, NarrowIntegerStorage) {
  unsigned char byte = 0;
  KvConfigArg byteArg("Byte", &byte, "", 0, 255);
  EXPECT_TRUE(byteArg.setInt(255));
  EXPECT_EQ(255, byte);
  EXPECT_FALSE(byteArg.setInt(256));
  EXPECT_EQ(255, byteArg.getInt());

  short small = 0;
  KvConfigArg shortArg("Short", &small, "", -300, 300);
  EXPECT_TRUE(shortArg.setInt(-300));
  EXPECT_EQ(-300, small);

  unsigned short word = 0;
  KvConfigArg wordArg("Word", &word, "", 0, 65535);
  EXPECT_TRUE(wordArg.setInt(65535));
  EXPECT_EQ(65535, wordArg.getInt());
}

TEST(ConfigArg, SettersWithoutStorageFail) {
  // Left uninitialised because every call below is expected to write a message.
  char error[128];
  KvConfigArg intArg("Count", static_cast<int*>(nullptr), "", 0, 10);
  EXPECT_FALSE(intArg.setInt(5, error, sizeof(error), false));
  EXPECT_STREQ("Count pointer is NULL.", error);

  KvConfigArg doubleArg("Gain", static_cast<double*>(nullptr));
  EXPECT_FALSE(doubleArg.setDouble(1.0, error, sizeof(error), false));
  EXPECT_STREQ("Gain pointer is NULL.", error);

  KvConfigArg boolArg("On", static_cast<bool*>(nullptr));
  EXPECT_FALSE(boolArg.setBool(true, error, sizeof(error), false));
  EXPECT_STREQ("On pointer is NULL.", error);

  // Both the set and the get functor are null, so setting fails and getArgsWithFunctor gives null.
  KvConfigArg functorArg("Lines", nullptr, nullptr, "");
  EXPECT_FALSE(functorArg.setArgWithFunctor(nullptr, error, sizeof(error), false));
  EXPECT_STREQ("Lines pointer is NULL.", error);
  EXPECT_EQ(nullptr, functorArg.getArgsWithFunctor());

  // A default-constructed parameter has type INVALID and an empty name, so its message begins with
  // a blank before "int".
  KvConfigArg invalid;
  EXPECT_EQ(KvConfigArg::INVALID, invalid.getType());
  EXPECT_FALSE(invalid.setInt(1, error, sizeof(error), false));
  EXPECT_STREQ(" int is bad type (0).", error);
}

// The bounds are given as the ints 0 and 2, and the messages print them as "0" and "2". NaN
// compares false against both bounds, yet it gets its own refusal message.
TEST(ConfigArg, DoubleSetterChecksBoundsAndRefusesNaN) {
  struct Case {
    double value;
    bool accepted;
    const char* message;
  };
  const Case cases[] = {
      {0.5, true, ""},
      {-0.5, false, "Gain value of -0.5 is below minimum of 0."},
      {2.5, false, "Gain value of 2.5 is above maximum of 2."},
      {std::nan(""), false, "Gain value of nan is not a number."},
  };
  for (const Case& c : cases) {
    // Traced by message, because one of the values is NaN.
    SCOPED_TRACE(c.message);
    double gain = 1.0;
    KvConfigArg arg("Gain", &gain, "", 0, 2);
    char error[128] = "";
    EXPECT_EQ(c.accepted, arg.setDouble(c.value, error, sizeof(error), false));
    EXPECT_STREQ(c.message, error);
    EXPECT_EQ(c.accepted ? c.value : 1.0, gain);
  }
}

TEST(ConfigArg, UnboundedDoubleTakesInfinityButNotNaN) {
  double gain = 1.0;
  // Constructed from a name and a pointer only, with no bounds given.
  KvConfigArg arg("Gain", &gain);
  arg.setIgnoreBounds(true);
  EXPECT_TRUE(arg.setDouble(kInf));
  EXPECT_EQ(kInf, gain);
  EXPECT_FALSE(arg.setDouble(std::nan("")));
  EXPECT_EQ(kInf, gain);
}

// The size 256 counts the terminator, so 255 characters fit. 256 characters are refused with a
// message giving the length and the size, and the buffer keeps its earlier text.
TEST(ConfigArg, StringBufferRefusesTextThatDoesNotFit) {
  char buffer[256] = "old";
  KvConfigArg arg("File", buffer, "", sizeof(buffer));
  char error[128] = "";
  const std::string fits(255, 'a');
  EXPECT_TRUE(arg.setString(fits.c_str(), error, sizeof(error), false));
  EXPECT_EQ(fits, buffer);
  EXPECT_FALSE(arg.setString(std::string(256, 'b').c_str(), error, sizeof(error), false));
  EXPECT_STREQ("File string is 256 long when max length is 256.", error);
  EXPECT_EQ(fits, buffer);
}

TEST(ConfigArg, OwnedStringTakesAnyLength) {
  char initial[] = "start";
  // A maximum length of 0 makes the parameter keep its own copy of the text, of any length.
  // Setting it later leaves initial as it was.
  KvConfigArg arg("Text", initial, "", 0);
  EXPECT_STREQ("start", arg.getString());
  const std::string longText(5000, 'x');
  EXPECT_TRUE(arg.setString(longText.c_str()));
  EXPECT_EQ(longText, arg.getString());
  EXPECT_STREQ("start", initial);
}

// doNotSet true only checks the value: the verdict is returned, nothing is stored, and a null
// error buffer of length 0 is allowed.
TEST(ConfigArg, DoNotSetOnlyChecks) {
  int count = 3;
  KvConfigArg intArg("Count", &count, "", 0, 10);
  EXPECT_TRUE(intArg.setInt(7, nullptr, 0, true));
  EXPECT_FALSE(intArg.setInt(11, nullptr, 0, true));
  EXPECT_EQ(3, count);

  char buffer[8] = "abc";
  KvConfigArg stringArg("S", buffer, "", sizeof(buffer));
  EXPECT_TRUE(stringArg.setString("xyz", nullptr, 0, true));
  EXPECT_STREQ("abc", buffer);
}

TEST(ConfigArg, ErrorTextIsCutToTheBuffer) {
  int speed = 0;
  KvConfigArg arg("MaxSpeed", &speed, "", 0, 10);
  // Nine bytes hold "MaxSpeed" plus its terminator, so the longer refusal message is cut to fit
  // the buffer.
  char error[9];
  EXPECT_FALSE(arg.setInt(11, error, sizeof(error), false));
  EXPECT_STREQ("MaxSpeed", error);
}

// A null hint is reported as nullptr, not as an empty string, both before any hint is set and
// after one is cleared.
TEST(ConfigArg, DisplayHintNullMeansNone) {
  KvConfigArg arg("Map", 1);
  EXPECT_EQ(nullptr, arg.getDisplayHint());
  arg.setDisplayHint("RobotFile:Map Files (*.map)|*.map");
  EXPECT_STREQ("RobotFile:Map Files (*.map)|*.map", arg.getDisplayHint());
  arg.setDisplayHint(nullptr);
  EXPECT_EQ(nullptr, arg.getDisplayHint());
}

TEST(ConfigArg, CopiesOfOwningParametersHaveTheirOwnStorage) {
  // Built from the value 5, so the parameter owns its int, and a copy or an assignment gets
  // separate storage along with the bounds.
  KvConfigArg original("Count", 5, "", 0, 100);
  KvConfigArg copy(original);
  EXPECT_TRUE(copy.setInt(9));
  EXPECT_EQ(5, original.getInt());
  EXPECT_EQ(9, copy.getInt());

  KvConfigArg assigned;
  assigned = original;
  EXPECT_TRUE(assigned.setInt(7));
  EXPECT_EQ(5, original.getInt());
  EXPECT_EQ(0, assigned.getMinInt());
  EXPECT_EQ(100, assigned.getMaxInt());

  // Self-assignment must leave the owned value 7 intact.
  assigned = assigned;
  EXPECT_EQ(7, assigned.getInt());
}

// Copies of a pointer-bound parameter write the same int, and they carry the priority and the
// display hint. The value-set flag stays with the parameter: fresh, copied from an original whose
// flag is set, starts with it clear.
TEST(ConfigArg, CopiesOfBoundParametersShareTheVariable) {
  int count = 1;
  KvConfigArg original("Count", &count, "", 0, 100);
  original.setConfigPriority(KvPriority::EXPERT);
  original.setDisplayHint("hint");
  original.setInt(2);
  KvConfigArg copy(original);
  EXPECT_TRUE(copy.setInt(42));
  EXPECT_EQ(42, count);
  EXPECT_EQ(42, original.getInt());
  EXPECT_EQ(KvPriority::EXPERT, copy.getConfigPriority());
  EXPECT_STREQ("hint", copy.getDisplayHint());
  EXPECT_TRUE(original.isValueSet());
  KvConfigArg fresh(original);
  EXPECT_FALSE(fresh.isValueSet());
}

TEST(ConfigArg, ValueSetFlagFollowsEverySetterCall) {
  bool on = false;
  KvConfigArg arg("On", &on);
  EXPECT_FALSE(arg.isValueSet());
  arg.setBool(true);
  EXPECT_TRUE(arg.isValueSet());
  // clearValueSet is the only reset of the flag shown here.
  arg.clearValueSet();
  EXPECT_FALSE(arg.isValueSet());
}

// Every value a setter stores marks the parameter stored, of every type;
// a refused or only checked value does not. The mark is the parameter's
// own (a copy starts without it); the stored callback it carries for the
// configuration is shared by copies.
TEST(ConfigArg, SettersMarkEveryValueStored) {
  int count = 0;
  double gain = 0;
  bool on = false;
  char name[4] = "";
  // A callback that does nothing, used only to compare pointers.
  kvtest::LambdaFunctor told([] {});
  // Accepts only lines that have at least one word, so the empty builder stands for a refused
  // line.
  kvtest::LambdaRetFunctor1<bool, KvArgumentBuilder*> lines(
      [](KvArgumentBuilder* line) { return line->getArgc() > 0; });
  KvConfigArg countArg("Count", &count, "", 0, 100);
  KvConfigArg gainArg("Gain", &gain, "", 0, 1);
  KvConfigArg onArg("On", &on);
  KvConfigArg nameArg("Name", name, "", sizeof(name));
  // A maximum length of 0 makes the parameter copy the text, so the literal itself is never
  // written.
  KvConfigArg ownArg("Own", const_cast<char*>(""), "", 0);
  KvConfigArg linesArg("Lines", &lines, nullptr, "");
  countArg.setStoredCB(&told);
  // A temporary copy reports the same callback pointer, so the callback is shared rather than
  // duplicated.
  EXPECT_EQ(KvConfigArg(countArg).getStoredCB(), &told);
  KvArgumentBuilder empty, line;
  line.Add("a b");
  const struct {
    const char* what;
    KvConfigArg* arg;
    std::function<bool()> set;
    bool accepted;
    bool stores;
  } cases[] = {
      {"int", &countArg, [&] { return countArg.setInt(5); }, true, true},
      {"int out of bounds", &countArg, [&] { return countArg.setInt(500); }, false, false},
      {"int checked", &countArg, [&] { return countArg.setInt(6, nullptr, 0, true); }, true, false},
      {"double", &gainArg, [&] { return gainArg.setDouble(0.5); }, true, true},
      {"double NaN", &gainArg, [&] { return gainArg.setDouble(NAN); }, false, false},
      {"bool", &onArg, [&] { return onArg.setBool(true); }, true, true},
      {"bool checked", &onArg, [&] { return onArg.setBool(false, nullptr, 0, true); }, true, false},
      {"text", &nameArg, [&] { return nameArg.setString("abc"); }, true, true},
      {"text too long", &nameArg, [&] { return nameArg.setString("abcd"); }, false, false},
      {"own text", &ownArg, [&] { return ownArg.setString("any length"); }, true, true},
      {"own text checked", &ownArg, [&] { return ownArg.setString("x", nullptr, 0, true); }, true,
       false},
      {"lines", &linesArg, [&] { return linesArg.setArgWithFunctor(&line); }, true, true},
      {"lines refused", &linesArg, [&] { return linesArg.setArgWithFunctor(&empty); }, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each case, so each case sees only the mark its own call left.
    c.arg->clearStored();
    EXPECT_EQ(c.set(), c.accepted);
    EXPECT_EQ(c.arg->isStored(), c.stores);
    // A copy never carries the stored mark, whatever the original holds.
    EXPECT_FALSE(KvConfigArg(*c.arg).isStored());
  }
  // Only the first int case stored a value: the refused 500 and the checked 6 left 5 in place.
  EXPECT_EQ(count, 5);
}

// Records every line handed to the set functor and gives back fixed lines.
class LineStore {
 public:
  // Records the joined words of every call that reaches it and returns myAccept, so the test can
  // switch refusal on.
  bool set(KvArgumentBuilder* builder) {
    myReceived.push_back(builder->getJoinedString());
    return myAccept;
  }
  // Returns the list's address, so the test can compare identity through the parameter.
  const std::list<KvArgumentBuilder*>* get() { return &myLines; }

  bool myAccept = true;
  std::list<std::string> myReceived;
  std::list<KvArgumentBuilder*> myLines;
};

TEST(ConfigArg, FunctorParameterPassesLinesThrough) {
  LineStore store;
  KvRetFunctor1C<bool, LineStore, KvArgumentBuilder*> setter(&store, &LineStore::set);
  KvRetFunctorC<const std::list<KvArgumentBuilder*>*, LineStore> getter(&store, &LineStore::get);
  KvConfigArg arg("Lines", &setter, &getter, "Some lines");
  KvArgumentBuilder line;
  line.Add("a b");
  EXPECT_TRUE(arg.setArgWithFunctor(&line));
  // The check-only call returns true without calling set: of the three calls, only two reach
  // LineStore::set, and the third call's refusal can only come from set running.
  EXPECT_TRUE(arg.setArgWithFunctor(&line, nullptr, 0, true));
  store.myAccept = false;
  EXPECT_FALSE(arg.setArgWithFunctor(&line));
  EXPECT_EQ((std::list<std::string>{"a b", "a b"}), store.myReceived);
  // The parameter hands back exactly the pointer the get functor returns.
  EXPECT_EQ(&store.myLines, arg.getArgsWithFunctor());
}

TEST(ConfigArg, ValueEqualityComparesNameTypeAndValue) {
  // alsoOne is a separate variable with an equal value, so the first case compares values, not
  // pointers.
  int one = 1, alsoOne = 1, two = 2;
  struct Case {
    const char* what;
    KvConfigArg a;
    KvConfigArg b;
    bool equal;
  };
  // Names compare case-sensitively, and an int never equals a double. Description holders with
  // different texts differ, separators are always equal, and two string holders are never equal,
  // even with the same name and text.
  const Case cases[] = {
      {"same int", KvConfigArg("N", &one), KvConfigArg("N", &alsoOne), true},
      {"other int", KvConfigArg("N", &one), KvConfigArg("N", &two), false},
      {"name case counts", KvConfigArg("N", &one), KvConfigArg("n", &alsoOne), false},
      {"type differs", KvConfigArg("N", 1), KvConfigArg("N", 1.0), false},
      {"doubles", KvConfigArg("D", 0.5), KvConfigArg("D", 0.5), true},
      {"bools", KvConfigArg("B", true), KvConfigArg("B", false), false},
      {"texts", KvConfigArg("S", const_cast<char*>("x"), "", 0),
       KvConfigArg("S", const_cast<char*>("x"), "", 0), true},
      {"descriptions", KvConfigArg("c", KvConfigArg::DESCRIPTION_HOLDER),
       KvConfigArg("d", KvConfigArg::DESCRIPTION_HOLDER), false},
      {"separators", KvConfigArg(KvConfigArg::SEPARATOR), KvConfigArg(KvConfigArg::SEPARATOR),
       true},
      {"string holders never", KvConfigArg("H", "7"), KvConfigArg("H", "7"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.equal, c.a.isValueEqual(c.b));
  }
}

TEST(ConfigArg, SetValueCopiesValuesOfTheSameType) {
  // The target's range is 0..10, while the source's range is 0..100.
  KvConfigArg target("N", 1, "", 0, 10);
  // The value goes through the target's own setter, so the target's bounds decide what is stored.
  // The source's bounds play no part.
  EXPECT_TRUE(target.setValue(KvConfigArg("N", 7, "", 0, 100)));
  EXPECT_EQ(7, target.getInt());
  // The setter refuses 50, yet setValue reports success.
  EXPECT_TRUE(target.setValue(KvConfigArg("N", 50, "", 0, 100)));
  EXPECT_EQ(7, target.getInt());
  // An int target and a double source are of different types, so setValue returns false.
  EXPECT_FALSE(target.setValue(KvConfigArg("N", 2.0)));

  KvConfigArg text("S", const_cast<char*>("a"), "", 0);
  EXPECT_TRUE(text.setValue(KvConfigArg("S", const_cast<char*>("b"), "", 0)));
  EXPECT_STREQ("b", text.getString());

  KvConfigArg holder("H", "1");
  // String holders refuse setValue, while separators accept it with nothing to copy.
  EXPECT_FALSE(holder.setValue(KvConfigArg("H", "2")));
  EXPECT_TRUE(KvConfigArg(KvConfigArg::SEPARATOR).setValue(KvConfigArg(KvConfigArg::SEPARATOR)));
}

TEST(ConfigArg, PriorityNames) {
  struct Case {
    int priority;
    const char* name;
  };
  // 7 is outside the named priorities and maps to "Unknown".
  const Case cases[] = {{0, "Basic"},  {1, "Intermediate"}, {2, "Advanced"},
                        {3, "Expert"}, {4, "Factory"},      {7, "Unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    EXPECT_STREQ(c.name,
                 KvPriority::getPriorityName(static_cast<KvPriority::Priority>(c.priority)));
  }
}

// The text-and-type constructor accepts only DESCRIPTION_HOLDER. Any other type logs a message and
// leaves the parameter INVALID. For a description holder the text becomes the description and the
// name stays empty.
TEST(ConfigArg, DescriptionHolderOfAnotherTypeIsInvalid) {
  kvtest::LogCapture capture;
  KvConfigArg arg("Some text", KvConfigArg::STRING);
  EXPECT_EQ(KvConfigArg::INVALID, arg.getType());
  EXPECT_TRUE(capture.contains("KvConfigArg: Bad type 3 for 'Some text'"));

  KvConfigArg comment("A comment", KvConfigArg::DESCRIPTION_HOLDER);
  EXPECT_EQ(KvConfigArg::DESCRIPTION_HOLDER, comment.getType());
  EXPECT_STREQ("", comment.getName());
  EXPECT_STREQ("A comment", comment.getDescription());
}

// None of these parameters is given a priority, so each prints "Intermediate". A string holder has
// no case in print and prints the fallback line. The expected tabs and padding are exact, so any
// change to print's layout must update these strings.
TEST(ConfigArg, PrintWritesTypeValueDescriptionAndPriority) {
  int speed = 400;
  KvConfigArg intArg("MaxSpeed", &speed, "mm/sec", 0, 2000);
  KvConfigArg comment("Note", KvConfigArg::DESCRIPTION_HOLDER);
  KvConfigArg holder("Old", "7");
  struct Case {
    const KvConfigArg* arg;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {&intArg,
       {"\tType:        int name:     MaxSpeed value: 400 intType: Int", "\t\tDescription: mm/sec",
        "\t\tMin:          0     Max:       2000", "\t\tPriority: Intermediate"}},
      {&comment, {"\tType:   description_holder Description: Note", "\t\tPriority: Intermediate"}},
      {&holder,
       {"\tType:    unknown.  This type doesn't have a case in KvConfigArg::print.",
        "\t\tPriority: Intermediate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg->getName());
    // A fresh capture per case, so each case compares only the lines its own print wrote.
    kvtest::LogCapture capture;
    c.arg->print(true);
    EXPECT_EQ(c.lines, capture.lines());
  }
}

}  // namespace
