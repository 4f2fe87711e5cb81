/*
 * Implements the scratch file. The constructor turns the log off and makes a private directory
 * named from the pattern. Each write recreates the file with the input's bytes. The destructor
 * removes the file, then the emptied directory.
 */
#include "FuzzScratchFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Lumo/KvLog.h"

FuzzScratchFile::FuzzScratchFile(const char* name) {
  KvLog::init(KvLog::None, KvLog::Terse, nullptr, false, false, false);
  char pattern[] = "/tmp/kvfuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  myDirectory = pattern;
  myPath = myDirectory + "/" + name;
}

FuzzScratchFile::~FuzzScratchFile() {
  unlink(myPath.c_str());
  rmdir(myDirectory.c_str());
}

bool FuzzScratchFile::write(const uint8_t* data, size_t size) {
  FILE* file = fopen(myPath.c_str(), "wb");
  if (file == nullptr) return false;
  // The stream is closed even after a short write, and the result is true only when all bytes went
  // out and the close succeeded.
  const bool isWritten = fwrite(data, 1, size, file) == size;
  return fclose(file) == 0 && isWritten;
}
