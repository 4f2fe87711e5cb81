/*
 * Drives KvConfig end to end. Components register parameters bound to their variables into named
 * sections, a text file is written into a temporary directory and parsed, and the tests check
 * which variables changed, which error text came back and what was logged. Further groups cover
 * overrides taken from a KvArgumentParser, the process-file callbacks run after a parse in
 * priority order, per-parameter stored callbacks, entries sharing one name in a section, and
 * values staged for a reader's lock. The remaining groups cover copies of a configuration and
 * writing files back, including exact text layout and replacing the target on disk. The fixture
 * ConfigFiles gives each test its own kvtest::TempDir.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "LambdaFunctor.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"

namespace {

// The upper bound of Gain in the writing test, where it leads the writer to print only "minimum
// 0".
const double kInf = std::numeric_limits<double>::infinity();

// Section names in the order the configuration lists them, including the unnamed section as "".
std::vector<std::string> sectionNames(KvConfig& config) {
  std::vector<std::string> names;
  for (KvConfigSection* section : *config.getSections()) names.push_back(section->getName());
  return names;
}

// Joins the words still left in the parser after the configuration has taken its overrides out, so
// a test can see what was consumed.
std::string remaining(const KvArgumentParser& parser) {
  std::string words;
  for (size_t i = 0; i < parser.getArgc(); ++i) {
    if (i > 0) words += " ";
    words += parser.getArg(i);
  }
  return words;
}

// A builder as the file parser hands it to a line handler.
class Line {
 public:
  // The keyword is the parameter name or "section", and words are the rest of the line, which the
  // builder splits into arguments.
  Line(const char* keyword, const char* words) {
    myBuilder.setKeyword(keyword);
    myBuilder.Add(words);
  }
  KvArgumentBuilder* get() { return &myBuilder; }

 private:
  KvArgumentBuilder myBuilder;
};

// The variables of a small component and its section "Motion".
// A component whose four parameters are in section Motion of config.
struct Motion {
  // The tests rely on these starting values (400 in 0..2000, 0.5 in 0..2, false, "robot") to tell
  // an untouched variable from a changed one.
  explicit Motion(KvConfig& config) {
    config.addParam(KvConfigArg("MaxSpeed", &maxSpeed, "mm/sec", 0, 2000), "Motion");
    config.addParam(KvConfigArg("Gain", &gain, "", 0, 2), "Motion");
    config.addParam(KvConfigArg("Enabled", &enabled, ""), "Motion");
    config.addParam(KvConfigArg("Name", name, "", sizeof(name)), "Motion");
  }

  int maxSpeed = 400;
  double gain = 0.5;
  bool enabled = false;
  // Eight bytes hold at most seven characters, so "toolongname" is refused while "a b" fits.
  char name[8] = "robot";
};

// The words of a command line and a parser over them.
struct CommandLine {
  // words is declared before parser, so it is built before parser takes its address. The text is
  // added once both exist.
  explicit CommandLine(const char* text) : parser(&words) { words.Add(text); }

  KvArgumentBuilder words;
  KvArgumentParser parser;
};

class ConfigFiles : public testing::Test {
 protected:
  // Writes text to a file and parses it into config.
  bool parse(KvConfig& config, const std::string& text, bool continueOnErrors = false,
             char* error = nullptr, size_t errorLen = 0,
             std::list<std::string>* sections = nullptr) {
    // Each call overwrites config.p in the test's directory, so successive parses in one test read
    // only the latest text.
    const std::string path = myDir.write("config.p", text);
    return config.parseFile(path.c_str(), continueOnErrors, false, error, errorLen, sections);
  }
  std::string written(KvConfig& config, bool priorities = false,
                      std::list<std::string>* sections = nullptr) {
    const std::string path = myDir.file("out.p");
    // Checked inside the helper, so a failed write is reported even where a test only compares the
    // returned text.
    EXPECT_TRUE(config.writeFile(path.c_str(), false, nullptr, priorities, sections));
    return kvtest::readFile(path);
  }

  kvtest::TempDir myDir;
};

// ---- Sections and parameters ----

TEST(Config, SectionsKeepTheOrderTheyWereCreatedIn) {
  // Sections appear in creation order, whether created by addParam, addComment, setSectionComment
  // or addSectionFlags, and "" is a section like any other. findSection ignores case and returns
  // null for a name never created.
  KvConfig config;
  int a = 0, b = 0;
  config.addParam(KvConfigArg("B", &b), "Second");
  config.addComment("About the first", "First");
  config.addParam(KvConfigArg("A", &a), "");
  config.setSectionComment("Third", "made for a comment");
  config.addSectionFlags("Fourth", "flag");
  EXPECT_EQ((std::vector<std::string>{"Second", "First", "", "Third", "Fourth"}),
            sectionNames(config));
  EXPECT_EQ(config.findSection("First"), config.findSection("FIRST"));
  EXPECT_EQ(nullptr, config.findSection("Missing"));
  EXPECT_STREQ("made for a comment", config.findSection("third")->getComment());
}

TEST(Config, AddedParameterTakesPriorityHintAndTheStoresBoundsSetting) {
  // With the third constructor argument true, the stored parameter takes 50 despite its 0..10
  // range. findParam also ignores case, since "maxspeed" finds MaxSpeed.
  KvConfig config(nullptr, false, true);
  int speed = 0;
  config.addParam(KvConfigArg("MaxSpeed", &speed, "", 0, 10), "Motion", KvPriority::EXPERT, "hint");
  KvConfigArg* stored = config.findSection("Motion")->findParam("maxspeed");
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(KvPriority::EXPERT, stored->getConfigPriority());
  EXPECT_STREQ("hint", stored->getDisplayHint());
  EXPECT_TRUE(stored->setInt(50));
  EXPECT_EQ(50, speed);
}

// The second separator directly follows the first and is dropped. The one after A is kept, as is
// the first one in the empty section.
TEST(Config, SeparatorIsNotStoredRightAfterASeparator) {
  KvConfig config;
  int a = 0;
  config.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "S");
  config.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "S");
  config.addParam(KvConfigArg("A", &a), "S");
  config.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "S");
  std::vector<KvConfigArg::Type> types;
  for (const KvConfigArg& param : *config.findSection("S")->getParams()) {
    types.push_back(param.getType());
  }
  EXPECT_EQ((std::vector<KvConfigArg::Type>{KvConfigArg::SEPARATOR, KvConfigArg::INT,
                                            KvConfigArg::SEPARATOR}),
            types);
}

TEST(Config, SectionFlagsAreWordsComparedExactly) {
  KvConfig config;
  // Flags are split on '|' and on blanks and joined with '|', and the second call adds only delta
  // because beta is already there. hasFlag compares case-sensitively.
  EXPECT_TRUE(config.addSectionFlags("S", "alpha|beta gamma"));
  EXPECT_TRUE(config.addSectionFlags("S", "beta|delta"));
  KvConfigSection* section = config.findSection("S");
  EXPECT_STREQ("alpha|beta|gamma|delta", section->getFlags());
  EXPECT_TRUE(section->hasFlag("beta"));
  EXPECT_FALSE(section->hasFlag("BETA"));
  EXPECT_TRUE(config.remSectionFlag("S", "beta"));
  // After a removal the flags text is joined with blanks.
  EXPECT_STREQ("alpha gamma delta", section->getFlags());
  EXPECT_FALSE(config.remSectionFlag("Missing", "beta"));

  // The copy reports "alpha|gamma|delta", rebuilding its text from the flag words rather than
  // copying the blank-joined text.
  KvConfigSection copy(*section);
  EXPECT_TRUE(copy.hasFlag("gamma"));
  EXPECT_STREQ("alpha|gamma|delta", copy.getFlags());
}

TEST(Config, NamesGoIntoTheLogPrefix) {
  struct Case {
    const char* configName;
    const char* robotName;
    const char* firstLine;
  };
  const Case cases[] = {
      {"params", "robot1", "robot1: KvConfig (params): log"},
      {"params", nullptr, "KvConfig (params): log"},
      {nullptr, nullptr, "KvConfig: log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstLine);
    KvConfig config;
    int a = 0;
    config.addParam(KvConfigArg("A", &a), "S");
    // A null robot name drops the "robot1: " prefix, and a null configuration name also drops the
    // parenthesised name.
    config.setConfigName(c.configName, c.robotName);
    kvtest::LogCapture capture(KvLog::Normal);
    config.log(true);
    const std::vector<std::string> lines = capture.lines();
    // Three lines: the header, the section count and a third line this test leaves unchecked.
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(c.firstLine, lines[0]);
    EXPECT_EQ("    Section S has 1 params", lines[1]);
  }
}

TEST(Config, UnsetValuesCanBeRemoved) {
  KvConfig config;
  config.addParam(KvConfigArg("Set", 1), "S");
  config.addParam(KvConfigArg("Unset", 2), "S");
  config.addComment("kept", "S");
  config.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "S");
  // Unset gets its value before the flags are cleared, so removeAllUnsetValues treats it as unset.
  config.findSection("S")->findParam("Unset")->setInt(3);
  config.clearValueSetFlags();
  config.findSection("S")->findParam("Set")->setInt(4);
  // Removes parameters whose value-set flag is clear. The comment and the separator both have
  // empty names and are kept.
  config.removeAllUnsetValues();
  std::vector<std::string> names;
  for (const KvConfigArg& param : *config.findSection("S")->getParams()) {
    names.push_back(param.getName());
  }
  EXPECT_EQ((std::vector<std::string>{"Set", "", ""}), names);
}

// ---- Reading files ----

TEST_F(ConfigFiles, ReadsSectionsIntoTheComponentsVariables) {
  KvConfig config;
  Motion motion(config);
  int top = 0;
  config.addParam(KvConfigArg("Top", &top), "");
  char error[128] = "";
  // Keywords and the section line ignore case, and a ';' starts a comment. Words after a double's
  // value are ignored, and a string parameter joins its words with single blanks. Top sits in the
  // unnamed section before any section line.
  EXPECT_TRUE(parse(config,
                    "Top 7\n"
                    "section motion ; a comment\n"
                    "  maxspeed 300 ; range [0, 2000]\n"
                    "GAIN 1.5 extra words\n"
                    "Enabled TRUE\n"
                    "Name a   b\n",
                    false, error, sizeof(error)));
  EXPECT_STREQ("", error);
  EXPECT_EQ(7, top);
  EXPECT_EQ(300, motion.maxSpeed);
  EXPECT_DOUBLE_EQ(1.5, motion.gain);
  EXPECT_TRUE(motion.enabled);
  EXPECT_STREQ("a b", motion.name);
}

TEST_F(ConfigFiles, MalformedLinesKeepTheValueAndReportTheLine) {
  struct Case {
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"MaxSpeed abc",
       "Line 2: MaxSpeed is an integer parameter but was given non-integer argument of 'abc'"},
      {"MaxSpeed 12.5",
       "Line 2: MaxSpeed is an integer parameter but was given non-integer argument of '12.5'"},
      {"MaxSpeed 5000", "Line 2: MaxSpeed value of 5000 is above maximum of 2000."},
      {"MaxSpeed -1", "Line 2: MaxSpeed value of -1 is below minimum of 0."},
      {"Gain x", "Line 2: Gain is a double parameter but was given non-double argument of 'x'"},
      {"Gain nan", "Line 2: Gain value of nan is not a number."},
      {"Gain INF", "Line 2: Gain value of inf is above maximum of 2."},
      {"Enabled maybe",
       "Line 2: Enabled is a bool parameter but was given non-bool argument of 'maybe'"},
      {"Name toolongname", "Line 2: Name could not be set to 'toolongname'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KvConfig config;
    Motion motion(config);
    char error[256] = "";
    EXPECT_FALSE(parse(config, std::string("Section Motion\n") + c.line + "\n", false, error,
                       sizeof(error)));
    EXPECT_STREQ(c.error, error);
    EXPECT_EQ(400, motion.maxSpeed);
    EXPECT_DOUBLE_EQ(0.5, motion.gain);
    EXPECT_FALSE(motion.enabled);
    EXPECT_STREQ("robot", motion.name);
  }
}

TEST_F(ConfigFiles, ParameterWithoutValueStaysAsItWas) {
  KvConfig config;
  Motion motion(config);
  // A keyword with no value leaves numbers and bools as they were but empties the string
  // parameter.
  EXPECT_TRUE(parse(config, "Section Motion\nMaxSpeed\nEnabled\nName\n"));
  EXPECT_EQ(400, motion.maxSpeed);
  EXPECT_FALSE(motion.enabled);
  EXPECT_STREQ("", motion.name);
}

TEST_F(ConfigFiles, FirstErrorWinsAndContinuingAppliesTheRest) {
  for (bool continueOnErrors : {false, true}) {
    SCOPED_TRACE(continueOnErrors);
    KvConfig config;
    Motion motion(config);
    char error[256] = "";
    // Gain 9 also fails, yet the error keeps the first failure's text. Only continueOnErrors lets
    // the later Enabled line take effect.
    EXPECT_FALSE(parse(config, "Section Motion\nMaxSpeed x\nGain 9\nEnabled true\n",
                       continueOnErrors, error, sizeof(error)));
    EXPECT_STREQ(
        "Line 2: MaxSpeed is an integer parameter but was given non-integer argument of 'x'",
        error);
    EXPECT_EQ(continueOnErrors, motion.enabled);
  }
}

TEST_F(ConfigFiles, UnknownSectionIsSavedOrSkipped) {
  for (bool saveUnknown : {true, false}) {
    SCOPED_TRACE(saveUnknown);
    // The fifth constructor argument decides whether lines of an unknown section are kept. When
    // they are, the test expects Motion's MaxSpeed stored there under the name "maxspeed" and the
    // unknown key as a STRING_HOLDER holding its value.
    KvConfig config(nullptr, false, false, false, saveUnknown);
    Motion motion(config);
    EXPECT_TRUE(parse(config, "Section Other\nMaxSpeed 5\nKey value\nSection Motion\nGain 1\n"));
    EXPECT_DOUBLE_EQ(1.0, motion.gain);
    EXPECT_EQ(400, motion.maxSpeed);
    KvConfigSection* other = config.findSection("Other");
    ASSERT_EQ(saveUnknown, other != nullptr);
    if (saveUnknown) {
      ASSERT_EQ(2u, other->getParams()->size());
      EXPECT_STREQ("maxspeed", other->getParams()->front().getName());
      EXPECT_EQ(KvConfigArg::STRING_HOLDER, other->getParams()->back().getType());
      EXPECT_STREQ("value", other->getParams()->back().getString());
    }
  }
}

TEST_F(ConfigFiles, BadSectionFailsWhenAsked) {
  KvConfig config(nullptr, false, false, true, true);
  Motion motion(config);
  char error[256] = "";
  EXPECT_FALSE(parse(config, "Section Nope\nMaxSpeed 5\n", true, error, sizeof(error)));
  EXPECT_STREQ("Line 1: KvConfig: Could not find section 'Nope'", error);
  EXPECT_EQ(400, motion.maxSpeed);

  Line line("maxspeed", "5");
  // The broken section remains current after the parse, so a client's pair is refused with this
  // message.
  EXPECT_FALSE(config.parseArgument(line.get(), error, sizeof(error)));
  EXPECT_STREQ("Failed because broken config section", error);
}

TEST_F(ConfigFiles, UnknownLinesBecomeStringHoldersThatKeepTheirFirstValue) {
  KvConfig config;
  Motion motion(config);
  // Unknown keywords are appended after Motion's four parameters as string holders that keep only
  // their first word ("baz" is dropped). A repeated name adds nothing and changes nothing, and a
  // keyword with no word holds "".
  EXPECT_TRUE(parse(config, "Section Motion\nFoo bar baz\nFoo qux\nLonely\n"));
  KvConfigSection* section = config.findSection("Motion");
  ASSERT_EQ(6u, section->getParams()->size());
  // Skips the four parameters Motion registered.
  const KvConfigArg& foo = *std::next(section->getParams()->begin(), 4);
  EXPECT_STREQ("Foo", foo.getName());
  EXPECT_STREQ("bar", foo.getString());
  EXPECT_STREQ("", section->getParams()->back().getString());

  // "foo" finds the existing holder regardless of case, and the holder still keeps "bar".
  EXPECT_TRUE(parse(config, "Section Motion\nfoo other\n"));
  EXPECT_STREQ("bar", foo.getString());
}

TEST_F(ConfigFiles, NameOfAnotherSectionMakesItDuplicated) {
  KvConfig config;
  Motion motion(config);
  int level = 0;
  config.addParam(KvConfigArg("Level", &level), "Other");
  // MaxSpeed has no entry in Other, so it is added there under a lowered name and Motion's
  // variable stays 400.
  EXPECT_TRUE(parse(config, "Section Other\nMaxSpeed 5\n"));
  EXPECT_EQ(400, motion.maxSpeed);
  ASSERT_EQ(2u, config.findSection("Other")->getParams()->size());
  EXPECT_STREQ("maxspeed", config.findSection("Other")->getParams()->back().getName());

  // After the run the current section is the unnamed one; a client must name a section.
  char error[128] = "";
  Line line("MaxSpeed", "5");
  EXPECT_FALSE(config.parseArgument(line.get(), error, sizeof(error)));
  EXPECT_STREQ("MaxSpeed not in section, client needs an upgrade", error);
  Line section("section", "Motion");
  // Naming a section first makes the same pair succeed.
  EXPECT_TRUE(config.parseSection(section.get(), error, sizeof(error)));
  EXPECT_TRUE(config.parseArgument(line.get(), error, sizeof(error)));
  EXPECT_EQ(5, motion.maxSpeed);
}

TEST_F(ConfigFiles, OnlyTheListedSectionsAreRead) {
  KvConfig config;
  Motion motion(config);
  int level = 0;
  config.addParam(KvConfigArg("Level", &level), "Other");
  // Listed names match regardless of case. Lines of an unlisted section are skipped entirely, so
  // the unknown "New" adds no holder and Motion keeps four parameters.
  std::list<std::string> sections{"other"};
  EXPECT_TRUE(parse(config, "Section Other\nLevel 3\nSection Motion\nMaxSpeed 5\nNew 1\n", false,
                    nullptr, 0, &sections));
  EXPECT_EQ(3, level);
  EXPECT_EQ(400, motion.maxSpeed);
  EXPECT_EQ(4u, config.findSection("Motion")->getParams()->size());
}

TEST_F(ConfigFiles, IgnoredSectionCarriesOverToTheNextParse) {
  KvConfig config;
  Motion motion(config);
  int top = 0;
  config.addParam(KvConfigArg("Top", &top), "");
  std::list<std::string> sections{"Other"};
  // Top 1 precedes the Motion line and is applied, while MaxSpeed 5 is skipped because Motion is
  // not listed.
  EXPECT_TRUE(parse(config, "Top 1\nSection Motion\nMaxSpeed 5\n", false, nullptr, 0, &sections));
  EXPECT_EQ(400, motion.maxSpeed);
  EXPECT_EQ(1, top);
  // The last section line of the first file still holds for the second.
  EXPECT_TRUE(parse(config, "Top 5\n"));
  EXPECT_EQ(1, top);
}

TEST_F(ConfigFiles, MissingFileStillRunsOverridesAndCallbacksWhenContinuing) {
  KvConfig config;
  Motion motion(config);
  CommandLine commandLine("prog -MaxSpeed 300");
  config.setArgumentParser(&commandLine.parser);
  char error[256] = "";
  for (bool continueOnErrors : {false, true}) {
    // The file cannot be opened in either pass. Only when continuing is the command-line override
    // applied as well.
    EXPECT_FALSE(config.parseFile(myDir.file("missing.p").c_str(), continueOnErrors, true, error,
                                  sizeof(error)));
    EXPECT_EQ("cannot open file " + myDir.file("missing.p"), error);
    EXPECT_EQ(continueOnErrors ? 300 : 400, motion.maxSpeed);
  }
  // The requested name is recorded even though the file could not be opened.
  EXPECT_STREQ(myDir.file("missing.p").c_str(), config.getFileName());
}

TEST_F(ConfigFiles, RelativeNamesAreReadUnderTheBaseDirectory) {
  KvConfig config(myDir.file().c_str());
  Motion motion(config);
  myDir.write("rel.p", "Section Motion\nMaxSpeed 9\n");
  // The relative name is resolved under the directory given to the constructor.
  EXPECT_TRUE(config.parseFile("rel.p"));
  EXPECT_EQ(9, motion.maxSpeed);
  config.setBaseDirectory(nullptr);
  EXPECT_STREQ("", config.getBaseDirectory());
  // After setBaseDirectory(nullptr) the base is "", so the same relative name no longer finds the
  // file.
  EXPECT_FALSE(config.parseFile("rel.p", false, true));
}

// ---- Command-line overrides ----

TEST(Config, ArgumentsNamingAParameterOverrideIt) {
  struct Case {
    const char* words;
    bool result;
    int maxSpeed;
    const char* name;
    const char* left;
  };
  // Names match with one leading '-' or none and regardless of case, and each match is consumed
  // along with its value. A match without a value empties the string but keeps the int. A repeated
  // name keeps the last value, and "--MaxSpeed" does not match and is left whole.
  const Case cases[] = {
      {"prog -MaxSpeed 300", true, 300, "robot", "prog"},
      {"prog maxspeed 300 -x", true, 300, "robot", "prog -x"},
      {"prog -foo -MaxSpeed 300", true, 300, "robot", "prog -foo"},
      {"prog -name", true, 400, "", "prog"},
      {"prog -maxspeed", true, 400, "robot", "prog"},
      {"prog -MaxSpeed 1 -MaxSpeed 2", true, 2, "robot", "prog"},
      {"prog --MaxSpeed 5", true, 400, "robot", "prog --MaxSpeed 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    KvConfig config;
    Motion motion(config);
    CommandLine commandLine(c.words);
    EXPECT_EQ(c.result, config.parseArgumentParser(&commandLine.parser, false, nullptr, 0));
    EXPECT_EQ(c.maxSpeed, motion.maxSpeed);
    EXPECT_STREQ(c.name, motion.name);
    EXPECT_EQ(c.left, remaining(commandLine.parser));
  }
}

TEST(Config, FailingOverrideStopsUnlessContinuing) {
  for (bool continueOnErrors : {false, true}) {
    SCOPED_TRACE(continueOnErrors);
    KvConfig config;
    Motion motion(config);
    // MaxSpeed fails first. Gain 1.5 is applied only when continuing, and the error keeps the
    // first failure's text.
    CommandLine commandLine("prog -MaxSpeed fast -Gain 1.5 -Enabled yes");
    char error[256] = "";
    EXPECT_FALSE(
        config.parseArgumentParser(&commandLine.parser, continueOnErrors, error, sizeof(error)));
    EXPECT_STREQ("MaxSpeed is an integer parameter but was given non-integer argument of 'fast'",
                 error);
    EXPECT_DOUBLE_EQ(continueOnErrors ? 1.5 : 0.5, motion.gain);
  }
}

TEST_F(ConfigFiles, CommandLineOverridesTheFile) {
  KvConfig config;
  Motion motion(config);
  CommandLine commandLine("prog -maxspeed 300 -other 1");
  config.setArgumentParser(&commandLine.parser);
  // The command line is applied after the file, so 300 replaces the file's 200. The consumed words
  // are removed while the unknown "-other 1" stays.
  EXPECT_TRUE(parse(config, "Section Motion\nMaxSpeed 200\nGain 1\n"));
  EXPECT_EQ(300, motion.maxSpeed);
  EXPECT_DOUBLE_EQ(1.0, motion.gain);
  EXPECT_EQ("prog -other 1", remaining(commandLine.parser));
}

// ---- Process-file callbacks ----

// One callback that records its run into a shared list.
class Callback {
 public:
  // myFunctor calls this object's run. setName gives the callback the name that log messages use.
  Callback(std::vector<std::string>* runs, const char* name, bool result = true)
      : myRuns(runs), myName(name), myResult(result), myFunctor(this, &Callback::run) {
    myFunctor.setName(name);
  }
  bool run() {
    myRuns->push_back(myName);
    return myResult;
  }
  std::vector<std::string>* myRuns;
  std::string myName;
  bool myResult;
  KvRetFunctorC<bool, Callback> myFunctor;
};

// A callback of the error-buffer form that fails with its name as message.
class ErrorCallback {
 public:
  ErrorCallback(std::vector<std::string>* runs, const char* name)
      : myRuns(runs), myName(name), myFunctor(this, &ErrorCallback::run) {}
  // Adds "+buffer" when given a buffer, so tests can see whether the configuration passed one. It
  // writes "<name> failed" there and always fails.
  bool run(char* errorBuffer, size_t errorBufferLen) {
    myRuns->push_back(myName + (errorBuffer != nullptr ? "+buffer" : ""));
    if (errorBuffer != nullptr) snprintf(errorBuffer, errorBufferLen, "%s failed", myName.c_str());
    return false;
  }
  std::vector<std::string>* myRuns;
  std::string myName;
  KvRetFunctor2C<bool, ErrorCallback, char*, size_t> myFunctor;
};

// Records the store's own last step.
class RecordingConfig : public KvConfig {
 public:
  explicit RecordingConfig(std::vector<std::string>* runs) : myRuns(runs) {}
  // Recorded as "own", so tests can see the configuration's own last step after every callback.
  bool processFile() override {
    myRuns->push_back("own");
    return true;
  }
  std::vector<std::string>* myRuns;
};

TEST(Config, CallbacksRunFromTheHighestPriorityDown) {
  std::vector<std::string> runs;
  RecordingConfig config(&runs);
  Callback first40(&runs, "first40"), at100(&runs, "at100"), second40(&runs, "second40"),
      low(&runs, "low");
  // Higher priorities run first, equal priorities run in the order they were added, and the
  // negative one runs after both.
  config.addProcessFileCB(&first40.myFunctor, 40);
  config.addProcessFileCB(&at100.myFunctor, 100);
  config.addProcessFileCB(&second40.myFunctor, 40);
  config.addProcessFileCB(&low.myFunctor, -100);
  EXPECT_TRUE(config.runProcessFileCallbacks(false));
  EXPECT_EQ((std::vector<std::string>{"at100", "first40", "second40", "low", "own"}), runs);

  runs.clear();
  // Removing two callbacks leaves the others and their order unchanged.
  config.remProcessFileCB(&first40.myFunctor);
  config.remProcessFileCB(&low.myFunctor);
  EXPECT_TRUE(config.runProcessFileCallbacks(false));
  EXPECT_EQ((std::vector<std::string>{"at100", "second40", "own"}), runs);
}

TEST(Config, FailingCallbackStopsTheRunUnlessContinuing) {
  for (bool continueOnErrors : {false, true}) {
    SCOPED_TRACE(continueOnErrors);
    kvtest::LogCapture capture(KvLog::Normal);
    std::vector<std::string> runs;
    RecordingConfig config(&runs);
    Callback at100(&runs, "at100");
    ErrorCallback at98(&runs, "at98"), at50(&runs, "at50");
    Callback at40(&runs, "at40");
    config.addProcessFileCB(&at100.myFunctor, 100);
    config.addProcessFileWithErrorCB(&at98.myFunctor, 98);
    config.addProcessFileWithErrorCB(&at50.myFunctor, 50);
    config.addProcessFileCB(&at40.myFunctor, 40);
    // The "stale" text must be replaced by the first failure's message.
    char error[64] = "stale";
    EXPECT_FALSE(config.runProcessFileCallbacks(continueOnErrors, error, sizeof(error)));
    EXPECT_STREQ("at98 failed", error);
    if (continueOnErrors) {
      // When continuing, the later error callback at50 runs without a buffer, so the first message
      // stays in place. processFile still runs last.
      EXPECT_EQ((std::vector<std::string>{"at100", "at98+buffer", "at50", "at40", "own"}), runs);
      EXPECT_TRUE(
          capture.contains("KvConfig: Failed but continuing, an unnamed process file "
                           "callback failed"));
    } else {
      // When stopping, neither the later callbacks nor processFile run.
      EXPECT_EQ((std::vector<std::string>{"at100", "at98+buffer"}), runs);
      EXPECT_TRUE(capture.contains(
          "KvConfig: Failed, stopping because unnamed process file callback failed"));
    }
  }
}

TEST(Config, ErrorFormThroughThePlainAdderIsNotedAndKept) {
  kvtest::LogCapture capture(KvLog::Normal);
  std::vector<std::string> runs;
  KvConfig config;
  ErrorCallback callback(&runs, "cb");
  // No name is set on ErrorCallback elsewhere, which is why the earlier test logs "unnamed".
  callback.myFunctor.setName("Named");
  config.addProcessFileCB(&callback.myFunctor, 10);
  // Added twice at different priorities, the callback is kept twice and runs twice, called without
  // a buffer ("cb" rather than "cb+buffer").
  config.addProcessFileCB(&callback.myFunctor, 20);
  EXPECT_TRUE(
      capture.contains("KvConfig::addProcessFileCB: Adding error handler callback Named "
                       "that should have used addProcessFileWithErrorCB"));
  EXPECT_FALSE(config.runProcessFileCallbacks(true));
  EXPECT_EQ((std::vector<std::string>{"cb", "cb"}), runs);
  // One removal drops both entries, since the following run succeeds.
  config.remProcessFileCB(&callback.myFunctor);
  EXPECT_TRUE(config.runProcessFileCallbacks(false));
}

// What derives from the values follows every parse or client's change that
// applied one, refused values beside it or not; one that applied none
// changes nothing and runs no callback, and the next change starts in the
// unnamed section as after a run.
TEST_F(ConfigFiles, CallbacksFollowEveryChangeThatAppliedAValue) {
  std::vector<std::string> runs;
  RecordingConfig config(&runs);
  Motion motion(config);
  int top = 0;
  config.addParam(KvConfigArg("Top", &top), "");
  Callback callback(&runs, "cb");
  config.addProcessFileCB(&callback.myFunctor, 0);
  const std::string missing = myDir.file("missing.p");
  // A client's pairs, as the configuration handler applies them.
  const auto change = [&](const char* name, const char* value) {
    Line section("Section", "Motion");
    Line pair(name, value);
    // Errors are discarded with a null buffer, and the case's result is the one
    // runProcessFileCallbacksIfApplied returns.
    config.parseSection(section.get(), nullptr, 0);
    config.parseArgument(pair.get(), nullptr, 0);
    return config.runProcessFileCallbacksIfApplied(true);
  };
  const struct {
    const char* what;
    std::function<bool()> apply;
    bool result;
    bool ran;
  } cases[] = {
      {"a value", [&] { return parse(config, "Section Motion\nMaxSpeed 1\n"); }, true, true},
      {"a value, then a refused one",
       [&] { return parse(config, "Section Motion\nGain 1\nMaxSpeed 5000\n"); }, false, true},
      {"a text", [&] { return parse(config, "Section Motion\nName bot\n"); }, true, true},
      {"a refused value", [&] { return parse(config, "Section Motion\nMaxSpeed 5000\n"); }, false,
       false},
      {"a value that is no number", [&] { return parse(config, "Section Motion\nMaxSpeed x\n"); },
       false, false},
      {"an empty file", [&] { return parse(config, ""); }, true, false},
      {"an unknown line", [&] { return parse(config, "Section Motion\nWheels 4\n"); }, true, false},
      {"a missing file",
       [&] { return config.parseFile(missing.c_str(), true, true, nullptr, 0, nullptr); }, false,
       false},
      {"a client's accepted pair", [&] { return change("MaxSpeed", "7"); }, true, true},
      {"a client's refused pair", [&] { return change("MaxSpeed", "-7"); }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runs.clear();
    EXPECT_EQ(c.apply(), c.result);
    EXPECT_EQ(runs, c.ran ? (std::vector<std::string>{"cb", "own"}) : std::vector<std::string>{});
    Line line("Top", "1");
    top = 0;
    // Succeeds only if the current section after each case is the unnamed one, where Top lives.
    EXPECT_TRUE(config.parseArgument(line.get(), nullptr, 0));
    EXPECT_EQ(top, 1);
    // Runs the callbacks after the Top line, so each case starts with no applied value left from
    // the one before.
    config.runProcessFileCallbacks(false);
  }
  // 7 comes from the client's accepted pair and 1 from "Gain 1", which was applied despite the
  // refused MaxSpeed beside it.
  EXPECT_EQ(motion.maxSpeed, 7);
  EXPECT_EQ(motion.gain, 1);
}

// A parameter's stored callback runs once for a parse that stored values in
// it, however many, when they are all in and before the process-file
// callbacks; one callback shared by several parameters runs once.
TEST_F(ConfigFiles, StoredCallbacksRunOnceWhenTheParseIsIn) {
  std::vector<std::string> runs;
  KvConfig config;
  Motion motion(config);
  // Reports both values, so its single line shows it ran after MaxSpeed 2 and Gain 1 were both in.
  // std::to_string prints the double with six decimals.
  kvtest::LambdaFunctor speeds([&] {
    runs.push_back("speeds " + std::to_string(motion.maxSpeed) + " " + std::to_string(motion.gain));
  });
  kvtest::LambdaFunctor enabled([&] { runs.push_back("enabled"); });
  KvConfigSection* section = config.findSection("Motion");
  section->findParam("MaxSpeed")->setStoredCB(&speeds);
  // Shared by MaxSpeed and Gain, this callback still runs once per parse.
  section->findParam("Gain")->setStoredCB(&speeds);
  section->findParam("Enabled")->setStoredCB(&enabled);
  Callback callback(&runs, "cb");
  config.addProcessFileCB(&callback.myFunctor, 0);
  EXPECT_TRUE(parse(config, "Section Motion\nMaxSpeed 1\nGain 1\nMaxSpeed 2\nEnabled true\n"));
  EXPECT_EQ(runs, (std::vector<std::string>{"speeds 2 1.000000", "enabled", "cb"}));
  runs.clear();
  // Only Enabled is stored this time, so only its callback runs before the process-file callback.
  EXPECT_TRUE(parse(config, "Section Motion\nEnabled false\n"));
  EXPECT_EQ(runs, (std::vector<std::string>{"enabled", "cb"}));
}

// Entries of one name in one section are one setting that several owners
// use (a value two components both follow): a parse or a client's change
// writes all of them, and a value that one refuses reaches none, whichever
// came first, whatever their types. An entry of that name in another
// section is another setting.
TEST_F(ConfigFiles, AValueOneEntryOfANameRefusesReachesNoneOfThem) {
  KvConfig config;
  Motion motion(config);
  int followedSpeed = 400;
  double followedGain = 0.5;
  double earlyLimit = 0.5;
  double limit = 0.5;
  int count = 10;
  unsigned char narrowCount = 10;
  int speed = 400;
  double speedAsDouble = 400;
  int otherSpeed = 400;
  // Lower case still joins Motion's MaxSpeed, since names compare regardless of case.
  config.addParam(KvConfigArg("maxspeed", &followedSpeed), "Motion");
  config.addParam(KvConfigArg("Gain", &followedGain), "Motion");
  // A follower added before its owner.
  config.addParam(KvConfigArg("Limit", &earlyLimit), "Motion");
  // Bounded 0..1 and added after an unbounded entry of the same name, so a refusal from the later
  // entry must still keep the value from the earlier one.
  config.addParam(KvConfigArg("Limit", &limit, "", 0, 1), "Motion");
  config.addParam(KvConfigArg("Count", &count, "", 0, 100000), "Motion");
  // An unsigned char with range 0..255 refuses 300 although the int entry would accept it.
  config.addParam(KvConfigArg("Count", &narrowCount, "", 0, 255), "Motion");
  config.addParam(KvConfigArg("Speed", &speed, "", 0, 1000), "Motion");
  // A double beside an int: "2.5" is refused because the int entry refuses non-integers.
  config.addParam(KvConfigArg("Speed", &speedAsDouble), "Motion");
  config.addParam(KvConfigArg("MaxSpeed", &otherSpeed), "Other");
  // Column order matches each case's expected vector.
  const auto values = [&] {
    return std::vector<double>{double(motion.maxSpeed),
                               double(followedSpeed),
                               motion.gain,
                               followedGain,
                               earlyLimit,
                               limit,
                               double(count),
                               double(narrowCount),
                               double(speed),
                               speedAsDouble};
  };
  // Refused lines come first, so all values stay at their starting values. Accepted lines then
  // accumulate, and each row repeats the values accepted before it.
  const struct {
    const char* line;
    bool accepted;
    std::vector<double> expected;
  } cases[] = {
      {"MaxSpeed -100", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"MaxSpeed 2500", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Gain 5", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Limit 5", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Count 300", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Speed 5000", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Speed 2.5", false, {400, 400, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"MaxSpeed 300", true, {300, 300, 0.5, 0.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Gain 1.5", true, {300, 300, 1.5, 1.5, 0.5, 0.5, 10, 10, 400, 400}},
      {"Limit 0.25", true, {300, 300, 1.5, 1.5, 0.25, 0.25, 10, 10, 400, 400}},
      {"Count 200", true, {300, 300, 1.5, 1.5, 0.25, 0.25, 200, 200, 400, 400}},
      {"Speed 600", true, {300, 300, 1.5, 1.5, 0.25, 0.25, 200, 200, 600, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each line is applied twice. The second application of an accepted value writes the same
    // value, so the expected row holds for both.
    for (bool fromClient : {false, true}) {
      SCOPED_TRACE(fromClient ? "a client's change" : "a file");
      if (fromClient) {
        Line section("Section", "Motion");
        ASSERT_TRUE(config.parseSection(section.get(), nullptr, 0));
        const std::string line(c.line);
        // Splits at the first blank into keyword and value.
        const size_t blank = line.find(' ');
        Line change(line.substr(0, blank).c_str(), line.substr(blank + 1).c_str());
        char error[128] = "";
        EXPECT_EQ(config.parseArgument(change.get(), error, sizeof(error)), c.accepted);
        // The error text is empty exactly when the pair is accepted.
        EXPECT_EQ(error[0] == '\0', c.accepted) << error;
      } else {
        EXPECT_EQ(parse(config, std::string("Section Motion\n") + c.line + "\n"), c.accepted);
      }
      EXPECT_EQ(values(), c.expected);
    }
  }
  // Other's MaxSpeed has no bounds and is a separate setting, so -100 is accepted there while
  // Motion keeps 300.
  EXPECT_TRUE(parse(config, "Section Other\nMaxSpeed -100\n"));
  EXPECT_EQ(otherSpeed, -100);
}

// A functor entry says whether it takes a value only by taking it: one that
// refuses keeps the value from the other entries of its name too.
TEST_F(ConfigFiles, AValueAFunctorEntryRefusesReachesNoOtherEntryOfItsName) {
  KvConfig config;
  int mode = 1;
  std::vector<std::string> taken;
  // Refuses a line with no word or one above 5, and records only the lines it accepts.
  kvtest::LambdaRetFunctor1<bool, KvArgumentBuilder*> takeUpToFive([&](KvArgumentBuilder* b) {
    if (b->getArgc() < 1 || std::atoi(b->getArg(0)) > 5) return false;
    taken.push_back(b->getJoinedString());
    return true;
  });
  kvtest::LambdaRetFunctor<const std::list<KvArgumentBuilder*>*> none([] { return nullptr; });
  config.addParam(KvConfigArg("Mode", &mode, "", 0, 10), "Motion");
  config.addParam(KvConfigArg("Mode", &takeUpToFive, &none, ""), "Motion");
  // 7 fits the int's 0..10, but the functor refuses it, so mode stays 1 and nothing is recorded.
  EXPECT_FALSE(parse(config, "Section Motion\nMode 7\n"));
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(taken.empty());
  // 4 is accepted by both entries and reaches both.
  EXPECT_TRUE(parse(config, "Section Motion\nMode 4\n"));
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(taken, std::vector<std::string>{"4"});
}

// An owner of variables in section "Teleop" that another thread reads under
// readers: its entries are staged.
struct TeleopOwner {
  // The owner's mutex is the lock under which staged values are handed over. The tests declare the
  // config before the owner, so the owner is destroyed first and removeAll runs on a live
  // configuration.
  explicit TeleopOwner(KvConfig* config) : myConfig(config) { staged.setReadersLock(&readers); }
  ~TeleopOwner() { staged.removeAll(myConfig); }
  void stage(const char* name, double* variable) {
    // Each staged entry goes into Teleop at ADVANCED priority.
    staged.add(myConfig, KvConfigArg(name, variable), "Teleop", KvPriority::ADVANCED);
  }

  std::mutex readers;
  KvStagedEntries<std::mutex> staged;

 private:
  KvConfig* myConfig;
};

// A value that a stored callback stores into another staged entry reaches
// that entry's variable in the same parse.
TEST_F(ConfigFiles, AValueAStoredCallbackStoresIsHandedOverToo) {
  KvConfig config;
  double cause = 0;
  double effect = 1;
  TeleopOwner owner(&config);
  owner.stage("Effect", &effect);
  config.addParam(KvConfigArg("Cause", &cause), "Other");
  kvtest::LambdaFunctor storeEffect(
      [&] { config.findSection("Teleop")->findParam("Effect")->setDouble(7); });
  config.findSection("Other")->findParam("Cause")->setStoredCB(&storeEffect);
  EXPECT_TRUE(parse(config, "Section Other\nCause 3\n"));
  EXPECT_DOUBLE_EQ(config.findSection("Teleop")->findParam("Effect")->getDouble(), 7);
  EXPECT_DOUBLE_EQ(effect, 7);
}

// Values staged for a reader's lock are handed over only as a parse stored
// them: a value a setter gave the variable stands through parses of the
// owner's other entries, until a parse names its entry (even with the value
// the entry already held).
TEST_F(ConfigFiles, StagedValuesAreHandedOverOnlyWhereAParseStoredThem) {
  KvConfig config;
  double timeout = 10;
  double speed = 400;
  double unset = std::nan("");
  TeleopOwner owner(&config);
  owner.stage("Timeout", &timeout);
  owner.stage("Speed", &speed);
  owner.stage("Unset", &unset);
  // A variable that starts unset (NaN) takes its first value.
  EXPECT_TRUE(parse(config, "Section Teleop\nUnset 3\n"));
  EXPECT_DOUBLE_EQ(unset, 3);
  {
    // The owner writes under the same lock that readers hold.
    std::lock_guard<std::mutex> hold(owner.readers);
    speed = 200;  // the owner's setter
  }
  // A parse naming only Timeout leaves speed at 200 instead of handing over the entry's 400.
  EXPECT_TRUE(parse(config, "Section Teleop\nTimeout 3\n"));
  EXPECT_DOUBLE_EQ(timeout, 3);
  EXPECT_DOUBLE_EQ(speed, 200);
  // 400 is the value the entry already held, yet naming it hands it over.
  EXPECT_TRUE(parse(config, "Section Teleop\nSpeed 400\n"));
  EXPECT_DOUBLE_EQ(speed, 400);
  EXPECT_DOUBLE_EQ(timeout, 3);
}

// ---- Copies ----

TEST_F(ConfigFiles, CopyHoldsItsOwnSectionsAndReadsIntoThem) {
  KvConfig original;
  // Built from the value 1, so Count owns its int and a copied configuration's parameter has
  // separate storage.
  original.addParam(KvConfigArg("Count", 1, "", 0, 10), "S");
  original.addSectionFlags("S", "f");
  KvConfig copy(original);
  EXPECT_TRUE(parse(copy, "Section S\nCount 5\n"));
  EXPECT_EQ(5, copy.findSection("S")->findParam("Count")->getInt());
  EXPECT_EQ(1, original.findSection("S")->findParam("Count")->getInt());
  EXPECT_STREQ("f", copy.findSection("S")->getFlags());

  KvConfig assigned;
  assigned.addParam(KvConfigArg("Gone", 1), "T");
  // Assignment replaces the sections: T is gone and only S remains.
  assigned = original;
  EXPECT_EQ((std::vector<std::string>{"S"}), sectionNames(assigned));
  EXPECT_TRUE(parse(assigned, "Section S\nCount 7\n"));
  EXPECT_EQ(7, assigned.findSection("S")->findParam("Count")->getInt());
  EXPECT_EQ(1, original.findSection("S")->findParam("Count")->getInt());
}

// ---- Writing files ----

TEST_F(ConfigFiles, WritesTheExampleBlock) {
  KvConfig config;
  int maxSpeed = 400;
  double gain = 0.25;
  bool enabled = true;
  char dataFile[64] = "params/example.txt";
  config.setSectionComment("Example",
                           "Settings of the example component. Every value here is read again "
                           "when the file is loaded.");
  config.addComment("Speeds are in millimetres per second.", "Example");
  config.addParam(KvConfigArg("MaxSpeed", &maxSpeed,
                              "Highest speed the component may command (mm/sec)", 0, 2000),
                  "Example");
  config.addParam(KvConfigArg("Gain", &gain,
                              "Proportional gain of the speed controller, multiplied with the "
                              "remaining distance in millimetres to give the new speed",
                              0, kInf),
                  "Example");
  config.addParam(KvConfigArg(KvConfigArg::SEPARATOR), "Example");
  config.addParam(KvConfigArg("Enabled", &enabled, "True to use the component, false not to"),
                  "Example");
  config.addParam(KvConfigArg("DataFile", dataFile, "", sizeof(dataFile)), "Example");
  config.addParam(KvConfigArg("OldSetting", "7"), "Example");
  config.addComment("", "Next");
  // Each value is padded to column 25 before "; " (12 characters of "MaxSpeed 400" plus 13
  // blanks), and longer lines get one blank. Bounds and description wrap under that column. An
  // infinite maximum prints only "minimum 0", and a string holder gets no ';'.
  const std::string expected =
      "Section Example\n"
      ";  Settings of the example component. Every value here is read again when the\n"
      ";  file is loaded.\n"
      ";SectionFlags for Example: \n"
      ";  Speeds are in millimetres per second.\n"
      "\n"
      "MaxSpeed 400             ; range [0, 2000],  Highest speed the component may\n"
      "                         ; command (mm/sec)\n"
      "\n"
      "Gain 0.25                ; minimum 0,  Proportional gain of the speed\n"
      "                         ; controller, multiplied with the remaining distance\n"
      "                         ; in millimetres to give the new speed\n"
      "\n"
      "Enabled true             ; True to use the component, false not to\n"
      "\n"
      "DataFile params/example.txt ;\n"
      "\n"
      "OldSetting 7\n"
      "\n"
      "\n"
      "Section Next\n"
      ";SectionFlags for Next: \n"
      "\n";
  EXPECT_EQ(expected, written(config));

  // Cleared so that reading the file back alone restores the values.
  maxSpeed = 0;
  gain = 0;
  enabled = false;
  dataFile[0] = '\0';
  EXPECT_TRUE(config.parseFile(myDir.file("out.p").c_str()));
  EXPECT_EQ(400, maxSpeed);
  EXPECT_DOUBLE_EQ(0.25, gain);
  EXPECT_TRUE(enabled);
  EXPECT_STREQ("params/example.txt", dataFile);
  // The string holder is read back and still keeps "7".
  EXPECT_STREQ("7", config.findSection("Example")->getParams()->back().getString());
}

TEST_F(ConfigFiles, WritesPrioritiesAndQuotesNamesWithBlanks) {
  KvConfig config(nullptr, true);
  char data[16] = "x.txt";
  config.addParam(KvConfigArg("Data File", data, "", sizeof(data)), "X");
  config.addComment("About X", "X", KvPriority::EXPERT);
  // A name with a blank is written in quotes and reads back. Priorities are written as comment
  // lines: Intermediate for the unprioritised parameter and Expert for the comment.
  EXPECT_EQ(
      "Section X\n"
      ";SectionFlags for X: \n"
      "\"Data File\" x.txt        ;\n"
      "                         ; Priority: Intermediate\n"
      ";  About X\n"
      ";  Priority: Expert\n",
      written(config, true));
  data[0] = '\0';
  EXPECT_TRUE(config.parseFile(myDir.file("out.p").c_str()));
  EXPECT_STREQ("x.txt", data);
}

TEST_F(ConfigFiles, UnnamedSectionComesFirstWithoutASectionLine) {
  KvConfig config;
  int a = 1, b = 2;
  config.addParam(KvConfigArg("B", &b), "Named");
  config.addParam(KvConfigArg("A", &a), "");
  // The unnamed section is written first with no "Section" line, though it still has a
  // SectionFlags line.
  const std::string expected =
      ";SectionFlags for : \n"
      "A 1                      ;\n"
      "\n"
      "\n"
      "Section Named\n"
      ";SectionFlags for Named: \n"
      "B 2                      ;\n"
      "\n";
  EXPECT_EQ(expected, written(config));
  std::list<std::string> none;
  // An empty list of sections writes nothing.
  EXPECT_EQ("", written(config, false, &none));
  // Listed names match regardless of case, so "NAMED" selects only Named.
  std::list<std::string> named{"NAMED"};
  EXPECT_EQ(expected.substr(expected.find("Section Named")), written(config, false, &named));
}

TEST_F(ConfigFiles, BoundsAreWrittenOnlyWhereThereAreAny) {
  struct Case {
    KvConfigArg arg;
    const char* line;
  };
  int i = 5;
  double d = 5;
  // INT_MIN and INT_MAX, like an infinite double bound, count as no bound, and both bounds given
  // print as a range. A 25-character name-and-value gets one blank before ';'.
  const Case cases[] = {
      {KvConfigArg("I", &i, "", 0, INT_MAX), "I 5                      ; minumum 0, \n"},
      {KvConfigArg("I", &i, "", INT_MIN, 9), "I 5                      ; maximum 9, \n"},
      {KvConfigArg("I", &i, "", INT_MIN, INT_MAX), "I 5                      ;\n"},
      {KvConfigArg("D", &d, "", -kInf, 9.5), "D 5                      ; Maximum 9.5, \n"},
      {KvConfigArg("D", &d, "", -1.5, 9.5), "D 5                      ; range [-1.5, 9.5], \n"},
      {KvConfigArg("NameOfTwentyThree_Chars", &i, "", INT_MIN, INT_MAX),
       "NameOfTwentyThree_Chars 5 ;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KvConfig config(nullptr, true);
    config.addParam(c.arg, "S");
    EXPECT_EQ(std::string("Section S\n;SectionFlags for S: \n") + c.line, written(config));
  }
}

TEST_F(ConfigFiles, ValuesReadBackWithinTheFormatsLimits) {
  KvConfig config;
  double precise = 0.123456789;
  char comment[32] = "a;b";
  char blanks[32] = "a   b";
  config.addParam(KvConfigArg("Precise", &precise), "S");
  config.addParam(KvConfigArg("Comment", comment, "", sizeof(comment)), "S");
  config.addParam(KvConfigArg("Blanks", blanks, "", sizeof(blanks)), "S");
  const std::string text = written(config);
  // Doubles are written with six significant digits, so 0.123456789 comes back as 0.123457.
  EXPECT_NE(std::string::npos, text.find("Precise 0.123457 "));
  EXPECT_NE(std::string::npos, text.find("Comment a;b "));
  EXPECT_TRUE(config.parseFile(myDir.file("out.p").c_str()));
  EXPECT_DOUBLE_EQ(0.123457, precise);
  // The ';' is written as is and read back as the start of a comment, leaving "a". The blanks
  // collapse to one.
  EXPECT_STREQ("a", comment);
  EXPECT_STREQ("a b", blanks);
}

TEST_F(ConfigFiles, ANameIsWrittenOncePerSection) {
  KvConfig config(nullptr, true);
  int first = 1, second = 2;
  config.addParam(KvConfigArg("Speed", &first), "A");
  config.addParam(KvConfigArg("Speed", &second), "A");
  config.addParam(KvConfigArg("Speed", &second), "B");
  // The second Speed in A is not written, so its value 2 appears only in section B, which is a
  // separate setting.
  EXPECT_EQ(
      "Section A\n;SectionFlags for A: \nSpeed 1                  ;\n"
      "\n"
      "Section B\n;SectionFlags for B: \nSpeed 2                  ;\n",
      written(config));
}

// Gives fixed lines and records the lines it is given.
class Lines {
 public:
  Lines() : mySet(this, &Lines::set), myGet(this, &Lines::get) {
    // std::list keeps its elements in place as it grows, so the pointers stored in myLines stay
    // valid.
    for (const char* text : {"1 2", "3", "4 5 6"}) {
      myOwned.emplace_back(512, '\0');
      myOwned.back().Add(text);
      myLines.push_back(&myOwned.back());
    }
  }
  bool set(KvArgumentBuilder* builder) {
    myReceived.push_back(builder->getJoinedString());
    return true;
  }
  const std::list<KvArgumentBuilder*>* get() { return &myLines; }

  KvRetFunctor1C<bool, Lines, KvArgumentBuilder*> mySet;
  KvRetFunctorC<const std::list<KvArgumentBuilder*>*, Lines> myGet;
  std::list<KvArgumentBuilder> myOwned;
  std::list<KvArgumentBuilder*> myLines;
  std::vector<std::string> myReceived;
};

TEST_F(ConfigFiles, FunctorParameterWritesOneLinePerValue) {
  KvConfig config;
  Lines lines;
  config.addParam(KvConfigArg("Point", &lines.mySet, &lines.myGet, "Points of the path"), "S");
  int after = 1;
  config.addParam(KvConfigArg("After", &after), "S");
  // The description comes first as a comment line. Each line the getter returns is written as its
  // own "Point" line, with no padding.
  EXPECT_EQ(
      "Section S\n"
      ";SectionFlags for S: \n"
      ";  Points of the path\n"
      "Point 1 2\n"
      "Point 3\n"
      "Point 4 5 6\n"
      "After 1                  ;\n"
      "\n",
      written(config));
  EXPECT_TRUE(config.parseFile(myDir.file("out.p").c_str()));
  // Reading back calls the setter once per line, in file order.
  EXPECT_EQ((std::vector<std::string>{"1 2", "3", "4 5 6"}), lines.myReceived);
}

// ---- Replacing files on disk ----

TEST_F(ConfigFiles, WriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  // A relative target is written under the base directory.
  KvConfig config(myDir.file().c_str(), true);
  config.addParam(KvConfigArg("A", 1), "S");
  const std::string target = myDir.write("target.p", "old text\n");
  // The test expects the 0600 mode of the old file to survive the replacement.
  chmod(target.c_str(), 0600);
  // An existing target.p.tmp0 must be left as it was, and no target.p.tmp1 may remain afterwards.
  myDir.write("target.p.tmp0", "someone else's\n");
  EXPECT_TRUE(config.writeFile("target.p"));
  EXPECT_EQ("Section S\n;SectionFlags for S: \nA 1                      ;\n",
            kvtest::readFile(target));
  struct stat info;
  ASSERT_EQ(0, stat(target.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_EQ("someone else's\n", kvtest::readFile(myDir.file("target.p.tmp0")));
  EXPECT_NE(0, stat(myDir.file("target.p.tmp1").c_str(), &info));
}

TEST_F(ConfigFiles, AppendKeepsTheOldText) {
  KvConfig config(nullptr, true);
  config.addParam(KvConfigArg("A", 1), "S");
  const std::string target = myDir.write("append.p", "; first\n");
  // The second argument true appends after the existing text rather than replacing it.
  EXPECT_TRUE(config.writeFile(target.c_str(), true));
  EXPECT_EQ("; first\nSection S\n;SectionFlags for S: \nA 1                      ;\n",
            kvtest::readFile(target));
}

TEST_F(ConfigFiles, FailedWriteLeavesTheTargetAsItWas) {
  kvtest::LogCapture capture;
  KvConfig config;
  config.addParam(KvConfigArg("A", 1), "S");
  // A directory cannot be renamed over: the write fails after the temporary file was made.
  const std::string directory = myDir.file("adir");
  ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
  // The directory is still there afterwards, and no temporary file is left beside it.
  EXPECT_FALSE(config.writeFile(directory.c_str()));
  struct stat info;
  EXPECT_EQ(0, stat(directory.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_NE(0, stat((directory + ".tmp0").c_str(), &info));

  const std::string missing = myDir.file("no/such/dir.p");
  // A missing parent directory fails the write and logs that the file cannot be opened.
  EXPECT_FALSE(config.writeFile(missing.c_str()));
  EXPECT_TRUE(capture.contains("KvConfig: Cannot open file '" + missing + "' for writing"));
}

}  // namespace
