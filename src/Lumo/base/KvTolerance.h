#pragma once

// Component-wise comparisons with KvMath::epsilon, shared by the poses and
// the segments. A difference of exactly epsilon is neither equal nor unequal.

#include <array>
#include <cstddef>

#include "Lumo/KvMath.h"

namespace kvtolerance {

template <size_t N>
bool allWithin(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (size_t i = 0; i < N; ++i)
    if (!(KvMath::fabs(a[i] - b[i]) < KvMath::epsilon())) return false;
  return true;
}

template <size_t N>
bool anyBeyond(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (size_t i = 0; i < N; ++i)
    if (KvMath::fabs(a[i] - b[i]) > KvMath::epsilon()) return true;
  return false;
}

// The first component that differs by more than epsilon decides.
template <size_t N>
bool less(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (size_t i = 0; i < N; ++i)
    if (KvMath::fabs(a[i] - b[i]) > KvMath::epsilon()) return a[i] < b[i];
  return false;
}

}  // namespace kvtolerance
