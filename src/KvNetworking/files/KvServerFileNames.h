#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

// The rules every file service applies to names that clients send: the base
// directory's form, names that try to leave it, and the check that a path,
// links followed, still lies inside it.
class KvServerFileNames {
 public:
  enum { BASE_DIR_LENGTH = 2048 };
  enum Place { INSIDE, OUTSIDE, MISSING };

  // dest (BASE_DIR_LENGTH bytes) = dir cut to 2046 characters, every '\'
  // turned into '/', a '/' appended unless it already ends in one.
  static void setBaseDir(char* dest, const char* dir);
  static const char* skipWhiteSpace(const char* text);
  // The sent name below baseDir as spelled on disk ('\' read as '/'), each
  // component matched ignoring case, hidden entries never; leading white
  // space dropped. False when no entry matches.
  static bool matchOnDisk(const char* baseDir, const char* sent, std::string* resolved);
  // Begins with '/', '~' or '\' or holds "..".
  static bool triesToLeave(const char* name);
  // Where path lies once every link is followed: inside baseDir (or baseDir
  // itself), outside it, or nowhere (it does not exist). realPath, when
  // given, receives the path with every link resolved.
  static Place placeOf(const char* baseDir, const std::string& path,
                       std::string* realPath = nullptr);
  // Opens path to read, never through a link and never waiting: a named
  // pipe or a device must not hold up the thread that serves every client.
  // The descriptor, or -1 (errno set) when it cannot be opened or is no
  // regular file; status receives what path is, its type 0 when unknown.
  static int openRegularFile(const std::string& path, struct stat* status);
};
