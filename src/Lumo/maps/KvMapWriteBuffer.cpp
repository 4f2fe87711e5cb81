#include "maps/KvMapWriteBuffer.h"

#include <cstring>

namespace {

// Large enough that the checksum and the writes see few blocks, small enough
// to stay in the cache.
const size_t kBlockSize = 256 * 1024;

}  // namespace

KvMapWriteBuffer::KvMapWriteBuffer(KvFunctor1<const char*>* target) : myTarget(target) {
  myBlock.reserve(kBlockSize);
}

KvMapWriteBuffer::~KvMapWriteBuffer() {
  flush();
}

void KvMapWriteBuffer::invoke(const char* line) {
  if (line == nullptr) return;
  const size_t length = strlen(line);
  if (myBlock.size() + length > kBlockSize) flush();
  if (length >= kBlockSize)
    myTarget->invoke(line);
  else
    myBlock.append(line, length);
}

void KvMapWriteBuffer::flush() {
  if (myBlock.empty()) return;
  myTarget->invoke(myBlock.c_str());
  myBlock.clear();
}
