#pragma once

#include <cstddef>
#include <memory>

#include "Lumo/KvFunctor.h"

// Gathers the lines a map writes into large blocks and hands each block on
// as one text, so the checksum and the file work on blocks instead of a
// million short lines. A line never holds a NUL, so a block is exactly the
// lines one after the other. Everything has been handed on when the buffer
// is flushed or destroyed.
//
// A writer of many lines may also format them straight into the block:
// room(n) gives space for n bytes, added(k) takes the k written there.
class KvMapWriteBuffer : public KvFunctor1<const char*> {
 public:
  explicit KvMapWriteBuffer(KvFunctor1<const char*>* target);
  ~KvMapWriteBuffer() override;
  KvMapWriteBuffer(const KvMapWriteBuffer&) = delete;
  KvMapWriteBuffer& operator=(const KvMapWriteBuffer&) = delete;

  void invoke() override {}
  void invoke(const char* line) override;
  void flush();

  // bytes must be far below the block size (a data line).
  char* room(size_t bytes) {
    if (mySize + bytes > kBlockSize) flush();
    return myBlock.get() + mySize;
  }
  void added(size_t bytes) { mySize += bytes; }

 private:
  // Large enough that the checksum and the writes see few blocks, small
  // enough to stay in the cache.
  static constexpr size_t kBlockSize = 64 * 1024;

  KvFunctor1<const char*>* myTarget;
  // kBlockSize bytes and the NUL that ends a block when it is handed on.
  std::unique_ptr<char[]> myBlock;
  size_t mySize = 0;
};
