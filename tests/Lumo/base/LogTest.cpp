/*
 * Checks what KvLog writes: which levels get through, where each LogType sends a line, the time
 * prefix, how long lines are cut, reusing and closing a file, the KVLOG_LEVEL override, init's
 * settings line, the print hook, and whole lines under concurrent logging. Tests that re-init the
 * global logger or redirect a descriptor run their body in a child process through outputOf and
 * compare what it wrote, so the test process keeps its own settings. The others capture lines
 * in-process with kvtest::LogCapture, which sets a level and, as the last test shows, restores the
 * earlier settings on scope exit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/KvLog.h"
#include "TempDir.h"

namespace {

// Runs body in a child process with "KVLOG_LEVEL" unset and, when silencedFd
// is given, that descriptor pointed at /dev/null; returns what the child wrote.
std::string outputOf(const std::function<void()>& body, int silencedFd = -1, int timeoutMs = 5000) {
  kvtest::ChildResult result = kvtest::runInChild(
      [&] {
        // Cleared so a level in the runner's environment cannot override the level the body passes
        // to init, which EnvironmentLevelOverridesAtInit shows init honours.
        unsetenv("KVLOG_LEVEL");
        if (silencedFd >= 0) {
          // With one standard descriptor pointed at /dev/null, only the other stream reaches the
          // child's output, so a case can prove a line went to stdout and not stderr, or the
          // reverse.
          int devNull = open("/dev/null", O_WRONLY);
          dup2(devNull, silencedFd);
          close(devNull);
        }
        body();
      },
      timeoutMs);
  // A crash, timeout or nonzero exit is flagged here, but the output is still returned so the
  // caller's own comparison shows what the child wrote.
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.output;
}

// getline drops each newline and yields no empty trailing entry, so "a\nb\n" gives {"a", "b"} and
// empty text gives an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(KvLog, LevelDecidesWhichLinesAreWritten) {
  // A line is written when its level is at or below the current one, in the order Terse, Normal,
  // Verbose; for example a Normal message under a Terse setting is dropped.
  struct Case {
    KvLog::LogLevel current;
    KvLog::LogLevel message;
    bool written;
  } cases[] = {
      {KvLog::Terse, KvLog::Terse, true},     {KvLog::Terse, KvLog::Normal, false},
      {KvLog::Normal, KvLog::Terse, true},    {KvLog::Normal, KvLog::Normal, true},
      {KvLog::Normal, KvLog::Verbose, false}, {KvLog::Verbose, KvLog::Verbose, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.current << ", message " << c.message);
    // Captured in this process at the row's level, so no child is needed.
    kvtest::LogCapture log(c.current);
    KvLog::log(c.message, "locked %d", 1);
    KvLog::logNoLock(c.message, "unlocked %d", 2);
    std::vector<std::string> expected;
    if (c.written) expected = {"locked 1", "unlocked 2"};
    EXPECT_EQ(log.lines(), expected);
  }
}

TEST(KvLog, OutputGoesWhereTheTypeSays) {
  // silencedFd sends the other stream to /dev/null, so an empty expectation proves nothing went
  // there; with alsoPrint the StdOut row shows each line twice, and for None or Tavlo with no hook
  // the echo is the only output.
  struct Case {
    const char* name;
    KvLog::LogType type;
    bool alsoPrint;
    int silencedFd;
    const char* expected;
  } cases[] = {
      {"stdout", KvLog::StdOut, false, STDERR_FILENO, "one\ntwo\n"},
      {"stdout, not stderr", KvLog::StdOut, false, STDOUT_FILENO, ""},
      {"stderr", KvLog::StdErr, false, STDOUT_FILENO, "one\ntwo\n"},
      {"stderr, not stdout", KvLog::StdErr, false, STDERR_FILENO, ""},
      {"stdout echoed", KvLog::StdOut, true, STDERR_FILENO, "one\none\ntwo\ntwo\n"},
      {"none", KvLog::None, false, -1, ""},
      {"none echoed", KvLog::None, true, -1, "one\ntwo\n"},
      {"hook not set", KvLog::Tavlo, false, -1, ""},
      {"hook not set, echoed", KvLog::Tavlo, true, -1, "one\ntwo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = outputOf(
        [&] {
          // The last flag, when true as in InitPrintsItsSettingsLine, makes init print its
          // settings line; false keeps that line out of the compared output.
          KvLog::init(c.type, KvLog::Normal, nullptr, false, c.alsoPrint, false);
          KvLog::log(KvLog::Normal, "one");
          KvLog::logNoLock(KvLog::Normal, "two");
        },
        c.silencedFd);
    EXPECT_EQ(output, c.expected);
  }
}

TEST(KvLog, SwitchingToNoneStopsAllOutput) {
  EXPECT_EQ(outputOf([] {
              KvLog::init(KvLog::StdOut, KvLog::Normal, nullptr, false, false, false);
              KvLog::log(KvLog::Terse, "before");
              // After re-init to None, neither log nor logNoLock writes, even at Terse.
              KvLog::init(KvLog::None, KvLog::Normal, nullptr, false, false, false);
              KvLog::log(KvLog::Terse, "after");
              KvLog::logNoLock(KvLog::Terse, "after, unlocked");
            }),
            "before\n");
}

// The prefix is ctime's first 20 characters: weekday, month, space-padded day, hh:mm:ss and a
// trailing space, which the regex matches; the message follows it directly.
TEST(KvLog, TimePrefixIsTheFirst20CharactersOfCtime) {
  std::string output = outputOf([] {
    KvLog::init(KvLog::StdOut, KvLog::Normal, nullptr, true, false, false);
    KvLog::log(KvLog::Normal, "locked");
    KvLog::logNoLock(KvLog::Normal, "unlocked");
  });
  std::vector<std::string> lines = splitLines(output);
  ASSERT_EQ(lines.size(), 2u) << output;
  const std::regex prefix(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
  const char* messages[] = {"locked", "unlocked"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(std::regex_match(lines[i].substr(0, 20), prefix));
    EXPECT_EQ(lines[i].substr(20), messages[i]);
  }
}

TEST(KvLog, LongMessagesAreCutWithThePrefixIncluded) {
  // A locked line is cut to 9997 characters and an unlocked one to 2047, with the 20-character
  // time prefix counted inside the same total, so with time on a locked line holds 20 + 9977 'x'.
  struct Case {
    bool locked;
    bool logTime;
    size_t length;
  } cases[] = {{true, false, 9997}, {true, true, 9997}, {false, false, 2047}, {false, true, 2047}};
  // 12000 characters exceed both limits, so every row is cut.
  const std::string message(12000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.locked ? "log" : "logNoLock") << ", time " << c.logTime);
    std::string output = outputOf([&] {
      KvLog::init(KvLog::StdOut, KvLog::Normal, nullptr, c.logTime, false, false);
      if (c.locked) {
        KvLog::log(KvLog::Normal, "%s", message.c_str());
      } else {
        KvLog::logNoLock(KvLog::Normal, "%s", message.c_str());
      }
    });
    std::vector<std::string> lines = splitLines(output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), c.length);
    // Only 'x' follows the prefix, or the line start without one, so the cut takes message
    // characters and keeps the whole prefix.
    EXPECT_EQ(lines[0].find_first_not_of('x', c.logTime ? 20 : 0), std::string::npos);
  }
}

// logString writes its text as given, so "%" and conversion specs survive; the default LogCapture
// level also takes the Verbose line.
TEST(KvLog, LogStringWritesTheTextUnformatted) {
  kvtest::LogCapture log;
  KvLog::logString(KvLog::Normal, "100% sure: %s %d");
  KvLog::logString(KvLog::Verbose, "verbose");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"100% sure: %s %d", "verbose"}));
}

// Re-init with the same path logs a "Continuing" line into the file and appends to it; close
// clears ourFileName, and a later line reaches the child's output instead of the file.
TEST(KvLog, FileKeepsItsLinesAndTheSameNameContinuesIt) {
  kvtest::TempDir dir;
  const std::string path = dir.file("navServer.log");
  std::string output = outputOf([&] {
    KvLog::init(KvLog::File, KvLog::Normal, path.c_str(), false, false, false);
    KvLog::log(KvLog::Normal, "first");
    KvLog::init(KvLog::File, KvLog::Normal, path.c_str(), false, false, false);
    KvLog::log(KvLog::Normal, "second");
    KvLog::close();
    std::printf("name=[%s]\n", KvLog::ourFileName.c_str());
    KvLog::log(KvLog::Normal, "after close");
  });
  EXPECT_EQ(kvtest::readFile(path),
            "first\nKvLog::init: Continuing to log to the same file.\nsecond\n");
  EXPECT_EQ(output, "name=[]\nafter close\n");
}

// A lock warning (logNoLock) may come while another thread logs to the
// file; ThreadSanitizer sees any shared count they both write.
TEST(KvLog, LinesWithoutTheLockGoToTheFileBesideLockedOnes) {
  kvtest::TempDir dir;
  const std::string path = dir.file("log.txt");
  ASSERT_TRUE(KvLog::init(KvLog::File, KvLog::Normal, path.c_str(), false, false, false));
  std::thread warner([] {
    for (int i = 0; i < 200; ++i) KvLog::logNoLock(KvLog::Normal, "warning %d", i);
  });
  for (int i = 0; i < 200; ++i) KvLog::log(KvLog::Normal, "line %d", i);
  warner.join();
  // Re-init to StdOut closes the file before it is read, as SwitchingFromAFileClosesIt shows, and
  // keeps the process-wide logger off the temporary directory for later tests.
  KvLog::init(KvLog::StdOut, KvLog::Normal, nullptr, false, false, false);
  const std::string text = kvtest::readFile(path);
  // Only the last line of each loop is searched for: both streams of writes must have reached the
  // file.
  EXPECT_NE(std::string::npos, text.find("warning 199\n"));
  EXPECT_NE(std::string::npos, text.find("line 199\n"));
}

// Switching from File to StdOut leaves the file with only its own line, clears ourFileName and
// sends later lines to stdout.
TEST(KvLog, SwitchingFromAFileClosesIt) {
  kvtest::TempDir dir;
  const std::string path = dir.file("a.log");
  std::string output = outputOf([&] {
    KvLog::init(KvLog::File, KvLog::Normal, path.c_str(), false, false, false);
    KvLog::log(KvLog::Normal, "in file");
    KvLog::init(KvLog::StdOut, KvLog::Normal, nullptr, false, false, false);
    KvLog::log(KvLog::Normal, "on stdout");
    std::printf("name=[%s]\n", KvLog::ourFileName.c_str());
  });
  EXPECT_EQ(kvtest::readFile(path), "in file\n");
  EXPECT_EQ(output, "on stdout\nname=[]\n");
}

TEST(KvLog, UnopenableFileFailsAndKeepsTheSettings) {
  kvtest::TempDir dir;
  const std::string path = dir.file("missing/x.log");
  // stderr is silenced, so only stdout is compared; the failed init returns false, logs the path
  // it could not open, and the printed values show the first init's level, time and echo with no
  // stream open.
  std::string output = outputOf(
      [&] {
        KvLog::init(KvLog::StdErr, KvLog::Terse, nullptr, false, false, false);
        bool ok = KvLog::init(KvLog::File, KvLog::Verbose, path.c_str(), true, true, true);
        std::printf("ok=%d type=%d level=%d time=%d echo=%d stream=%d\n", ok, KvLog::ourType,
                    static_cast<int>(KvLog::ourLevel), KvLog::ourLoggingTime, KvLog::ourAlsoPrint,
                    KvLog::ourFP != nullptr);
        KvLog::log(KvLog::Terse, "after");
      },
      STDERR_FILENO);
  EXPECT_EQ(output, "KvLog::init: Could not open file " + path +
                        " for logging.\nok=0 type=1 level=0 time=0 echo=0 stream=0\nafter\n");
}

TEST(KvLog, EnvironmentLevelOverridesAtInit) {
  // Rows: "verbose", "Terse" and even "n" select a level in either case of letters, while "x", an
  // empty value or no variable leave the level passed to init.
  struct Case {
    const char* value;  // NULL: unset
    KvLog::LogLevel given;
    int expected;
  } cases[] = {
      {"verbose", KvLog::Normal, KvLog::Verbose}, {"Terse", KvLog::Verbose, KvLog::Terse},
      {"n", KvLog::Terse, KvLog::Normal},         {"x", KvLog::Terse, KvLog::Terse},
      {"", KvLog::Verbose, KvLog::Verbose},       {nullptr, KvLog::Verbose, KvLog::Verbose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    std::string output = outputOf([&] {
      KvLog::init(KvLog::None, KvLog::Normal, nullptr, false, false, false);
      if (c.value != nullptr) setenv("KVLOG_LEVEL", c.value, 1);
      // before=1 is the Normal of the first init: the variable set above takes effect only at the
      // next init.
      std::printf("before=%d ", static_cast<int>(KvLog::ourLevel));
      KvLog::init(KvLog::None, c.given, nullptr, false, false, false);
      std::printf("after=%d\n", static_cast<int>(KvLog::ourLevel));
    });
    EXPECT_EQ(output, "before=1 after=" + std::to_string(c.expected) + "\n");
  }
}

TEST(KvLog, InitPrintsItsSettingsLine) {
  kvtest::TempDir dir;
  const std::string path = dir.file("settings.log");
  // init's last flag is true here, so it prints its settings line; only the File row shows the
  // path, and the out-of-range type 7 and level 3 print as BadType and BadLevel.
  struct Case {
    KvLog::LogType type;
    int level;
    bool logTime;
    bool alsoPrint;
    std::string expected;
  } cases[] = {
      {KvLog::StdOut, KvLog::Normal, false, false,
       "KvLog::init:  StdOut\t Normal\t Not logging time\t Not also printing\n"},
      {KvLog::StdErr, KvLog::Terse, true, true,
       "KvLog::init:  StdErr\t Terse\t Logging Time\t Also printing\n"},
      {KvLog::File, KvLog::Verbose, false, false,
       "KvLog::init:  File(" + path + ")\t Verbose\t Not logging time\t Not also printing\n"},
      {KvLog::Tavlo, KvLog::Normal, false, false,
       "KvLog::init:  Tavlo\t Normal\t Not logging time\t Not also printing\n"},
      {KvLog::None, KvLog::Normal, false, false,
       "KvLog::init:  None\t Normal\t Not logging time\t Not also printing\n"},
      {static_cast<KvLog::LogType>(7), 3, false, false,
       "KvLog::init:  BadType\t BadLevel\t Not logging time\t Not also printing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string output = outputOf([&] {
      KvLog::init(c.type, static_cast<KvLog::LogLevel>(c.level), path.c_str(), c.logTime,
                  c.alsoPrint, true);
    });
    EXPECT_EQ(output, c.expected);
  }
}

// Prints both hook arguments so the test sees the stream number and exactly the text the hook
// received.
void printHook(int stream, const char* text) {
  std::printf("[%d|%s]\n", stream, text);
}

TEST(KvLog, PrintHookGetsItsStreamAndTheLineWithoutNewline) {
  std::string output = outputOf([] {
    KvLog::init(KvLog::Tavlo, KvLog::Normal, nullptr, false, false, false);
    // The hook receives ourTavloStream and the line without its newline, from log and logNoLock
    // alike.
    KvLog::tavloPrint = &printHook;
    KvLog::ourTavloStream = 7;
    KvLog::log(KvLog::Normal, "locked");
    KvLog::logNoLock(KvLog::Normal, "unlocked");
    // Re-init clears the hook and sets the stream to -1, so the next line has no destination and
    // is absent from the output.
    KvLog::init(KvLog::Tavlo, KvLog::Normal, nullptr, false, false, false);
    std::printf("hook=%d stream=%d\n", KvLog::tavloPrint != nullptr, KvLog::ourTavloStream);
    KvLog::log(KvLog::Normal, "no hook any more");
  });
  EXPECT_EQ(output, "[7|locked]\n[7|unlocked]\nhook=0 stream=-1\n");
}

// The static depth allows exactly one nested log call: the nested line reaches the hook again,
// which prints it but logs nothing further.
void loggingHook(int, const char* text) {
  static int depth = 0;
  std::printf("[%s]\n", text);
  if (depth++ == 0) KvLog::log(KvLog::Terse, "from the hook");
  --depth;
}

// Passes only if log can be entered again from the hook on the thread already inside it; a hang
// ends at the 3000 ms child limit and fails the exit checks.
TEST(KvLog, HookThatLogsFromTheSameThreadDoesNotDeadlock) {
  std::string output = outputOf(
      [] {
        KvLog::init(KvLog::Tavlo, KvLog::Normal, nullptr, false, false, false);
        KvLog::tavloPrint = &loggingHook;
        KvLog::log(KvLog::Normal, "outer");
      },
      -1, 3000);
  EXPECT_EQ(output, "[outer]\n[from the hook]\n");
}

TEST(KvLog, LinesFromManyThreadsStayWhole) {
  const int threads = 4;
  const int linesEach = 200;
  // Four threads log 200 lines each into one capture; sorting both lists removes the free
  // interleaving, so equality shows no line was lost, doubled or split.
  std::vector<std::string> expected;
  {
    kvtest::LogCapture log;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([t] {
        for (int i = 0; i < linesEach; ++i) KvLog::log(KvLog::Normal, "thread %d line %d", t, i);
      });
      for (int i = 0; i < linesEach; ++i) {
        expected.push_back("thread " + std::to_string(t) + " line " + std::to_string(i));
      }
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<std::string> lines = log.lines();
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
  }
}

TEST(LogCapture, NestsAndRestoresThePreviousSettings) {
  std::string output = outputOf([] {
    // The default-level outer capture takes both Verbose lines but not the inner's i1, the Normal
    // inner drops its Verbose line, and afterwards the StdErr, Terse, time and echo settings come
    // back; an empty capture over the hook leaves hook and stream 5 in place.
    KvLog::init(KvLog::StdErr, KvLog::Terse, nullptr, true, true, false);
    std::vector<std::string> outer, inner;
    {
      kvtest::LogCapture outerLog;
      KvLog::log(KvLog::Verbose, "o1");
      {
        kvtest::LogCapture innerLog(KvLog::Normal);
        KvLog::log(KvLog::Normal, "i1");
        KvLog::log(KvLog::Verbose, "not at Normal");
        inner = innerLog.lines();
      }
      KvLog::log(KvLog::Verbose, "o2");
      outer = outerLog.lines();
    }
    std::printf("outer=%zu:%s,%s inner=%zu:%s\n", outer.size(), outer.at(0).c_str(),
                outer.at(1).c_str(), inner.size(), inner.at(0).c_str());
    std::printf("type=%d level=%d time=%d echo=%d\n", KvLog::ourType,
                static_cast<int>(KvLog::ourLevel), KvLog::ourLoggingTime, KvLog::ourAlsoPrint);
    KvLog::init(KvLog::Tavlo, KvLog::Normal, nullptr, false, false, false);
    KvLog::tavloPrint = &printHook;
    KvLog::ourTavloStream = 5;
    { kvtest::LogCapture log; }
    KvLog::log(KvLog::Normal, "hook back");
  });
  EXPECT_EQ(output, "outer=2:o1,o2 inner=1:i1\ntype=1 level=0 time=1 echo=1\n[5|hook back]\n");
}

}  // namespace
