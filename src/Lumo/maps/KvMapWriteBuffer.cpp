/*
 * Implements the block buffering: lines are copied into one heap block and handed to the target as
 * a single NUL-terminated text.
 */
#include "maps/KvMapWriteBuffer.h"

#include <cstring>

KvMapWriteBuffer::KvMapWriteBuffer(KvFunctor1<const char*>* target)
    : myTarget(target), myBlock(new char[kBlockSize + 1]) {}

KvMapWriteBuffer::~KvMapWriteBuffer() {
  flush();
}

void KvMapWriteBuffer::invoke(const char* line) {
  if (line == nullptr) return;
  const size_t length = strlen(line);
  // A line too long for a block goes straight to the target, after the block so far, so the order
  // of lines is kept.
  if (length >= kBlockSize) {
    flush();
    myTarget->invoke(line);
    return;
  }
  memcpy(room(length), line, length);
  added(length);
}

void KvMapWriteBuffer::flush() {
  if (mySize == 0) return;
  myBlock[mySize] = '\0';
  myTarget->invoke(myBlock.get());
  mySize = 0;
}
