#pragma once

// Room for the point and line stores of the map scans.

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace kvmapstore {

// Asks the kernel to back a large store with huge pages. A million points
// are 32 MB: faulting them in page by page costs more than parsing them.
void adviseHugePages(const void* data, size_t bytes);

// Faults in bytes of memory at data in one call (rounded inward to whole
// pages). Advice only: where the kernel cannot, the pages fault in as written.
void populate(const void* data, size_t bytes);

// Faults in the room for the next items of a store before they are written,
// a slice at a time as the items arrive: one call instead of a page fault per
// 4 KB, which under virtualisation costs more than parsing the items. Only
// room about to be filled, so a count a file merely claims costs no memory.
template <class T>
void populateAhead(std::vector<T>* items) {
  constexpr size_t kSliceItems = (1u << 20) / sizeof(T);
  if (items->size() % kSliceItems != 0) return;
  const size_t count = std::min(kSliceItems, items->capacity() - items->size());
  if (count > 0) populate(items->data() + items->size(), count * sizeof(T));
}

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
