#pragma once

// Crash-safe replacement of a whole file: the new text goes to a temporary
// file created exclusively beside the target, is flushed and synced, then
// renamed over the target, so a crash never leaves half a file. On failure
// the temporary file is removed and the target is left as it was.

#include <string>

namespace kvfile {

enum class ReplaceResult {
  OK,
  CANNOT_CREATE,  // no temporary file could be made beside the target
  CANNOT_WRITE    // writing, syncing or renaming failed
};

// Creates the file exclusively (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0644),
// close-on-exec, for writing; -1 with errno set when it exists or cannot be made.
int createExclusive(const std::string& name);

// *reason: the system's error text when the result is not OK.
ReplaceResult replace(const std::string& target, const std::string& text, std::string* reason);

// The whole file into *text; a missing file gives the empty text. False when
// the file exists but cannot be read.
bool readIfExists(const std::string& path, std::string* text);

}  // namespace kvfile
