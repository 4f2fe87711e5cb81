#include "maps/KvMapStore.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Smaller stores gain nothing: a huge page is 2 MB.
const size_t kMinAdvisedBytes = 4u << 20;

// Calls madvise on the whole pages inside [data, data + bytes).
void adviseInside(const void* data, size_t bytes, int advice) {
  const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(pageSize - 1);
  // Advice only: where the kernel does not know it, nothing changes.
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, advice);
}

}  // namespace

void kvmapstore::adviseHugePages(const void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes >= kMinAdvisedBytes) adviseInside(data, bytes, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void kvmapstore::populate(const void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  adviseInside(data, bytes, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}
