/*
 * Reads line-oriented configuration text and dispatches each line to a handler chosen by its first
 * word. parseFile opens a file relative to the base directory, and readLines passes each fgets
 * line to parseLine. parseLine runs the optional pre-parse functor, cuts comments, takes the
 * keyword and calls the matching HandlerCBType, or the remainder handler, with the arguments in a
 * KvArgumentBuilder. The parser owns every holder and deletes it on removal, on a refused
 * registration and on destruction. Errors go into a caller-supplied buffer, which keeps the first
 * failing line's message with its line number.
 */
#include "Lumo/KvFileParser.h"

#include <cctype>
#include <cstring>

#include "base/KvErrorBuffer.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"

namespace {

// Keywords longer than this are cut; the rest starts the arguments.
constexpr size_t kMaxKeywordLength = 509;
// Holds a keyword cut to at most 509 characters plus its terminator.
constexpr size_t kKeywordBufferSize = 512;
// Lines longer than 9999 characters come from fgets in pieces, and each piece is parsed and
// counted as a line of its own.
constexpr int kFileLineBufferSize = 10000;

bool isSpace(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

char* skipSpace(char* text) {
  while (*text != '\0' && isSpace(*text)) ++text;
  return text;
}

// Ends the line at its first line feed and drops every carriage return.
void trimLineEnd(char* line) {
  // Example: "a\r\nb" becomes "a", and "a\rb" becomes "ab".
  char* feed = strchr(line, '\n');
  if (feed != nullptr) *feed = '\0';
  char* out = line;
  for (char* in = line; *in != '\0'; ++in) {
    if (*in != '\r') *out++ = *in;
  }
  *out = '\0';
}

bool isAbsolute(const char* fileName) {
  return fileName[0] == '/' || fileName[0] == '\\';
}

}  // namespace

KvFileParser::HandlerCBType::HandlerCBType(HandlerWithError* functor)
    : myCallbackWithError(functor), myCallback(nullptr) {}

KvFileParser::HandlerCBType::HandlerCBType(Handler* functor)
    : myCallbackWithError(nullptr), myCallback(functor) {}

// The error-taking form wins when set. Each constructor sets exactly one pointer, so the last
// branch is reached only when a null functor was given.
bool KvFileParser::HandlerCBType::call(KvArgumentBuilder* builder, char* errorBuffer,
                                       size_t errorBufferLen) {
  if (myCallbackWithError != nullptr) {
    return myCallbackWithError->invokeR(builder, errorBuffer, errorBufferLen);
  }
  if (myCallback != nullptr) return myCallback->invokeR(builder);
  KvLog::log(KvLog::Terse, "KvFileParser: Horrible problem with process callbacks");
  return false;
}

// Defaults: at most 512 arguments per line, and ';' and '#' start comments.
KvFileParser::KvFileParser(const char* baseDirectory)
    : myMaxNumArguments(512),
      myLineNumber(0),
      myCommentDelimiters{";", "#"},
      myPreParseFunctor(nullptr),
      myRemainderHandler(nullptr),
      myIsQuiet(false) {
  setBaseDirectory(baseDirectory);
}

KvFileParser::~KvFileParser() {
  for (auto& entry : myHandlers) delete entry.second;
  delete myRemainderHandler;
}

bool KvFileParser::addHandler(const char* keyword, Handler* handler) {
  return addHolder(keyword, new HandlerCBType(handler));
}

bool KvFileParser::addHandlerWithError(const char* keyword, HandlerWithError* handler) {
  return addHolder(keyword, new HandlerCBType(handler));
}

// A null keyword registers the remainder handler for lines with no keyword match. A refused holder
// is deleted here, so the caller never has to free it.
bool KvFileParser::addHolder(const char* keyword, HandlerCBType* holder) {
  if (keyword == nullptr) {
    if (myRemainderHandler != nullptr) {
      KvLog::log(KvLog::Verbose, "There is already a functor to handle unhandled lines");
      delete holder;
      return false;
    }
    myRemainderHandler = holder;
    return true;
  }
  if (myHandlers.find(keyword) != myHandlers.end()) {
    if (!myIsQuiet) {
      KvLog::log(KvLog::Verbose, "There is already a functor to handle keyword '%s'", keyword);
    }
    delete holder;
    return false;
  }
  myHandlers[keyword] = holder;
  if (!myIsQuiet) KvLog::log(KvLog::Verbose, "keyword '%s' handler added", keyword);
  return true;
}

bool KvFileParser::remHandler(const char* keyword, bool logIfCannotFind) {
  if (keyword == nullptr) {
    if (myRemainderHandler == nullptr) {
      if (!myIsQuiet) {
        KvLog::log(KvLog::Verbose, "No remainder handler to remove for null keyword");
      }
      return false;
    }
    delete myRemainderHandler;
    myRemainderHandler = nullptr;
    if (!myIsQuiet) KvLog::log(KvLog::Verbose, "Functor for remainder handler removed");
    return true;
  }
  auto it = myHandlers.find(keyword);
  if (it == myHandlers.end()) {
    if (logIfCannotFind) {
      KvLog::log(KvLog::Normal, "There is no keyword '%s' to remove.", keyword);
    }
    return false;
  }
  delete it->second;
  myHandlers.erase(it);
  if (!myIsQuiet) KvLog::log(KvLog::Verbose, "keyword '%s' removed", keyword);
  return true;
}

bool KvFileParser::remHandler(Handler* handler) {
  return removeFunctor(handler);
}

bool KvFileParser::remHandler(HandlerWithError* handler) {
  return removeFunctor(handler);
}

template <class F>
bool KvFileParser::removeFunctor(F* functor) {
  // A null functor would match every holder of the other form.
  if (functor == nullptr) return false;
  // When the remainder handler holds the functor, only it is removed, and keyword handlers sharing
  // that functor stay. This message is logged even when quiet.
  if (myRemainderHandler != nullptr && myRemainderHandler->haveFunctor(functor)) {
    delete myRemainderHandler;
    myRemainderHandler = nullptr;
    KvLog::log(KvLog::Verbose, "Functor for remainder handler removed");
    return true;
  }
  bool removed = false;
  for (auto it = myHandlers.begin(); it != myHandlers.end();) {
    if (!it->second->haveFunctor(functor)) {
      ++it;
      continue;
    }
    if (!myIsQuiet) {
      KvLog::log(KvLog::Verbose, "Functor for keyword '%s' removed.", it->first.c_str());
    }
    delete it->second;
    // erase returns the next iterator, so the loop continues safely after a removal and removes
    // every holder that matches.
    it = myHandlers.erase(it);
    removed = true;
  }
  return removed;
}

void KvFileParser::setCommentDelimiters(std::list<std::string> delimiters) {
  myCommentDelimiters.clear();
  int position = 0;
  for (const std::string& delimiter : delimiters) {
    // Empty delimiters are skipped because strstr matches "" at the start of the line, which would
    // blank every line. position counts skipped entries too.
    if (delimiter.empty()) {
      KvLog::log(KvLog::Normal,
                 "KvFileParser::setCommentDelimiters cannot set empty delimiter at position %i",
                 position);
    } else {
      myCommentDelimiters.push_back(delimiter);
    }
    ++position;
  }
}

void KvFileParser::setBaseDirectory(const char* baseDirectory) {
  myBaseDir = baseDirectory != nullptr ? baseDirectory : "";
}

// Delimiters cut anywhere, also inside double quotes.
void KvFileParser::cutComments(char* line) const {
  // Each delimiter cuts at its first occurrence. Example: "Name a#b ; c" becomes "Name a#b " after
  // ';' and then "Name a" after '#'.
  for (const std::string& delimiter : myCommentDelimiters) {
    char* found = strstr(line, delimiter.c_str());
    if (found != nullptr) *found = '\0';
  }
}

bool KvFileParser::parseLine(char* line, char* errorBuffer, size_t errorBufferLen) {
  // Counted first, so blank and comment-only lines still advance the line number used in messages.
  ++myLineNumber;
  // The pre-parse functor sees the raw line, with its comments and line end still in place.
  if (myPreParseFunctor != nullptr) myPreParseFunctor->invoke(line);
  cutComments(line);
  trimLineEnd(line);
  if (line[0] == '\0') return true;
  char* start = skipSpace(line);
  if (*start == '\0') {
    if (!myIsQuiet) {
      KvLog::log(KvLog::Verbose, "line %d: just white space at start of line", myLineNumber);
    }
    return true;
  }

  // A keyword in double quotes may hold blanks.
  const bool quoted = *start == '"';
  char* keywordBegin = quoted ? start + 1 : start;
  char* keywordEnd = keywordBegin;
  // A quoted keyword ends at the closing quote or at the line end; an unquoted one ends at white
  // space.
  while (*keywordEnd != '\0' && (quoted ? *keywordEnd != '"' : !isSpace(*keywordEnd))) {
    ++keywordEnd;
  }
  char* rest = keywordEnd;
  // An overlong keyword is cut at 509 characters, and its remaining characters start the
  // arguments; the closing quote is not skipped in that case. Example: a 600-character keyword
  // keeps 509 characters, and characters 510 to 600 lead the arguments.
  if (static_cast<size_t>(keywordEnd - keywordBegin) > kMaxKeywordLength) {
    keywordEnd = keywordBegin + kMaxKeywordLength;
    rest = keywordEnd;
  } else if (quoted && *rest == '"') {
    ++rest;
  }
  char keyword[kKeywordBufferSize];
  const size_t keywordLength = static_cast<size_t>(keywordEnd - keywordBegin);
  memcpy(keyword, keywordBegin, keywordLength);
  keyword[keywordLength] = '\0';
  // Lookup uses the lowercased copy; the line itself keeps its case.
  KvUtil::lower(keyword, keyword, kKeywordBufferSize);
  rest = skipSpace(rest);

  HandlerCBType* handler = nullptr;
  const char* arguments = nullptr;
  auto found = myHandlers.find(keyword);
  if (found != myHandlers.end()) {
    handler = found->second;
    // Null when nothing follows the keyword, so the builder then gets no Add.
    arguments = *rest != '\0' ? rest : nullptr;
  } else if (myRemainderHandler != nullptr) {
    // The keyword, as written, is the first word.
    handler = myRemainderHandler;
    // The remainder handler gets the text from the keyword on, without an opening quote, and no
    // keyword is set on the builder.
    arguments = keywordBegin;
  } else {
    KvLog::log(KvLog::Verbose, "line %d: unknown keyword '%s' line '%s', continuing", myLineNumber,
               KvLogText::escape(keyword).c_str(), KvLogText::escape(start).c_str());
    return true;
  }

  KvArgumentBuilder builder(myMaxNumArguments, '\0');
  if (arguments != nullptr) builder.Add(arguments);
  if (handler != myRemainderHandler) builder.setKeyword(keyword);

  // Later handlers get no buffer, so the first message of a file stays.
  const bool giveBuffer = !kverror::isSet(errorBuffer, errorBufferLen);
  char* handlerBuffer = giveBuffer ? errorBuffer : nullptr;
  const size_t handlerBufferLen = giveBuffer ? errorBufferLen : 0;
  if (handler->call(&builder, handlerBuffer, handlerBufferLen)) return true;
  if (kverror::usable(handlerBuffer, handlerBufferLen)) {
    const std::string message = handlerBuffer;
    kverror::print(handlerBuffer, handlerBufferLen, "Line %d: %s", myLineNumber, message.c_str());
  }
  return false;
}

bool KvFileParser::parseFile(const char* fileName, bool continueOnErrors,
                             bool noFileNotFoundMessage, char* errorBuffer, size_t errorBufferLen) {
  // The error text uses the name as given, while the log uses the full path.
  kverror::clear(errorBuffer, errorBufferLen);
  const std::string fullName = isAbsolute(fileName) ? fileName : myBaseDir + fileName;
  KvLog::log(KvLog::Verbose, "Opening file %s from fileName given %s and base directory %s",
             fullName.c_str(), fileName, myBaseDir.c_str());
  FILE* file = KvUtil::fopen(fullName.c_str(), "r", true);
  if (file == nullptr) {
    kverror::print(errorBuffer, errorBufferLen, "cannot open file %s", fileName);
    if (!noFileNotFoundMessage) {
      KvLog::log(KvLog::Terse, "KvFileParser::parseFile: Could not open file %s to parse file.",
                 fullName.c_str());
    }
    return false;
  }
  char line[kFileLineBufferSize];
  const bool result = readLines(file, line, kFileLineBufferSize, continueOnErrors, errorBuffer,
                                errorBufferLen, fullName.c_str());
  fclose(file);
  return result;
}

bool KvFileParser::parseFile(FILE* file, char* buffer, int bufferLength, bool continueOnErrors,
                             char* errorBuffer, size_t errorBufferLen) {
  kverror::clear(errorBuffer, errorBufferLen);
  // A one-byte buffer would read empty lines forever.
  if (file == nullptr || buffer == nullptr || bufferLength < 2) {
    kverror::print(errorBuffer, errorBufferLen, "parseFile: bad setup");
    return false;
  }
  return readLines(file, buffer, bufferLength, continueOnErrors, errorBuffer, errorBufferLen,
                   nullptr);
}

// nameForLog: the file's name for the "## Last error" line; null for none.
bool KvFileParser::readLines(FILE* file, char* buffer, int bufferLength, bool continueOnErrors,
                             char* errorBuffer, size_t errorBufferLen, const char* nameForLog) {
  // Line numbers restart for each file. Without continueOnErrors, reading stops at the first
  // failing line; the result is false if any line failed.
  resetLineCount();
  bool result = true;
  while (fgets(buffer, bufferLength, file) != nullptr) {
    if (parseLine(buffer, errorBuffer, errorBufferLen)) continue;
    if (nameForLog != nullptr) {
      KvLog::log(KvLog::Terse, "## Last error on line %d of file '%s'", myLineNumber, nameForLog);
    }
    result = false;
    if (!continueOnErrors) break;
  }
  return result;
}
