#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kvtest {

// One robot command frame as the fake controller received it.
struct FakeRobotFrame {
  std::chrono::steady_clock::time_point time;  // when its last byte arrived
  int command = -1;                            // the packet id
  std::vector<unsigned char> payload;          // after the id, before the checksum

  bool hasNoArgument() const { return payload.empty(); }
  // 0x3B or 0x1B followed by a 16-bit magnitude.
  bool hasIntArgument() const;
  // The signed value; 0 when the frame has no integer argument.
  int intArgument() const;
  // The bytes after 0x2B (text with length, counted text, raw data); empty
  // for other forms.
  std::string dataArgument() const;
};

// Cuts robot frames out of a byte stream, written apart from the library's
// receiver so that it checks what the library sends independently: sync
// 0xFA 0xFB, count, id, payload, 16-bit checksum high byte first. Bytes
// outside frames are skipped; a frame whose checksum fails is counted and
// the search goes on after its first sync byte.
class FakeRobotFrameParser {
 public:
  // Appends bytes and returns the frames they complete, stamped with now.
  std::vector<FakeRobotFrame> add(const unsigned char* bytes, size_t size);
  // Forgets a partial frame: a new link starts a new stream.
  void dropPending() { myPending.clear(); }
  int badFrames() const { return myBadFrames; }

  static unsigned int checksum(const unsigned char* idAndPayload, size_t size);

 private:
  std::vector<unsigned char> myPending;
  int myBadFrames = 0;
};

}  // namespace kvtest
