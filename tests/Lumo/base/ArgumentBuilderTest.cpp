/*
 * Tests KvArgumentBuilder, which splits text into argv-style words and keeps a joined string
 * beside them. wordsOf and expectWords compare both views, because the joined string can differ
 * from the words: an insertion rebuilds it with blanks, removeArg may leave it stale, and
 * setJoinedString replaces it. The cases cover separators and backslash escapes, positional
 * insertion, the word capacity, removal and logging. They also cover converting a word to bool,
 * int or double, and merging quoted runs of words.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/Lumo.h"
#include "LogCapture.h"

namespace {

using Words = std::vector<std::string>;

Words wordsOf(const KvArgumentBuilder& builder) {
  Words words;
  for (size_t i = 0; i < builder.getArgc(); ++i) words.push_back(builder.getArg(i));
  return words;
}

void expectWords(const KvArgumentBuilder& builder, const Words& words, const char* joined) {
  EXPECT_EQ(words, wordsOf(builder));
  // Compared on its own because it is not always the words joined by the separator.
  EXPECT_STREQ(joined, builder.getJoinedString());
}

// One word and what converting it gives: whether it converts, and the value then.
template <typename T>
struct Conversion {
  const char* word;
  bool ok;
  T value;
};

// Takes the getter and the checker as member-function pointers, so one loop serves bool, int and
// double.
template <typename T>
void expectConversions(const std::vector<Conversion<T>>& cases,
                       T (KvArgumentBuilder::*get)(size_t, bool*) const,
                       bool (KvArgumentBuilder::*is)(size_t) const) {
  for (const Conversion<T>& c : cases) {
    SCOPED_TRACE(std::string("word '") + c.word + "'");
    // addWhole keeps the word unsplit, so "" becomes one empty word rather than no word.
    KvArgumentBuilder builder(512, '\0');
    builder.addWhole(c.word, -1);
    // Starts opposite to the expected flag, so the test proves the getter wrote it.
    bool ok = !c.ok;
    EXPECT_EQ(c.value, (builder.*get)(0, &ok));
    EXPECT_EQ(c.ok, ok);
    EXPECT_EQ(c.ok, (builder.*is)(0));
  }
}

TEST(ArgumentBuilder, SplitsTextIntoWords) {
  struct Case {
    const char* text;
    char separator;
    Words words;
    const char* joined;
  };
  // With separator '\0', white space splits words and the joined string uses single blanks. A
  // non-blank separator keeps empty words: "|a" gives "" and "a". A backslash before a blank keeps
  // the blank inside the word. A backslash anywhere else stays as written, and an escaped blank
  // standing alone between words adds no word.
  const Case cases[] = {
      {"  alpha   beta\tgamma ", '\0', {"alpha", "beta", "gamma"}, "alpha beta gamma"},
      {"a||b| c", '|', {"a", "b", "c"}, "a|b|c"},
      {"|a", '|', {"", "a"}, "|a"},
      {"host:7272", ':', {"host", "7272"}, "host:7272"},
      {"my\\ file name", '\0', {"my file", "name"}, "my file name"},
      {"\\ x", '\0', {" x"}, " x"},
      {"a \\ b", '\0', {"a", "b"}, "a b"},
      {"a\\b c\\", '\0', {"a\\b", "c\\"}, "a\\b c\\"},
      {" \t\n\v\f\r", '\0', {}, ""},
      {"", '\0', {}, ""},
      // White space is skipped only up to a separator that is itself white space.
      {"  \tabc", '\t', {"", "abc"}, "\tabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "'");
    KvArgumentBuilder builder(512, c.separator);
    builder.Add(c.text, -1);
    expectWords(builder, c.words, c.joined);
  }
}

TEST(ArgumentBuilder, AppendsAndInsertsByPosition) {
  struct Case {
    const char* text;
    int position;
    Words words;
    const char* joined;
  };
  // The builder starts with the words a and b and the separator '|'; an
  // insertion rebuilds the joined string with blanks.
  const Case cases[] = {
      {"x y", 1, {"a", "x", "y", "b"}, "a x y b"},
      {"x y", 0, {"x", "y", "a", "b"}, "x y a b"},
      {"x", 2, {"a", "b", "x"}, "a b x"},
      {"x y", 3, {"a", "b", "x", "y"}, "a|b|x|y"},
      {"x y", -1, {"a", "b", "x", "y"}, "a|b|x|y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("position ") + std::to_string(c.position));
    KvArgumentBuilder builder(512, '|');
    builder.Add("a b", -1);
    // Position 2 equals the word count, yet the case still rebuilds the joined string with blanks.
    // Positions past the end and -1 append and keep the '|' separator.
    builder.addPlain(c.text, c.position);
    expectWords(builder, c.words, c.joined);
  }
}

TEST(ArgumentBuilder, AddsWholeWordsWithoutSplitting) {
  KvArgumentBuilder builder(512, '\0');
  // "a b" stays one word. Position 0 then puts "z" in front of it.
  builder.addWhole("a b", -1);
  builder.addWhole("z", 0);
  expectWords(builder, {"z", "a b"}, "z a b");

  char first[] = "c d";
  char second[] = "e";
  char* argv[] = {first, second};
  // Inserts both argv strings, unsplit, starting at position 1.
  builder.addWholeWords(2, argv, 1);
  expectWords(builder, {"z", "c d", "e", "a b"}, "z c d e a b");
  builder.addWholeWords(2, argv, -1);
  expectWords(builder, {"z", "c d", "e", "a b", "c d", "e"}, "z c d e a b c d e");
}

TEST(ArgumentBuilder, AddWordsPutsTheIthStringAtPositionPlusI) {
  char first[] = "a b";
  char second[] = "c";
  char* argv[] = {first, second};
  struct Case {
    const char* name;
    int position;
    bool argvFirst;
    Words words;
  };
  // The second string lands among the first string's words.
  const Case cases[] = {
      {"inserted", 1, false, {"x", "a", "c", "b", "y"}},
      {"inserted, argv first", 1, true, {"x", "a", "c", "b", "y"}},
      {"appended", -1, false, {"x", "y", "a", "b", "c"}},
  };
  // Both argument orders of addWords behave alike. The words of string i go in at position + i, so
  // "c" lands at 1 + 1 = 2, between "a" and "b".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KvArgumentBuilder builder(512, '\0');
    builder.Add("x y", -1);
    if (c.argvFirst)
      builder.addWords(argv, 2, c.position);
    else
      builder.addWords(2, argv, c.position);
    EXPECT_EQ(c.words, wordsOf(builder));
  }
}

TEST(ArgumentBuilder, AddFormattedSplitsTheFormattedText) {
  KvArgumentBuilder builder(512, '\0');
  // The text is formatted printf-style, then split as Add would split it.
  builder.addFormatted("%s %d", "speed", 300);
  expectWords(builder, {"speed", "300"}, "speed 300");
}

TEST(ArgumentBuilder, TextIsCutAt9999Characters) {
  const std::string longWord(12000, 'w');
  KvArgumentBuilder split(512, '\0');
  split.Add(longWord.c_str(), -1);
  KvArgumentBuilder formatted(512, '\0');
  formatted.addFormatted("%s", longWord.c_str());
  // Both Add and addFormatted keep only the first 9999 of the 12000 characters.
  for (const KvArgumentBuilder* builder : {&split, &formatted}) {
    ASSERT_EQ(1u, builder->getArgc());
    EXPECT_EQ(9999u, strlen(builder->getArg(0)));
  }
}

TEST(ArgumentBuilder, HoldsAtMostCapacityMinusOneWords) {
  const char* message =
      "KvArgumentBuilder::Add: could not add argument since argc (3) has grown beyond the argv "
      "given in the constructor (4)";
  kvtest::LogCapture log;
  // Capacity 4 holds only 3 words. Adding "d" is refused and logged, and the logged message gives
  // 3 as argc and 4 as the capacity.
  KvArgumentBuilder builder(4, '\0');
  EXPECT_EQ(4u, builder.getArgvCapacity());
  builder.Add("a b c d", -1);
  expectWords(builder, {"a", "b", "c"}, "a b c");
  EXPECT_EQ((std::vector<std::string>{message}), log.lines());

  log.clear();
  // Once the builder is full, an insertion at position 0 is refused as well, with the same
  // message.
  builder.addWhole("e", 0);
  expectWords(builder, {"a", "b", "c"}, "a b c");
  EXPECT_EQ((std::vector<std::string>{message}), log.lines());
}

TEST(ArgumentBuilder, AllWhiteSpaceAddLogsUnlessQuiet) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    kvtest::LogCapture log;
    KvArgumentBuilder builder(512, '\0');
    builder.setQuiet(quiet);
    // Text of only blanks and tabs adds no word. The test expects a log line unless the builder is
    // quiet.
    builder.Add("  \t ", -1);
    EXPECT_EQ(0u, builder.getArgc());
    EXPECT_EQ(!quiet, log.contains("All white space add for argument builder."));
  }
}

TEST(ArgumentBuilder, AllWhiteSpaceLineIsVerbose) {
  // Capturing at KvLog::Normal shows nothing, so the all-white-space message is logged only at a
  // more verbose level.
  kvtest::LogCapture log(KvLog::Normal);
  KvArgumentBuilder builder(512, '\0');
  builder.Add(" ", -1);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ArgumentBuilder, RemovedWordStaysValidAndJoinedStringIsRebuiltOnRequest) {
  KvArgumentBuilder builder(512, '\0');
  builder.Add("a b c d", -1);
  const char* removed = builder.getArg(1);
  // false leaves the joined string as it was, still "a b c d". The word's text stays readable
  // through the pointer taken beforehand.
  builder.removeArg(1, false);
  expectWords(builder, {"a", "c", "d"}, "a b c d");
  EXPECT_STREQ("b", removed);

  // true rebuilds the joined string from the remaining words.
  builder.removeArg(2, true);
  expectWords(builder, {"a", "c"}, "a c");

  // Words added after removals go into the freed slots.
  builder.Add("e", -1);
  EXPECT_EQ((Words{"a", "c", "e"}), wordsOf(builder));
  // The pointer still reads "b" after "e" fills the freed slot, so Add wrote the new word
  // elsewhere.
  EXPECT_STREQ("b", removed);
}

TEST(ArgumentBuilder, RemovingMissingWordLogsAndChangesNothing) {
  struct Case {
    const char* text;
    size_t which;
    const char* message;
  };
  // Index 0 of no words and index 2 of two words are both rejected. The message reads "greater
  // than" even when the index equals the count.
  const Case cases[] = {
      {"", 0, "KvArgumentBuilder::removeArg: 0 is greater than the number of arguments which is 0"},
      {"a b", 2, "KvArgumentBuilder::removeArg: 2 is greater than the number of arguments which is 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    KvArgumentBuilder builder(512, '\0');
    // Quiet, so the empty Add logs nothing. The capture also starts only after it.
    builder.setQuiet(true);
    builder.Add(c.text, -1);
    const Words before = wordsOf(builder);
    kvtest::LogCapture log;
    builder.removeArg(c.which, true);
    EXPECT_EQ(before, wordsOf(builder));
    EXPECT_EQ((std::vector<std::string>{c.message}), log.lines());
  }
}

TEST(ArgumentBuilder, GetArgIsNullPastTheWords) {
  KvArgumentBuilder builder(512, '\0');
  builder.Add("only", -1);
  EXPECT_STREQ("only", builder.getArgv()[0]);
  // getArg returns nullptr for an index at or past the word count.
  EXPECT_EQ(nullptr, builder.getArg(1));
}

TEST(ArgumentBuilder, JoinedStringAndKeywordAreSetApartFromWords) {
  KvArgumentBuilder builder(512, '\0');
  EXPECT_STREQ("", builder.getKeyword());
  builder.Add("a b", -1);
  // setJoinedString and setKeyword change neither the words nor each other.
  builder.setJoinedString("other text");
  builder.setKeyword("Keyword");
  expectWords(builder, {"a", "b"}, "other text");
  EXPECT_STREQ("Keyword", builder.getKeyword());
}

TEST(ArgumentBuilder, CopyDuplicatesWordsAndSettings) {
  KvArgumentBuilder original(16, '|');
  original.Add("a|b", -1);
  original.setKeyword("key");
  original.setQuiet(true);
  // The copy takes the capacity, separator, keyword and quiet flag, and gets its own storage for
  // the words.
  KvArgumentBuilder copy(original);

  EXPECT_EQ(16u, copy.getArgvCapacity());
  EXPECT_STREQ("key", copy.getKeyword());
  expectWords(copy, {"a", "b"}, "a|b");
  EXPECT_NE(original.getArg(0), copy.getArg(0));

  kvtest::LogCapture log;
  copy.Add("c", -1);
  // The copy stays quiet, so this all-blank Add is expected to log nothing.
  copy.Add("   ", -1);
  expectWords(copy, {"a", "b", "c"}, "a|b|c");
  expectWords(original, {"a", "b"}, "a|b");
  EXPECT_TRUE(log.lines().empty());
}

TEST(ArgumentBuilder, LogListsEveryWordAtTerse) {
  KvArgumentBuilder builder(512, '\0');
  builder.Add("go home", -1);
  kvtest::LogCapture log(KvLog::Terse);
  builder.log();
  // At Terse, log() writes the count first and then one line per word, with its index.
  EXPECT_EQ((std::vector<std::string>{"Num arguments: 2", "Arg 0: go", "Arg 1: home"}), log.lines());
}

TEST(ArgumentBuilder, ConvertsWordsToBool) {
  // "true" and "false" match in any letter case, as do "1" and "0". Other words, "10" and the
  // empty word included, fail and give false.
  const std::vector<Conversion<bool>> cases = {
      {"true", true, true},   {"TrUe", true, true},   {"1", true, true},
      {"false", true, false}, {"FALSE", true, false}, {"0", true, false},
      {"yes", false, false},  {"10", false, false},   {"", false, false},
  };
  expectConversions(cases, &KvArgumentBuilder::getArgBool, &KvArgumentBuilder::isArgBool);
}

TEST(ArgumentBuilder, ConvertsWordsToInt) {
  // Decimal with an optional sign, or hexadecimal after "0x" or "0X" with a sign allowed after the
  // prefix. Trailing text, a decimal point and values beyond int all fail and give 0.
  const std::vector<Conversion<int>> cases = {
      {"42", true, 42},
      {"-12", true, -12},
      {"+7", true, 7},
      {"08", true, 8},  // decimal, not octal
      {"0x1a", true, 26},
      {"0X1A", true, 26},
      {"0x-1a", true, -26},
      {"0x", false, 0},  // too short for hexadecimal, and not decimal
      {"12abc", false, 0},
      {"1.5", false, 0},
      {"", false, 0},
      {"2147483648", false, 0},  // does not fit an int
      {"0x100000000", false, 0},
  };
  expectConversions(cases, &KvArgumentBuilder::getArgInt, &KvArgumentBuilder::isArgInt);
}

TEST(ArgumentBuilder, ConvertsWordsToDouble) {
  // "INF" and "-INF" convert to plus and minus HUGE_VAL. Any trailing character makes the whole
  // word fail and gives 0.0.
  const std::vector<Conversion<double>> cases = {
      {"1.5", true, 1.5},      {"-2e3", true, -2000.0},   {"7", true, 7.0},
      {"INF", true, HUGE_VAL}, {"-INF", true, -HUGE_VAL}, {"1.5x", false, 0.0},
      {"abc", false, 0.0},     {"", false, 0.0},
  };
  expectConversions(cases, &KvArgumentBuilder::getArgDouble, &KvArgumentBuilder::isArgDouble);
}

TEST(ArgumentBuilder, ConversionOfMissingWordFails) {
  KvArgumentBuilder builder(512, '\0');
  // Flags start true, so their ending false shows that each getter cleared them.
  bool boolOk = true, intOk = true, doubleOk = true;
  EXPECT_FALSE(builder.getArgBool(0, &boolOk));
  EXPECT_EQ(0, builder.getArgInt(0, &intOk));
  EXPECT_EQ(0.0, builder.getArgDouble(0, &doubleOk));
  EXPECT_FALSE(boolOk || intOk || doubleOk);
  EXPECT_FALSE(builder.isArgBool(0) || builder.isArgInt(0) || builder.isArgDouble(0));
}

TEST(ArgumentBuilder, JoinQuotedJoinsQuotedRuns) {
  struct Case {
    const char* text;
    bool strip;
    Words words;
  };
  // joinQuoted merges a word that starts with a quote through the word that ends with one, joined
  // by blanks. strip removes the quotes. A run never closed still joins to the last word, and a
  // lone quote word opens nothing.
  const Case cases[] = {
      {"\"a b\" c", true, {"a b", "c"}},
      {"\"a b\" c", false, {"\"a b\"", "c"}},
      {"\"only\"", true, {"only"}},
      {"\"only\"", false, {"\"only\""}},
      {"\"\"", true, {""}},
      {"x \"a b c\" \"d\"", true, {"x", "a b c", "d"}},
      {"\"a b", true, {"a b"}},  // never closed: the opening quote still goes
      {"\" a", true, {"\"", "a"}},  // a lone quote opens nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.strip ? " stripped" : " kept"));
    KvArgumentBuilder builder(512, '\0');
    builder.Add(c.text, -1);
    const std::string joinedBefore = builder.getJoinedString();
    builder.joinQuoted(c.strip);
    EXPECT_EQ(c.words, wordsOf(builder));
    // Only the words change. The joined string stays as Add built it.
    EXPECT_EQ(joinedBefore, builder.getJoinedString());
  }
}

}  // namespace
