// Writing the store as the sectioned text format: value lines with the ';'
// in column 26, descriptions wrapped at 78 characters, comment blocks.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/KvAtomicFile.h"
#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvConfig.h"
#include "Lumo/KvUtil.h"

namespace {

// Names and values shorter than this are padded so that ';' stands in column 26.
constexpr size_t kValueColumn = 25;
// A word that would take a line past this length starts a new line.
constexpr size_t kWrapLength = 78;
constexpr size_t kSplitCapacity = 512;
const char* const kCommentPrefix = "; ";

// 25 blanks then ';', so wrapped description lines put their ';' in column 26, the same as the
// first value line. Built once and reused.
const std::string& valueContinuation() {
  static const std::string continuation = std::string(kValueColumn, ' ') + ";";
  return continuation;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Output longer than 63 characters is cut by vsnprintf to fit the 64-byte buffer.
std::string formatted(const char* format, ...) {
  char buffer[64];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

void addLine(std::string* text, const std::string& line) {
  text->append(line).append("\n");
}

// Appends the words of words to line, each after one blank, starting a new
// line with continuation before a word that would pass the wrap length.
void addWrapped(std::string* text, std::string line, const char* words,
                const std::string& continuation) {
  // Each word is tested against the wrap length before its blank is added. Example: a 70-character
  // line and a 7-character word give 77, so the word is appended and the line reaches 78; a
  // following 3-character word gives 81 and starts a new line. A word longer than the limit still
  // goes on a line of its own, and with no words the line is written alone.
  KvArgumentBuilder split(kSplitCapacity, '\0');
  split.setQuiet(true);
  split.Add(words);
  for (size_t i = 0; i < split.getArgc(); ++i) {
    const char* word = split.getArg(i);
    if (line.size() + strlen(word) > kWrapLength) {
      addLine(text, line);
      line = continuation;
    }
    line.append(" ").append(word);
  }
  addLine(text, line);
}

// Quotes names holding a blank or tab, so the parser's quoted-keyword rule reads them back as one
// keyword.
std::string quotedName(const char* name) {
  if (strpbrk(name, " \t") == nullptr) return name;
  return std::string("\"") + name + "\"";
}

// Types other than these four give an empty value text.
std::string valueText(const KvConfigArg& param) {
  switch (param.getType()) {
    case KvConfigArg::INT:
      return formatted("%d", param.getInt());
    case KvConfigArg::DOUBLE:
      return formatted("%g", param.getDouble());
    case KvConfigArg::STRING:
      return param.getString() != nullptr ? param.getString() : "";
    case KvConfigArg::BOOL:
      return param.getBool() ? "true" : "false";
    default:
      return "";
  }
}

// INT_MIN and INT_MAX mean that side has no bound; for doubles an infinity means the same.
bool isIntBound(int bound) {
  return bound != INT_MIN && bound != INT_MAX;
}

bool isDoubleBound(double bound) {
  return !std::isinf(bound);
}

// The bounds that differ from the unbounded values, each ending in ", ".
std::string boundsText(const KvConfigArg& param) {
  // Example: min 0 and max 10 give " range [0, 10], ". With only one finite side, the one-sided
  // text is used. With neither, the result is empty, so the description follows ';' directly.
  if (param.getType() == KvConfigArg::INT) {
    const int min = param.getMinInt();
    const int max = param.getMaxInt();
    if (isIntBound(min) && isIntBound(max)) return formatted(" range [%d, %d], ", min, max);
    if (isIntBound(min)) return formatted(" minumum %d, ", min);
    if (isIntBound(max)) return formatted(" maximum %d, ", max);
  } else if (param.getType() == KvConfigArg::DOUBLE) {
    const double min = param.getMinDouble();
    const double max = param.getMaxDouble();
    if (isDoubleBound(min) && isDoubleBound(max)) {
      return formatted(" range [%g, %g], ", min, max);
    }
    if (isDoubleBound(min)) return formatted(" minimum %g, ", min);
    if (isDoubleBound(max)) return formatted(" Maximum %g, ", max);
  }
  return "";
}

std::string priorityLine(const std::string& prefix, const KvConfigArg& param) {
  return prefix + " Priority: " + KvPriority::getPriorityName(param.getConfigPriority());
}

bool containsIgnoringCase(const std::list<std::string>& names, const char* name) {
  for (const std::string& entry : names) {
    if (KvUtil::strcasecmp(entry, name) == 0) return true;
  }
  return false;
}

}  // namespace

void KvConfig::composeEntry(std::string* text, const KvConfigArg& param, bool writePriorities) {
  const KvConfigArg::Type type = param.getType();
  // Separators write nothing. A description holder with an empty description writes only a blank
  // line.
  if (type == KvConfigArg::SEPARATOR) return;
  if (type == KvConfigArg::DESCRIPTION_HOLDER) {
    if (param.getDescription()[0] == '\0') {
      addLine(text, "");
      return;
    }
    addWrapped(text, kCommentPrefix, param.getDescription(), kCommentPrefix);
    if (writePriorities) addLine(text, priorityLine(kCommentPrefix, param));
    if (!myNoBlankLines) addLine(text, "");
    return;
  }
  if (type == KvConfigArg::FUNCTOR) {
    if (param.getDescription()[0] != '\0') {
      addWrapped(text, kCommentPrefix, param.getDescription(), kCommentPrefix);
    }
    // A null list ends the entry after its description. Otherwise each argument list is written as
    // its own "name args" line.
    const std::list<KvArgumentBuilder*>* lines = param.getArgsWithFunctor();
    if (lines == nullptr) return;
    for (const KvArgumentBuilder* line : *lines) {
      addLine(text, quotedName(param.getName()) + " " + line->getJoinedString());
    }
    return;
  }
  // String holders are written as the raw name and string, without quoting or padding.
  if (type == KvConfigArg::STRING_HOLDER) {
    addLine(text, std::string(param.getName()) + " " + param.getString());
    if (!myNoBlankLines) addLine(text, "");
    return;
  }
  std::string line = quotedName(param.getName());
  // An invalid type is logged, but the name line and its description are still written.
  if (type == KvConfigArg::INVALID) {
    KvLog::log(KvLog::Terse, "%sno argument type", myLogPrefix.c_str());
  } else {
    line += " " + valueText(param);
  }
  // Example: "LogLevel 1" is 10 characters and is padded to 25, so ';' lands in column 26. A line
  // of 25 or more characters gets a single blank before ';' instead.
  if (line.size() < kValueColumn) {
    line.resize(kValueColumn, ' ');
  } else {
    line += " ";
  }
  line += ";" + boundsText(param);
  addWrapped(text, line, param.getDescription(), valueContinuation());
  if (writePriorities) addLine(text, priorityLine(valueContinuation(), param));
  if (!myNoBlankLines) addLine(text, "");
}

void KvConfig::composeSection(std::string* text, KvConfigSection* section,
                              std::set<std::string>* alreadyWritten, bool writePriorities) {
  // The set is cleared for each section, so the duplicate check covers only one section even
  // though the same set is passed for every section.
  alreadyWritten->clear();
  const std::string name = section->getName();
  if (!name.empty()) addLine(text, "Section " + name);
  if (section->getComment()[0] != '\0') {
    addWrapped(text, kCommentPrefix, section->getComment(), kCommentPrefix);
  }
  // Written even when the section has no flags. The leading ';' makes the parser treat the line as
  // a comment.
  addLine(text, ";SectionFlags for " + name + ": " + section->getFlags());
  for (const KvConfigArg& param : *section->getParams()) {
    if (param.getType() == KvConfigArg::SEPARATOR) continue;
    // Of two parameters of one name in a section only the first is written.
    if (param.getType() != KvConfigArg::DESCRIPTION_HOLDER &&
        !alreadyWritten->insert(param.getName()).second) {
      continue;
    }
    composeEntry(text, param, writePriorities);
  }
}

std::string KvConfig::composeFile(std::set<std::string>* alreadyWritten, bool writePriorities,
                                  std::list<std::string>* sectionsToWrite) {
  std::set<std::string> ownNames;
  // A null set is replaced by a local one, so callers need not supply one.
  if (alreadyWritten == nullptr) alreadyWritten = &ownNames;
  std::string text;
  bool first = true;
  KvConfigSection* unnamed = findSection("");
  // The unnamed section is written first and only when no filter list is given. Named sections
  // follow in mySections order, filtered case-insensitively, with a blank line between sections.
  if (unnamed != nullptr && sectionsToWrite == nullptr) {
    composeSection(&text, unnamed, alreadyWritten, writePriorities);
    first = false;
  }
  for (KvConfigSection* section : mySections) {
    if (section->getName()[0] == '\0') continue;
    if (sectionsToWrite != nullptr && !containsIgnoringCase(*sectionsToWrite, section->getName())) {
      continue;
    }
    if (!first) addLine(&text, "");
    composeSection(&text, section, alreadyWritten, writePriorities);
    first = false;
  }
  return text;
}

bool KvConfig::writeFile(const char* fileName, bool append, std::set<std::string>* alreadyWritten,
                         bool writePriorities, std::list<std::string>* sectionsToWrite) {
  const bool absolute = fileName[0] == '/' || fileName[0] == '\\';
  // A relative name is joined to the base directory as is, with no separator added.
  const std::string fullName = absolute ? fileName : myBaseDirectory + fileName;
  // Appending also goes through a new file, holding the old text first.
  std::string text;
  // When appending, the old text is read first and then the whole file is replaced. If reading
  // fails, nothing is written.
  if (append && !kvfile::readIfExists(fullName, &text)) {
    KvLog::log(KvLog::Terse, "%sCannot open file '%s' for writing", myLogPrefix.c_str(),
               fullName.c_str());
    return false;
  }
  text += composeFile(alreadyWritten, writePriorities, sectionsToWrite);
  std::string reason;
  // CANNOT_WRITE falls through to the final log, which reports the reason and says the file was
  // left as it was.
  switch (kvfile::replace(fullName, text, &reason)) {
    case kvfile::ReplaceResult::OK:
      return true;
    case kvfile::ReplaceResult::CANNOT_CREATE:
      KvLog::log(KvLog::Terse, "%sCannot open file '%s' for writing", myLogPrefix.c_str(),
                 fullName.c_str());
      return false;
    case kvfile::ReplaceResult::CANNOT_WRITE:
      break;
  }
  KvLog::log(KvLog::Terse, "%sCannot write file '%s' (%s), left it as it was", myLogPrefix.c_str(),
             fullName.c_str(), reason.c_str());
  return false;
}
