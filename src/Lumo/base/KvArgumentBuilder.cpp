/*
 * Splits text into words and keeps them as a null-terminated argv array of heap copies, along with
 * a joined string. Add breaks text at whitespace or at the extra separator and keeps
 * backslash-escaped blanks inside words; addWhole stores a word without splitting it. Both go
 * through storeWord, which appends or inserts and keeps myJoinedString current. Removed words are
 * kept until destruction, so pointers to them stay valid. The typed getters parse a word as a
 * bool, an int or a double, and joinQuoted merges the words between double quotes into one.
 */
#include "Lumo/KvArgumentBuilder.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Lumo/KvLog.h"

namespace {

// Returns a new[] copy with a terminator; the caller frees it with delete[].
char* copyWord(const char* begin, size_t len) {
  char* word = new char[len + 1];
  memcpy(word, begin, len);
  word[len] = '\0';
  return word;
}

// The cast is needed because passing isspace a negative char value is undefined.
bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Returns whether word is one of the four bool words; fills value when it is.
bool parseBool(const char* word, bool* value) {
  if (word == nullptr) return false;
  if (strcasecmp(word, "true") == 0 || strcmp(word, "1") == 0) {
    *value = true;
    return true;
  }
  if (strcasecmp(word, "false") == 0 || strcmp(word, "0") == 0) {
    *value = false;
    return true;
  }
  return false;
}

// "0x"/"0X" and at least one more character is hexadecimal. The whole rest
// must convert and fit an int; a wrapped value would be a wrong result.
bool parseInt(const char* word, int* value) {
  if (word == nullptr) return false;
  // Example: "0x1F" parses "1F" in base 16 to 31. "0x" alone is too short to count as hex, and in
  // base 10 the 'x' is left over, so it fails.
  const bool hex = strlen(word) >= 3 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
  const char* digits = hex ? word + 2 : word;
  char* end = nullptr;
  // errno is cleared first, so an ERANGE seen afterwards comes from this call.
  errno = 0;
  const long converted = strtol(digits, &end, hex ? 16 : 10);
  // Trailing text such as "12a", and an empty word, are rejected.
  if (end == digits || *end != '\0' || errno == ERANGE) return false;
  // Where long is wider than int, 3000000000 fits the long but is rejected here.
  if (converted < INT_MIN || converted > INT_MAX) return false;
  *value = static_cast<int>(converted);
  return true;
}

bool parseDouble(const char* word, double* value) {
  if (word == nullptr) return false;
  if (strcmp(word, "INF") == 0 || strcmp(word, "-INF") == 0) {
    *value = word[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  char* end = nullptr;
  const double converted = strtod(word, &end);
  // The whole word must convert, so "1.5x" and "" fail.
  if (end == word || *end != '\0') return false;
  *value = converted;
  return true;
}

// Reports only whether the word converts; the value is discarded.
template <typename T>
bool parses(bool (*parse)(const char*, T*), const char* word) {
  T value;
  return parse(word, &value);
}

// The value of word, or T() when it does not convert; ok, if given, says which.
template <typename T>
T parseReported(bool (*parse)(const char*, T*), const char* word, bool* ok) {
  T value = T();
  const bool parsed = parse(word, &value);
  if (ok != nullptr) *ok = parsed;
  return parsed ? value : T();
}

}  // namespace

// The array is value-initialised, so every slot starts out null.
KvArgumentBuilder::KvArgumentBuilder(size_t argvCapacity, char extraSeparator)
    : myArgv(new char*[argvCapacity]()),
      myArgvCapacity(static_cast<uint32_t>(argvCapacity)),
      myExtraSeparator(extraSeparator) {}

// Makes a deep copy of the current words; removed words stay with the source.
KvArgumentBuilder::KvArgumentBuilder(const KvArgumentBuilder& other)
    : myArgc(other.myArgc),
      myArgv(new char*[other.myArgvCapacity]()),
      myArgvCapacity(other.myArgvCapacity),
      myKeyword(other.myKeyword),
      myJoinedString(other.myJoinedString),
      myFirstAdd(other.myFirstAdd),
      myExtraSeparator(other.myExtraSeparator),
      myQuiet(other.myQuiet) {
  for (uint32_t i = 0; i < myArgc; ++i)
    myArgv[i] = copyWord(other.myArgv[i], strlen(other.myArgv[i]));
}

KvArgumentBuilder::~KvArgumentBuilder() {
  for (uint32_t i = 0; i < myArgc; ++i) delete[] myArgv[i];
  for (char* word : myRemovedWords) delete[] word;
  delete[] myArgv;
}

void KvArgumentBuilder::Add(const char* text, int position) {
  if (text == nullptr) return;
  // A negative position or one past myArgc appends. For example, with three words, position 5
  // appends, while position 3 inserts at the end and rebuilds the joined string.
  const bool append = position < 0 || static_cast<size_t>(position) > myArgc;
  size_t insertAt = append ? myArgc : static_cast<size_t>(position);

  // Text longer than MAX_TEXT_LEN - 1 is truncated.
  char buf[MAX_TEXT_LEN];
  strncpy(buf, text, sizeof(buf) - 1);
  buf[sizeof(buf) - 1] = '\0';

  const char sep = myExtraSeparator;
  auto isSeparator = [sep](char c) { return isSpace(c) || (sep != '\0' && c == sep); };

  size_t i = 0;
  while (isSpace(buf[i]) && buf[i] != sep) ++i;
  if (buf[i] == '\0') {
    if (!myQuiet) KvLog::log(KvLog::Verbose, "All white space add for argument builder.");
    return;
  }

  // The first word begins at once, so a leading separator ends an empty word.
  bool inWord = true;
  size_t wordStart = i;
  for (;; ++i) {
    if (buf[i] == '\\' && buf[i + 1] == ' ') {
      // An escaped blank stays in a word; outside one it separates as usual.
      memmove(buf + i, buf + i + 1, strlen(buf + i + 1) + 1);
      if (inWord) continue;
    }
    const char c = buf[i];
    if (!inWord && c != '\0' && !isSeparator(c)) {
      inWord = true;
      wordStart = i;
    } else if (inWord && (c == '\0' || isSeparator(c))) {
      // insertAt advances with each stored word, so the words of one text keep their order when
      // inserted.
      storeWord(buf + wordStart, i - wordStart, append, &insertAt);
      inWord = false;
    }
    if (c == '\0') break;
  }
}

void KvArgumentBuilder::addPlain(const char* text, int position) { Add(text, position); }

// Formatted output is truncated to the buffer, then split and appended like Add.
void KvArgumentBuilder::addFormatted(const char* format, ...) {
  char buf[MAX_TEXT_LEN];
  buf[0] = '\0';
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  buf[sizeof(buf) - 1] = '\0';
  Add(buf, -1);
}

void KvArgumentBuilder::addEach(int argc, char** argv, int position, AddOne add) {
  // Each argument goes to position + i, which counts arguments rather than the words they split
  // into.
  for (int i = 0; i < argc; ++i) (this->*add)(argv[i], position < 0 ? -1 : position + i);
}

void KvArgumentBuilder::addWords(int argc, char** argv, int position) {
  addEach(argc, argv, position, &KvArgumentBuilder::Add);
}

void KvArgumentBuilder::addWords(char** argv, int argc, int position) {
  addWords(argc, argv, position);
}

// The word is stored whole, blanks included.
void KvArgumentBuilder::addWhole(const char* word, int position) {
  if (word == nullptr) return;
  const bool append = position < 0 || static_cast<size_t>(position) > myArgc;
  size_t insertAt = append ? myArgc : static_cast<size_t>(position);
  storeWord(word, strlen(word), append, &insertAt);
}

void KvArgumentBuilder::addWholeWords(int argc, char** argv, int position) {
  addEach(argc, argv, position, &KvArgumentBuilder::addWhole);
}

void KvArgumentBuilder::storeWord(const char* begin, size_t len, bool append, size_t* insertAt) {
  // One slot always stays free, which keeps the array null-terminated.
  if (static_cast<size_t>(myArgc) + 1 >= myArgvCapacity) {
    KvLog::log(KvLog::Terse,
               "KvArgumentBuilder::Add: could not add argument since argc (%u) has grown beyond "
               "the argv given in the constructor (%u)",
               myArgc, myArgvCapacity);
    return;
  }
  char* word = copyWord(begin, len);
  if (append) {
    myArgv[myArgc++] = word;
    // An append joins with the extra separator when one is set, or with a space otherwise.
    if (!myFirstAdd) myJoinedString += myExtraSeparator != '\0' ? myExtraSeparator : ' ';
    myJoinedString += word;
  } else {
    // Moves the tail one slot to the right; the reserved free slot guarantees the room.
    memmove(myArgv + *insertAt + 1, myArgv + *insertAt, (myArgc - *insertAt) * sizeof(char*));
    myArgv[(*insertAt)++] = word;
    ++myArgc;
    rebuildJoinedString();
  }
  myFirstAdd = false;
}

void KvArgumentBuilder::removeArg(size_t which, bool rebuildJoined) {
  if (which >= myArgc) {
    KvLog::log(KvLog::Terse,
               "KvArgumentBuilder::removeArg: %d is greater than the number of arguments which is %d",
               static_cast<int>(which), static_cast<int>(myArgc));
    return;
  }
  // Callers may still use the word they removed, so it lives until destruction.
  myRemovedWords.push_back(myArgv[which]);
  memmove(myArgv + which, myArgv + which + 1, (myArgc - which - 1) * sizeof(char*));
  // The vacated last slot is nulled, which keeps the array terminated.
  myArgv[--myArgc] = nullptr;
  if (rebuildJoined) rebuildJoinedString();
}

const char* KvArgumentBuilder::getArg(size_t index) const {
  // An out-of-range index gives nullptr, which every parse function rejects.
  return index < myArgc ? myArgv[index] : nullptr;
}

void KvArgumentBuilder::setJoinedString(const char* str) {
  // A null pointer becomes an empty string.
  myJoinedString = str != nullptr ? str : "";
}

void KvArgumentBuilder::setKeyword(const char* keyword) {
  myKeyword = keyword != nullptr ? keyword : "";
}

void KvArgumentBuilder::log() const {
  KvLog::log(KvLog::Terse, "Num arguments: %d", static_cast<int>(myArgc));
  for (uint32_t i = 0; i < myArgc; ++i)
    KvLog::log(KvLog::Terse, "Arg %d: %s", static_cast<int>(i), myArgv[i]);
}

bool KvArgumentBuilder::isArgBool(size_t index) const {
  return parses(parseBool, getArg(index));
}

bool KvArgumentBuilder::getArgBool(size_t index, bool* ok) const {
  return parseReported(parseBool, getArg(index), ok);
}

bool KvArgumentBuilder::isArgInt(size_t index) const {
  return parses(parseInt, getArg(index));
}

int KvArgumentBuilder::getArgInt(size_t index, bool* ok) const {
  return parseReported(parseInt, getArg(index), ok);
}

bool KvArgumentBuilder::isArgDouble(size_t index) const {
  return parses(parseDouble, getArg(index));
}

double KvArgumentBuilder::getArgDouble(size_t index, bool* ok) const {
  return parseReported(parseDouble, getArg(index), ok);
}

// Example with stripQuotes: the words "a, b" and c become a b and c, and a word "x" becomes x. An
// unclosed quote absorbs every word after it.
void KvArgumentBuilder::joinQuoted(bool stripQuotes) {
  for (size_t i = 0; i < myArgc; ++i) {
    const char* word = myArgv[i];
    const size_t len = strlen(word);
    // A word of length one, such as a lone quote, is skipped.
    if (len < 2 || word[0] != '"') continue;
    if (word[len - 1] == '"') {
      if (stripQuotes) replaceWord(i, std::string(word + 1, len - 2));
      continue;
    }
    std::string joined = stripQuotes ? word + 1 : word;
    bool closed = false;
    while (!closed && i + 1 < myArgc) {
      const char* next = myArgv[i + 1];
      const size_t nextLen = strlen(next);
      // An empty word never closes a quote.
      closed = nextLen > 0 && next[nextLen - 1] == '"';
      joined += ' ';
      joined += next;
      // Passing false skips rebuilding the joined string for each merged word.
      removeArg(i + 1, false);
    }
    // Only a closing quote that was found is stripped.
    if (stripQuotes && closed) joined.pop_back();
    replaceWord(i, joined);
  }
}

// Words are joined with single spaces.
void KvArgumentBuilder::rebuildJoinedString() {
  myJoinedString.clear();
  for (uint32_t i = 0; i < myArgc; ++i) {
    if (i > 0) myJoinedString += ' ';
    myJoinedString += myArgv[i];
  }
}

void KvArgumentBuilder::replaceWord(size_t index, const std::string& text) {
  // The old word is freed at once, unlike a word taken out by removeArg.
  delete[] myArgv[index];
  myArgv[index] = copyWord(text.data(), text.size());
}
