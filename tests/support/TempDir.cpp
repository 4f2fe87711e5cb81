/*
 * Creates a unique scratch directory and deletes its whole tree when the TempDir is destroyed. It
 * also builds paths inside that directory, makes nested subdirectories and writes files there, and
 * provides a whole-file reader.
 */
#include "TempDir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kvtest {

namespace {

// With FTW_DEPTH, nftw visits a directory's contents before the directory itself, so each
// directory is already empty when remove reaches it. FTW_PHYS keeps symbolic links from being
// followed out of the tree.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

}  // namespace

TempDir::TempDir() {
  // An empty TMPDIR is treated as unset.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kvtest.XXXXXX";
  // mkdtemp rewrites the XXXXXX in pattern's own buffer, so pattern then holds the created path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("TempDir: mkdtemp failed for " + pattern);
  myPath = pattern;
}

TempDir::~TempDir() {
  ::nftw(myPath.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const {
  return myPath + "/" + name;
}

// For "a/b", makes myPath/a and then myPath/a/b, one component at a time. A component that already
// exists (EEXIST) is accepted.
std::string TempDir::makeDir(const std::string& name) const {
  std::string made = myPath;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    made += "/" + name.substr(start, end - start);
    if (mkdir(made.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("TempDir: cannot make " + made);
    start = end + 1;
  }
  return made;
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
  std::string path = file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("TempDir: cannot write " + path);
  return path;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened leaves the stream with no buffer, so nothing is copied and the
  // result is empty.
  text << in.rdbuf();
  return text.str();
}

}  // namespace kvtest
