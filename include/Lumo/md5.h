#pragma once

#include <cstdint>

// Incremental MD5 digest (RFC 1321). The caller owns the state; digesting
// another message needs md5Init again.
struct md5_state_s {
  // Message length in bits modulo 2^64, low word first.
  uint32_t myCount[2];
  // The chaining words A, B, C, D.
  uint32_t myAbcd[4];
  // Bytes of the current, incomplete block.
  unsigned char myBuffer[64];
};

void md5Init(md5_state_s* state);
// A length of 0 or less does nothing.
void md5Append(md5_state_s* state, const void* data, int length);
void md5Finish(md5_state_s* state, unsigned char digest[16]);
// Compresses one 64-byte block into the chaining words.
void md5ProcessBlock(md5_state_s* state, const unsigned char* block);
