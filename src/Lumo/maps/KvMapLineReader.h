#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <vector>

#include "Lumo/KvFunctor.h"

// Hands out the lines of a map file exactly as fgets with a buffer of
// lineBufferSize bytes would (at most lineBufferSize - 1 bytes, ending after
// a '\n' or at the end of the file, NUL-terminated and writable), but reads
// the file in large blocks: a map holds a million short lines.
//
// The text of each line up to its first NUL, what a reader of C strings
// takes of it, goes to the checksum functor, in long runs instead of line by
// line; all of it has gone there when the reader is destroyed.
//
// Takes over the stream from its current position; nothing else may read it
// while the reader exists.
class KvMapLineReader {
 public:
  // checksum may be NULL.
  KvMapLineReader(FILE* file, size_t lineBufferSize, KvFunctor1<const char*>* checksum);
  ~KvMapLineReader();
  KvMapLineReader(const KvMapLineReader&) = delete;
  KvMapLineReader& operator=(const KvMapLineReader&) = delete;

  // The next line, valid until the next call; NULL at the end of the file or
  // on a read error (ferror tells them apart).
  char* next();
  // The line ends from the next line on to the end of the file: a bound on
  // the number of lines still to come. False when the file cannot tell (a
  // pipe, a read error).
  bool countLinesLeft(size_t* count);

 private:
  // Keeps the unread bytes and reads more behind them; false at the end of the file.
  bool fill();
  // Adds text of the block to the run waiting for the checksum.
  void addToChecksum(size_t begin, size_t end);
  void flushChecksum();

  FILE* myFile;
  size_t myLineLimit;
  KvFunctor1<const char*>* myChecksum;
  // One byte more than is read into it, for the NUL behind a checksum run;
  // not cleared: only what fill() read is used.
  size_t myBlockSize;
  std::unique_ptr<char[]> myBlock;
  // Unread bytes of the block.
  size_t myBegin = 0;
  size_t myEnd = 0;
  bool myIsAtEnd = false;
  // Text of the block not yet checksummed.
  size_t myRunBegin = 0;
  size_t myRunEnd = 0;
  std::vector<char> myLine;
};
