/*
 * Checks the md5Init, md5Append and md5Finish routines by comparing the hex of each digest with a
 * fixed expected value. The same bytes are fed in different chunk patterns, at lengths near the
 * 64-byte block edge, with empty and negative appends, from misaligned buffers, and into a
 * reinitialised state. digestInRuns drives the init, append and finish sequence, and toHex turns
 * the 16-byte result into the 32-character lowercase form the expected values use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Lumo/md5.h"

namespace {

// Each byte becomes two lowercase hex digits. byte holds those two digits plus the terminator that
// snprintf writes.
std::string toHex(const unsigned char digest[16]) {
  std::string hex;
  char byte[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

// Appends the message in runs of the given lengths, repeated until it is used up.
std::string digestInRuns(const std::string& message, const std::vector<int>& runs) {
  md5_state_s state;
  md5Init(&state);
  size_t pos = 0;
  // The loop ends once pos reaches the message size, so an empty message makes no append and only
  // md5Finish runs. runs must be non-empty, because it is the divisor of the modulo, and must hold
  // at least one positive length, or pos never advances.
  for (size_t i = 0; pos < message.size(); ++i) {
    // The last run is cut to what is left. For example, 26 bytes with runs {7, 60, 1} append 7
    // bytes, then min(60, 19) = 19 bytes, and stop.
    const size_t run = std::min<size_t>(runs[i % runs.size()], message.size() - pos);
    md5Append(&state, message.data() + pos, static_cast<int>(run));
    pos += run;
  }
  unsigned char digest[16];
  md5Finish(&state, digest);
  return toHex(digest);
}

std::string digest(const std::string& message) {
  // A single run one longer than the message, so all of it goes in one append.
  return digestInRuns(message, {static_cast<int>(message.size()) + 1});
}

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct Vector {
  std::string message;
  const char* hex;
};

// Known message and digest pairs. The last message is 80 bytes, so it spans more than one 64-byte
// block.
std::vector<Vector> rfcSuite() {
  return {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
  };
}

TEST(Md5, MatchesRfc1321SuiteInAnyRunLengths) {
  // Run lengths of 63, 64 and 65 straddle the block size, {1} feeds one byte per call, {1000}
  // feeds everything in one call, and the zeros put empty appends between real ones.
  const std::vector<std::vector<int>> splits = {
      {1000}, {1}, {3}, {63}, {64}, {65}, {7, 60, 1}, {1, 63, 64, 2}, {0, 5, 0, 11},
  };
  for (const Vector& v : rfcSuite()) {
    for (const auto& runs : splits) {
      SCOPED_TRACE(testing::Message() << "\"" << v.message << "\" first run " << runs[0] << ", "
                                      << runs.size() << " run lengths");
      EXPECT_EQ(digestInRuns(v.message, runs), v.hex);
    }
  }
}

TEST(Md5, LengthsAroundTheFillBoundary) {
  // Digests of that many 'a' bytes; from 56 on the fill and count spill into a second block.
  const struct {
    size_t length;
    const char* hex;
  } cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string message(c.length, 'a');
    EXPECT_EQ(digest(message), c.hex);
    // Byte-at-a-time appends must give the same digest as a single append.
    EXPECT_EQ(digestInRuns(message, {1}), c.hex);
  }
}

TEST(Md5, EmptyAndNegativeAppendsChangeNothing) {
  md5_state_s state;
  md5Init(&state);
  md5Append(&state, "ab", 2);
  // A zero count, a negative count and a null pointer with a zero count must all leave the state
  // as it was after "ab". Only then does adding "c" give the digest of "abc" from the suite.
  md5Append(&state, "ignored", 0);
  md5Append(&state, "ignored", -5);
  md5Append(&state, nullptr, 0);
  md5Append(&state, "c", 1);
  unsigned char out[16];
  md5Finish(&state, out);
  EXPECT_EQ(toHex(out), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, MisalignedInputGivesSameDigest) {
  const Vector v = rfcSuite().back();  // 80 bytes: one whole block read from the caller's memory
  std::vector<unsigned char> buffer(v.message.size() + 8);
  // Shifts of 1 to 3 start the input off a 4-byte boundary. The 8 spare bytes in buffer leave room
  // for the largest shift.
  for (size_t shift = 1; shift < 4; ++shift) {
    SCOPED_TRACE(shift);
    std::copy(v.message.begin(), v.message.end(), buffer.begin() + shift);
    md5_state_s state;
    md5Init(&state);
    md5Append(&state, buffer.data() + shift, static_cast<int>(v.message.size()));
    unsigned char out[16];
    md5Finish(&state, out);
    EXPECT_EQ(toHex(out), v.hex);
  }
}

TEST(Md5, InitStartsAFreshMessage) {
  md5_state_s state;
  md5Init(&state);
  md5Append(&state, "something else entirely", 23);
  unsigned char out[16];
  md5Finish(&state, out);
  // Reinitialising a state that has already been finished must discard the earlier message, so the
  // result equals the digest of "abc" alone.
  md5Init(&state);
  md5Append(&state, "abc", 3);
  md5Finish(&state, out);
  EXPECT_EQ(toHex(out), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
