#pragma once

#include <algorithm>
#include <new>

// Cell arrays of the planner: rows[x][y] with every row inside one block, so
// that a whole grid is one allocation, rows can be copied with memcpy and
// neighbours sit side by side in memory. Allocated without throwing; always
// released with freeCellArray.

// NULL when either size is not positive or memory is short.
template <class T>
T** allocateCellArray(int rows, int cols, T initial) {
  if (rows <= 0 || cols <= 0) return nullptr;
  T** array = new (std::nothrow) T*[rows];
  if (array == nullptr) return nullptr;
  T* block = new (std::nothrow) T[static_cast<size_t>(rows) * cols];
  if (block == nullptr) {
    delete[] array;
    return nullptr;
  }
  std::fill(block, block + static_cast<size_t>(rows) * cols, initial);
  for (int i = 0; i < rows; i++) array[i] = block + static_cast<size_t>(i) * cols;
  return array;
}

// Accepts NULL and sets the pointer to NULL.
template <class T>
void freeCellArray(T**& array) {
  if (array == nullptr) return;
  delete[] array[0];
  delete[] array;
  array = nullptr;
}

template <class T>
void fillCellArray(T** array, int rows, int cols, T value) {
  std::fill(array[0], array[0] + static_cast<size_t>(rows) * cols, value);
}
