#pragma once

// Room for the point and line stores of the map scans.

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace kvmapstore {

// Asks the kernel to back a large store with huge pages. A million points
// are 32 MB: faulting them in page by page costs more than parsing them.
void adviseHugePages(const void* data, size_t bytes);

// Room for at least count items in one step. Only a hint: when the memory
// is refused, the store grows as the items arrive.
template <class T>
void reserve(std::vector<T>* items, size_t count) {
  if (count <= items->capacity()) return;
  try {
    items->reserve(count);
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::length_error&) {
    return;
  }
  adviseHugePages(items->data(), items->capacity() * sizeof(T));
}

}  // namespace kvmapstore
