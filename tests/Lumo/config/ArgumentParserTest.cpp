/*
 * Tests KvArgumentParser, which finds "-name value" options in a program's words, parses their
 * values and removes the words it uses, writing the shorter count back to the caller's argc. Argv
 * supplies a writable argc/argv the way main gets them, and words reads back what the parser has
 * left. The parser can also insert words taken from registered files and environment variables;
 * those registrations are made in a child process, where they and the changed environment stay,
 * and the child prints its results after a "WORDS:" or "LOG:" marker for the parent to find.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"

namespace {

// Program words in a caller-owned argc/argv, as main gets them.
class Argv {
 public:
  // myWords is filled before the pointers are taken and never resized afterwards, so each pointer
  // into a word's buffer stays valid; the final null mirrors main's argv.
  explicit Argv(std::vector<std::string> words) : myWords(std::move(words)) {
    for (std::string& word : myWords) myPointers.push_back(&word[0]);
    myPointers.push_back(nullptr);
    // The count leaves out the null terminator, as argc does.
    myArgc = static_cast<int>(myWords.size());
  }
  int* argc() { return &myArgc; }
  char** argv() { return myPointers.data(); }

 private:
  std::vector<std::string> myWords;
  std::vector<char*> myPointers;
  int myArgc;
};

// Reads through the parser rather than the caller's argv, so words moved into a builder are seen
// too.
std::vector<std::string> words(const KvArgumentParser& parser) {
  std::vector<std::string> result;
  for (size_t i = 0; i < parser.getArgc(); ++i) result.push_back(parser.getArg(i));
  return result;
}

TEST(ArgumentParser, IntOptionTakesTheLastOccurrenceUnlessAskedForTheFirst) {
  struct Case {
    std::vector<std::string> args;
    bool returnFirst;
    bool result;
    int value;
    std::vector<std::string> left;
    const char* log;
  };
  // Names match in any case, with or without a leading dash ("PORT" matches "port"). By default
  // the last value wins and every occurrence is removed; with returnFirst the first value is taken
  // and later words stay. Trailing text, hex and values past int range fail, leave the variable at
  // 1 and still drop the option words.
  const Case cases[] = {
      {{"prog", "-port", "7272", "-PORT", "8000"}, false, true, 8000, {"prog"}, nullptr},
      {{"prog", "-port", "7272", "-PORT", "8000"},
       true,
       true,
       7272,
       {"prog", "-PORT", "8000"},
       nullptr},
      {{"prog", "x", "-Port", "5"}, false, true, 5, {"prog", "x"}, nullptr},
      {{"prog", "PORT", "6"}, false, true, 6, {"prog"}, nullptr},
      {{"prog", "-port"}, false, false, 1, {"prog"}, "No argument given to port"},
      {{"prog", "-port", "12x"},
       false,
       false,
       1,
       {"prog"},
       "Argument given to port was not an integer it was the string 12x"},
      {{"prog", "-port", "0x10"},
       false,
       false,
       1,
       {"prog"},
       "Argument given to port was not an integer it was the string 0x10"},
      {{"prog", "-port", "99999999999"},
       false,
       false,
       1,
       {"prog"},
       "Argument given to port was not an integer it was the string 99999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    kvtest::LogCapture capture;
    Argv argv(c.args);
    KvArgumentParser parser(argv.argc(), argv.argv());
    int value = 1;
    bool wasSet = false;
    EXPECT_EQ(c.result, parser.checkIntParameter("port", &value, &wasSet, c.returnFirst));
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.result, wasSet);
    EXPECT_EQ(c.left, words(parser));
    // The parser writes the shorter count back into the caller's argc.
    EXPECT_EQ(static_cast<int>(c.left.size()), *argv.argc());
    if (c.log != nullptr) {
      EXPECT_TRUE(capture.contains(c.log));
    }
  }
}

TEST(ArgumentParser, NumbersTakeALeadingNumber) {
  struct Case {
    const char* word;
    bool result;
    double value;
  };
  // Only the leading number is read, so "1.5m" gives 1.5; a word with no number fails and leaves
  // the preset 9. The same word feeds both the double and the float option.
  const Case cases[] = {{"1.5m", true, 1.5}, {"-2e3", true, -2000}, {"m", false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    kvtest::LogCapture capture;
    Argv argv({"prog", "-gain", c.word, "-scale", c.word});
    KvArgumentParser parser(argv.argc(), argv.argv());
    double gain = 9;
    float scale = 9;
    EXPECT_EQ(c.result, parser.checkDoubleParameter("gain", &gain));
    EXPECT_EQ(c.result, parser.checkFloatParameter("scale", &scale));
    EXPECT_DOUBLE_EQ(c.value, gain);
    EXPECT_FLOAT_EQ(static_cast<float>(c.value), scale);
    EXPECT_EQ(!c.result, capture.contains("Argument given with gain was not a valid number"));
  }
  kvtest::LogCapture capture;
  Argv argv({"prog", "-gain"});
  KvArgumentParser parser(argv.argc(), argv.argv());
  double gain = 0;
  EXPECT_FALSE(parser.checkDoubleParameter("gain", &gain));
  EXPECT_TRUE(capture.contains("No argument given with gain"));
}

TEST(ArgumentParser, BoolOptionTakesTrueFalseOneOrZero) {
  struct Case {
    const char* word;
    bool result;
    bool value;
  };
  // Matching is case-insensitive; "yes" fails and leaves the preset true.
  const Case cases[] = {
      {"TRUE", true, true}, {"1", true, true},    {"False", true, false},
      {"0", true, false},   {"yes", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    kvtest::LogCapture capture;
    Argv argv({"prog", "-flag", c.word});
    KvArgumentParser parser(argv.argc(), argv.argv());
    bool value = true;
    EXPECT_EQ(c.result, parser.checkBoolParameter("flag", &value));
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(!c.result, capture.contains("Argument given to flag was not a bool (true, false, "
                                          "1, 0) it was the string yes"));
  }
}

TEST(ArgumentParser, StringValueStaysValidAfterRemoval) {
  KvArgumentBuilder builder;
  builder.Add("prog -map first.map -MAP second.map");
  KvArgumentParser onBuilder(&builder);
  Argv argv({"prog", "-map", "first.map", "-MAP", "second.map"});
  KvArgumentParser onArgv(argv.argc(), argv.argv());
  // For both a builder-backed and an argv-backed parser, the returned pointer is still readable
  // after its word has been removed; the last occurrence wins.
  for (KvArgumentParser* parser : {&onBuilder, &onArgv}) {
    const char* map = nullptr;
    EXPECT_TRUE(parser->checkStringParameter("map", &map));
    EXPECT_STREQ("second.map", map);
    EXPECT_EQ(std::vector<std::string>{"prog"}, words(*parser));
  }
}

TEST(ArgumentParser, AbsentOptionLeavesTheValueAlone) {
  Argv argv({"prog"});
  KvArgumentParser parser(argv.argc(), argv.argv());
  const char* text = "kept";
  bool wasSet = true;
  // An absent option is not an error: it returns true, keeps "kept" and clears wasSet.
  EXPECT_TRUE(parser.checkStringParameter("map", &text, &wasSet));
  EXPECT_STREQ("kept", text);
  EXPECT_FALSE(wasSet);

  // With report-found-only on, wasSet, preset to true, stays true for an absent option, port keeps
  // 3, and findParameter still gives null.
  parser.setReportFoundOnly(true);
  EXPECT_TRUE(parser.getReportFoundOnly());
  wasSet = true;
  int port = 3;
  EXPECT_TRUE(parser.checkIntParameter("port", &port, &wasSet));
  EXPECT_TRUE(wasSet);
  EXPECT_EQ(3, port);
  EXPECT_EQ(nullptr, parser.findParameter("port"));
}

TEST(ArgumentParser, FlagsAndFormattedNames) {
  Argv argv({"prog", "-lui", "--LUI", "-laserPort2", "7", "-serverTcpOnly"});
  KvArgumentParser parser(argv.argc(), argv.argv());
  // The first call removes only "-lui"; the "--LUI" word is matched by the name "-lui", after
  // which "lui" matches nothing.
  EXPECT_TRUE(parser.checkFlag("lui"));
  EXPECT_EQ((std::vector<std::string>{"prog", "--LUI", "-laserPort2", "7", "-serverTcpOnly"}),
            words(parser));
  EXPECT_TRUE(parser.checkFlag("-lui"));
  EXPECT_FALSE(parser.checkFlag("lui"));
  int port = 0;
  bool wasSet = false;
  // The formatted variants build the name printf-style, so "laserPort%d" with 2 looks for
  // "laserPort2".
  EXPECT_TRUE(parser.checkIntParameterFormatted(&wasSet, &port, "laserPort%d", 2));
  EXPECT_EQ(7, port);
  EXPECT_TRUE(wasSet);
  EXPECT_TRUE(parser.checkFlagFormatted("server%s", "TcpOnly"));
  EXPECT_EQ(std::vector<std::string>{"prog"}, words(parser));
}

TEST(ArgumentParser, RemovingPastTheEndChangesNothing) {
  kvtest::LogCapture capture;
  Argv argv({"prog", "a"});
  KvArgumentParser parser(argv.argc(), argv.argv());
  // Index 2 is one past the last word: removeArg logs and leaves the count at 2, and getArg at
  // that index gives null.
  parser.removeArg(2);
  EXPECT_TRUE(capture.contains(
      "KvArgumentParser::removeArg: 2 is greater than the number of arguments which is 2"));
  EXPECT_EQ(2u, parser.getArgc());
  EXPECT_EQ(nullptr, parser.getJoinedArguments());
  EXPECT_EQ(nullptr, parser.getArg(2));
}

TEST(ArgumentParser, HelpIsRememberedAndUnhandledWordsAreReported) {
  {
    Argv argv({"prog", "--HELP"});
    KvArgumentParser parser(argv.argc(), argv.argv());
    // A help word is removed and makes the check return false; the second call on the now-bare
    // words still returns false, so the help request is remembered.
    EXPECT_FALSE(parser.checkHelpAndUnhandled(0));
    EXPECT_EQ(std::vector<std::string>{"prog"}, words(parser));
    EXPECT_FALSE(parser.checkHelpAndUnhandled(0));
  }
  for (const char* help : {"-h", "/?", "/H"}) {
    SCOPED_TRACE(help);
    Argv argv({"prog", help});
    KvArgumentParser parser(argv.argc(), argv.argv());
    EXPECT_FALSE(parser.checkHelpAndUnhandled(0));
  }
  {
    kvtest::LogCapture capture;
    Argv argv({"prog"});
    KvArgumentParser parser(argv.argc(), argv.argv());
    // Nothing left over: the check passes and logs nothing.
    EXPECT_TRUE(parser.checkHelpAndUnhandled(0));
    EXPECT_TRUE(capture.lines().empty());
  }
  kvtest::LogCapture capture;
  Argv argv({"prog", "-x", "%s", "b"});
  KvArgumentParser parser(argv.argc(), argv.argv());
  // With 1, the test expects "-x" to go unlisted while "%s b" is reported, the "%s" coming out
  // literally; the help hint uses the program name.
  EXPECT_TRUE(parser.checkHelpAndUnhandled(1));
  EXPECT_EQ((std::vector<std::string>{
                "Unhandled arguments to program: %s b",
                "Program will continue but to see the help listing type 'prog -help'"}),
            capture.lines());
}

TEST(ArgumentParser, ArgumentTextMovesTheWordsIntoABuilder) {
  Argv argv({"prog", "-x"});
  KvArgumentParser parser(argv.argc(), argv.argv());
  // The words go in at index 1, right after the program name, giving five words, while the
  // caller's argc stays 2.
  parser.addArgumentText("-a 1 -b", 1);
  EXPECT_EQ((std::vector<std::string>{"prog", "-a", "1", "-b", "-x"}), words(parser));
  EXPECT_STREQ("prog -a 1 -b -x", parser.getJoinedArguments());
  EXPECT_EQ(2, *argv.argc());
}

// Runs body in a child, where the registered sources and the environment
// stay; returns the words that body printed after "WORDS:".
std::string wordsFromChild(const std::function<void()>& body) {
  // runInChild's output is the child's stdout, searched below for the marker.
  kvtest::ChildResult result = kvtest::runInChild(body);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(0, result.exitCode);
  const size_t start = result.output.find("WORDS:");
  // Returning the whole output here makes a failed comparison show what the child printed.
  if (start == std::string::npos) return "(no words) " + result.output;
  // Skips the 6-character marker and stops at the line end, so "WORDS:[prog][-x]\n" gives
  // "[prog][-x]".
  return result.output.substr(start + 6, result.output.find('\n', start) - start - 6);
}

void printWords(const KvArgumentParser& parser) {
  std::string line;
  // Brackets keep word boundaries visible, so a quoted "b c" shows as one word, [b c].
  for (const std::string& word : words(parser)) line += "[" + word + "]";
  printf("WORDS:%s\n", line.c_str());
}

TEST(ArgumentParser, DefaultSourceWordsGoRightAfterTheProgramName) {
  EXPECT_EQ("[prog][-a][b c][-x]", wordsFromChild([] {
              setenv("KVTEST_ARGS", "-a \"b c\"", 1);
              KvArgumentParser::registerArgumentEnvVar("KVTEST_ARGS");
              Argv argv({"prog", "-x"});
              KvArgumentParser parser(argv.argc(), argv.argv());
              parser.loadArgumentSources(1);
              printWords(parser);
            }));
}

// Each option takes the value from the earliest place it appears: the command line, then the
// sources in registration order. With only "prog", port and a come from the first file (1), b from
// KVTEST_FIRST (2), c and d from the second file (3) and e from KVTEST_SECOND (4); the unset
// variable adds nothing. Only a file's first line is read, so "-port 9" never applies.
TEST(ArgumentParser, CommandLineWinsThenTheFirstRegisteredSource) {
  kvtest::TempDir dir;
  const std::string firstFile = dir.write("first.args", "-port 1 -a 1\nsecond line -port 9\n");
  const std::string secondFile = dir.write("second.args", "-port 3 -b 3 -c 3 -d 3");
  auto body = [&](std::vector<std::string> commandLine) {
    // Copies the command line and file names, so each call builds a separate child body.
    return [=] {
      setenv("KVTEST_FIRST", "-port 2 -a 2 -b 2", 1);
      setenv("KVTEST_SECOND", "-port 4 -b 4 -c 4 -d 4 -e 4", 1);
      KvArgumentParser::registerArgumentFile(firstFile.c_str());
      KvArgumentParser::registerArgumentEnvVar("KVTEST_FIRST");
      KvArgumentParser::registerArgumentFile(secondFile.c_str());
      KvArgumentParser::registerArgumentEnvVar("KVTEST_SECOND");
      KvArgumentParser::registerArgumentEnvVar("KVTEST_UNSET");
      Argv argv(commandLine);
      KvArgumentParser parser(argv.argc(), argv.argv());
      parser.loadArgumentSources(1);
      std::string values;
      for (const char* name : {"port", "a", "b", "c", "d", "e"}) {
        int value = 0;
        parser.checkIntParameter(name, &value);
        values += "[" + std::to_string(value) + "]";
      }
      printf("WORDS:%s\n", values.c_str());
    };
  };
  EXPECT_EQ("[1][1][2][3][3][4]", wordsFromChild(body({"prog"})));
  // A port given on the command line beats every source.
  EXPECT_EQ("[7][1][2][3][3][4]", wordsFromChild(body({"prog", "-port", "7"})));
}

TEST(ArgumentParser, MissingAndEmptySourcesAddNothing) {
  kvtest::TempDir dir;
  // Only the empty first line is read, so "-port 5" never appears, though the file is still logged
  // as added.
  const std::string empty = dir.write("empty.args", "\n-port 5\n");
  const std::string missing = dir.file("missing.args");
  EXPECT_EQ("[prog][-x]", wordsFromChild([&] {
              KvArgumentParser::registerArgumentFile(empty.c_str());
              KvArgumentParser::registerArgumentFile(missing.c_str());
              Argv argv({"prog", "-x"});
              KvArgumentParser parser(argv.argc(), argv.argv());
              parser.loadArgumentSources(1);
              printWords(parser);
            }));
  kvtest::ChildResult result = kvtest::runInChild([&] {
    KvArgumentParser::registerArgumentFile(empty.c_str());
    KvArgumentParser::registerArgumentFile(missing.c_str());
    KvArgumentParser::registerArgumentEnvVar("KVTEST_NONE");
    kvtest::LogCapture capture;
    Argv argv({"prog"});
    KvArgumentParser parser(argv.argc(), argv.argv());
    parser.loadArgumentSources(1);
    KvArgumentParser::logArgumentSources();
    // Prefixing each captured log line with "LOG:" lets the parent find it in the child's stdout.
    for (const std::string& line : capture.lines()) printf("LOG:%s\n", line.c_str());
  });
  EXPECT_NE(std::string::npos, result.output.find("LOG:Added arguments from file '" + empty + "'"));
  EXPECT_NE(std::string::npos,
            result.output.find("LOG:Could not load from environmental variable or file '" +
                               missing + "'"));
  EXPECT_NE(std::string::npos,
            result.output.find("LOG:Default argument files or environmental variables:"));
  EXPECT_NE(std::string::npos, result.output.find("LOG:          file      " + empty));
  EXPECT_NE(std::string::npos, result.output.find("LOG:          envVar    KVTEST_NONE"));
}

}  // namespace
