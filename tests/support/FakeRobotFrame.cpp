/*
 * Implements the frame parser's scan and checksum, and the readers of a received frame's argument.
 * add keeps unfinished bytes in myPending between calls, so a frame split across reads completes
 * on a later call. Each complete frame whose checksum holds is stamped and returned, and the bytes
 * consumed are erased.
 */
#include "FakeRobotFrame.h"

#include <algorithm>

namespace kvtest {

namespace {

const unsigned char kSync1 = 0xFA;
const unsigned char kSync2 = 0xFB;
const unsigned char kPositiveInteger = 0x3B;
const unsigned char kNegativeInteger = 0x1B;
const unsigned char kData = 0x2B;

}  // namespace

bool FakeRobotFrame::hasIntArgument() const {
  // An integer argument is exactly three bytes: the sign byte, then the magnitude low byte first.
  return payload.size() == 3 && (payload[0] == kPositiveInteger || payload[0] == kNegativeInteger);
}

int FakeRobotFrame::intArgument() const {
  if (!hasIntArgument()) return 0;
  // The magnitude is little-endian: bytes 0x3B 0x10 0x02 give 0x0210 = 528, and with 0x1B the
  // result is -528.
  const int magnitude = payload[1] | (payload[2] << 8);
  return payload[0] == kPositiveInteger ? magnitude : -magnitude;
}

std::string FakeRobotFrame::dataArgument() const {
  if (payload.empty() || payload[0] != kData) return std::string();
  return std::string(payload.begin() + 1, payload.end());
}

unsigned int FakeRobotFrameParser::checksum(const unsigned char* bytes, size_t size) {
  unsigned int sum = 0;
  size_t i = 0;
  // Sums big-endian 16-bit words of id and payload, kept to 16 bits; an odd last byte is XORed in,
  // so bytes 01 02 03 give 0x0102 ^ 0x03 = 0x0101.
  for (; i + 1 < size; i += 2) sum = (sum + (bytes[i] << 8) + bytes[i + 1]) & 0xFFFF;
  if (i < size) sum ^= bytes[i];
  return sum;
}

std::vector<FakeRobotFrame> FakeRobotFrameParser::add(const unsigned char* bytes, size_t size) {
  myPending.insert(myPending.end(), bytes, bytes + size);
  std::vector<FakeRobotFrame> frames;
  size_t start = 0;
  for (;;) {
    // Moves to the next 0xFA 0xFB pair; with no pair, start stops on the last byte, which may be
    // half of a sync split across reads.
    while (start + 1 < myPending.size() &&
           !(myPending[start] == kSync1 && myPending[start + 1] == kSync2))
      ++start;
    // Until the count byte and all the bytes it announces have arrived, the frame stays pending
    // for the next call.
    if (start + 3 > myPending.size()) break;
    const size_t count = myPending[start + 2];
    if (start + 3 + count > myPending.size()) break;
    const unsigned char* frame = myPending.data() + start;
    // The count covers id, payload and the two checksum bytes, so a count below three cannot hold
    // an id and is counted as bad.
    const bool whole = count >= 3;
    const size_t covered = whole ? count - 2 : 0;
    const unsigned int sent = whole ? (frame[3 + covered] << 8) | frame[4 + covered] : 0;
    if (!whole || checksum(frame + 3, covered) != sent) {
      ++myBadFrames;
      // Steps only one byte past the bad frame's sync, so a real frame that begins inside the bad
      // one's announced length is still found.
      ++start;
      continue;
    }
    FakeRobotFrame received;
    received.time = std::chrono::steady_clock::now();
    received.command = frame[3];
    received.payload.assign(frame + 4, frame + 3 + covered);
    frames.push_back(received);
    start += 3 + count;
  }
  // Keeps only the bytes from the unmatched position on, so skipped noise does not pile up in the
  // pending buffer.
  myPending.erase(myPending.begin(), myPending.begin() + static_cast<std::ptrdiff_t>(
                                                             std::min(start, myPending.size())));
  return frames;
}

}  // namespace kvtest
