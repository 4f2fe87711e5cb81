// Reading into the store: the line handlers, files and command-line overrides.

#include <algorithm>
#include <vector>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvArgumentParser.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"
#include "base/KvErrorBuffer.h"

namespace {

// Capacity handed to each temporary KvArgumentBuilder made here: the rebuilt unknown line in
// parseArgument and the single-parameter line in overrideFromArgument.
constexpr size_t kBuilderCapacity = 512;

// File and client text goes into log lines escaped and capped.
std::string esc(const char* text) {
  return KvLogText::escape(text);
}

// Linear scan with a case-insensitive compare, so section names in the sections-to-parse list
// match whatever case the file uses.
bool containsIgnoringCase(const std::list<std::string>& names, const char* name) {
  for (const std::string& entry : names) {
    if (KvUtil::strcasecmp(entry, name) == 0) return true;
  }
  return false;
}

}  // namespace

// Handles a section line, whose joined text is the section name. A known section (matched
// case-insensitively) becomes current; it is marked ignored rather than broken when a
// sections-to-parse list exists and does not name it. An unknown name fails only under
// myFailOnBadSection. Otherwise it is ignored, or, when unknown entries are saved and no list is
// set, it gets a new section of its own.
bool KvConfig::parseSection(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen) {
  // In fail mode the buffer is cleared first, so a message printed below is the only one this line
  // leaves.
  if (myFailOnBadSection) kverror::clear(errorBuffer, errorBufferLen);
  const char* name = builder->getJoinedString();
  for (KvConfigSection* section : mySections) {
    if (KvUtil::strcasecmp(section->getName(), name) != 0) continue;
    const bool wanted =
        mySectionsToParse == nullptr || containsIgnoringCase(*mySectionsToParse, name);
    KvLog::log(KvLog::Verbose,
               wanted ? "%sConfig switching to section '%s'" : "%signoring section '%s'",
               myLogPrefix.c_str(), esc(name).c_str());
    // mySection keeps the name as the file wrote it, not the stored section's spelling; every
    // later compare against it is case-insensitive, so either works.
    mySection = name;
    mySectionBroken = false;
    mySectionIgnored = !wanted;
    // Once set, parseArgument refuses parameter lines outside any section when duplicate parameter
    // names are allowed.
    myUsingSections = true;
    return true;
  }
  // A broken section makes each following parameter line skipped, or failed in fail mode, until
  // the next section line resets mySectionBroken.
  if (myFailOnBadSection) {
    mySection.clear();
    mySectionBroken = true;
    mySectionIgnored = false;
    kverror::print(errorBuffer, errorBufferLen, "KvConfig: Could not find section '%s'", name);
    KvLog::log(KvLog::Terse, "%sCould not find section '%s', failing", myLogPrefix.c_str(),
               esc(name).c_str());
    return false;
  }
  // A sections-to-parse list also turns off saving, so an unknown section is never created during
  // a filtered parse.
  if (!mySaveUnknown || mySectionsToParse != nullptr) {
    mySection.clear();
    mySectionBroken = false;
    mySectionIgnored = true;
    KvLog::log(KvLog::Normal, "%sIgnoring unknown section '%s'", myLogPrefix.c_str(),
               esc(name).c_str());
    return true;
  }
  KvLog::log(KvLog::Verbose, "%smaking new section '%s' to save unknown", myLogPrefix.c_str(),
             esc(name).c_str());
  mySection = name;
  mySectionBroken = false;
  mySectionIgnored = false;
  // Appending it lets later lines find this section by name, and parseUnknown's addParam then
  // files the unknown entries under it.
  mySections.push_back(new KvConfigSection(name, nullptr));
  return true;
}

// Handles a parameter line: the keyword is looked up among the current section's entries, all of
// them set together, or the line is handed to parseUnknown when nothing matches.
bool KvConfig::parseArgument(KvArgumentBuilder* builder, char* errorBuffer, size_t errorBufferLen) {
  const char* keyword = builder->getKeyword();
  if (mySectionBroken) {
    KvLog::log(KvLog::Verbose, "%sSkipping parameter %s because section broken",
               myLogPrefix.c_str(), esc(keyword).c_str());
    if (!myFailOnBadSection) return true;
    kverror::print(errorBuffer, errorBufferLen, "Failed because broken config section");
    return false;
  }
  if (mySectionIgnored) return true;
  // With a name in two sections only a section line tells which one is meant.
  if (myDuplicateParams && myUsingSections && mySection.empty()) {
    kverror::print(errorBuffer, errorBufferLen, "%s not in section, client needs an upgrade",
                   keyword);
    KvLog::log(KvLog::Normal, "%s%s not in a section, client needs an upgrade", myLogPrefix.c_str(),
               esc(keyword).c_str());
    return false;
  }
  // Cleared before any setter runs, so valueRefused below sees only messages that this line's
  // setters wrote.
  kverror::clear(errorBuffer, errorBufferLen);
  // Collects every entry of the keyword from each section whose name matches the current one; when
  // the current section is empty, only a section with an empty name matches.
  std::vector<KvConfigArg*> named;
  for (KvConfigSection* section : mySections) {
    if (KvUtil::strcasecmp(section->getName(), mySection) != 0) continue;
    for (KvConfigArg& param : *section->getParams())
      if (KvUtil::strcasecmp(param.getName(), keyword) == 0) named.push_back(&param);
  }
  if (!named.empty()) {
    // The entries of one name in a section are one setting that several
    // owners use: a value that one of them refuses reaches none of them. A
    // functor entry can only say by taking the value, so those go first,
    // and the others are set only when they took it.
    std::stable_partition(named.begin(), named.end(), [](const KvConfigArg* param) {
      return param->getType() == KvConfigArg::FUNCTOR;
    });
    bool result = true;
    // With two or more entries a check-only pass runs first. For example, if the second of two
    // entries refuses the value, the set pass never runs and the first keeps its old value. A
    // single entry skips the check pass, since its own set already decides.
    if (named.size() > 1) setIntoParams(named, builder, errorBuffer, errorBufferLen, true, &result);
    if (result) setIntoParams(named, builder, errorBuffer, errorBufferLen, false, &result);
    return result;
  }
  // No entry has this name. The line is rebuilt with the keyword first, so parseUnknown reads
  // argument 0 as the name and argument 1 as the value. For example, keyword "Foo" with joined "3"
  // gives "Foo", "3". An empty keyword leaves only the joined text.
  KvArgumentBuilder unknown(kBuilderCapacity, '\0');
  unknown.setQuiet(myIsQuiet);
  if (keyword[0] != '\0') unknown.addWhole(keyword);
  unknown.Add(builder->getJoinedString());
  return parseUnknown(&unknown, errorBuffer, errorBufferLen);
}

// kind: "an integer"; noun: "integer".
void KvConfig::wrongValueType(const KvConfigArg& param, const char* kind, const char* noun,
                              const char* word, char* errorBuffer, size_t errorBufferLen) {
  // The offending word is escaped in the log line only; the error buffer gets it as given.
  KvLog::log(KvLog::Terse, "%sparameter '%s' is %s parameter but was given non-%s argument of '%s'",
             myLogPrefix.c_str(), param.getName(), kind, noun, esc(word).c_str());
  kverror::print(errorBuffer, errorBufferLen,
                 "%s is %s parameter but was given non-%s argument of '%s'", param.getName(), kind,
                 noun, word);
}

// Up to the first refusal; with doNotSet only checks.
void KvConfig::setIntoParams(const std::vector<KvConfigArg*>& params, KvArgumentBuilder* builder,
                             char* errorBuffer, size_t errorBufferLen, bool doNotSet,
                             bool* result) {
  // Integer, double and bool entries need at least one argument; without one they are skipped,
  // logged only on the setting pass and not counted as refused. Returning at the first refusal
  // leaves later entries untouched.
  for (KvConfigArg* param : params) {
    const KvConfigArg::Type type = param->getType();
    if (type == KvConfigArg::STRING || type == KvConfigArg::FUNCTOR || builder->getArgc() > 0) {
      setIntoParam(param, builder, errorBuffer, errorBufferLen, doNotSet, result);
      if (!*result) return;
    } else if (!doNotSet && !myIsQuiet) {
      KvLog::log(KvLog::Verbose, "%sparameter '%s' has no argument.", myLogPrefix.c_str(),
                 param->getName());
    }
  }
}

void KvConfig::setIntoParam(KvConfigArg* param, KvArgumentBuilder* builder, char* errorBuffer,
                            size_t errorBufferLen, bool doNotSet, bool* result) {
  // Typed entries read only argument 0, so extra words are ignored; strings get the joined text
  // and functors the whole builder.
  const char* word = builder->getArg(0);
  const char* joined = builder->getJoinedString();
  switch (param->getType()) {
    case KvConfigArg::INT:
      // A word that does not parse as the type fails before the setter runs. A setter refusal is
      // only logged here, because the setter receives the error buffer to explain itself.
      if (!builder->isArgInt(0)) {
        wrongValueType(*param, "an integer", "integer", word, errorBuffer, errorBufferLen);
        *result = false;
      } else if (!param->setInt(builder->getArgInt(0), errorBuffer, errorBufferLen, doNotSet)) {
        KvLog::log(KvLog::Verbose, "%sCould not set parameter '%s' to '%d'", myLogPrefix.c_str(),
                   param->getName(), builder->getArgInt(0));
        *result = false;
      }
      break;
    case KvConfigArg::DOUBLE:
      if (!builder->isArgDouble(0)) {
        wrongValueType(*param, "a double", "double", word, errorBuffer, errorBufferLen);
        *result = false;
      } else if (!param->setDouble(builder->getArgDouble(0), errorBuffer, errorBufferLen,
                                   doNotSet)) {
        KvLog::log(KvLog::Verbose, "%sCould not set parameter '%s' to '%.10f'", myLogPrefix.c_str(),
                   param->getName(), builder->getArgDouble(0));
        *result = false;
      }
      break;
    case KvConfigArg::BOOL:
      if (!builder->isArgBool(0)) {
        wrongValueType(*param, "a bool", "bool", word, errorBuffer, errorBufferLen);
        *result = false;
      } else if (!param->setBool(builder->getArgBool(0), errorBuffer, errorBufferLen, doNotSet)) {
        KvLog::log(KvLog::Verbose, "%sCould not set parameter '%s' to %s", myLogPrefix.c_str(),
                   param->getName(), builder->getArgBool(0) ? "true" : "false");
        *result = false;
      }
      break;
    case KvConfigArg::STRING:
      // String and functor setters get no error buffer, so valueRefused supplies a generic
      // message.
      if (!param->setString(joined, nullptr, 0, doNotSet)) {
        KvLog::log(KvLog::Verbose, "%sCould not set string parameter '%s' to '%s'",
                   myLogPrefix.c_str(), param->getName(), esc(joined).c_str());
        valueRefused(*param, joined, errorBuffer, errorBufferLen);
        *result = false;
      }
      break;
    case KvConfigArg::FUNCTOR:
      if (!param->setArgWithFunctor(builder, nullptr, 0, doNotSet)) {
        KvLog::log(KvLog::Verbose, "KvConfig: Could not set parameter '%s' to '%s'",
                   param->getName(), esc(joined).c_str());
        valueRefused(*param, joined, errorBuffer, errorBufferLen);
        *result = false;
      }
      break;
    // An INVALID entry is logged but leaves *result true, so the line still counts as accepted;
    // holder and separator entries take any line silently.
    case KvConfigArg::INVALID:
      KvLog::log(KvLog::Terse,
                 "%sHave no argument type for config '%s' in section, got string '%s', in "
                 "section '%s'.",
                 myLogPrefix.c_str(), esc(builder->getKeyword()).c_str(), esc(joined).c_str(),
                 esc(mySection.c_str()).c_str());
      break;
    case KvConfigArg::DESCRIPTION_HOLDER:
    case KvConfigArg::SEPARATOR:
    case KvConfigArg::STRING_HOLDER:
      break;
  }
}

void KvConfig::valueRefused(const KvConfigArg& param, const char* joined, char* errorBuffer,
                            size_t errorBufferLen) {
  // A message already in the buffer stays, so the first explanation of a refusal is the one
  // reported.
  if (kverror::isSet(errorBuffer, errorBufferLen)) return;
  kverror::print(errorBuffer, errorBufferLen, "%s could not be set to '%s'.", param.getName(),
                 joined);
}

// Always returns true, so an unknown line never fails a parse; the error buffer goes unused.
bool KvConfig::parseUnknown(KvArgumentBuilder* builder, char*, size_t) {
  if (builder->getArgc() == 0) {
    if (!myIsQuiet) {
      KvLog::log(KvLog::Verbose, "%sEmpty arg in section '%s', ignoring it", myLogPrefix.c_str(),
                 esc(mySection.c_str()).c_str());
    }
    return true;
  }
  if (!mySaveUnknown || mySectionsToParse != nullptr) {
    KvLog::log(KvLog::Verbose, "%sUnknown '%s' in section '%s', ignoring it", myLogPrefix.c_str(),
               esc(builder->getJoinedString()).c_str(), esc(mySection.c_str()).c_str());
    return true;
  }
  const char* name = builder->getArg(0);
  std::string value;
  if (builder->getArgc() >= 2) {
    value = builder->getArg(1);
    KvLog::log(KvLog::Verbose, "%sUnknown '%s %s' in section '%s', saving it", myLogPrefix.c_str(),
               esc(name).c_str(), esc(value.c_str()).c_str(), esc(mySection.c_str()).c_str());
  } else {
    KvLog::log(KvLog::Verbose, "%sNo arg for param '%s' in section '%s', saving it anyways",
               myLogPrefix.c_str(), esc(name).c_str(), esc(mySection.c_str()).c_str());
  }
  // Only argument 1 becomes the value, so words after the second are dropped; with a single
  // argument the entry is saved without one.
  addParam(KvConfigArg(name, value.c_str()), mySection.c_str(), KvPriority::INTERMEDIATE, nullptr);
  return true;
}

// Runs three stages in order: the file, the command-line overrides, then the process-file
// callbacks. Overrides still run after a failed file when continueOnErrors is set. The result is
// true only if every stage succeeded.
bool KvConfig::parseFile(const char* fileName, bool continueOnErrors, bool noFileNotFoundMessage,
                         char* errorBuffer, size_t errorBufferLen,
                         std::list<std::string>* sectionsToParse) {
  myFileName = fileName;
  KvLog::log(myProgressLogLevel, "Starting parsing file %s (%s)", myFileName.c_str(), fileName);
  kverror::clear(errorBuffer, errorBufferLen);
  setSectionsToParse(sectionsToParse);
  bool result = myParser.parseFile(fileName, continueOnErrors, noFileNotFoundMessage, errorBuffer,
                                   errorBufferLen);
  // From the first message on, later stages receive a null buffer, so they cannot overwrite it.
  keepFirstError(&errorBuffer, &errorBufferLen);
  if (myArgumentParser != nullptr && (result || continueOnErrors)) {
    const bool applied =
        parseArgumentParser(myArgumentParser, continueOnErrors, errorBuffer, errorBufferLen);
    result = result && applied;
  }
  keepFirstError(&errorBuffer, &errorBufferLen);
  // The values read before a refused one are in: what derives from them
  // follows whether the parse succeeded or not.
  const bool processed =
      runProcessFileCallbacksIfApplied(continueOnErrors, errorBuffer, errorBufferLen);
  result = result && processed;
  // The list installed by setSectionsToParse is freed and reset here, so its filter applies to
  // this parse only.
  delete mySectionsToParse;
  mySectionsToParse = nullptr;
  KvLog::log(myProgressLogLevel, "Done parsing file %s (ret %s)", fileName,
             result ? "true" : "false");
  return result;
}

// Once the buffer holds a message, later steps get none.
void KvConfig::keepFirstError(char** errorBuffer, size_t* errorBufferLen) {
  if (!kverror::isSet(*errorBuffer, *errorBufferLen)) return;
  *errorBuffer = nullptr;
  *errorBufferLen = 0;
}

// Each argument that names a parameter is applied and removed together with the argument after it;
// arguments naming nothing stay in the parser. Each override removes at least one argument, so the
// restart from 0 ends. For example, "-Foo 3 x" applies Foo=3, leaves "x", and then stops at index
// 1.
bool KvConfig::parseArgumentParser(KvArgumentParser* parser, bool continueOnErrors,
                                   char* errorBuffer, size_t errorBufferLen) {
  bool result = true;
  size_t index = 0;
  while (index < parser->getArgc()) {
    const char* plain = parser->getArg(index);
    if (plain == nullptr) {
      KvLog::log(KvLog::Terse, "%sset up wrong (parseArgumentParser broken).", myLogPrefix.c_str());
      kverror::print(errorBuffer, errorBufferLen,
                     "KvConfig set up wrong (parseArgumentParser broken).");
      return false;
    }
    std::string keyword;
    const KvConfigSection* section = findArgumentParam(plain, &keyword);
    if (section == nullptr) {
      ++index;
      continue;
    }
    const bool applied =
        overrideFromArgument(parser, index, section, keyword.c_str(), errorBuffer, errorBufferLen);
    result = result && applied;
    if (!applied && !continueOnErrors) return false;
    // After the first failure under continueOnErrors, later overrides still run but write no
    // message.
    keepFirstError(&errorBuffer, &errorBufferLen);
    // The list has shrunk: look again from the start.
    index = 0;
  }
  return result;
}

// The section of the first parameter that the argument names, with or
// without one leading '-'; *keyword: the form that matched.
const KvConfigSection* KvConfig::findArgumentParam(const char* plain, std::string* keyword) const {
  // Without a leading '-' the stripped form is empty; entries with empty names are skipped, so
  // that form never matches. The whole argument is tried before its stripped form at each entry.
  const char* stripped = plain[0] == '-' ? plain + 1 : "";
  // The first match in section order, then entry order, decides the section; parseArgument then
  // sets every entry of that name in that section.
  for (const KvConfigSection* section : mySections) {
    for (const KvConfigArg& param : *section->getParams()) {
      const char* name = param.getName();
      if (name[0] == '\0') continue;
      if (KvUtil::strcasecmp(name, plain) == 0) {
        *keyword = plain;
        return section;
      }
      if (KvUtil::strcasecmp(name, stripped) == 0) {
        *keyword = stripped;
        return section;
      }
    }
  }
  return nullptr;
}

bool KvConfig::overrideFromArgument(KvArgumentParser* parser, size_t index,
                                    const KvConfigSection* section, const char* keyword,
                                    char* errorBuffer, size_t errorBufferLen) {
  KvArgumentBuilder builder(kBuilderCapacity, '\0');
  builder.setQuiet(myIsQuiet);
  builder.setKeyword(keyword);
  // The next argument is always taken as the value, even if it looks like an option. The higher
  // index is removed first so that `index` still points at the keyword. With no argument after it,
  // typed entries are skipped and the override still succeeds.
  if (index + 1 < parser->getArgc()) {
    builder.Add(parser->getArg(index + 1));
    parser->removeArg(index + 1);
  }
  parser->removeArg(index);

  // The override sets the parameter in its own section, whatever the file left current.
  const std::string savedSection = mySection;
  const bool savedBroken = mySectionBroken;
  const bool savedIgnored = mySectionIgnored;
  const bool savedUsing = myUsingSections;
  const bool savedDuplicate = myDuplicateParams;
  mySection = section->getName();
  mySectionBroken = false;
  mySectionIgnored = false;
  myUsingSections = true;
  myDuplicateParams = false;
  const bool result = parseArgument(&builder, errorBuffer, errorBufferLen);
  mySection = savedSection;
  mySectionBroken = savedBroken;
  mySectionIgnored = savedIgnored;
  myUsingSections = savedUsing;
  myDuplicateParams = savedDuplicate;
  return result;
}
