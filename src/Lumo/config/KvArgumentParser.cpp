/*
 * Reads options out of a program's words, from a caller's argc/argv pair or from a
 * KvArgumentBuilder, and removes each matched option and its value word so that the words left
 * over can be reported as unhandled. The checkFlag and check*Parameter calls share one word list:
 * every match shrinks it, so the order of the calls decides which words are already gone. takeOne,
 * findParameter and lookUp form the path from an option name to its text, and the small parse
 * helpers turn that text into a typed value. Once extra words are inserted from text, files or
 * environment variables, the parser copies the words into a builder it owns and reads only that
 * builder afterwards. The registered files and environment variables live in two static parallel
 * lists shared by every parser.
 */
#include "Lumo/KvArgumentParser.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvUtil.h"

// Names of the default argument sources, in registration order; the list below holds one matching
// entry per name.
std::list<std::string> KvArgumentParser::ourDefaultArgumentLocs;
// Parallel to the list of names: true for a file, false for an environment variable. Both register
// functions push to both lists so they keep the same length.
std::list<bool> KvArgumentParser::ourDefaultArgumentLocIsFile;

namespace {

// vsnprintf cuts a formatted option name to 2047 characters plus the terminator.
constexpr size_t kNameBufferSize = 2048;
// Capacity handed to every KvArgumentBuilder this parser creates.
constexpr size_t kBuilderCapacity = 512;
// Size of the buffer for one argument file's text.
constexpr size_t kSourceBufferSize = 100000;
// The unhandled-arguments report is cut to this many characters before it is logged.
constexpr size_t kMaxUnhandledLine = 2047;

// The option name of the formatted checks.
std::string formatName(const char* format, va_list args) {
  // A stack buffer, copied into the returned string before it goes out of scope.
  char name[kNameBufferSize];
  vsnprintf(name, sizeof(name), format, args);
  return name;
}

// "true" and "false" match in any case, but "1" and "0" must match exactly, so "yes" or "on" is
// rejected and *value is left untouched.
bool parseBool(const char* text, bool* value) {
  if (KvUtil::strcasecmp(text, "true") == 0 || KvUtil::strcmp(text, "1") == 0) {
    *value = true;
    return true;
  }
  if (KvUtil::strcasecmp(text, "false") == 0 || KvUtil::strcmp(text, "0") == 0) {
    *value = false;
    return true;
  }
  return false;
}

// Decimal only; the whole word must convert and fit an int.
bool parseInt(const char* text, int* value) {
  // strtol sets errno only on overflow, so it is cleared first to keep a stale ERANGE from
  // rejecting a good number.
  errno = 0;
  char* end = nullptr;
  long number = strtol(text, &end, 10);
  // Rejects an empty word, trailing text such as "12abc", an overflow of long, and a long that is
  // outside int; for example, "3000000000" fails the INT_MAX test where long is 64 bits.
  if (end == text || *end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    return false;
  }
  *value = static_cast<int>(number);
  return true;
}

// A leading number is enough; text after it is ignored.
bool parseDouble(const char* text, double* value) {
  char* end = nullptr;
  double number = strtod(text, &end);
  if (end == text) return false;
  *value = number;
  return true;
}

}  // namespace

// Works directly on the caller's arrays: each match shifts argv left and decrements *argc, so the
// caller sees the shrunken list.
KvArgumentParser::KvArgumentParser(int* argc, char** argv)
    : myOwnArgs(false),
      myBuilder(nullptr),
      myUsingBuilder(false),
      myArgv(argv),
      myArgc(argc),
      myHelp(false),
      myEmptyArg{'\0'},
      myReportFoundOnly(false) {}

// Reads and removes words through the given builder; the parser does not own it, so the destructor
// leaves it alone.
KvArgumentParser::KvArgumentParser(KvArgumentBuilder* builder)
    : myOwnArgs(false),
      myBuilder(builder),
      myUsingBuilder(true),
      myArgv(nullptr),
      myArgc(nullptr),
      myHelp(false),
      myEmptyArg{'\0'},
      myReportFoundOnly(false) {}

// Only a builder made by useOwnBuilder is deleted here.
KvArgumentParser::~KvArgumentParser() {
  if (myOwnArgs) delete myBuilder;
}

// Case-insensitive, and one leading dash on the word is optional: with name "-help", both "-HELP"
// and "--help" match.
bool KvArgumentParser::matches(const char* word, const char* name) const {
  return KvUtil::strcasecmp(word, name) == 0 ||
         (word[0] == '-' && KvUtil::strcasecmp(word + 1, name) == 0);
}

// Only the first matching word is removed, so a flag given twice is still there for a later check.
bool KvArgumentParser::checkFlag(const char* name) {
  for (size_t i = 0; i < getArgc(); ++i) {
    if (matches(getArg(i), name)) {
      removeArg(i);
      return true;
    }
  }
  return false;
}

// The formatted name goes through checkFlag, so it follows the same matching and removal rules.
bool KvArgumentParser::checkFlagFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return checkFlag(name.c_str());
}

// Removes the first occurrence of the option and its value word.
const char* KvArgumentParser::takeOne(const char* name) {
  // Index 0 is also compared, so a program name equal to the option would be taken.
  for (size_t i = 0; i < getArgc(); ++i) {
    if (!matches(getArg(i), name)) continue;
    // An option that is the last word has no value word; it yields the empty myEmptyArg, which
    // lookUp reports as "No argument given".
    const bool hasValue = i + 1 < getArgc();
    const char* value = hasValue ? getArg(i + 1) : myEmptyArg;
    // After the option is removed, its value slides down to index i, so the same index is removed
    // a second time.
    removeArg(i);
    if (hasValue) removeArg(i);
    return value;
  }
  return nullptr;
}

// With returnFirst, only the first occurrence is consumed and later ones stay in the list.
// Otherwise every occurrence is consumed and the last one wins: with "-x 1 -x 2", the result is
// "2" and all four words are gone.
const char* KvArgumentParser::findParameter(const char* name, bool returnFirst) {
  const char* value = takeOne(name);
  if (value == nullptr || returnFirst) return value;
  for (const char* later = takeOne(name); later != nullptr; later = takeOne(name)) value = later;
  return value;
}

const char* KvArgumentParser::findParameterFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return findParameter(name.c_str(), false);
}

// Returns true with *text null when the option is absent, true with the text when it has a value,
// and false when the option is present but empty. The caller needs this three-way split to tell
// "not given" from "given badly".
bool KvArgumentParser::lookUp(const char* name, bool* wasSet, bool returnFirst,
                              const char* noValueFormat, const char** text) {
  *text = findParameter(name, returnFirst);
  if (*text == nullptr) {
    // With myReportFoundOnly, an absent option leaves *wasSet as it was, so a flag set by an
    // earlier source is kept.
    if (wasSet != nullptr && !myReportFoundOnly) *wasSet = false;
    return true;
  }
  // In the failure case below, *wasSet is not touched at all.
  if ((*text)[0] != '\0') return true;
  KvLog::log(KvLog::Normal, noValueFormat, name);
  return false;
}

void KvArgumentParser::found(bool* wasSet) const {
  if (wasSet != nullptr) *wasSet = true;
}

// On an absent option the target keeps its prior value and the call still succeeds; the same holds
// for every check*Parameter method below.
bool KvArgumentParser::checkStringParameter(const char* name, const char** value, bool* wasSet,
                                            bool returnFirst) {
  const char* text = nullptr;
  if (!lookUp(name, wasSet, returnFirst, "No argument given to %s", &text)) return false;
  // Absent option: success without a value.
  if (text == nullptr) return true;
  *value = text;
  found(wasSet);
  return true;
}

bool KvArgumentParser::checkBoolParameter(const char* name, bool* value, bool* wasSet,
                                          bool returnFirst) {
  const char* text = nullptr;
  if (!lookUp(name, wasSet, returnFirst, "No argument given to %s", &text)) return false;
  if (text == nullptr) return true;
  // parseBool writes *value only on success, so a rejected word leaves the target unchanged.
  if (!parseBool(text, value)) {
    KvLog::log(KvLog::Normal,
               "Argument given to %s was not a bool (true, false, 1, 0) it was the string %s", name,
               text);
    return false;
  }
  found(wasSet);
  return true;
}

bool KvArgumentParser::checkIntParameter(const char* name, int* value, bool* wasSet,
                                         bool returnFirst) {
  const char* text = nullptr;
  if (!lookUp(name, wasSet, returnFirst, "No argument given to %s", &text)) return false;
  if (text == nullptr) return true;
  // Out-of-range text such as "99999999999" fails here and *value keeps its old value.
  if (!parseInt(text, value)) {
    KvLog::log(KvLog::Normal, "Argument given to %s was not an integer it was the string %s", name,
               text);
    return false;
  }
  found(wasSet);
  return true;
}

// Here a leading number is enough, so "2.5m" reads as 2.5; see parseDouble.
bool KvArgumentParser::checkDoubleParameter(const char* name, double* value, bool* wasSet,
                                            bool returnFirst) {
  const char* text = nullptr;
  if (!lookUp(name, wasSet, returnFirst, "No argument given with %s", &text)) return false;
  if (text == nullptr) return true;
  if (!parseDouble(text, value)) {
    KvLog::log(KvLog::Normal, "Argument given with %s was not a valid number", name);
    return false;
  }
  found(wasSet);
  return true;
}

bool KvArgumentParser::checkFloatParameter(const char* name, float* value, bool* wasSet,
                                           bool returnFirst) {
  const char* text = nullptr;
  if (!lookUp(name, wasSet, returnFirst, "No argument given with %s", &text)) return false;
  if (text == nullptr) return true;
  // The text is parsed as a double and then narrowed to float on assignment.
  double number = 0;
  if (!parseDouble(text, &number)) {
    KvLog::log(KvLog::Normal, "Argument given with %s was not a valid number", name);
    return false;
  }
  *value = static_cast<float>(number);
  found(wasSet);
  return true;
}

// Each of these formatted variants passes returnFirst false, so the last occurrence of the
// formatted name wins.
bool KvArgumentParser::checkStringParameterFormatted(bool* wasSet, const char** value,
                                                     const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return checkStringParameter(name.c_str(), value, wasSet, false);
}

bool KvArgumentParser::checkBoolParameterFormatted(bool* wasSet, bool* value, const char* format,
                                                   ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return checkBoolParameter(name.c_str(), value, wasSet, false);
}

bool KvArgumentParser::checkIntParameterFormatted(bool* wasSet, int* value, const char* format,
                                                  ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return checkIntParameter(name.c_str(), value, wasSet, false);
}

bool KvArgumentParser::checkFloatParameterFormatted(bool* wasSet, float* value, const char* format,
                                                    ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return checkFloatParameter(name.c_str(), value, wasSet, false);
}

bool KvArgumentParser::checkDoubleParameterFormatted(bool* wasSet, double* value,
                                                     const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string name = formatName(format, args);
  va_end(args);
  return checkDoubleParameter(name.c_str(), value, wasSet, false);
}

// An index past the end is logged and ignored, with no change to the list.
void KvArgumentParser::removeArg(size_t which) {
  const size_t argc = getArgc();
  if (which >= argc) {
    KvLog::log(KvLog::Terse,
               "KvArgumentParser::removeArg: %d is greater than the number of arguments which "
               "is %d",
               static_cast<int>(which), static_cast<int>(argc));
    return;
  }
  // In builder mode, the builder removes the word and the caller's argv and argc are not touched.
  if (myUsingBuilder) {
    myBuilder->removeArg(which, false);
    return;
  }
  // Shifts the later pointers down one slot. The last slot keeps its old pointer, but it lies
  // outside the reduced count.
  for (size_t i = which; i + 1 < argc; ++i) myArgv[i] = myArgv[i + 1];
  --*myArgc;
}

size_t KvArgumentParser::getArgc() const {
  if (myUsingBuilder) return myBuilder->getArgc();
  // A negative count reads as zero words.
  return *myArgc > 0 ? static_cast<size_t>(*myArgc) : 0;
}

char** KvArgumentParser::getArgv() const {
  return myUsingBuilder ? myBuilder->getArgv() : myArgv;
}

// Returns null past the end, so loops that stop at getArgc() never see null.
const char* KvArgumentParser::getArg(size_t which) const {
  return which < getArgc() ? getArgv()[which] : nullptr;
}

// Only a builder can give one joined string, so argc/argv mode returns null.
const char* KvArgumentParser::getJoinedArguments() const {
  return myUsingBuilder ? myBuilder->getJoinedString() : nullptr;
}

// Logs the words that are still present, which after the checks are the unconsumed ones.
void KvArgumentParser::log() const {
  KvLog::log(KvLog::Terse, "Num arguments: %d", static_cast<int>(getArgc()));
  for (size_t i = 0; i < getArgc(); ++i) {
    KvLog::log(KvLog::Terse, "Arg %d: %s", static_cast<int>(i), getArg(i));
  }
}

// From now on the words live in a builder of our own.
void KvArgumentParser::useOwnBuilder() {
  // Only the first call switches mode; later calls keep the same builder.
  if (myUsingBuilder) return;
  // Owned from now on; the destructor frees it.
  myBuilder = new KvArgumentBuilder(kBuilderCapacity, '\0');
  myOwnArgs = true;
  // Position -1 is passed for copying the current words over, unlike the caller-chosen position
  // used for inserted text.
  myBuilder->addWholeWords(*myArgc, myArgv, -1);
  // From here on, removals no longer shrink the caller's argv or argc.
  myUsingBuilder = true;
}

// Switches to the owned builder first, because added text cannot be spliced into the caller's
// fixed argv array.
void KvArgumentParser::addArgumentText(const char* text, int position) {
  useOwnBuilder();
  myBuilder->Add(text, position);
}

// The path is kept as given; nothing is read until loadArgumentSources runs.
void KvArgumentParser::registerArgumentFile(const char* fileName) {
  ourDefaultArgumentLocs.push_back(fileName);
  ourDefaultArgumentLocIsFile.push_back(true);
}

// The variable is read at load time, not now, so a value set later is still picked up.
void KvArgumentParser::registerArgumentEnvVar(const char* name) {
  ourDefaultArgumentLocs.push_back(name);
  ourDefaultArgumentLocIsFile.push_back(false);
}

// Walks the two parallel lists in step, one flag per name.
void KvArgumentParser::logArgumentSources() {
  KvLog::log(KvLog::Normal, "Default argument files or environmental variables:");
  // Advanced once per name, which relies on both lists having the same length.
  auto isFile = ourDefaultArgumentLocIsFile.begin();
  for (const std::string& source : ourDefaultArgumentLocs) {
    KvLog::log(KvLog::Normal, "%10s%-10s%s", "", *isFile++ ? "file" : "envVar", source.c_str());
  }
}

// The environment variable's value or the file's first line; false when unset or unreadable.
bool KvArgumentParser::readSource(const std::string& source, bool isFile, std::string* text) {
  if (!isFile) {
    const char* value = getenv(source.c_str());
    if (value == nullptr) return false;
    *text = value;
    return true;
  }
  // The file's text is limited to what fits the 100000-character buffer.
  std::vector<char> line(kSourceBufferSize);
  if (!KvUtil::getStringFromFile(source.c_str(), line.data(), line.size())) return false;
  *text = line.data();
  return true;
}

// Sources are read in registration order, and each one's words are inserted at the same position.
void KvArgumentParser::loadArgumentSources(int position) {
  useOwnBuilder();
  auto isFile = ourDefaultArgumentLocIsFile.begin();
  for (const std::string& source : ourDefaultArgumentLocs) {
    const bool file = *isFile++;
    std::string text;
    // A missing file or unset variable is only logged at Verbose level, and the remaining sources
    // still load.
    if (!readSource(source, file, &text)) {
      KvLog::log(KvLog::Verbose, "Could not load from environmental variable or file '%s'",
                 source.c_str());
      continue;
    }
    // A temporary builder splits the source text into words, which are then run through its
    // joinQuoted pass.
    KvArgumentBuilder words(kBuilderCapacity, '\0');
    words.Add(text.c_str());
    words.joinQuoted(true);
    // The words are copied into the owned builder at the caller's position; the temporary builder
    // is freed at the end of the loop body.
    myBuilder->addWholeWords(static_cast<int>(words.getArgc()), words.getArgv(), position);
    KvLog::log(KvLog::Normal,
               file ? "Added arguments from file '%s'"
                    : "Added arguments from environmental variable '%s'",
               source.c_str());
  }
}

// Returns false only when help was asked for; unhandled words are just reported. The first three
// help spellings also match with one extra dash, such as "--help".
bool KvArgumentParser::checkHelpAndUnhandled(unsigned int numArgsOkay) {
  // myHelp is sticky, so every later call returns false even though the help word has been
  // removed.
  if (myHelp || checkFlag("-help") || checkFlag("-h") || checkFlag("/?") || checkFlag("/h")) {
    myHelp = true;
    return false;
  }
  // Word 0 is the program name, as the message below shows, so the words from numArgsOkay + 1
  // onward count as unhandled. For example, with numArgsOkay 0 and words "prog a b", both "a" and
  // "b" are listed.
  const size_t firstUnhandled = static_cast<size_t>(numArgsOkay) + 1;
  // Nothing left past the allowed words: no report.
  if (firstUnhandled >= getArgc()) return true;
  std::string line = "Unhandled arguments to program:";
  for (size_t i = firstUnhandled; i < getArgc(); ++i) line.append(" ").append(getArg(i));
  // Long leftovers are cut so the report fits one log line.
  if (line.size() > kMaxUnhandledLine) line.resize(kMaxUnhandledLine);
  KvLog::logString(KvLog::Normal, line.c_str());
  KvLog::log(KvLog::Normal, "Program will continue but to see the help listing type '%s -help'",
             getArg(0));
  return true;
}
