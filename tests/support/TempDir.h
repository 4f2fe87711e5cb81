#pragma once

#include <string>

namespace kvtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return myPath; }
  // Path of name inside the directory; with a trailing "/" when name is empty.
  std::string file(const std::string& name = "") const;
  // Makes the directory name (and its parents) inside and returns its full path.
  std::string makeDir(const std::string& name) const;
  // Writes text to name inside the directory and returns its full path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string myPath;
};

// The whole contents of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace kvtest
