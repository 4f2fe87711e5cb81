/*
 * Reads a stream in large blocks and hands it out line by line under fgets limits, passing the
 * consumed text to a checksum functor in merged runs. next() looks for a newline within the line
 * limit and calls fill() when it needs more data; fill() flushes the pending run first, because
 * moving the block invalidates its offsets. countLinesLeft counts newlines still in the block and
 * reads the rest of the file by offset without moving the stream.
 */
#include "maps/KvMapLineReader.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Large enough that reads are few, small enough to stay in the cache.
const size_t kBlockSize = 64 * 1024;

size_t countLineEnds(const char* begin, const char* end) {
  return static_cast<size_t>(std::count(begin, end, '\n'));
}

}  // namespace

// With lineBufferSize 100 the limit is 99 bytes and the block 65537 bytes; at least twice the line
// buffer, so fill() has room after keeping a partial line.
KvMapLineReader::KvMapLineReader(FILE* file, size_t lineBufferSize,
                                 KvFunctor1<const char*>* checksum)
    : myFile(file),
      myLineLimit(lineBufferSize > 1 ? lineBufferSize - 1 : 1),
      myChecksum(checksum),
      myBlockSize(std::max(kBlockSize, 2 * lineBufferSize) + 1),
      myBlock(new char[myBlockSize]),
      myLine(myLineLimit + 1) {}

KvMapLineReader::~KvMapLineReader() {
  flushChecksum();
}

char* KvMapLineReader::next() {
  const char* newline = nullptr;
  for (;;) {
    const size_t unread = myEnd - myBegin;
    newline = static_cast<const char*>(
        memchr(myBlock.get() + myBegin, '\n', std::min(unread, myLineLimit)));
    // Stops on a newline, on a full line of limit bytes already buffered, or when nothing more can
    // be read.
    if (newline != nullptr || unread >= myLineLimit || !fill()) break;
  }
  const char* begin = myBlock.get() + myBegin;
  // A line ends after its newline or at the limit: 150 unread bytes with no newline and a limit of
  // 99 give a 99-byte line, as fgets would.
  const size_t length = newline != nullptr ? static_cast<size_t>(newline - begin) + 1
                                           : std::min(myEnd - myBegin, myLineLimit);
  if (length == 0) {
    flushChecksum();
    return nullptr;
  }
  memcpy(myLine.data(), begin, length);
  myLine[length] = '\0';
  // Only text up to the first NUL is added; the gap behind it then makes the next line start a new
  // run.
  addToChecksum(myBegin, myBegin + strnlen(begin, length));
  myBegin += length;
  return myLine.data();
}

bool KvMapLineReader::fill() {
  if (myIsAtEnd) return false;
  // Run offsets refer to the current layout of the block, so they must be sent before memmove
  // shifts it.
  flushChecksum();
  const size_t unread = myEnd - myBegin;
  memmove(myBlock.get(), myBlock.get() + myBegin, unread);
  myBegin = 0;
  myEnd = unread;
  // The last byte stays free for flushChecksum's temporary NUL.
  const size_t room = myBlockSize - 1 - myEnd;
  const size_t got = fread(myBlock.get() + myEnd, 1, room, myFile);
  myEnd += got;
  // fread comes back short only at the end of the file or on an error.
  myIsAtEnd = got < room;
  return got > 0;
}

void KvMapLineReader::addToChecksum(size_t begin, size_t end) {
  // Adjacent pieces join one run; a gap sends the current run first.
  if (begin != myRunEnd) flushChecksum();
  if (myRunBegin == myRunEnd) myRunBegin = begin;
  myRunEnd = end;
}

void KvMapLineReader::flushChecksum() {
  if (myChecksum != nullptr && myRunEnd > myRunBegin) {
    // The run holds no NUL, so the byte behind it ends it for a moment.
    const char saved = myBlock[myRunEnd];
    myBlock[myRunEnd] = '\0';
    myChecksum->invoke(myBlock.get() + myRunBegin);
    myBlock[myRunEnd] = saved;
  }
  myRunBegin = 0;
  myRunEnd = 0;
}

bool KvMapLineReader::countLinesLeft(size_t* count) {
  if (ferror(myFile) != 0) return false;
  size_t lineEnds = countLineEnds(myBlock.get() + myBegin, myBlock.get() + myEnd);
  if (!myIsAtEnd) {
    // What the stream has not handed over yet, read beside it.
    const long position = ftell(myFile);
    if (position < 0) return false;
    std::vector<char> scratch(kBlockSize);
    for (off_t offset = position;;) {
      const ssize_t got = pread(fileno(myFile), scratch.data(), scratch.size(), offset);
      if (got < 0) return false;
      if (got == 0) break;
      lineEnds += countLineEnds(scratch.data(), scratch.data() + got);
      offset += got;
    }
  }
  *count = lineEnds;
  return true;
}
