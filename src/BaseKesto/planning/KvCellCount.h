#pragma once

#include <climits>

// A count or index of cells computed in floating point, truncated toward
// zero and clamped into [low, high] before it becomes an int (NaN gives
// low): a huge setting or coordinate never overflows the conversion.
inline int clampToCells(double value, int low, int high) {
  if (!(value > low)) return low;
  if (value >= high) return high;
  return static_cast<int>(value);
}

// A bound for cell counts that are added to indices: sums of a few of them
// stay within an int.
const int MaxCellCount = INT_MAX / 16;
