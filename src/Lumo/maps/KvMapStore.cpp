#include "maps/KvMapStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Smaller stores gain nothing: a huge page is 2 MB.
const size_t kMinAdvisedBytes = 4u << 20;

}  // namespace

void kvmapstore::adviseHugePages(const void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kMinAdvisedBytes) return;
  const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(pageSize - 1);
  // Advice only: where the kernel has no huge pages, nothing changes.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}
