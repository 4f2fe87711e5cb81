/*
 * Holds named sections of typed parameters (KvConfigArg) and wires every parameter name into a
 * file parser, so that parsed keywords reach parseArgument, "section" lines reach parseSection and
 * unknown names reach parseUnknown. Values that land in parameters are marked as stored.
 * runProcessFileCallbacks then hands them on in rounds of per-parameter stored callbacks, calls
 * the registered process-file callbacks by priority, and finally calls processFile. KvConfig owns
 * its sections, its list of sections to parse and the holders around the process-file functors,
 * but never the functors themselves. The parser's handlers point at callbacks bound to this
 * object, so copying and assigning rebuild them instead of sharing them.
 */
#include "Lumo/KvConfig.h"

#include <algorithm>
#include <vector>

#include "Lumo/KvUtil.h"
#include "base/KvErrorBuffer.h"

namespace {

// Turns a null into the empty string so std::string assignment and %s formatting always get a
// valid pointer.
const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

// Holds exactly one of the two functor kinds; the other pointer stays null.
KvConfig::ProcessFileCBType::ProcessFileCBType(ProcessFileWithErrorFunctor* functor)
    : myCallbackWithError(functor), myCallback(nullptr) {}

// The plain form never sees the error buffer.
KvConfig::ProcessFileCBType::ProcessFileCBType(ProcessFileFunctor* functor)
    : myCallbackWithError(nullptr), myCallback(functor) {}

// Only the with-error form gets the caller's buffer and length.
bool KvConfig::ProcessFileCBType::call(char* errorBuffer, size_t errorBufferLen) {
  if (myCallbackWithError != nullptr) {
    return myCallbackWithError->invokeR(errorBuffer, errorBufferLen);
  }
  if (myCallback != nullptr) return myCallback->invokeR();
  KvLog::log(KvLog::Terse, "KvConfig: Horrible problem with process callbacks");
  return false;
}

// Null only when neither functor is set; runProcessFileCallbacks passes the result through
// orEmpty.
const char* KvConfig::ProcessFileCBType::getName() const {
  if (myCallbackWithError != nullptr) return myCallbackWithError->getName();
  if (myCallback != nullptr) return myCallback->getName();
  KvLog::log(KvLog::Terse, "KvConfig: Horrible problem with process callback names");
  return nullptr;
}

// The parser gets the raw directory pointer, which may be null, while the stored copy uses "" for
// null.
KvConfig::KvConfig(const char* baseDirectory, bool noBlankLines, bool ignoreBounds,
                   bool failOnBadSection, bool saveUnknown)
    : myLogPrefix("KvConfig: "),
      myArgumentParser(nullptr),
      myNoBlankLines(noBlankLines),
      mySectionsToParse(nullptr),
      mySectionBroken(false),
      mySectionIgnored(false),
      myUsingSections(false),
      myBaseDirectory(orEmpty(baseDirectory)),
      myParser(baseDirectory),
      myIgnoreBounds(ignoreBounds),
      myFailOnBadSection(failOnBadSection),
      myDuplicateParams(false),
      mySaveUnknown(saveUnknown),
      myIsQuiet(false),
      myProgressLogLevel(KvLog::Verbose),
      myParserCB(this, &KvConfig::parseArgument),
      mySectionCB(this, &KvConfig::parseSection),
      myUnknownCB(this, &KvConfig::parseUnknown) {
  // The callbacks are named before any handler is registered with them.
  nameParserCallbacks();
  // The sections are still empty here, so only the "section" and unknown-name handlers are
  // registered.
  addParserHandlers();
}

// Sections and the list of sections to parse are deep-copied, while the three parser callbacks are
// bound to the new object. The process-file callbacks, the argument parser, and the config and
// robot names are not copied, and the log prefix starts as "KvConfig: ".
KvConfig::KvConfig(const KvConfig& other)
    : myLogPrefix("KvConfig: "),
      myArgumentParser(nullptr),
      myNoBlankLines(other.myNoBlankLines),
      mySection(other.mySection),
      mySectionsToParse(nullptr),
      mySectionBroken(other.mySectionBroken),
      mySectionIgnored(other.mySectionIgnored),
      myUsingSections(other.myUsingSections),
      myBaseDirectory(other.myBaseDirectory),
      myParser(other.myBaseDirectory.c_str()),
      myIgnoreBounds(other.myIgnoreBounds),
      myFailOnBadSection(other.myFailOnBadSection),
      myDuplicateParams(other.myDuplicateParams),
      mySaveUnknown(other.mySaveUnknown),
      myIsQuiet(other.myIsQuiet),
      myProgressLogLevel(other.myProgressLogLevel),
      myParserCB(this, &KvConfig::parseArgument),
      mySectionCB(this, &KvConfig::parseSection),
      myUnknownCB(this, &KvConfig::parseUnknown) {
  nameParserCallbacks();
  // Has to run before addParserHandlers so the copied parameter names get keywords.
  copySectionsFrom(other);
  // The parser is made fresh, so the copied quiet setting is passed to it explicitly.
  myParser.setQuiet(myIsQuiet);
  addParserHandlers();
}

void KvConfig::nameParserCallbacks() {
  myParserCB.setName("KvConfig::parseArgument");
  mySectionCB.setName("KvConfig::parseSection");
  myUnknownCB.setName("KvConfig::parseUnknown");
}

// The process-file callbacks, quiet flag, save-unknown flag, progress log level and names of this
// object are kept; only the settings listed below and the sections are taken from the other
// config.
KvConfig& KvConfig::operator=(const KvConfig& other) {
  if (this == &other) return *this;
  myArgumentParser = nullptr;
  setBaseDirectory(other.myBaseDirectory.c_str());
  myNoBlankLines = other.myNoBlankLines;
  myIgnoreBounds = other.myIgnoreBounds;
  myFailOnBadSection = other.myFailOnBadSection;
  mySection = other.mySection;
  mySectionBroken = other.mySectionBroken;
  mySectionIgnored = other.mySectionIgnored;
  myUsingSections = other.myUsingSections;
  myDuplicateParams = other.myDuplicateParams;
  // copySectionsFrom only appends, so the old sections must be freed first or both sets would
  // remain.
  clearSections();
  copySectionsFrom(other);
  // Drops this object's three handlers before registering them again for the copied parameter
  // names.
  removeParserHandlers();
  addParserHandlers();
  return *this;
}

// Frees the sections, the section filter and the callback holders.
KvConfig::~KvConfig() {
  clearAll();
}

// Each section is copied with new, so the two configs never share a KvConfigSection.
void KvConfig::copySectionsFrom(const KvConfig& other) {
  for (const KvConfigSection* section : other.mySections) {
    mySections.push_back(new KvConfigSection(*section));
  }
  // The old filter is freed even when the other config has none, which means "parse all sections".
  delete mySectionsToParse;
  mySectionsToParse = nullptr;
  if (other.mySectionsToParse != nullptr) {
    mySectionsToParse = new std::list<std::string>(*other.mySectionsToParse);
  }
}

void KvConfig::clearSections() {
  for (KvConfigSection* section : mySections) delete section;
  mySections.clear();
}

// Deletes the callback holders, never the callbacks.
void KvConfig::clearAll() {
  clearSections();
  delete mySectionsToParse;
  mySectionsToParse = nullptr;
  for (auto& entry : myProcessFileCBList) delete entry.second;
  myProcessFileCBList.clear();
}

// A failed registration is logged only at Verbose level and only when not quiet; construction goes
// on either way.
void KvConfig::addParserHandlers() {
  if (!myParser.addHandlerWithError("section", &mySectionCB) && !myIsQuiet) {
    KvLog::log(KvLog::Verbose, "%sCould not add section parser (probably unimportant)",
               myLogPrefix.c_str());
  }
  // Every parameter name in every section maps to the same parseArgument callback.
  for (KvConfigSection* section : mySections) {
    for (const KvConfigArg& param : *section->getParams()) {
      if (!myParser.addHandlerWithError(param.getName(), &myParserCB) && !myIsQuiet) {
        KvLog::log(KvLog::Verbose, "%sCould not add keyword %s (probably unimportant)",
                   myLogPrefix.c_str(), param.getName());
      }
    }
  }
  // A null keyword registers the handler for names no other handler claims.
  if (!myParser.addHandlerWithError(nullptr, &myUnknownCB) && !myIsQuiet) {
    KvLog::log(KvLog::Verbose, "%sCould not add unknown param parser (probably unimportant)",
               myLogPrefix.c_str());
  }
}

// Removal is by callback pointer, so no keyword list is needed.
void KvConfig::removeParserHandlers() {
  myParser.remHandler(&myParserCB);
  myParser.remHandler(&mySectionCB);
  myParser.remHandler(&myUnknownCB);
}

// Builds "robot: KvConfig (config): " from the parts that are given. For example, robot "r1" and
// config "main" give "r1: KvConfig (main): ", and two empty names give "KvConfig: ".
void KvConfig::setConfigName(const char* configName, const char* robotName) {
  myConfigName = orEmpty(configName);
  myRobotName = orEmpty(robotName);
  myLogPrefix.clear();
  if (!myRobotName.empty()) myLogPrefix = myRobotName + ": ";
  myLogPrefix += "KvConfig";
  if (!myConfigName.empty()) myLogPrefix += " (" + myConfigName + ")";
  myLogPrefix += ": ";
}

void KvConfig::setQuiet(bool isQuiet) {
  myIsQuiet = isQuiet;
  myParser.setQuiet(isQuiet);
}

// With summaryOnly, each section gets one line with its parameter count instead of every
// parameter.
void KvConfig::log(bool summaryOnly) {
  KvLog::log(KvLog::Normal, "%slog", myLogPrefix.c_str());
  for (KvConfigSection* section : mySections) {
    if (summaryOnly) {
      KvLog::log(KvLog::Normal, "    Section %s has %i params", section->getName(),
                 static_cast<int>(section->getParams()->size()));
      continue;
    }
    KvLog::log(KvLog::Normal, "    Section %s:", section->getName());
    for (const KvConfigArg& param : *section->getParams()) param.print(true);
  }
  KvLog::log(KvLog::Normal, "%send", myLogPrefix.c_str());
}

// Matching ignores case. The loop does not stop at the first match, so if two sections match, the
// later one is returned.
KvConfigSection* KvConfig::findSection(const char* name) const {
  KvConfigSection* found = nullptr;
  for (KvConfigSection* section : mySections) {
    if (section == nullptr) {
      KvLog::log(KvLog::Normal, "KvConfig::findSection(%s) unexpected null section in config",
                 name);
    } else if (KvUtil::strcasecmp(section->getName(), name) == 0) {
      // A later match overwrites this one.
      found = section;
    }
  }
  return found;
}

// A missing section is created with the comment.
void KvConfig::setSectionComment(const char* section, const char* comment) {
  KvConfigSection* found = findSection(section);
  if (found == nullptr) {
    KvLog::log(KvLog::Verbose, "%sMaking new section '%s' (for comment)", myLogPrefix.c_str(),
               section);
    mySections.push_back(new KvConfigSection(section, comment));
    return;
  }
  found->setComment(comment);
}

// Creates the section when missing, so the call always returns true.
bool KvConfig::addSectionFlags(const char* section, const char* flags) {
  KvConfigSection* found = findSection(section);
  if (found == nullptr) {
    KvLog::log(KvLog::Verbose, "%sMaking new section '%s' (flags)", myLogPrefix.c_str(), section);
    found = new KvConfigSection(section, nullptr);
    mySections.push_back(found);
  }
  found->addFlags(flags, myIsQuiet);
  return true;
}

// Unlike adding flags, this does not create a section; an unknown name returns false.
bool KvConfig::remSectionFlag(const char* section, const char* flag) {
  KvConfigSection* found = findSection(section);
  if (found == nullptr) return false;
  found->remFlag(flag);
  return true;
}

// The caller's arg is copied into the section's list, and priority, display hint and bound
// handling are set on that copy, not on arg. Always returns true.
bool KvConfig::addParam(const KvConfigArg& arg, const char* sectionName,
                        KvPriority::Priority priority, const char* displayHint) {
  // A null section name means the unnamed section "".
  sectionName = orEmpty(sectionName);
  KvConfigSection* section = findSection(sectionName);
  if (section == nullptr) {
    KvLog::log(KvLog::Verbose, "KvConfigArg %s: Making new section '%s' (for param)",
               myLogPrefix.c_str(), sectionName);
    section = new KvConfigSection(sectionName, nullptr);
    mySections.push_back(section);
  }
  std::list<KvConfigArg>* params = section->getParams();
  // A separator right after another separator is dropped, but the call still reports success.
  if (arg.getType() == KvConfigArg::SEPARATOR && !params->empty() &&
      params->back().getType() == KvConfigArg::SEPARATOR) {
    return true;
  }
  const char* name = arg.getName();
  // Only named arguments take part in the duplicate scan; comments and separators have empty
  // names.
  if (name[0] != '\0') {
    for (KvConfigSection* other : mySections) {
      if (other->findParam(name) == nullptr) continue;
      // The same name in another section sets myDuplicateParams. In the same section it is only
      // logged, and the new entry is still appended after the old one.
      if (KvUtil::strcasecmp(other->getName(), sectionName) != 0) {
        KvLog::log(KvLog::Verbose, "%sParameter %s duplicated in section %s and %s",
                   myLogPrefix.c_str(), name, other->getName(), sectionName);
        myDuplicateParams = true;
      } else {
        KvLog::log(KvLog::Verbose, "%sParameter %s already exists in section %s",
                   myLogPrefix.c_str(), name, other->getName());
      }
    }
  }
  // Every name becomes a keyword, the empty one of comments and separators too.
  if (!myParser.addHandlerWithError(name, &myParserCB) && !myIsQuiet) {
    KvLog::log(KvLog::Verbose,
               "%sCould not add parameter '%s' to file parser, probably already there.",
               myLogPrefix.c_str(), name);
  }
  // Clears this section's string holder for the name before the real parameter is appended.
  section->remStringHolder(name);
  params->push_back(arg);
  KvConfigArg& stored = params->back();
  stored.setConfigPriority(priority);
  stored.setDisplayHint(displayHint);
  stored.setIgnoreBounds(myIgnoreBounds);
  return true;
}

// The comment becomes an unnamed DESCRIPTION_HOLDER argument, with the same section creation and
// handler registration as addParam.
bool KvConfig::addComment(const char* comment, const char* section, KvPriority::Priority priority) {
  return addParam(KvConfigArg(comment, KvConfigArg::DESCRIPTION_HOLDER), section, priority,
                  nullptr);
}

// Resets each parameter's value-set mark, so a later removeAllUnsetValues considers only values
// set after this call.
void KvConfig::clearValueSetFlags() {
  for (KvConfigSection* section : mySections) {
    for (KvConfigArg& param : *section->getParams()) param.clearValueSet();
  }
}

// Removes every value parameter that received no value; separators, string holders and description
// holders are always kept.
void KvConfig::removeAllUnsetValues() {
  for (KvConfigSection* section : mySections) {
    std::list<KvConfigArg>* params = section->getParams();
    for (auto it = params->begin(); it != params->end();) {
      const KvConfigArg::Type type = it->getType();
      if (it->isValueSet() || type == KvConfigArg::SEPARATOR ||
          type == KvConfigArg::STRING_HOLDER || type == KvConfigArg::DESCRIPTION_HOLDER) {
        ++it;
        continue;
      }
      KvLog::log(KvLog::Verbose, "%s:removeAllUnsetValues: Removing %s:%s", myLogPrefix.c_str(),
                 section->getName(), it->getName());
      // erase returns the next element, so the loop does not advance again for this entry.
      it = params->erase(it);
    }
  }
}

// The stored copy uses "" for null, but the parser is handed the original pointer.
void KvConfig::setBaseDirectory(const char* baseDirectory) {
  myBaseDirectory = orEmpty(baseDirectory);
  myParser.setBaseDirectory(baseDirectory);
}

// The list is copied, so the caller keeps ownership of its own list. A null list means every
// section is parsed.
void KvConfig::setSectionsToParse(std::list<std::string>* sections) {
  delete mySectionsToParse;
  mySectionsToParse = nullptr;
  if (sections == nullptr) {
    KvLog::log(KvLog::Verbose, "Will parse all sections");
    return;
  }
  // The copy is owned by this object and freed by clearAll or the next call.
  mySectionsToParse = new std::list<std::string>(*sections);
  std::string names;
  for (const std::string& name : *sections) names += "'" + name + "' ";
  KvLog::log(KvLog::Verbose, "Will parse section(s) %s", names.c_str());
}

// Stores -priority as the key, so a larger priority gives a smaller key. runProcessFileCallbacks
// walks the keys upward and logs -key: priority 50 (key -50) runs before priority 10 (key -10).
void KvConfig::addProcessFileCB(ProcessFileFunctor* functor, int priority) {
  myProcessFileCBList.insert({-priority, new ProcessFileCBType(functor)});
}

// Logs a notice naming the functor, if it has a name, then registers it exactly as
// addProcessFileWithErrorCB does.
void KvConfig::addProcessFileCB(ProcessFileWithErrorFunctor* functor, int priority) {
  if (functor->getName()[0] != '\0') {
    KvLog::log(KvLog::Normal,
               "KvConfig::addProcessFileCB: Adding error handler callback %s that should have "
               "used addProcessFileWithErrorCB",
               functor->getName());
  } else {
    KvLog::log(KvLog::Normal,
               "KvConfig::addProcessFileCB: Adding anonymous error handler callback that should "
               "have used addProcessFileWithErrorCB");
  }
  addProcessFileWithErrorCB(functor, priority);
}

// Only the holder is owned here; the functor must outlive its registration.
void KvConfig::addProcessFileWithErrorCB(ProcessFileWithErrorFunctor* functor, int priority) {
  myProcessFileCBList.insert({-priority, new ProcessFileCBType(functor)});
}

// Every holder wrapping this functor is removed, not only the first.
void KvConfig::remProcessFileCB(ProcessFileFunctor* functor) {
  remProcessFileHolders(functor);
}

void KvConfig::remProcessFileCB(ProcessFileWithErrorFunctor* functor) {
  remProcessFileHolders(functor);
}

template <class F>
void KvConfig::remProcessFileHolders(F* functor) {
  // A null functor would match every holder of the other form.
  if (functor == nullptr) return;
  // Erasing returns the next iterator, which keeps the walk valid while holders are deleted.
  for (auto it = myProcessFileCBList.begin(); it != myProcessFileCBList.end();) {
    if (it->second->haveFunctor(functor)) {
      delete it->second;
      it = myProcessFileCBList.erase(it);
    } else {
      ++it;
    }
  }
}

// Rounds of the stored callbacks: a value one of them stores into another
// entry is handed over by the next round. A bound stops callbacks that keep
// storing into each other.
void KvConfig::runStoredCallbacks() {
  // At most ten rounds run per processing pass.
  const int kMostRounds = 10;
  for (int round = 0; round < kMostRounds; ++round) {
    // Returns as soon as no parameter holds a stored value, so a pass with nothing stored runs no
    // stored callback.
    if (!haveStoredValues()) return;
    runStoredCallbacksOnce();
  }
  if (haveStoredValues())
    KvLog::log(KvLog::Normal,
               "%sStored callbacks still store values after %d rounds; the rest waits for the "
               "next change",
               myLogPrefix.c_str(), kMostRounds);
}

// Each stored callback once, in the order of the sections and their
// parameters. They are gathered first, so one that adds or removes
// parameters does not upset the walk. While they run, each entry tells
// whether this round's values include its own, so a callback hands over
// only what was stored.
void KvConfig::runStoredCallbacksOnce() {
  // A callback shared by several parameters is gathered once, so each round invokes it at most
  // once.
  std::vector<KvFunctor*> callbacks;
  for (KvConfigSection* section : mySections) {
    for (KvConfigArg& param : *section->getParams()) {
      param.beginStoredRun();
      if (!param.isStoredInRun()) continue;
      KvFunctor* callback = param.getStoredCB();
      if (callback != nullptr &&
          std::find(callbacks.begin(), callbacks.end(), callback) == callbacks.end())
        callbacks.push_back(callback);
    }
  }
  // Callbacks run only after the walk is finished, so parameters that a callback changes are not
  // walked again in the same round.
  for (KvFunctor* callback : callbacks) callback->invoke();
  for (KvConfigSection* section : mySections)
    for (KvConfigArg& param : *section->getParams()) param.endStoredRun();
}

// True when any parameter in any section holds a stored value.
bool KvConfig::haveStoredValues() const {
  for (const KvConfigSection* section : mySections) {
    for (const KvConfigArg& param : *section->getParams())
      if (param.isStored()) return true;
  }
  return false;
}

// When nothing was stored, the stored callbacks, the process-file callbacks and processFile are
// all skipped, and the call reports success.
bool KvConfig::runProcessFileCallbacksIfApplied(bool continueOnErrors, char* errorBuffer,
                                                size_t errorBufferLen) {
  // Anything stored leads to a full processing pass.
  if (haveStoredValues())
    return runProcessFileCallbacks(continueOnErrors, errorBuffer, errorBufferLen);
  // The next file or client change starts in the unnamed section, as after a run.
  mySection.clear();
  KvLog::log(myProgressLogLevel, "%sNo value applied, nothing to process", myLogPrefix.c_str());
  return true;
}

// Runs the stored callbacks, then the process-file callbacks in key order, then processFile.
// Returns false if any of them failed.
bool KvConfig::runProcessFileCallbacks(bool continueOnErrors, char* errorBuffer,
                                       size_t errorBufferLen) {
  bool result = true;
  // Parsing after this pass starts again in the unnamed section.
  mySection.clear();
  // The buffer starts empty, so any message in it comes from this pass.
  kverror::clear(errorBuffer, errorBufferLen);
  KvLog::log(myProgressLogLevel, "%sProcessing file", myLogPrefix.c_str());
  // Stored values are handed over before any process-file callback reads them.
  runStoredCallbacks();
  for (auto& entry : myProcessFileCBList) {
    ProcessFileCBType* holder = entry.second;
    const char* name = orEmpty(holder->getName());
    if (name[0] != '\0') {
      KvLog::log(myProgressLogLevel, "%sProcessing functor '%s' (%d)", myLogPrefix.c_str(), name,
                 -entry.first);
    } else {
      KvLog::log(myProgressLogLevel, "%sProcessing unnamed functor (%d)", myLogPrefix.c_str(),
                 -entry.first);
    }
    // A callback that succeeds goes straight on to the next one.
    if (holder->call(errorBuffer, errorBufferLen)) continue;
    // Later callbacks get no buffer, so the first message stays.
    if (kverror::isSet(errorBuffer, errorBufferLen)) {
      // For example, if callback A fails and writes a message, a later failing callback B gets a
      // null buffer and A's message stays. If A fails without writing anything, B still gets the
      // buffer.
      errorBuffer = nullptr;
      errorBufferLen = 0;
    }
    result = false;
    // Without continueOnErrors, the first failure stops the walk and processFile is skipped.
    if (!continueOnErrors) {
      if (name[0] != '\0') {
        KvLog::log(KvLog::Normal,
                   "KvConfig: Failed, stopping because the '%s' process file callback failed",
                   name);
      } else {
        KvLog::log(KvLog::Normal,
                   "KvConfig: Failed, stopping because unnamed process file callback failed");
      }
      break;
    }
    if (name[0] != '\0') {
      KvLog::log(KvLog::Normal,
                 "KvConfig: Failed but continuing, the '%s' process file callback failed", name);
    } else {
      KvLog::log(KvLog::Normal,
                 "KvConfig: Failed but continuing, an unnamed process file callback failed");
    }
  }
  // processFile runs after a clean pass, or after failures when continueOnErrors is set; its
  // failure also makes the result false.
  if (result || continueOnErrors) {
    KvLog::log(myProgressLogLevel, "%sProcessing with own processFile", myLogPrefix.c_str());
    if (!processFile()) result = false;
  }
  KvLog::log(myProgressLogLevel, "%sDone processing file, ret is %s", myLogPrefix.c_str(),
             result ? "true" : "false");
  return result;
}
