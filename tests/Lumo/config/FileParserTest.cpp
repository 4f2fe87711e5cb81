/*
 * Drives KvFileParser with in-memory lines and temporary files to pin down how a line is split
 * into a keyword and argument words, which handler gets it, and how failures are reported. Each
 * test registers Recorder functors as handlers and feeds text through parse() or parseFile(). It
 * then checks the keyword, words and buffer flag that each recorded Call holds. Handlers are
 * registered before parsing, and one registered with a null keyword takes lines whose keyword
 * matches no other handler.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Lumo/Lumo.h"
#include "TempDir.h"

namespace {

// One handler call as the parser made it.
struct Call {
  // Keyword as the builder reports it; the expectations below show it arrives lowercased.
  std::string keyword;
  std::vector<std::string> words;
  // True only when the error-buffer handler was passed a non-null buffer.
  bool gotBuffer;
};

// Records every call; fails with its message when asked to.
class Recorder {
 public:
  // Both functors are bound to this object, so handlers registered with a parser call back into
  // this recorder.
  Recorder() : myPlain(this, &Recorder::plain), myWithError(this, &Recorder::withError) {}

  bool plain(KvArgumentBuilder* builder) {
    record(builder, false);
    // myResult lets a test make every call fail without changing the handler.
    return myResult;
  }
  bool withError(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen) {
    record(builder, errorBuffer != nullptr);
    // The message is written only on failure and only when a buffer exists, so a successful line
    // leaves the caller's buffer untouched.
    if (!myResult && errorBuffer != nullptr) snprintf(errorBuffer, errorBufferLen, "%s", myFailure);
    return myResult;
  }

  KvRetFunctor1C<bool, Recorder, KvArgumentBuilder*> myPlain;
  KvRetFunctor3C<bool, Recorder, KvArgumentBuilder*, char*, size_t> myWithError;
  std::vector<Call> myCalls;
  bool myResult = true;
  const char* myFailure = "x";

 private:
  // Copies the keyword and every argument out of the builder at call time, so checks made after
  // parsing do not depend on the builder's later state.
  void record(KvArgumentBuilder* builder, bool gotBuffer) {
    Call call{builder->getKeyword(), {}, gotBuffer};
    for (size_t i = 0; i < builder->getArgc(); ++i) call.words.push_back(builder->getArg(i));
    myCalls.push_back(call);
  }
};

// parseLine takes a writable char*, so the text is copied into a NUL-terminated vector that
// outlives the call.
bool parse(KvFileParser& parser, std::string text, char* error = nullptr, size_t len = 0) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  return parser.parseLine(line.data(), error, len);
}

TEST(FileParser, DispatchesLinesToKeywordHandlers) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // Among the cases: ';' and '#' both start comments, runs of blanks and tabs separate words, and
  // the trailing CR/LF is dropped. In the last case the CR inside "a\rb" is removed, giving "ab",
  // and everything after the line feed is ignored.
  const Case cases[] = {
      {"MaxSpeed 300 ; range [0, 2000]", {"300"}},
      {"maxspeed 300 # other comment", {"300"}},
      {"  MAXSPEED   1\t 2  ", {"1", "2"}},
      {"MaxSpeed 300\r\n", {"300"}},
      {"MaxSpeed", {}},
      {"MaxSpeed a\rb\n rest after line feed", {"ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KvFileParser parser(nullptr);
    Recorder recorder;
    ASSERT_TRUE(parser.addHandler("MaxSpeed", &recorder.myPlain));
    EXPECT_TRUE(parse(parser, c.line));
    ASSERT_EQ(1u, recorder.myCalls.size());
    // The handler was registered as "MaxSpeed", yet every spelling matches and is reported in
    // lowercase.
    EXPECT_EQ("maxspeed", recorder.myCalls[0].keyword);
    EXPECT_EQ(c.words, recorder.myCalls[0].words);
  }
}

TEST(FileParser, LinesWithoutKeywordCallNothing) {
  const char* lines[] = {"", "   \t ", "; a comment", "   # another", "\r\n"};
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    KvFileParser parser(nullptr);
    Recorder recorder;
    // A remainder handler is present, yet blank and comment-only lines still reach no handler.
    parser.addHandler(nullptr, &recorder.myPlain);
    EXPECT_TRUE(parse(parser, line));
    EXPECT_TRUE(recorder.myCalls.empty());
  }
}

TEST(FileParser, CommentDelimitersCutAnywhere) {
  KvFileParser parser(nullptr);
  Recorder recorder;
  parser.addHandler("Name", &recorder.myPlain);
  // '#' cuts even inside a word, leaving only "a".
  parse(parser, "Name a#b");
  // Quotes do not protect a delimiter: the word keeps its opening quote and loses everything from
  // ';' on.
  parse(parser, "Name \"x;y\"");
  parser.clearCommentDelimiters();
  // With no delimiters left, '#' and ';' are ordinary characters.
  parse(parser, "Name a#b;c");
  ASSERT_EQ(3u, recorder.myCalls.size());
  EXPECT_EQ(std::vector<std::string>{"a"}, recorder.myCalls[0].words);
  EXPECT_EQ(std::vector<std::string>{"\"x"}, recorder.myCalls[1].words);
  EXPECT_EQ(std::vector<std::string>{"a#b;c"}, recorder.myCalls[2].words);
}

TEST(FileParser, EmptyCommentDelimiterIsLeftOut) {
  kvtest::LogCapture capture;
  KvFileParser parser(nullptr);
  Recorder recorder;
  parser.addHandler("Name", &recorder.myPlain);
  // The list replaces the defaults, so ';' stops starting a comment; the empty entry is logged by
  // its index and skipped while the others stay.
  parser.setCommentDelimiters({"//", "", "#"});
  EXPECT_TRUE(capture.contains(
      "KvFileParser::setCommentDelimiters cannot set empty delimiter at position 1"));
  parse(parser, "Name a;b//c");
  parse(parser, "Name d#e");
  ASSERT_EQ(2u, recorder.myCalls.size());
  EXPECT_EQ(std::vector<std::string>{"a;b"}, recorder.myCalls[0].words);
  EXPECT_EQ(std::vector<std::string>{"d"}, recorder.myCalls[1].words);
}

TEST(FileParser, QuotedKeywordMayHoldBlanks) {
  KvFileParser parser(nullptr);
  Recorder recorder;
  parser.addHandler("data FILE", &recorder.myPlain);
  // Quotes let a keyword contain a blank; matching ignores case and the keyword is reported
  // without quotes.
  EXPECT_TRUE(parse(parser, "\"Data File\" x.txt"));
  ASSERT_EQ(1u, recorder.myCalls.size());
  EXPECT_EQ("data file", recorder.myCalls[0].keyword);
  EXPECT_EQ(std::vector<std::string>{"x.txt"}, recorder.myCalls[0].words);
}

TEST(FileParser, OverlongKeywordIsCutAndRestBecomesArgument) {
  const std::string keyword(509, 'k');
  const std::string rest(91, 'k');
  KvFileParser parser(nullptr);
  Recorder recorder;
  parser.addHandler(keyword.c_str(), &recorder.myPlain);
  // The line holds 600 'k's before the blank. The parser keeps the first 509 as the keyword, which
  // matches the handler, and hands the other 91 over as the first word.
  EXPECT_TRUE(parse(parser, keyword + rest + " more"));
  ASSERT_EQ(1u, recorder.myCalls.size());
  EXPECT_EQ((std::vector<std::string>{rest, "more"}), recorder.myCalls[0].words);
}

TEST(FileParser, UnknownKeywordsGoToTheRemainderHandlerOrAreSkipped) {
  {
    kvtest::LogCapture capture;
    KvFileParser parser(nullptr);
    // With no handler at all the unknown line is logged with its number and still counts as
    // success.
    EXPECT_TRUE(parse(parser, "Foo bar"));
    EXPECT_TRUE(capture.contains("line 1: unknown keyword 'foo' line 'Foo bar', continuing"));
  }
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  // The remainder handler gets an empty keyword and every word of the line, keyword included, with
  // leading blanks dropped. Quoting is not applied there: "Data" loses its opening quote, but
  // "File\"" keeps the closing one.
  const Case cases[] = {
      {"  Foo bar baz", {"Foo", "bar", "baz"}},
      {"\"Data File\" x.txt", {"Data", "File\"", "x.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    KvFileParser parser(nullptr);
    Recorder recorder;
    ASSERT_TRUE(parser.addHandlerWithError(nullptr, &recorder.myWithError));
    EXPECT_TRUE(parse(parser, c.line));
    ASSERT_EQ(1u, recorder.myCalls.size());
    EXPECT_EQ("", recorder.myCalls[0].keyword);
    EXPECT_EQ(c.words, recorder.myCalls[0].words);
  }
}

TEST(FileParser, HandlerRegistrationRules) {
  KvFileParser parser(nullptr);
  Recorder first, second;
  EXPECT_TRUE(parser.addHandler("Key", &first.myPlain));
  // Keywords are unique regardless of case.
  EXPECT_FALSE(parser.addHandler("KEY", &second.myPlain));
  EXPECT_TRUE(parser.addHandler(nullptr, &first.myPlain));
  // Only one remainder handler is allowed, whether plain or with an error buffer.
  EXPECT_FALSE(parser.addHandlerWithError(nullptr, &second.myWithError));
  EXPECT_TRUE(parser.addHandler("Other", &first.myPlain));

  EXPECT_FALSE(parser.remHandler(&second.myPlain));
  // The remainder handler goes first; the keywords stay.
  EXPECT_TRUE(parser.remHandler(&first.myPlain));
  parse(parser, "Key 1");
  EXPECT_EQ(1u, first.myCalls.size());
  // This second removal takes both keyword entries of the same functor, which is why "Other" no
  // longer calls and "Key" can be registered again below.
  EXPECT_TRUE(parser.remHandler(&first.myPlain));
  parse(parser, "Other 1");
  EXPECT_EQ(1u, first.myCalls.size());

  EXPECT_TRUE(parser.addHandlerWithError("Key", &second.myWithError));
  // Removal by keyword ignores case; the second attempt finds nothing.
  EXPECT_TRUE(parser.remHandler("kEy", true));
  EXPECT_FALSE(parser.remHandler("kEy", true));
  EXPECT_FALSE(parser.remHandler(nullptr, true));
  EXPECT_FALSE(parser.remHandler(static_cast<KvFileParser::Handler*>(nullptr)));
}

TEST(FileParser, FailingLinePrefixesItsMessageWithTheLineNumber) {
  KvFileParser parser(nullptr);
  Recorder recorder;
  parser.addHandlerWithError("Bad", &recorder.myWithError);
  recorder.myResult = false;
  char error[64] = "";
  for (int line = 1; line < 7; ++line) parse(parser, "; nothing", error, sizeof(error));
  EXPECT_FALSE(parse(parser, "Bad 1", error, sizeof(error)));
  EXPECT_STREQ("Line 7: x", error);
  recorder.myFailure = "y";
  // The buffer already holds a message, so this handler is passed no buffer (see gotBuffer below)
  // and the first message survives.
  EXPECT_FALSE(parse(parser, "Bad 2", error, sizeof(error)));
  EXPECT_STREQ("Line 7: x", error);
  ASSERT_EQ(2u, recorder.myCalls.size());
  EXPECT_TRUE(recorder.myCalls[0].gotBuffer);
  EXPECT_FALSE(recorder.myCalls[1].gotBuffer);
}

TEST(FileParser, ParsesNamedFileUnderTheBaseDirectory) {
  kvtest::TempDir dir;
  dir.write("conf.txt", "Key 1\n\nUnknown 2\nKey 3 ; three\n");
  KvFileParser parser(dir.file().c_str());
  Recorder recorder;
  parser.addHandler("key", &recorder.myPlain);
  // A successful parse clears the buffer, so the stale text must be gone afterwards.
  char error[64] = "stale";
  EXPECT_TRUE(parser.parseFile("conf.txt", false, false, error, sizeof(error)));
  EXPECT_STREQ("", error);
  // "Key 1" and "Key 3" match, the blank line is skipped, and "Unknown 2" has no handler.
  ASSERT_EQ(2u, recorder.myCalls.size());
  EXPECT_EQ(std::vector<std::string>{"3"}, recorder.myCalls[1].words);

  KvFileParser absolute("/nonexistent/");
  absolute.addHandler("key", &recorder.myPlain);
  // An absolute path is used as given, ignoring the unusable base directory, and adds two more
  // calls to the same recorder.
  EXPECT_TRUE(absolute.parseFile(dir.file("conf.txt").c_str(), false, false));
  EXPECT_EQ(4u, recorder.myCalls.size());
}

TEST(FileParser, FirstErrorOfAFileWinsAndStopsUnlessContinuing) {
  kvtest::TempDir dir;
  const std::string path = dir.write("bad.txt", "Ok 1\nBad a\nOk 2\nBad b\nOk 3\n");
  struct Case {
    bool continueOnErrors;
    size_t okCalls;
  };
  // Stopping at the first failure leaves one "Ok" call; continuing reaches all three.
  const Case cases[] = {{false, 1}, {true, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.continueOnErrors);
    kvtest::LogCapture capture;
    KvFileParser parser(nullptr);
    Recorder ok, bad;
    bad.myResult = false;
    parser.addHandler("Ok", &ok.myPlain);
    parser.addHandlerWithError("Bad", &bad.myWithError);
    char error[64] = "";
    EXPECT_FALSE(parser.parseFile(path.c_str(), c.continueOnErrors, false, error, sizeof(error)));
    EXPECT_STREQ("Line 2: x", error);
    EXPECT_EQ(c.okCalls, ok.myCalls.size());
    EXPECT_TRUE(capture.contains("## Last error on line 2 of file '" + path + "'"));
  }
}

TEST(FileParser, MissingFileFailsWithTheGivenName) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    kvtest::LogCapture capture;
    KvFileParser parser("/nonexistent/");
    char error[128] = "";
    EXPECT_FALSE(parser.parseFile("missing.p", true, quiet, error, sizeof(error)));
    // The error names the file as passed in, while the log line shows it joined to the base
    // directory.
    EXPECT_STREQ("cannot open file missing.p", error);
    // quiet only silences the log line; the error text is set either way.
    EXPECT_EQ(!quiet, capture.contains("KvFileParser::parseFile: Could not open file "
                                       "/nonexistent/missing.p to parse file."));
  }
}

TEST(FileParser, LongLinesArriveInPiecesCountedAsLines) {
  kvtest::TempDir dir;
  const std::string path =
      dir.write("long.txt", "Skip " + std::string(12000, 'a') + "\nBad here\n");
  KvFileParser parser(nullptr);
  Recorder bad;
  bad.myResult = false;
  parser.addHandlerWithError("Bad", &bad.myWithError);
  char error[64] = "";
  EXPECT_FALSE(parser.parseFile(path.c_str(), true, false, error, sizeof(error)));
  EXPECT_STREQ("Line 3: x", error);
}

TEST(FileParser, OpenFileIsReadIntoTheCallersBufferAndLeftOpen) {
  kvtest::TempDir dir;
  const std::string path = dir.write("open.txt", "Key 1\nKey 2\n");
  KvFileParser parser(nullptr);
  Recorder recorder;
  parser.addHandler("Key", &recorder.myPlain);
  char error[64] = "";
  char buffer[64];
  // A null FILE is refused before anything is read.
  EXPECT_FALSE(parser.parseFile(static_cast<FILE*>(nullptr), buffer, sizeof(buffer), true, error,
                                sizeof(error)));
  EXPECT_STREQ("parseFile: bad setup", error);

  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(nullptr, file);
  // A one-byte buffer fails, and the later call with a full buffer still yields both handler
  // calls.
  EXPECT_FALSE(parser.parseFile(file, buffer, 1, true, error, sizeof(error)));
  EXPECT_TRUE(parser.parseFile(file, buffer, sizeof(buffer), false, error, sizeof(error)));
  EXPECT_EQ(2u, recorder.myCalls.size());
  // parseFile leaves the file open, so seeking still works and the test closes it itself.
  EXPECT_EQ(0, fseek(file, 0, SEEK_SET));
  fclose(file);
}

// Collects the raw lines handed to the pre-parse functor.
class LineSink {
 public:
  // Copies each line because the pointer is only valid during the call.
  void take(const char* line) { myLines.push_back(line); }
  std::vector<std::string> myLines;
};

TEST(FileParser, PreParseFunctorSeesTheRawLine) {
  KvFileParser parser(nullptr);
  LineSink sink;
  KvFunctor1C<LineSink, const char*> functor(&sink, &LineSink::take);
  parser.setPreParseFunctor(&functor);
  parse(parser, "Key 1 ; comment\r\n");
  // The functor gets the line before comments and the CR/LF are removed.
  EXPECT_EQ(std::vector<std::string>{"Key 1 ; comment\r\n"}, sink.myLines);
}

}  // namespace
