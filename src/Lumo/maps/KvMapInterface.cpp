#include "Lumo/KvMapInterface.h"

#include <dirent.h>

#include "Lumo/KvLog.h"
#include "Lumo/KvLogText.h"
#include "Lumo/KvUtil.h"

namespace {

// Room for a directory or a file name: at most 2047 characters.
const size_t kNameLength = 2048;

bool endsInSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// The directory's entry spelled like name without regard to case; name
// itself when there is none.
std::string findSpelling(const std::string& directory, const char* name) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return name;
  std::string spelling = name;
  while (struct dirent* entry = readdir(dir)) {
    if (KvUtil::strcasecmp(entry->d_name, name) != 0) continue;
    spelling = entry->d_name;
    break;
  }
  closedir(dir);
  return spelling;
}

// The directory to open: "." for none, an absolute one as it is, otherwise
// its existing spelling. The name already holds the base directory, so a
// relative directory is matched from the current directory. Empty on failure.
std::string findDirectory(const char* directoryName) {
  const std::string directory = directoryName;
  if (directory.empty() || directory == ".") return ".";
  if (directory[0] == '/') return directory;
  char matched[kNameLength];
  if (!KvUtil::matchCase("./", directoryName, matched, sizeof(matched))) return "";
  return matched;
}

}  // namespace

bool KvMapInterface::isSummaryScanType(const char* scanType) {
  return scanType == nullptr;
}

bool KvMapInterface::isDefaultScanType(const char* scanType) {
  return scanType != nullptr && scanType[0] == '\0';
}

std::string KvMapInterface::createRealFileName(const char* baseDirectory, const char* fileName,
                                               bool isIgnoreCase) {
  if (fileName == nullptr) return "";
  std::string name;
  if (fileName[0] == '/' || fileName[0] == '\\' || KvUtil::isStrEmpty(baseDirectory)) {
    name = fileName;
  } else {
    name = baseDirectory;
    if (!endsInSeparator(name)) name += '/';
    name += fileName;
  }
  if (!isIgnoreCase) return name;

  char directoryName[kNameLength];
  char baseName[kNameLength];
  if (!KvUtil::getDirectory(name.c_str(), directoryName, sizeof(directoryName)) ||
      !KvUtil::getFileName(name.c_str(), baseName, sizeof(baseName))) {
    KvLog::log(KvLog::Normal, "KvMap: Problem with filename '%s'",
               KvLogText::escape(name.c_str()).c_str());
    return "";
  }
  std::string directory = findDirectory(directoryName);
  if (directory.empty()) {
    KvLog::log(KvLog::Normal, "KvMap: Bad directory for '%s'",
               KvLogText::escape(name.c_str()).c_str());
    return "";
  }
  if (!endsInSeparator(directory)) directory += '/';
  const std::string result = directory + findSpelling(directory, baseName);
  KvLog::log(KvLog::Verbose, "KvMap: %s is %s", KvLogText::escape(fileName).c_str(),
             KvLogText::escape(result.c_str()).c_str());
  return result;
}
