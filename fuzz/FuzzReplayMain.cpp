// Replays saved fuzz inputs through a fuzz target without libFuzzer, so the
// cases the fuzzer found stay regression tests in every build.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool replayFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

// Arguments: corpus directories. A missing directory is a failure: a target
// whose saved cases vanished must not pass silently.
int main(int argc, char** argv) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    DIR* dir = opendir(argv[i]);
    if (dir == NULL) {
      std::fprintf(stderr, "Cannot open corpus %s\n", argv[i]);
      return 1;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
      if (!replayFile(std::string(argv[i]) + "/" + name)) return 1;
      ++replayed;
    }
  }
  std::printf("Replayed %d inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
