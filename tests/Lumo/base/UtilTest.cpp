/*
 * Exercises the string, path, file and descriptor helpers of KvUtil, together with KvStrCaseCmpOp
 * and KvRunningAverage. Most tests run a table of cases in a loop, with SCOPED_TRACE naming the
 * failing row. Outputs go into heap buffers of exactly the stated length, prefilled with 'z', so
 * length limits and terminators are checked at the byte. Log lines are caught with LogCapture and
 * matched exactly, and file tests work in a TempDir. Anything that prints to stdout, replaces
 * descriptor 0 or execs a program runs through runInChild, which reports the child's exit and
 * output.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "ScopedTimeZone.h"
#include "TempDir.h"

namespace {

// A buffer of exactly len bytes on the heap, so the sanitizer catches any
// write past its end; filled with 'z' to show what was not written.
std::unique_ptr<char[]> exactBuffer(size_t len, const char* text = "") {
  std::unique_ptr<char[]> buf(new char[len]);
  memset(buf.get(), 'z', len);
  // snprintf writes at most len - 1 characters plus a terminator. A zero-length buffer has no byte
  // to hold even the terminator, so it is left unwritten.
  if (len > 0) snprintf(buf.get(), len, "%s", text);
  return buf;
}

int sign(int value) {
  // Reduces a comparison result to -1, 0 or 1 by subtracting two bools; e.g. 7 gives 1 - 0 = 1.
  // The exact magnitude a comparison returns is never checked.
  return (value > 0) - (value < 0);
}

bool closeOnExec(int fd) {
  // True when the descriptor's FD_CLOEXEC flag is set, so it would be closed across exec.
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

TEST(KvUtilConstants, NameSerialPortsAndBooleans) {
  const char* const ports[] = {KvUtil::COM1,  KvUtil::COM2,  KvUtil::COM3,  KvUtil::COM4,
                               KvUtil::COM5,  KvUtil::COM6,  KvUtil::COM7,  KvUtil::COM8,
                               KvUtil::COM9,  KvUtil::COM10, KvUtil::COM11, KvUtil::COM12,
                               KvUtil::COM13, KvUtil::COM14, KvUtil::COM15, KvUtil::COM16};
  for (int n = 1; n <= 16; n++) {
    // COMn names /dev/ttyS(n-1); e.g. COM1 is /dev/ttyS0 and COM16 is /dev/ttyS15.
    EXPECT_EQ("/dev/ttyS" + std::to_string(n - 1), ports[n - 1]) << "COM" << n;
  }
  EXPECT_STREQ("true", KvUtil::TRUESTRING);
  EXPECT_STREQ("false", KvUtil::FALSESTRING);
  EXPECT_STREQ("/", KvUtil::SEPARATOR_STRING);
  EXPECT_EQ('/', KvUtil::SEPARATOR_CHAR);
  EXPECT_EQ('\\', KvUtil::OTHER_SEPARATOR_CHAR);

  // EXPECT_EQ on two const char* compares pointers, so convertBool must return the very same
  // constants, with any nonzero value, even -7, counting as true.
  EXPECT_EQ(KvUtil::FALSESTRING, KvUtil::convertBool(0));
  EXPECT_EQ(KvUtil::TRUESTRING, KvUtil::convertBool(1));
  EXPECT_EQ(KvUtil::TRUESTRING, KvUtil::convertBool(-7));
}

// All four overloads must agree in sign with the C library. E.g. "abc" vs "ABC" is positive for
// strcmp, because lowercase letters sort after uppercase, and zero for strcasecmp.
TEST(KvUtilStrings, EveryOverloadComparesLikeTheCLibrary) {
  struct Case {
    const char* a;
    const char* b;
    int cmp;      // sign of strcmp
    int caseCmp;  // sign of strcasecmp
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0}, {"abc", "ABC", 1, 0}, {"Apple", "banana", -1, -1},
      {"b", "A", 1, 1},     {"", "a", -1, -1},    {"abc", "ab", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    std::string a(c.a);
    std::string b(c.b);
    EXPECT_EQ(c.cmp, sign(KvUtil::strcmp(a, b)));
    EXPECT_EQ(c.cmp, sign(KvUtil::strcmp(a, c.b)));
    EXPECT_EQ(c.cmp, sign(KvUtil::strcmp(c.a, b)));
    EXPECT_EQ(c.cmp, sign(KvUtil::strcmp(c.a, c.b)));
    EXPECT_EQ(c.caseCmp, sign(KvUtil::strcasecmp(a, b)));
    EXPECT_EQ(c.caseCmp, sign(KvUtil::strcasecmp(a, c.b)));
    EXPECT_EQ(c.caseCmp, sign(KvUtil::strcasecmp(c.a, b)));
    EXPECT_EQ(c.caseCmp, sign(KvUtil::strcasecmp(c.a, c.b)));
  }
}

// Keys differing only in case collide, so the map holds 2 entries. Assigning through "ADMIN"
// replaces the value but keeps the first spelling as the key, and lookups in any case find it. The
// set orders names alphabetically whatever their case.
TEST(KvUtilStrings, CaseInsensitiveOrderingMergesKeysThatDifferInCase) {
  std::map<std::string, int, KvStrCaseCmpOp> groups;
  groups["Admin"] = 1;
  groups["ADMIN"] = 2;
  groups["all"] = 3;
  ASSERT_EQ(2u, groups.size());
  EXPECT_EQ(2, groups.at("admin"));
  EXPECT_EQ(1u, groups.count("ALL"));

  std::set<std::string, KvStrCaseCmpOp> names = {"charlie", "Bravo", "ALPHA"};
  EXPECT_EQ((std::vector<std::string>{"ALPHA", "Bravo", "charlie"}),
            std::vector<std::string>(names.begin(), names.end()));
}

// One pair of enclosing quotes is dropped from each side, then the texts are compared with case
// kept. E.g. "\"\"x\"\"" vs "\"x\"" becomes "\"x\"" vs "x", and '"' sorts below 'x'. An unmatched
// quote stays in the text, and a lone quote is not taken as a pair.
TEST(KvUtilStrings, StrcmpIgnoringQuotesDropsOneEnclosingPair) {
  struct Case {
    const char* a;
    const char* b;
    int expect;
  };
  const Case cases[] = {
      {"\"abc\"", "abc", 0},  {"abc", "\"abc\"", 0},      {"\"abc\"", "\"abc\"", 0},
      {"\"ABC\"", "abc", -1}, {"\"abc", "abc", -1},       {"\"", "\"", 0},
      {"\"\"", "", 0},        {"\"\"x\"\"", "\"x\"", -1}, {"\"abd\"", "\"abc\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(c.expect, sign(KvUtil::strcmpIgnoringQuotes(c.a, c.b)));
  }
}

// destLen must be at least strlen(src) + 1 even when dropping the quotes would shorten the result;
// e.g. "\"abc\"" needs 6 bytes though "abc" needs only 4. On failure dest is left as it was and
// the actual and needed sizes are logged.
TEST(KvUtilStrings, StripQuotesNeedsRoomForTheWholeSource) {
  struct Case {
    const char* src;
    size_t destLen;
    bool ok;
    const char* expect;  // NULL: dest untouched
  };
  const Case cases[] = {
      {"\"abc\"", 6, true, "abc"}, {"\"abc\"", 5, false, nullptr}, {"abc", 4, true, "abc"},
      {"abc", 3, false, nullptr},  {"\"", 2, true, "\""},          {"\"\"", 3, true, ""},
      {"\"ab", 4, true, "\"ab"},   {"ab\"", 4, true, "ab\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " into " << c.destLen);
    kvtest::LogCapture log;
    // Holds the empty text, the rest of it not terminated.
    std::unique_ptr<char[]> dest = exactBuffer(c.destLen);
    // exactBuffer put a terminator at byte 0, so before is the empty text that must survive a
    // refused copy.
    std::string before(dest.get());
    EXPECT_EQ(c.ok, KvUtil::stripQuotes(dest.get(), c.src, c.destLen));
    EXPECT_EQ(c.expect != nullptr ? std::string(c.expect) : before, dest.get());
    std::string complaint = "KvUtil::stripQuotes: destLen isn't long enough to fit copy its " +
                            std::to_string(c.destLen) + " should be " +
                            std::to_string(strlen(c.src) + 1);
    EXPECT_EQ(!c.ok, log.hasLine(complaint));
  }
}

TEST(KvUtilStrings, StripQuotesWorksInPlace) {
  char text[] = "\"in place\"";
  // Source and destination are the same buffer, so stripQuotes has to cope with overlapping
  // memory.
  ASSERT_TRUE(KvUtil::stripQuotes(text, text, sizeof(text)));
  EXPECT_STREQ("in place", text);
}

// NULL and "" both count as empty and as only alphanumeric. Any space, underscore or other
// non-alphanumeric byte fails the alphanumeric check.
TEST(KvUtilStrings, ClassifiesTexts) {
  struct Case {
    const char* text;
    bool alphaNumeric;
    bool empty;
  };
  const Case cases[] = {
      {nullptr, true, true},       {"", true, true},      {"abc123", true, false},
      {"ab c", false, false},      {"a_b", false, false}, {" ", false, false},
      {"\xe9t\xe9", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "NULL");
    EXPECT_EQ(c.alphaNumeric, KvUtil::isOnlyAlphaNumeric(c.text));
    EXPECT_EQ(c.empty, KvUtil::isStrEmpty(c.text));
  }
}

// "inf" in any mix of case, with an optional minus sign, maps to plus or minus HUGE_VAL. Other
// texts parse as ordinary numbers, and text that is not a number gives 0.
TEST(KvUtilStrings, AtofTakesInfinityInAnyCase) {
  struct Case {
    const char* text;
    double expect;
  };
  const Case cases[] = {
      {"inf", HUGE_VAL},   {"INF", HUGE_VAL},   {"iNf", HUGE_VAL}, {"-inf", -HUGE_VAL},
      {"-Inf", -HUGE_VAL}, {"-INF", -HUGE_VAL}, {"1.5", 1.5},      {"-2e3", -2000.0},
      {"abc", 0.0},        {"", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expect, KvUtil::atof(c.text));
  }
}

TEST(KvUtilStrings, LowerCopiesAtMostMaxLenCharacters) {
  struct Case {
    const char* src;
    size_t maxLen;
    const char* expect;
  };
  const Case cases[] = {
      {"HeLLo 42", 20, "hello 42"},
      {"HeLLo", 3, "hel"},
      {"ABC", 3, "abc"},
      {"", 4, ""},
      {"XYZ", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src << " max " << c.maxLen);
    // lower writes at most maxLen characters and then a terminator, so the buffer needs maxLen + 1
    // bytes. With maxLen 0 only the terminator is written.
    std::unique_ptr<char[]> dest = exactBuffer(c.maxLen + 1);
    KvUtil::lower(dest.get(), c.src, c.maxLen);
    EXPECT_STREQ(c.expect, dest.get());
  }
  char inPlace[] = "KeyWord";
  // The same buffer is used as source and destination; maxLen 512 is well above the text length,
  // so the whole word is lowered.
  KvUtil::lower(inPlace, inPlace, 512);
  EXPECT_STREQ("keyword", inPlace);
}

// A backslash goes before each space, and a backslash-space pair is never split. A pair is added
// whenever the output is still shorter than maxLen: "a bc" with max 2 gives "a", then a pair, 3
// characters. "  " with max 3 gives 4 characters. "ab cd" with max 2 stops at "ab".
TEST(KvUtilStrings, EscapeSpacesKeepsEachBlankWithItsBackslash) {
  struct Case {
    const char* src;
    size_t maxLen;
    const char* expect;
  };
  const Case cases[] = {
      {"a b c", 20, "a\\ b\\ c"},
      {"no blanks", 20, "no\\ blanks"},
      {"ab cd", 2, "ab"},
      {"a bc", 2, "a\\ "},
      {"a b c", 3, "a\\ "},
      {"  ", 3, "\\ \\ "},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.src << "\" max " << c.maxLen);
    // A pair started at maxLen - 1 characters ends one past maxLen, so the buffer needs two more
    // bytes, one for that overflow and one for the terminator.
    std::unique_ptr<char[]> dest = exactBuffer(c.maxLen + 2);
    KvUtil::escapeSpaces(dest.get(), c.src, c.maxLen);
    EXPECT_STREQ(c.expect, dest.get());
  }
}

struct LineCollector {
  void add(const char* line) { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(KvUtilStrings, FunctorPrintfHandsOneFormattedTextToTheFunctor) {
  LineCollector collector;
  // Binds collector.add, so each text handed to the functor is stored in order.
  KvFunctor1C<LineCollector, const char*> functor(&collector, &LineCollector::add);
  KvUtil::functorPrintf(&functor, "Line %d of %s", 3, "map");
  std::string longText(12000, 'x');
  // A 12000-character text arrives as a single call, cut to 9998 characters.
  KvUtil::functorPrintf(&functor, "%s", longText.c_str());
  ASSERT_EQ(2u, collector.lines.size());
  EXPECT_EQ("Line 3 of map", collector.lines[0]);
  EXPECT_EQ(std::string(9998, 'x'), collector.lines[1]);
}

TEST(KvUtilFiles, WriteToFileWritesTheTextUnchanged) {
  kvtest::TempDir dir;
  std::string path = dir.file("out.txt");
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, file);
  // The text is written as it is, not used as a format, so "%d" reaches the file literally.
  KvUtil::writeToFile("first %d\n", file);
  KvUtil::writeToFile("second", file);
  fclose(file);
  EXPECT_EQ("first %d\nsecond", kvtest::readFile(path));
}

// Each row gives the file content, the buffer size and the expected text. Only the text before the
// first CR or LF is returned, cut to strLen - 1 characters ("abcdefgh" in 4 bytes gives "abc"). An
// empty file or a leading newline gives empty text and still succeeds.
TEST(KvUtilFiles, GetStringFromFileReadsTheFirstLine) {
  struct Case {
    const char* content;
    size_t strLen;
    const char* expect;
  };
  const Case cases[] = {
      {"first line\r\nsecond\n", 64, "first line"},
      {"only\n", 64, "only"},
      {"cr\rthen more\n", 64, "cr"},
      {"no newline", 64, "no newline"},
      {"", 64, ""},
      {"abcdefgh\n", 4, "abc"},
      {"\nsecond", 64, ""},
  };
  kvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.content << "\" in " << c.strLen);
    std::string path = dir.write("args", c.content);
    std::unique_ptr<char[]> str = exactBuffer(c.strLen);
    EXPECT_TRUE(KvUtil::getStringFromFile(path.c_str(), str.get(), c.strLen));
    EXPECT_STREQ(c.expect, str.get());
  }
}

// A missing file returns false and leaves str as empty text instead of its old contents.
TEST(KvUtilFiles, GetStringFromFileFailsForAMissingFile) {
  kvtest::TempDir dir;
  char str[16] = "old";
  EXPECT_FALSE(KvUtil::getStringFromFile(dir.file("missing").c_str(), str, sizeof(str)));
  EXPECT_STREQ("", str);
}

// A '/' is appended unless the path already ends in '/' or '\\', and only when the separator and
// terminator both fit. E.g. "abc" in 5 bytes becomes "abc/", while "abcd" in 5 bytes and "" in 1
// byte stay unchanged.
TEST(KvUtilPaths, AppendSlashNeedsRoomForSeparatorAndTerminator) {
  struct Case {
    const char* path;
    size_t pathLength;
    const char* expect;
  };
  const Case cases[] = {
      {"", 10, "/"},      {"dir", 10, "dir/"}, {"dir/", 10, "dir/"}, {"dir\\", 10, "dir\\"},
      {"abc", 5, "abc/"}, {"abcd", 5, "abcd"}, {"", 2, "/"},         {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.path << "\" in " << c.pathLength);
    std::unique_ptr<char[]> path = exactBuffer(c.pathLength, c.path);
    KvUtil::appendSlash(path.get(), c.pathLength);
    EXPECT_STREQ(c.expect, path.get());
  }
}

TEST(KvUtilPaths, EnsureTrailingSlash) {
  struct Case {
    const char* path;
    const char* expect;
  };
  const Case cases[] = {{"", "/"}, {"dir", "dir/"}, {"dir/", "dir/"}, {"dir\\", "dir\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path(c.path);
    // The std::string form has no length limit but follows the same rule about existing
    // separators.
    KvUtil::ensureTrailingSlash(path);
    EXPECT_EQ(c.expect, path);
  }
}

// Only the first pathLength characters are converted: "a\\b\\c" within 3 turns the backslash at
// index 1 but not the one at index 3. fixSlashesBackward does the reverse.
TEST(KvUtilPaths, FixSlashesTurnsSeparatorsWithinTheLength) {
  struct Case {
    void (*fix)(char*, size_t);
    const char* path;
    size_t pathLength;
    const char* expect;
  };
  const Case cases[] = {
      {&KvUtil::fixSlashes, "a\\b/c\\d", 64, "a/b/c/d"},
      {&KvUtil::fixSlashes, "a\\b\\c", 3, "a/b\\c"},
      {&KvUtil::fixSlashesForward, "\\x\\", 64, "/x/"},
      {&KvUtil::fixSlashesBackward, "a/b\\c/", 64, "a\\b\\c\\"},
      {&KvUtil::fixSlashesBackward, "a/b/c", 2, "a\\b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " within " << c.pathLength);
    char path[64];
    snprintf(path, sizeof(path), "%s", c.path);
    c.fix(path, c.pathLength);
    EXPECT_STREQ(c.expect, path);
  }
  std::string path = "dir\\sub\\x.txt";
  KvUtil::convertBackslashes(path);
  EXPECT_EQ("dir/sub/x.txt", path);
}

// Base and inside are joined with '/', backslashes become '/', a doubled separator is avoided, and
// the result ends in '/'; an empty base gives a leading '/'. Output is cut to destLength - 1
// characters: 10 bytes hold "/base/exa", and "/base/ex/" fits exactly.
TEST(KvUtilPaths, AddDirectoriesJoinsWithSeparators) {
  struct Case {
    const char* baseDir;
    const char* insideDir;
    size_t destLength;
    const char* expect;
  };
  const Case cases[] = {
      {"/usr/local/Lumo", "examples", 64, "/usr/local/Lumo/examples/"},
      {"/usr/local/Lumo/", "examples/", 64, "/usr/local/Lumo/examples/"},
      {"C:\\Lumo\\", "ex\\maps", 64, "C:/Lumo/ex/maps/"},
      {"", "examples", 64, "/examples/"},
      {"/base", "examples", 10, "/base/exa"},
      {"/base", "ex", 10, "/base/ex/"},
      {"/base/dir", "examples", 6, "/base"},
      {"/base", "x", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baseDir << " + " << c.insideDir << " in " << c.destLength);
    std::unique_ptr<char[]> dest = exactBuffer(c.destLength);
    KvUtil::addDirectories(dest.get(), c.destLength, c.baseDir, c.insideDir);
    EXPECT_STREQ(c.expect, dest.get());
  }
}

// Splits at the last separator after turning backslashes into '/'. A leading "/" leaves an empty
// directory, and a trailing one leaves an empty name. With 5 bytes "a/b" fits, but "long.txt" is
// cut to "long".
TEST(KvUtilPaths, GetDirectoryAndFileNameSplitAtTheLastSeparator) {
  struct Case {
    const char* fileName;
    size_t destLen;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"a/b/c.txt", 64, "a/b", "c.txt"}, {"dir\\sub\\x.txt", 64, "dir/sub", "x.txt"},
      {"c.txt", 64, "", "c.txt"},        {"/c.txt", 64, "", "c.txt"},
      {"a/b/", 64, "a/b", ""},           {"a/b/long.txt", 5, "a/b", "long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileName << " into " << c.destLen);
    std::unique_ptr<char[]> dest = exactBuffer(c.destLen);
    EXPECT_TRUE(KvUtil::getDirectory(c.fileName, dest.get(), c.destLen));
    EXPECT_STREQ(c.directory, dest.get());
    EXPECT_TRUE(KvUtil::getFileName(c.fileName, dest.get(), c.destLen));
    EXPECT_STREQ(c.name, dest.get());
  }
}

// A NULL name, an empty name or a zero destLen makes both functions return false, leave dest
// untouched and each log its own "bad setup" line.
TEST(KvUtilPaths, GetDirectoryAndFileNameRefuseABadSetup) {
  struct Case {
    const char* fileName;
    size_t destLen;
  };
  const Case cases[] = {{nullptr, 16}, {"", 16}, {"a/b", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.fileName != nullptr ? c.fileName : "NULL") << " into " << c.destLen);
    kvtest::LogCapture log;
    char dest[16] = "kept";
    EXPECT_FALSE(KvUtil::getDirectory(c.fileName, dest, c.destLen));
    EXPECT_FALSE(KvUtil::getFileName(c.fileName, dest, c.destLen));
    EXPECT_STREQ("kept", dest);
    EXPECT_TRUE(log.hasLine("KvUtil: getDirectory, bad setup"));
    EXPECT_TRUE(log.hasLine("KvUtil: getFileName, bad setup"));
  }
}

// Repeated and trailing separators add no component, but a leading one gives one empty first
// component: "/a/b" gives "", a, b, and "//a" gives "", a. "" and "/" each give one empty
// component, while NULL gives an empty list.
TEST(KvUtilPaths, SplitFileNameGivesTheComponentsInOrder) {
  struct Case {
    const char* fileName;
    std::list<std::string> expect;
  };
  const Case cases[] = {
      {"maps/Lab//one.map", {"maps", "Lab", "one.map"}},
      {"/a/b", {"", "a", "b"}},
      {"//a", {"", "a"}},
      {"a//b/", {"a", "b"}},
      {"one.map", {"one.map"}},
      {"", {""}},
      {"/", {""}},
      {nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName != nullptr ? c.fileName : "NULL");
    EXPECT_EQ(c.expect, KvUtil::splitFileName(c.fileName));
  }
}

// A component over 2047 characters is cut to 2047 and logged, and splitting carries on with the
// later components.
TEST(KvUtilPaths, SplitFileNameCutsOverlongComponents) {
  kvtest::LogCapture log;
  std::string path = "dir/" + std::string(3000, 'x') + "/end";
  std::list<std::string> parts = KvUtil::splitFileName(path.c_str());
  EXPECT_EQ((std::list<std::string>{"dir", std::string(2047, 'x'), "end"}), parts);
  EXPECT_TRUE(log.hasLine("KvUtil::splitFileName: some directory or file too long"));
}

// base/Maps/Lab.map, base/Maps/other.txt, base/.maps/lab.map, base/notes.txt
class KvUtilMatchCase : public testing::Test {
 protected:
  // ".maps" differs from "Maps" only by its leading dot and case, and holds a lab.map spelled
  // exactly as asked for in a failing case.
  void SetUp() override {
    ASSERT_EQ(0, mkdir(myDir.file("Maps").c_str(), 0755));
    ASSERT_EQ(0, mkdir(myDir.file(".maps").c_str(), 0755));
    myDir.write("Maps/Lab.map", "map");
    myDir.write("Maps/other.txt", "other");
    myDir.write(".maps/lab.map", "hidden");
    myDir.write("notes.txt", "notes");
  }

  std::string base() const { return myDir.file(); }

  kvtest::TempDir myDir;
};

// Each component is matched, ignoring case, against the entries on disk under base, and the
// spelling found on disk is written. "." components and doubled separators drop out, so
// "./MAPS/lab.MAP" gives "Maps/Lab.map".
TEST_F(KvUtilMatchCase, FindsTheSpellingOnDisk) {
  struct Case {
    const char* fileName;
    const char* expect;
  };
  const Case cases[] = {
      {"MAPS/lab.MAP", "Maps/Lab.map"},      {"./MAPS/lab.MAP", "Maps/Lab.map"}, {"maps", "Maps"},
      {"maps//OTHER.txt", "Maps/other.txt"}, {"NOTES.TXT", "notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    char result[2048];
    EXPECT_TRUE(KvUtil::matchCase(base().c_str(), c.fileName, result, sizeof(result)));
    EXPECT_STREQ(c.expect, result);
  }
}

TEST_F(KvUtilMatchCase, RefusesAndSaysWhy) {
  struct Case {
    const char* fileName;
    size_t resultLen;
    std::string message;
    const char* partial;  // result built before the failure
  };
  const std::string b = base();
  // An entry starting with a dot is not found even when spelled exactly. On failure the result
  // keeps the components already matched. Length counts a separator before each component:
  // "/Maps/Lab.map" is 13 plus the terminator, so 12 bytes fail after "Maps" and "maps" needs 6
  // bytes.
  const Case cases[] = {
      {".maps/lab.map", 2048, "KvUtil::matchCase: .maps/lab.map doesn't exist in " + b, ""},
      {"Maps/missing.map", 2048, "KvUtil::matchCase: Maps/missing.map doesn't exist in " + b,
       "Maps"},
      {".", 2048, "KvUtil: No file or directory given (base = " + b + " file = .)", ""},
      {"maps/Lab.map/x", 2048, "KvUtil::matchCase: Error going into Maps/Lab.map", "Maps/Lab.map"},
      // The separator is counted for the first component too.
      {"maps", 5, "KvUtil::matchCase: result not long enough", ""},
      {"maps/lab.map", 12, "KvUtil::matchCase: result not long enough", "Maps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileName << " in " << c.resultLen);
    kvtest::LogCapture log;
    std::unique_ptr<char[]> result = exactBuffer(c.resultLen);
    EXPECT_FALSE(KvUtil::matchCase(b.c_str(), c.fileName, result.get(), c.resultLen));
    EXPECT_TRUE(log.hasLine(c.message));
    EXPECT_STREQ(c.partial, result.get());
  }
}

TEST_F(KvUtilMatchCase, ResultJustLongEnoughSucceeds) {
  char result[6];
  EXPECT_TRUE(KvUtil::matchCase(base().c_str(), "maps", result, sizeof(result)));
  EXPECT_STREQ("Maps", result);
}

TEST_F(KvUtilMatchCase, MissingBaseDirectoryIsRefused) {
  kvtest::LogCapture log;
  // A base directory that does not exist is refused and logged by name, and the result is left as
  // empty text.
  std::string missing = myDir.file("nowhere/");
  char result[64];
  EXPECT_FALSE(KvUtil::matchCase(missing.c_str(), "Maps", result, sizeof(result)));
  EXPECT_TRUE(log.hasLine("KvUtil: No such directory '" + missing + "' for base"));
  EXPECT_STREQ("", result);
}

// Both overloads give the byte count of a regular file, 0 for an empty one and -1 for a directory.
TEST(KvUtilFiles, GetFileSizeCountsOnlyRegularFiles) {
  kvtest::TempDir dir;
  std::string file = dir.write("five.txt", "12345");
  EXPECT_EQ(5, KvUtil::getFileSize(file.c_str()));
  EXPECT_EQ(5, KvUtil::getFileSize(file));
  EXPECT_EQ(0, KvUtil::getFileSize(dir.write("empty", "")));
  EXPECT_EQ(-1, KvUtil::getFileSize(dir.path()));
}

TEST(KvUtilFiles, GetFileSizeReportsAFileItCannotExamine) {
  kvtest::TempDir dir;
  std::string missing = dir.file("missing");
  // The stat failure message goes to output, so the call runs in a child whose captured output can
  // be searched; "wrong size" appears only if -1 was not returned.
  kvtest::ChildResult child = kvtest::runInChild([&missing] {
    if (KvUtil::getFileSize(missing.c_str()) != -1) printf("wrong size\n");
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(0, child.exitCode);
  EXPECT_NE(std::string::npos, child.output.find("stat: No such file or directory"))
      << child.output;
  EXPECT_EQ(std::string::npos, child.output.find("wrong size"));
}

TEST(KvUtilFiles, IsReadableFileOpensTheFile) {
  kvtest::TempDir dir;
  EXPECT_TRUE(KvUtil::isReadableFile(dir.write("there", "x").c_str()));
  EXPECT_FALSE(KvUtil::isReadableFile(dir.file("missing").c_str()));
}

// Both the modification and access times are set to the stamp. The logged text shows that time in
// the local zone, so the zone is pinned to UTC to keep the line fixed.
TEST(KvUtilFiles, ChangeFileTimestampSetsBothTimes) {
  kvtest::ScopedTimeZone utc("UTC");
  kvtest::TempDir dir;
  std::string file = dir.write("stamped", "x");
  kvtest::LogCapture log;
  const time_t stamp = 1000000000;
  EXPECT_TRUE(KvUtil::changeFileTimestamp(file.c_str(), stamp));
  struct stat info;
  ASSERT_EQ(0, stat(file.c_str(), &info));
  EXPECT_EQ(stamp, info.st_mtime);
  EXPECT_EQ(stamp, info.st_atime);
  EXPECT_TRUE(log.hasLine("Changing file " + file + " modified time to Sun Sep  9 01:46:40 2001"));
}

TEST(KvUtilFiles, ChangeFileTimestampReportsFailure) {
  kvtest::TempDir dir;
  kvtest::LogCapture log;
  // A missing file logs the path it failed on. An empty name and a NULL name are refused before
  // any file is touched, each logging the empty-name line, so it appears exactly twice.
  EXPECT_FALSE(KvUtil::changeFileTimestamp(dir.file("missing").c_str(), 1000000000));
  EXPECT_FALSE(KvUtil::changeFileTimestamp("", 1000000000));
  EXPECT_FALSE(KvUtil::changeFileTimestamp(nullptr, 1000000000));
  std::vector<std::string> lines = log.lines();
  EXPECT_EQ(2, std::count(lines.begin(), lines.end(),
                          std::string("Cannot change date on file with empty name")));
  EXPECT_TRUE(log.contains("KvUtil::changeFileTimestamp: Cannot change the time of " +
                           dir.file("missing")));
}

TEST(KvUtilFiles, SetFileCloseOnExecSetsAndClearsTheFlag) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // With no second argument the flag is set. The FILE* overload acts on the stream's underlying
  // descriptor.
  KvUtil::setFileCloseOnExec(fds[0]);
  EXPECT_TRUE(closeOnExec(fds[0]));
  KvUtil::setFileCloseOnExec(fds[0], false);
  EXPECT_FALSE(closeOnExec(fds[0]));

  FILE* stream = fdopen(fds[1], "w");
  ASSERT_NE(nullptr, stream);
  KvUtil::setFileCloseOnExec(stream, true);
  EXPECT_TRUE(closeOnExec(fds[1]));
  KvUtil::setFileCloseOnExec(stream, false);
  EXPECT_FALSE(closeOnExec(fds[1]));
  fclose(stream);
  close(fds[0]);
}

TEST(KvUtilFiles, SetFileCloseOnExecLeavesDescriptorZeroAndNullAlone) {
  // Runs in a child because dup2 replaces its standard input. Descriptor 0 and a NULL stream must
  // stay unchanged and log nothing; exit codes 2 to 4 tell which check failed.
  kvtest::ChildResult child = kvtest::runInChild([] {
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    dup2(fds[0], 0);
    kvtest::LogCapture log;
    KvUtil::setFileCloseOnExec(0);
    KvUtil::setFileCloseOnExec(static_cast<FILE*>(nullptr));
    if (closeOnExec(0)) _exit(3);
    if (!log.lines().empty()) _exit(4);
  });
  ASSERT_TRUE(child.exited) << child.output;
  EXPECT_EQ(0, child.exitCode) << child.output;
}

TEST(KvUtilFiles, SetFileCloseOnExecLogsABadDescriptor) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // Both ends are closed, so fds[0] is an invalid descriptor: F_GETFD fails and the number is
  // logged.
  close(fds[0]);
  close(fds[1]);
  kvtest::LogCapture log;
  KvUtil::setFileCloseOnExec(fds[0]);
  EXPECT_TRUE(log.hasLine("KvUtil::setFileCloseOnExec: Cannot use F_GETFD in fnctl on fd " +
                          std::to_string(fds[0])));
}

// Each opener returns the descriptor it opened (-1 on failure) and leaves a
// closer to release it.
struct Opener {
  const char* name;
  std::function<int(const std::string& path, bool cloexec, std::function<void()>* closer)> open;
};

// One entry per KvUtil opener, each passing cloexec through. "open with mode" and "creat" make
// sibling files so the data file is not truncated, and popen runs "true" so its descriptor is a
// pipe.
std::vector<Opener> openers() {
  auto closeFd = [](int fd) { return [fd] { close(fd); }; };
  auto closeStream = [](FILE* file) { return [file] { fclose(file); }; };
  return {
      {"fopen",
       [closeStream](const std::string& path, bool cloexec, std::function<void()>* closer) {
         FILE* file = KvUtil::fopen(path.c_str(), "r", cloexec);
         if (file == nullptr) return -1;
         *closer = closeStream(file);
         return fileno(file);
       }},
      {"open",
       [closeFd](const std::string& path, bool cloexec, std::function<void()>* closer) {
         int fd = KvUtil::open(path.c_str(), O_RDONLY, cloexec);
         if (fd >= 0) *closer = closeFd(fd);
         return fd;
       }},
      {"open with mode",
       [closeFd](const std::string& path, bool cloexec, std::function<void()>* closer) {
         int fd = KvUtil::open((path + ".new").c_str(), O_WRONLY | O_CREAT, 0600, cloexec);
         if (fd >= 0) *closer = closeFd(fd);
         return fd;
       }},
      {"creat",
       [closeFd](const std::string& path, bool cloexec, std::function<void()>* closer) {
         int fd = KvUtil::creat((path + ".made").c_str(), 0600, cloexec);
         if (fd >= 0) *closer = closeFd(fd);
         return fd;
       }},
      {"popen",
       [](const std::string&, bool cloexec, std::function<void()>* closer) {
         FILE* file = KvUtil::popen("true", "r", cloexec);
         if (file == nullptr) return -1;
         *closer = [file] { pclose(file); };
         return fileno(file);
       }},
  };
}

// Every opener is tried both ways: the descriptor's flag must match the request, and the closer
// releases it before the next attempt.
TEST(KvUtilFiles, OpenersMarkTheDescriptorAsAsked) {
  kvtest::TempDir dir;
  std::string path = dir.write("data", "x");
  for (const Opener& opener : openers()) {
    for (bool cloexec : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << opener.name << (cloexec ? " close-on-exec" : " inherited"));
      std::function<void()> closer;
      int fd = opener.open(path, cloexec, &closer);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(cloexec, closeOnExec(fd));
      closer();
    }
  }
}

// Without the extra argument fopen and open both mark the descriptor close-on-exec.
TEST(KvUtilFiles, OpenersCloseOnExecByDefault) {
  kvtest::TempDir dir;
  std::string path = dir.write("data", "x");
  FILE* file = KvUtil::fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(closeOnExec(fileno(file)));
  fclose(file);
  int fd = KvUtil::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(closeOnExec(fd));
  close(fd);
}

TEST(KvUtilFiles, OpenersFailLikeTheCLibrary) {
  kvtest::TempDir dir;
  // Missing parent directories make every opener fail, with NULL or -1 as the C library calls
  // return.
  std::string missing = dir.file("no/such/file");
  EXPECT_EQ(nullptr, KvUtil::fopen(missing.c_str(), "r"));
  EXPECT_EQ(-1, KvUtil::open(missing.c_str(), O_RDONLY));
  EXPECT_EQ(-1, KvUtil::open(missing.c_str(), O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(-1, KvUtil::creat(missing.c_str(), 0600));
}

TEST(KvUtilFiles, ChildProgramInheritsOnlyUnmarkedFiles) {
  kvtest::TempDir dir;
  std::string path = dir.write("data", "x");
  for (bool cloexec : {true, false}) {
    SCOPED_TRACE(cloexec ? "close-on-exec" : "inherited");
    // After exec the shell looks for the descriptor under /proc/self/fd, which lists only the
    // descriptors it inherited. _exit(5) is reached only if execl itself fails.
    kvtest::ChildResult child = kvtest::runInChild([&path, cloexec] {
      int fd = KvUtil::open(path.c_str(), O_RDONLY, cloexec);
      std::string check =
          "test -e /proc/self/fd/" + std::to_string(fd) + " && echo inherited || echo closed";
      execl("/bin/sh", "sh", "-c", check.c_str(), static_cast<char*>(nullptr));
      _exit(5);
    });
    ASSERT_TRUE(child.exited) << child.output;
    EXPECT_EQ(cloexec ? "closed\n" : "inherited\n", child.output);
  }
}

// On a tie the second argument is returned. +0 and -0 compare equal, so their sign bits show which
// one came back: findMin(0.0, -0.0) gives -0.0.
TEST(KvUtilMinMax, TiesGiveTheSecondArgument) {
  EXPECT_EQ(2.5, KvUtil::findMin(2.5, 7.0));
  EXPECT_EQ(2.5, KvUtil::findMin(7.0, 2.5));
  EXPECT_EQ(7.0, KvUtil::findMax(2.5, 7.0));
  EXPECT_EQ(7.0, KvUtil::findMax(7.0, 2.5));
  EXPECT_EQ(-3, KvUtil::findMin(-3, 4));
  EXPECT_EQ(-3, KvUtil::findMin(4, -3));
  // +0 and -0 compare equal, so the sign shows which argument came back.
  EXPECT_TRUE(std::signbit(KvUtil::findMin(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(KvUtil::findMin(-0.0, 0.0)));
  EXPECT_TRUE(std::signbit(KvUtil::findMax(0.0, -0.0)));
  EXPECT_FALSE(std::signbit(KvUtil::findMax(-0.0, 0.0)));
}

// Only the last size values are kept: size 3 after 1..4 holds 2, 3, 4 with average 3. With fewer
// values than size, the average is over what is held.
TEST(KvRunningAverage, AveragesTheMostRecentValues) {
  struct Case {
    size_t size;
    std::vector<double> values;
    double average;
    size_t held;
  };
  const Case cases[] = {
      {3, {1, 2, 3, 4}, 3.0, 3},
      {3, {1, 2}, 1.5, 2},
      {1, {5, -7}, -7.0, 1},
      {20, {10, 20, 30, 40}, 25.0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", " << c.values.size() << " values");
    KvRunningAverage average(c.size);
    for (double value : c.values) average.add(value);
    EXPECT_DOUBLE_EQ(c.average, average.getAverage());
    EXPECT_EQ(c.held, average.getCurrentNumAveraged());
    EXPECT_EQ(c.size, average.getNumToAverage());
  }
}

// No values give NaN, and clear returns to that state; the next add starts afresh. A size of 0
// keeps nothing, so the average stays NaN.
TEST(KvRunningAverage, EmptyAverageIsNotANumber) {
  KvRunningAverage average(3);
  EXPECT_TRUE(std::isnan(average.getAverage()));
  for (double value : {1.0, 2.0, 3.0, 4.0}) average.add(value);
  average.clear();
  EXPECT_TRUE(std::isnan(average.getAverage()));
  EXPECT_EQ(0u, average.getCurrentNumAveraged());
  average.add(8);
  EXPECT_DOUBLE_EQ(8.0, average.getAverage());

  KvRunningAverage keepsNothing(0);
  keepsNothing.add(5);
  EXPECT_EQ(0u, keepsNothing.getCurrentNumAveraged());
  EXPECT_TRUE(std::isnan(keepsNothing.getAverage()));
}

// Shrinking to 2 keeps the newest, 4 and 5, averaging 4.5. Growing to 4 keeps those two and
// refills: 9 and 10 make four values, then 11 drops 4, leaving 5, 9, 10, 11 with an average of 35
// / 4 = 8.75.
TEST(KvRunningAverage, ShrinkingDropsTheOldestValues) {
  KvRunningAverage average(5);
  for (double value : {1.0, 2.0, 3.0, 4.0, 5.0}) average.add(value);
  average.setNumToAverage(2);
  EXPECT_EQ(2u, average.getCurrentNumAveraged());
  EXPECT_DOUBLE_EQ(4.5, average.getAverage());

  average.setNumToAverage(4);
  EXPECT_EQ(2u, average.getCurrentNumAveraged());
  average.add(9);
  average.add(10);
  average.add(11);
  EXPECT_EQ(4u, average.getCurrentNumAveraged());
  EXPECT_DOUBLE_EQ((5.0 + 9 + 10 + 11) / 4, average.getAverage());
}

}  // namespace
