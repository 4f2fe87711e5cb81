#include "KvServerFileNames.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Lumo/KvUtil.h"

namespace {

// The real path of path, or "" when it does not exist.
std::string realPathOf(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result(real);
  free(real);
  return result;
}

}  // namespace

void KvServerFileNames::setBaseDir(char* dest, const char* dir) {
  const char* text = dir != nullptr ? dir : "";
  const size_t length = strnlen(text, BASE_DIR_LENGTH - 2);
  memcpy(dest, text, length);
  dest[length] = '\0';
  for (size_t i = 0; i < length; ++i)
    if (dest[i] == '\\') dest[i] = '/';
  if (length == 0 || dest[length - 1] != '/') {
    dest[length] = '/';
    dest[length + 1] = '\0';
  }
}

const char* KvServerFileNames::skipWhiteSpace(const char* text) {
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text))) ++text;
  return text;
}

bool KvServerFileNames::matchOnDisk(const char* baseDir, const char* sent, std::string* resolved) {
  std::string copy(sent);
  KvUtil::convertBackslashes(copy);
  char matched[BASE_DIR_LENGTH];
  if (!KvUtil::matchCase(baseDir, copy.c_str(), matched, sizeof(matched))) return false;
  *resolved = skipWhiteSpace(matched);
  return true;
}

bool KvServerFileNames::triesToLeave(const char* name) {
  return name[0] == '/' || name[0] == '~' || name[0] == '\\' || strstr(name, "..") != nullptr;
}

KvServerFileNames::Place KvServerFileNames::placeOf(const char* baseDir, const std::string& path,
                                                    std::string* resolved) {
  const std::string realBase = realPathOf(baseDir);
  const std::string realPath = realPathOf(path);
  if (resolved != nullptr) *resolved = realPath;
  if (realBase.empty() || realPath.empty()) return MISSING;
  if (realPath == realBase) return INSIDE;
  const std::string prefix = realBase == "/" ? realBase : realBase + "/";
  return realPath.compare(0, prefix.size(), prefix) == 0 ? INSIDE : OUTSIDE;
}
