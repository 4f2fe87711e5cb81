/*
 * Computes an MD5 digest in streaming form. md5Init sets the chaining words and zeroes the bit
 * count. md5Append buffers any partial 64-byte block and passes each full block to
 * md5ProcessBlock. md5Finish appends the 0x80-and-zeros padding and the 64-bit little-endian bit
 * length, then writes the four chaining words out as a 16-byte little-endian digest. The calls
 * must be made in the order init, any number of appends, then one finish, since finish pads the
 * state in place.
 */
#include "Lumo/md5.h"

#include <cstddef>
#include <cstring>

namespace {

const uint32_t INITIAL[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Per-step constants: floor(2^32 * |sin(i + 1)|).
const uint32_t SINE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Left-rotation amounts, four per round.
const int SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// One 0x80 byte followed by zeros; md5Finish appends as long a prefix of this as the padding
// needs.
const unsigned char FILL[64] = {0x80};

uint32_t rotateLeft(uint32_t x, int n) {
  // n is always one of the SHIFT values, 4 to 23, so neither shift reaches 32.
  return (x << n) | (x >> (32 - n));
}

// The round function and the message word used at step i.
uint32_t mix(int i, uint32_t b, uint32_t c, uint32_t d, int* word) {
  // Each round of 16 steps has its own function and word order. For example, step 17 is in round 1
  // and uses word (5*17+1)%16 = 6.
  switch (i / 16) {
    case 0:
      *word = i;
      return (b & c) | (~b & d);
    case 1:
      *word = (5 * i + 1) % 16;
      return (b & d) | (c & ~d);
    case 2:
      *word = (3 * i + 5) % 16;
      return b ^ c ^ d;
    default:
      *word = (7 * i) % 16;
      return c ^ (b | ~d);
  }
}

void putWordLE(uint32_t word, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(word >> (8 * i));
}

}  // namespace

void md5Init(md5_state_s* state) {
  state->myCount[0] = 0;
  state->myCount[1] = 0;
  std::memcpy(state->myAbcd, INITIAL, sizeof(INITIAL));
}

void md5ProcessBlock(md5_state_s* state, const unsigned char* block) {
  // Byte-wise reads are alignment- and endian-independent, so the block is
  // never copied.
  uint32_t x[16];
  // Builds each 32-bit word little-endian from four bytes.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
           uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;

  uint32_t a = state->myAbcd[0], b = state->myAbcd[1], c = state->myAbcd[2], d = state->myAbcd[3];
  // Unrolled, each step's round function, word and shift are constants:
  // half again as fast, and maps are checksummed whole on every load.
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    int word = 0;
    const uint32_t f = mix(i, b, c, d, &word);
    const uint32_t next = b + rotateLeft(a + f + SINE[i] + x[word], SHIFT[i / 16][i % 4]);
    // Rotates the four registers so that the new value becomes b.
    a = d;
    d = c;
    c = b;
    b = next;
  }
  // Adds this block's result into the chaining state.
  state->myAbcd[0] += a;
  state->myAbcd[1] += b;
  state->myAbcd[2] += c;
  state->myAbcd[3] += d;
}

void md5Append(md5_state_s* state, const void* data, int length) {
  if (length <= 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t left = static_cast<size_t>(length);
  // Bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
  const size_t offset = (state->myCount[0] >> 3) & 63;
  const uint32_t bits = static_cast<uint32_t>(left << 3);

  // myCount holds the bit count as two 32-bit halves. left>>29 carries the high bits of left*8,
  // and a wrap of the low half adds one to the high half.
  state->myCount[1] += static_cast<uint32_t>(left >> 29);
  state->myCount[0] += bits;
  if (state->myCount[0] < bits) ++state->myCount[1];

  // Example: with 10 bytes buffered and 100 appended, 54 complete the buffer, which is processed;
  // the remaining 46 are copied back into the buffer.
  if (offset != 0) {
    const size_t copy = left < 64 - offset ? left : 64 - offset;
    std::memcpy(state->myBuffer + offset, p, copy);
    if (offset + copy < 64) return;
    p += copy;
    left -= copy;
    md5ProcessBlock(state, state->myBuffer);
  }
  for (; left >= 64; p += 64, left -= 64) md5ProcessBlock(state, p);
  if (left > 0) std::memcpy(state->myBuffer, p, left);
}

void md5Finish(md5_state_s* state, unsigned char digest[16]) {
  unsigned char count[8];
  // The length is captured before padding, because md5Append below increases the count.
  putWordLE(state->myCount[0], count);
  putWordLE(state->myCount[1], count + 4);
  // Pads so the byte count reaches 56 mod 64. After 3 bytes, (55-3)&63 + 1 = 53 gives 56; after 60
  // bytes, the unsigned wrap gives 59 + 1 = 60, making 120, and the 8 length bytes then complete
  // 128.
  md5Append(state, FILL, static_cast<int>(((55 - (state->myCount[0] >> 3)) & 63) + 1));
  md5Append(state, count, 8);
  for (int i = 0; i < 4; ++i) putWordLE(state->myAbcd[i], digest + 4 * i);
}
