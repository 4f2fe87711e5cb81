#pragma once

// Word helpers shared by the map components' line readers and writers.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/KvArgumentBuilder.h"
#include "Lumo/KvUtil.h"

namespace kvmaptext {

// A whole word as a finite double. Overflow, "inf" and "nan" are refused, so
// a map never holds a coordinate it could not write back.
inline bool toDouble(const char* word, double* value) {
  if (word == nullptr || *word == '\0') return false;
  char* end = nullptr;
  const double converted = strtod(word, &end);
  if (end == word || *end != '\0' || !std::isfinite(converted)) return false;
  *value = converted;
  return true;
}

// The words joined by single blanks.
inline std::string joinWords(const KvArgumentBuilder& words) {
  std::string joined;
  for (size_t i = 0; i < words.getArgc(); ++i) {
    if (i > 0) joined += ' ';
    joined += words.getArg(i);
  }
  return joined;
}

// The word without one pair of enclosing double quotes; NULL as empty.
inline std::string stripQuotes(const char* word) {
  if (word == nullptr) return std::string();
  std::vector<char> stripped(strlen(word) + 1);
  KvUtil::stripQuotes(stripped.data(), word, stripped.size());
  return std::string(stripped.data());
}

}  // namespace kvmaptext
