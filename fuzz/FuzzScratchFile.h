#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file a file-reading fuzz target hands to its parser: one per process,
// in a directory of its own under /tmp that goes when the process ends.
// Each input replaces the file's bytes. Making one turns the log off: it
// would only slow the fuzzer down.
class FuzzScratchFile {
 public:
  explicit FuzzScratchFile(const char* name);
  ~FuzzScratchFile();
  FuzzScratchFile(const FuzzScratchFile&) = delete;
  FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

  // False when the bytes could not be written; the target then skips the input.
  bool write(const uint8_t* data, size_t size);
  const char* path() const { return myPath.c_str(); }

 private:
  std::string myDirectory;
  std::string myPath;
};
