/*
 * Replaces a file's whole text crash-safely and reads a file whole, with a missing file read as
 * empty. replace creates a free temporary name beside the target and copies the target's mode onto
 * it. It then writes, fsyncs, closes and renames the temporary over the target, in that order. Any
 * failure after the temporary exists unlinks it, and the failure's errno text goes into *reason.
 */
#include "base/KvAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Lumo/KvUtil.h"

namespace kvfile {

namespace {

// Leftovers of crashed writers are skipped, so a few names are tried.
constexpr int kMaxTemporaryNames = 100;

// Creates target + ".tmp" + n for the first free n; -1 when none could be made.
int createTemporary(const std::string& target, std::string* name) {
  // Only EEXIST moves on to the next name; any other error returns -1 at once, with errno kept for
  // the caller's reason.
  for (int n = 0; n < kMaxTemporaryNames; ++n) {
    *name = target + ".tmp" + std::to_string(n);
    int fd = createExclusive(*name);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // Short writes advance done and loop, and EINTR retries. A zero return counts as failure, so
    // the loop cannot spin.
    ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// A replaced file keeps its permissions.
void keepMode(int fd, const std::string& target) {
  struct stat info;
  // Only the mode bits under 07777 are copied; with no existing target the temporary keeps its
  // creation mode.
  if (::stat(target.c_str(), &info) == 0) ::fchmod(fd, info.st_mode & 07777);
}

}  // namespace

int createExclusive(const std::string& name) {
  return KvUtil::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644, true);
}

ReplaceResult replace(const std::string& target, const std::string& text, std::string* reason) {
  std::string temporary;
  int fd = createTemporary(target, &temporary);
  if (fd < 0) {
    *reason = strerror(errno);
    return ReplaceResult::CANNOT_CREATE;
  }
  keepMode(fd, target);
  bool written = writeAll(fd, text) && ::fsync(fd) == 0;
  // errno is saved before close can overwrite it, so the reason names the first failure.
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (written && ::rename(temporary.c_str(), target.c_str()) == 0) return ReplaceResult::OK;
  // After a good write only rename can have failed, so its errno is taken; otherwise the saved
  // error stands.
  if (written) error = errno;
  ::unlink(temporary.c_str());
  *reason = strerror(error);
  return ReplaceResult::CANNOT_WRITE;
}

bool readIfExists(const std::string& path, std::string* text) {
  text->clear();
  FILE* file = KvUtil::fopen(path.c_str(), "r", true);
  // ENOENT means a missing file, which succeeds with empty text; any other open error returns
  // false.
  if (file == nullptr) return errno == ENOENT;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, count);
  const bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

}  // namespace kvfile
