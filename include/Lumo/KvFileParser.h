#pragma once

#include <cstddef>
#include <cstdio>
#include <list>
#include <map>
#include <string>

#include "Lumo/KvUtil.h"

class KvArgumentBuilder;
template <class P1>
class KvFunctor1;
template <class R, class P1>
class KvRetFunctor1;
template <class R, class P1, class P2, class P3>
class KvRetFunctor3;

// Reads line-oriented text whose lines begin with a keyword. Each line loses
// its comments, its first word is looked up without regard to case, and the
// keyword's handler gets the rest of the line as words. A remainder handler,
// when set, gets every line whose keyword has no handler. A handler's false
// fails the line; the error buffer keeps the first failure of a file, as
// "Line %d: " and the handler's message.
//
// A parser belongs to one reader and is used by one thread at a time;
// handlers run in the calling thread, holding what it holds, and may not add
// or remove handlers of the parser that runs them.
class KvFileParser {
 public:
  using Handler = KvRetFunctor1<bool, KvArgumentBuilder*>;
  using HandlerWithError = KvRetFunctor3<bool, KvArgumentBuilder*, char*, size_t>;

  // Holds one handler of either form, not owned.
  class HandlerCBType {
   public:
    explicit HandlerCBType(HandlerWithError* functor);
    explicit HandlerCBType(Handler* functor);
    bool call(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen);
    bool haveFunctor(HandlerWithError* functor) const { return myCallbackWithError == functor; }
    bool haveFunctor(Handler* functor) const { return myCallback == functor; }

   protected:
    HandlerWithError* myCallbackWithError;
    Handler* myCallback;
  };

  // baseDirectory: null as empty.
  explicit KvFileParser(const char* baseDirectory);
  KvFileParser(const KvFileParser&) = delete;
  KvFileParser& operator=(const KvFileParser&) = delete;
  ~KvFileParser();

  // A null keyword sets the remainder handler. False when the keyword (in
  // any case) or the remainder already has a handler.
  bool addHandler(const char* keyword, Handler* handler);
  bool addHandlerWithError(const char* keyword, HandlerWithError* handler);
  // A null keyword removes the remainder handler.
  bool remHandler(const char* keyword, bool logIfCannotFind = true);
  // Removes the remainder handler when it is this functor, else every keyword bound to it.
  bool remHandler(Handler* handler);
  bool remHandler(HandlerWithError* handler);

  // Texts that start a comment, in order; empty entries are left out.
  void setCommentDelimiters(std::list<std::string> delimiters);
  void clearCommentDelimiters() { myCommentDelimiters.clear(); }
  // Plain text put in front of relative file names; null as empty.
  void setBaseDirectory(const char* baseDirectory);
  const char* getBaseDirectory() const { return myBaseDir.c_str(); }
  // Called with every raw line before it is parsed; null for none; not owned.
  void setPreParseFunctor(KvFunctor1<const char*>* functor) { myPreParseFunctor = functor; }
  void setQuiet(bool isQuiet) { myIsQuiet = isQuiet; }
  void resetLineCount() { myLineNumber = 0; }
  void setMaxNumArguments(size_t maxNumArguments) { myMaxNumArguments = maxNumArguments; }

  // Parses one line, changing it in place.
  bool parseLine(char* line, char* errorBuffer = nullptr, size_t errorBufferLen = 0);
  // fileName is put behind the base directory unless it begins with '/' or '\'.
  bool parseFile(const char* fileName, bool continueOnErrors, bool noFileNotFoundMessage,
                 char* errorBuffer = nullptr, size_t errorBufferLen = 0);
  // Reads an open file into the caller's buffer; the file stays open.
  bool parseFile(FILE* file, char* buffer, int bufferLength, bool continueOnErrors,
                 char* errorBuffer = nullptr, size_t errorBufferLen = 0);

 private:
  bool addHolder(const char* keyword, HandlerCBType* holder);
  template <class F>
  bool removeFunctor(F* functor);
  void cutComments(char* line) const;
  bool readLines(FILE* file, char* buffer, int bufferLength, bool continueOnErrors,
                 char* errorBuffer, size_t errorBufferLen, const char* nameForLog);

  size_t myMaxNumArguments;
  int myLineNumber;
  std::string myBaseDir;
  std::list<std::string> myCommentDelimiters;
  KvFunctor1<const char*>* myPreParseFunctor;
  std::map<std::string, HandlerCBType*, KvStrCaseCmpOp> myHandlers;
  HandlerCBType* myRemainderHandler;
  bool myIsQuiet;
};
