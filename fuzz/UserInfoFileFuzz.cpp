// User files as operators edit them: any bytes, read with
// KvServerUserInfo::readFile; then every word of the file is tried as a user
// name, asked for its groups and logged in with a digest no password gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "FuzzScratchFile.h"
#include "KvNetworking/KvServerUserInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzScratchFile file("users.txt");
  if (!file.write(data, size)) return 0;
  KvServerUserInfo info;
  if (!info.readFile(file.path())) return 0;
  info.logUsers();
  std::istringstream words(std::string(reinterpret_cast<const char*>(data), size));
  std::string word;
  while (words >> word) {
    info.getUsersGroups(word.c_str());
    unsigned char zeros[16] = {};
    if (info.matchUserPassword(word.c_str(), zeros, "seed", "serverKey", false)) abort();
  }
  return 0;
}
