/*
 * Checks the log settings that KvLog adds to a KvConfig and the size-limited rotating file log
 * that KvLog::trovikInit sets up. Each test either reads back the config section's parameters, or
 * runs logging code through runInChild and asserts on the child's captured output, its exit status
 * and the log files left in a TempDir. Several tests write KvLog's static fields directly and then
 * call processFile, trovikProcessFile or rotateLogFiles to see how those fields are applied.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"

// The logger is process-wide, so every test that changes it runs in a child.

namespace {

// Substring test used on the child's combined output.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The child must exit normally with status 0; its output is attached to any failure.
void expectClean(const kvtest::ChildResult& result) {
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(0, result.exitCode) << result.output;
}

TEST(LogConfig, SectionHoldsTheFiveSettings) {
  KvConfig config;
  KvLog::addToConfig(&config);
  KvConfigSection* section = config.findSection("LogConfig");
  ASSERT_NE(nullptr, section);
  struct Expected {
    const char* name;
    KvConfigArg::Type type;
    int minInt;
    int maxInt;
  };
  const Expected expected[] = {
      {"LogType", KvConfigArg::INT, 0, 4},        {"LogLevel", KvConfigArg::INT, 0, 2},
      {"LogFileName", KvConfigArg::STRING, 0, 0}, {"LogTime", KvConfigArg::BOOL, 0, 0},
      {"LogAlsoPrint", KvConfigArg::BOOL, 0, 0},
  };
  // Parameters are checked in insertion order, so the count must match before the iterator walks
  // the expected list.
  ASSERT_EQ(5u, section->getParams()->size());
  auto param = section->getParams()->begin();
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_STREQ(e.name, param->getName());
    EXPECT_EQ(e.type, param->getType());
    EXPECT_EQ(KvPriority::ADVANCED, param->getConfigPriority());
    EXPECT_EQ(nullptr, param->getDisplayHint());
    if (e.type == KvConfigArg::INT) {
      EXPECT_EQ(e.minInt, param->getMinInt());
      EXPECT_EQ(e.maxInt, param->getMaxInt());
    }
    ++param;
  }
  EXPECT_STREQ("File to log to", section->findParam("LogFileName")->getDescription());
  EXPECT_STREQ("log.txt", section->findParam("LogFileName")->getString());

  kvtest::ChildResult result = kvtest::runInChild([&] {
    KvLog::init(KvLog::StdOut, KvLog::Verbose, nullptr, false, false, false);
    // Running the callbacks shows the section's callback is registered under the name KvLog; its
    // message needs the Verbose stdout log set up just before.
    config.runProcessFileCallbacks(false);
  });
  expectClean(result);
  EXPECT_TRUE(contains(result.output, "KvConfig: Processing functor 'KvLog' (200)"));
}

TEST(LogConfig, FileSettingsReinitialiseTheLog) {
  kvtest::TempDir dir;
  const std::string logFile = dir.file("run.log");
  const std::string configFile =
      dir.write("log.p", "Section LogConfig\nLogType 2\nLogLevel 0\nLogFileName " + logFile + "\n");
  kvtest::ChildResult result = kvtest::runInChild([&] {
    // Removed from the child's environment before the config is read.
    unsetenv("KVLOG_LEVEL");
    KvConfig config;
    KvLog::addToConfig(&config);
    if (!config.parseFile(configFile.c_str())) printf("parse failed\n");
    KvLog::log(KvLog::Terse, "terse line");
    KvLog::log(KvLog::Normal, "normal line");
    // Unchanged settings leave the log alone.
    if (!KvLog::processFile()) printf("process failed\n");
    KvLog::log(KvLog::Terse, "second terse line");
  });
  expectClean(result);
  EXPECT_FALSE(contains(result.output, "failed"));
  EXPECT_TRUE(contains(result.output, "Initializing log from config"));
  EXPECT_TRUE(
      contains(result.output, "KvLog::init:  File(" + logFile + ")\t Terse\t Not logging time\t"));
  // The Normal line is filtered out at Terse, and the second processFile keeps writing to the same
  // file rather than starting a new one.
  EXPECT_EQ("terse line\nsecond terse line\n", kvtest::readFile(logFile));
}

TEST(LogConfig, MatchingSettingsLeaveTheLogAlone) {
  kvtest::ChildResult result = kvtest::runInChild([] {
    unsetenv("KVLOG_LEVEL");
    KvLog::init(KvLog::StdOut, KvLog::Normal, nullptr, false, false, false);
    // An empty file name matches the stdout log just set up, so this processFile must not
    // reinitialise.
    KvLog::ourConfigFileName[0] = '\0';
    KvLog::processFile();
    printf("MARK\n");
    // The default file name differs from the empty one of a non-file log.
    strcpy(KvLog::ourConfigFileName, "log.txt");
    KvLog::processFile();
  });
  expectClean(result);
  const size_t mark = result.output.find("MARK");
  ASSERT_NE(std::string::npos, mark);
  EXPECT_FALSE(contains(result.output.substr(0, mark), "KvLog::init:"));
  EXPECT_TRUE(contains(result.output.substr(mark), "Initializing log from config"));
  // Only the file name differed, so the log is reinitialised but stays a Normal stdout log.
  EXPECT_TRUE(contains(result.output.substr(mark), "KvLog::init:  StdOut\t Normal\t"));
}

TEST(LogConfig, RotatingLogAddsItsSectionToTheGlobalConfiguration) {
  kvtest::TempDir dir;
  kvtest::ChildResult result = kvtest::runInChild([&] {
    unsetenv("KVLOG_LEVEL");
    // 0.001 megabytes becomes a limit of 1000 characters, as the SIZE line checks.
    KvLog::trovikInit(dir.path().c_str(), KvLog::Verbose, 0.001);
    KvLog::log(KvLog::Terse, "first line");
    KvConfigSection* section = Lumo::getConfig()->findSection("log config");
    // Without the section the child prints nothing and the LEVEL check fails.
    if (section == nullptr) return;
    KvConfigArg* level = section->findParam("Level");
    KvConfigArg* size = section->findParam("LogFileSize");
    printf("LEVEL %s %s %d\n", level->getString(), level->getDisplayHint(),
           static_cast<int>(level->getConfigPriority()));
    printf("SIZE %g %g %g\n", size->getDouble(), size->getMaxDouble(), KvLog::ourTrovikLogSize);
    printf("USE %d PREFIX %s\n", KvLog::ourUseTrovikBehavior ? 1 : 0,
           KvLog::ourTrovikPrefix.c_str());
    Lumo::getConfig()->runProcessFileCallbacks(false);
  });
  expectClean(result);
  // The level parameter is a string offered as a choice of names, with priority value 2.
  EXPECT_TRUE(contains(result.output, "LEVEL Verbose Choices:Terse;;Normal;;Verbose 2\n"));
  EXPECT_TRUE(contains(result.output, "SIZE 0.001 20000 1000\n"));
  // The prefix is the directory with a trailing '/', and the first file is log1.txt under it.
  EXPECT_TRUE(contains(result.output, "USE 1 PREFIX " + dir.path() + "/\n"));
  EXPECT_TRUE(contains(result.output, "KvLog::init:  File(" + dir.path() +
                                          "/log1.txt)\t Verbose\t Logging Time\t Also printing"));
  const std::string log = kvtest::readFile(dir.file("log1.txt"));
  // Each line begins with the 20 characters of the date and time.
  ASSERT_GE(log.size(), 31u);
  EXPECT_EQ("first line\n", log.substr(20, 11));
  EXPECT_NE(std::string::npos, log.find("Processing functor 'KvLogTrovik' (210)"));
}

TEST(LogConfig, RotationSettingsTakeTheSizeAndTheLevelByName) {
  struct Case {
    const char* level;
    double megabytes;
    KvLog::LogLevel expectedLevel;
    double expectedChars;
    bool badLevel;
  };
  // Sizes are in megabytes and become characters: 0.001 gives 1000, 10 gives 10000000, and 3000
  // would give 3000000000, so the limit stops at 2147483647. Level names ignore case; an unknown
  // name falls back to Normal and logs why, while its size is still applied.
  const Case cases[] = {
      {"verbose", 0.001, KvLog::Verbose, 1000, false},
      {"TERSE", 0, KvLog::Terse, 0, false},
      {"Normal", 3000, KvLog::Normal, 2147483647, false},
      {"loud", 10, KvLog::Normal, 10000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    kvtest::ChildResult result = kvtest::runInChild([&] {
      strcpy(KvLog::ourTrovikConfigLogLevel, c.level);
      KvLog::ourTrovikConfigLogSize = c.megabytes;
      KvLog::trovikProcessFile();
      // ourLevel is read through load(), so it is an atomic.
      printf("RESULT %d %.0f\n", static_cast<int>(KvLog::ourLevel.load()), KvLog::ourTrovikLogSize);
    });
    expectClean(result);
    char expected[64];
    snprintf(expected, sizeof(expected), "RESULT %d %.0f\n", static_cast<int>(c.expectedLevel),
             c.expectedChars);
    EXPECT_TRUE(contains(result.output, expected)) << result.output;
    EXPECT_EQ(c.badLevel, contains(result.output, std::string("KvLog: Bad log level '") + c.level +
                                                      "' defaulting to Normal"));
  }
}

TEST(LogConfig, RotationMovesEveryFileUpOnePlace) {
  kvtest::TempDir dir;
  // log2.txt to log6.txt already exist with known text so the shift can be traced.
  for (int number = 2; number <= 6; ++number) {
    dir.write("log" + std::to_string(number) + ".txt", "old " + std::to_string(number) + "\n");
  }
  kvtest::ChildResult result = kvtest::runInChild([&] {
    KvLog::ourTrovikPrefix = dir.file();
    KvLog::init(KvLog::File, KvLog::Normal, dir.file("log1.txt").c_str(), false, false, false);
    KvLog::log(KvLog::Normal, "first file");
    KvLog::rotateLogFiles();
    KvLog::log(KvLog::Normal, "new file");
    // The counter restarts with the new file: "new file\n" is 9 characters.
    printf("CHARS %d\n", KvLog::ourCharsLogged);
  });
  expectClean(result);
  EXPECT_TRUE(contains(result.output, "CHARS 9\n"));
  EXPECT_EQ("new file\n", kvtest::readFile(dir.file("log1.txt")));
  // The closed file gets a closing note before being moved to log2.txt.
  EXPECT_EQ("first file\nKvLog: Log filled, starting new file\n",
            kvtest::readFile(dir.file("log2.txt")));
  // Each older file moves up one number, so log6.txt now holds what log5.txt held and the old
  // log6.txt text is gone.
  for (int number = 3; number <= 6; ++number) {
    EXPECT_EQ("old " + std::to_string(number - 1) + "\n",
              kvtest::readFile(dir.file("log" + std::to_string(number) + ".txt")));
  }
}

TEST(LogConfig, LoggingPastTheSizeLimitRotates) {
  kvtest::TempDir dir;
  kvtest::ChildResult result = kvtest::runInChild([&] {
    KvLog::ourTrovikPrefix = dir.file();
    KvLog::init(KvLog::File, KvLog::Normal, dir.file("log1.txt").c_str(), false, false, false);
    KvLog::ourUseTrovikBehavior = true;
    KvLog::ourTrovikLogSize = 10;
    KvLog::log(KvLog::Normal, "short");        // 6 characters: below the limit
    KvLog::log(KvLog::Normal, "pushes over");  // 18 in all: rotates after writing
    KvLog::log(KvLog::Normal, "fresh");
  });
  expectClean(result);
  EXPECT_EQ("short\npushes over\nKvLog: Log filled, starting new file\n",
            kvtest::readFile(dir.file("log2.txt")));
  // The write that crosses the limit stays in the full file, and only the next line starts the new
  // one.
  EXPECT_EQ("fresh\n", kvtest::readFile(dir.file("log1.txt")));
}

TEST(LogConfig, RotationFallsBackToStandardOutput) {
  kvtest::TempDir dir;
  const std::string sub = dir.file("sub");
  ASSERT_EQ(0, mkdir(sub.c_str(), 0755));
  kvtest::ChildResult result = kvtest::runInChild([&] {
    const std::string current = sub + "/log1.txt";
    KvLog::ourTrovikPrefix = sub + "/";
    KvLog::init(KvLog::File, KvLog::Normal, current.c_str(), false, false, false);
    // Removing the file and its directory makes reopening log1.txt after rotation fail.
    unlink(current.c_str());
    rmdir(sub.c_str());
    KvLog::rotateLogFiles();
    KvLog::log(KvLog::Normal, "after rotation");
    printf("TYPE %d\n", static_cast<int>(KvLog::ourType));
  });
  expectClean(result);
  EXPECT_TRUE(contains(
      result.output, "KvLog: Couldn't reopen file '" + sub + "/log1.txt', failing back to stdout"));
  EXPECT_TRUE(contains(result.output, "after rotation\n"));
  // After the fallback the line goes to stdout and ourType reads 0.
  EXPECT_TRUE(contains(result.output, "TYPE 0\n"));
}

}  // namespace
