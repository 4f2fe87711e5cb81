#pragma once

#include <cstring>
#include <string>

#include "Lumo/KvArgumentBuilder.h"

// Data flags are the words of a KvArgumentBuilder split at blanks and '|';
// the server's registry and the client's table both read them this way.
class KvDataFlags {
 public:
  // Whole words only, case counts.
  static bool has(const KvArgumentBuilder& words, const char* flag) {
    if (flag == nullptr) return false;
    for (size_t i = 0; i < words.getArgc(); ++i)
      if (std::strcmp(words.getArg(i), flag) == 0) return true;
    return false;
  }

  static std::string join(const KvArgumentBuilder& words) {
    std::string joined;
    for (size_t i = 0; i < words.getArgc(); ++i) {
      if (i > 0) joined += '|';
      joined += words.getArg(i);
    }
    return joined;
  }
};
