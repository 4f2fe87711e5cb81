#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Lumo/KvConfigArg.h"
#include "Lumo/KvConfigSection.h"
#include "Lumo/KvFileParser.h"
#include "Lumo/KvFunctor.h"
#include "Lumo/KvLog.h"
#include "Lumo/KvPriority.h"

class KvArgumentBuilder;
class KvArgumentParser;

// The configuration store. Components add parameters bound to their own
// variables to named sections; the store reads a sectioned text file into
// them, lets command-line arguments that name a parameter override the file,
// then, when that stored a value, runs the process-file callbacks from the
// highest priority down (equal priorities in the order added) so that each
// component applies its values.
// It writes the sections back crash-safely: to a new file beside the target,
// renamed over it once complete.
//
// Error buffers: every parse, set and callback operation takes an optional
// buffer; once it holds a message the later steps of the same operation get
// none, so the caller sees the first message.
//
// No lock: the store is used by one thread at a time (start-up, then the
// server's configuration handler, which serialises changes with its own
// lock). Callbacks, stored and process-file, run in the parsing thread,
// holding whatever it holds (the configuration handler's lock for a client's
// change); a callback may not add or remove process-file callbacks, nor
// parse.
class KvConfig {
 public:
  using ProcessFileFunctor = KvRetFunctor<bool>;
  using ProcessFileWithErrorFunctor = KvRetFunctor2<bool, char*, size_t>;

  // Holds one process-file callback of either form, not owned.
  class ProcessFileCBType {
   public:
    explicit ProcessFileCBType(ProcessFileWithErrorFunctor* functor);
    explicit ProcessFileCBType(ProcessFileFunctor* functor);
    bool call(char* errorBuffer, size_t errorBufferLen);
    // Null for a holder without a functor.
    const char* getName() const;
    bool haveFunctor(ProcessFileWithErrorFunctor* functor) const {
      return myCallbackWithError == functor;
    }
    bool haveFunctor(ProcessFileFunctor* functor) const { return myCallback == functor; }

   protected:
    ProcessFileWithErrorFunctor* myCallbackWithError;
    ProcessFileFunctor* myCallback;
  };

  explicit KvConfig(const char* baseDirectory = nullptr, bool noBlankLines = false,
                    bool ignoreBounds = false, bool failOnBadSection = false,
                    bool saveUnknown = true);
  KvConfig(const KvConfig& other);
  KvConfig& operator=(const KvConfig& other);
  virtual ~KvConfig();
  // Both go into the log prefix: "robotName: KvConfig (configName): ".
  virtual void setConfigName(const char* configName, const char* robotName = nullptr);
  virtual void setQuiet(bool isQuiet);
  // The store's own last step of every callback run.
  virtual bool processFile() { return true; }

  // Logs every section at Normal, with each parameter unless summaryOnly.
  void log(bool summaryOnly = true);

  KvConfigSection* findSection(const char* name) const;
  std::list<KvConfigSection*>* getSections() { return &mySections; }
  void setSectionComment(const char* section, const char* comment);
  bool addSectionFlags(const char* section, const char* flags);
  bool remSectionFlag(const char* section, const char* flag);

  // Keeps a copy of arg in the section, creating the section when missing.
  bool addParam(const KvConfigArg& arg, const char* section = "",
                KvPriority::Priority priority = KvPriority::INTERMEDIATE,
                const char* displayHint = nullptr);
  bool addComment(const char* comment, const char* section = "",
                  KvPriority::Priority priority = KvPriority::INTERMEDIATE);
  void clearValueSetFlags();
  // Removes every value parameter whose value was not set since the flags were cleared.
  void removeAllUnsetValues();

  // Reads the file, then applies the argument parser's overrides (only after
  // a clean read unless continueOnErrors) and runs the callbacks when a value
  // was applied (runProcessFileCallbacksIfApplied), also after a refused
  // value, so that what derives from the values read follows them.
  // sectionsToParse: the sections to read in this call; null for all.
  bool parseFile(const char* fileName, bool continueOnErrors = false,
                 bool noFileNotFoundMessage = false, char* errorBuffer = nullptr,
                 size_t errorBufferLen = 0, std::list<std::string>* sectionsToParse = nullptr);
  // Replaces the file crash-safely. alreadyWritten: names written per
  // section (null for one of the call's own); sectionsToWrite: null for all,
  // and the unnamed section only then.
  bool writeFile(const char* fileName, bool append = false,
                 std::set<std::string>* alreadyWritten = nullptr, bool writePriorities = false,
                 std::list<std::string>* sectionsToWrite = nullptr);
  const char* getFileName() const { return myFileName.c_str(); }
  const char* getBaseDirectory() const { return myBaseDirectory.c_str(); }
  void setBaseDirectory(const char* baseDirectory);
  void setNoBlankLines(bool noBlankLines) { myNoBlankLines = noBlankLines; }
  bool getNoBlankLines() const { return myNoBlankLines; }
  // The program's parser, not owned; every later parseFile applies what is left in it.
  void setArgumentParser(KvArgumentParser* parser) { myArgumentParser = parser; }
  // Every argument naming a parameter (with or without one '-') takes the next as its value.
  bool parseArgumentParser(KvArgumentParser* parser, bool continueOnErrors = false,
                           char* errorBuffer = nullptr, size_t errorBufferLen = 0);
  void setSectionsToParse(std::list<std::string>* sections);

  // Line handlers: the builder's keyword is the line's keyword, its words the rest.
  bool parseSection(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen);
  bool parseArgument(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen);
  bool parseUnknown(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen);

  void addProcessFileCB(ProcessFileFunctor* functor, int priority = 0);
  // Prefer addProcessFileWithErrorCB for this form.
  void addProcessFileCB(ProcessFileWithErrorFunctor* functor, int priority = 0);
  void addProcessFileWithErrorCB(ProcessFileWithErrorFunctor* functor, int priority = 0);
  void remProcessFileCB(ProcessFileFunctor* functor);
  void remProcessFileCB(ProcessFileWithErrorFunctor* functor);
  // First the stored callbacks of the values stored since the last run
  // (KvConfigArg::setStoredCB), which see those entries marked stored, then
  // the process-file callbacks.
  bool runProcessFileCallbacks(bool continueOnErrors, char* errorBuffer = nullptr,
                               size_t errorBufferLen = 0);
  // After a parse or a client's change: runProcessFileCallbacks when it
  // stored a value (a refused one beside it or not). One that stored none
  // changes nothing, so nothing derives from it: no callback runs and the
  // result is true.
  bool runProcessFileCallbacksIfApplied(bool continueOnErrors, char* errorBuffer = nullptr,
                                        size_t errorBufferLen = 0);

 protected:
  using LineHandler = KvRetFunctor3C<bool, KvConfig, KvArgumentBuilder*, char*, size_t>;

  void nameParserCallbacks();
  void addParserHandlers();
  void removeParserHandlers();
  void copySectionsFrom(const KvConfig& other);
  void clearSections();
  void clearAll();
  void setIntoParams(const std::vector<KvConfigArg*>& params, KvArgumentBuilder* builder,
                     char* errorBuffer, size_t errorBufferLen, bool doNotSet, bool* result);
  void setIntoParam(KvConfigArg* param, KvArgumentBuilder* builder, char* errorBuffer,
                    size_t errorBufferLen, bool doNotSet, bool* result);
  void wrongValueType(const KvConfigArg& param, const char* kind, const char* noun,
                      const char* word, char* errorBuffer, size_t errorBufferLen);
  void valueRefused(const KvConfigArg& param, const char* joined, char* errorBuffer,
                    size_t errorBufferLen);
  static void keepFirstError(char** errorBuffer, size_t* errorBufferLen);
  const KvConfigSection* findArgumentParam(const char* plain, std::string* keyword) const;
  bool overrideFromArgument(KvArgumentParser* parser, size_t index, const KvConfigSection* section,
                            const char* keyword, char* errorBuffer, size_t errorBufferLen);
  template <class F>
  void remProcessFileHolders(F* functor);
  void runStoredCallbacks();
  void runStoredCallbacksOnce();
  // A value was stored since the callbacks last ran.
  bool haveStoredValues() const;
  // The file's text, block after block.
  std::string composeFile(std::set<std::string>* alreadyWritten, bool writePriorities,
                          std::list<std::string>* sectionsToWrite);
  void composeSection(std::string* text, KvConfigSection* section,
                      std::set<std::string>* alreadyWritten, bool writePriorities);
  void composeEntry(std::string* text, const KvConfigArg& param, bool writePriorities);

  std::string myRobotName;
  std::string myConfigName;
  std::string myLogPrefix;
  KvArgumentParser* myArgumentParser;
  std::multimap<int, ProcessFileCBType*> myProcessFileCBList;  // key: minus the priority
  bool myNoBlankLines;
  std::string mySection;
  std::list<std::string>* mySectionsToParse;
  bool mySectionBroken;
  bool mySectionIgnored;
  bool myUsingSections;
  std::string myFileName;
  std::string myBaseDirectory;
  KvFileParser myParser;
  bool myIgnoreBounds;
  bool myFailOnBadSection;
  bool myDuplicateParams;
  bool mySaveUnknown;
  bool myIsQuiet;
  KvLog::LogLevel myProgressLogLevel;
  std::list<KvConfigSection*> mySections;
  LineHandler myParserCB;
  LineHandler mySectionCB;
  LineHandler myUnknownCB;
};
