/*
 * Checks names that clients send against a base directory. setBaseDir normalises the base. A sent
 * name is matched on disk ignoring case, refused when its text tries to leave, and its link-free
 * real path is compared with the base's. Only then is the file opened, and only if it is a regular
 * file.
 */
#include "KvServerFileNames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Lumo/KvUtil.h"

namespace {

// The real path of path, or "" when it does not exist.
std::string realPathOf(const std::string& path) {
  // realpath with a null buffer allocates the result, so it is copied and freed here; any failure
  // of realpath, not only a missing entry, gives "".
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string result(real);
  free(real);
  return result;
}

}  // namespace

void KvServerFileNames::setBaseDir(char* dest, const char* dir) {
  const char* text = dir != nullptr ? dir : "";
  // At most BASE_DIR_LENGTH - 2 characters are kept so a '/' and the terminator still fit: 2046
  // characters put '/' at index 2046 and '\0' at 2047.
  const size_t length = strnlen(text, BASE_DIR_LENGTH - 2);
  memcpy(dest, text, length);
  dest[length] = '\0';
  for (size_t i = 0; i < length; ++i)
    if (dest[i] == '\\') dest[i] = '/';
  // A null or empty dir thus becomes "/".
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
  // Only the text is judged here; a link that leads out is caught by placeOf.
  return name[0] == '/' || name[0] == '~' || name[0] == '\\' || strstr(name, "..") != nullptr;
}

KvServerFileNames::Place KvServerFileNames::placeOf(const char* baseDir, const std::string& path,
                                                    std::string* resolved) {
  const std::string realBase = realPathOf(baseDir);
  const std::string realPath = realPathOf(path);
  if (resolved != nullptr) *resolved = realPath;
  if (realBase.empty() || realPath.empty()) return MISSING;
  if (realPath == realBase) return INSIDE;
  // The trailing '/' keeps a sibling such as "/srv/base2" from passing for inside "/srv/base"; a
  // root base is "/" already, so no second '/' is added.
  const std::string prefix = realBase == "/" ? realBase : realBase + "/";
  return realPath.compare(0, prefix.size(), prefix) == 0 ? INSIDE : OUTSIDE;
}

// Looked at before it is opened, since opening some devices already acts;
// the descriptor is checked again, as the entry may change in between.
int KvServerFileNames::openRegularFile(const std::string& path, struct stat* status) {
  // A type of 0 tells the caller that nothing was learnt about path.
  status->st_mode = 0;
  if (lstat(path.c_str(), status) != 0) {
    status->st_mode = 0;
    return -1;
  }
  int fd = -1;
  if (S_ISREG(status->st_mode))
    fd = KvUtil::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // Checked again on the descriptor, since the entry could have been replaced between lstat and
  // open.
  if (fd >= 0 && (fstat(fd, status) != 0 || !S_ISREG(status->st_mode))) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    // errno is EINVAL for an entry that is no regular file; otherwise it is left as the failed
    // open set it.
    if (!S_ISREG(status->st_mode)) errno = EINVAL;
    return -1;
  }
  // Reads of a regular file never wait; the flag is cleared all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}
