#pragma once

#include <string>

#include "Lumo/KvFunctor.h"

// Gathers the lines a map writes into large blocks and hands each block on
// as one text, so the checksum and the file work on blocks instead of a
// million short lines. A line never holds a NUL, so a block is exactly the
// lines one after the other. Everything has been handed on when the buffer
// is flushed or destroyed.
class KvMapWriteBuffer : public KvFunctor1<const char*> {
 public:
  explicit KvMapWriteBuffer(KvFunctor1<const char*>* target);
  ~KvMapWriteBuffer() override;
  KvMapWriteBuffer(const KvMapWriteBuffer&) = delete;
  KvMapWriteBuffer& operator=(const KvMapWriteBuffer&) = delete;

  void invoke() override {}
  void invoke(const char* line) override;
  void flush();

 private:
  KvFunctor1<const char*>* myTarget;
  std::string myBlock;
};
