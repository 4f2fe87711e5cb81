#pragma once

#include <cmath>
#include <cstddef>

#include "Lumo/KvArgumentBuilder.h"

// Whether args holds count words from first on that are all finite numbers:
// the number parser takes "nan" and "inf", which must never place the robot.
inline bool areFiniteNumbers(const KvArgumentBuilder& args, size_t first, size_t count) {
  if (args.getArgc() < first + count) return false;
  for (size_t i = first; i < first + count; ++i)
    if (!args.isArgDouble(i) || !std::isfinite(args.getArgDouble(i))) return false;
  return true;
}
