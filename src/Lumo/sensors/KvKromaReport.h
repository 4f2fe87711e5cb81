#pragma once

class KvKromaBlob;

// The layout of a report of the Kroma colour-blob tracking server: a
// 128-byte header of 32 channels (two base-64 digits of first record index,
// two of blob count; a digit is its character code minus 1), then 16-byte
// blob records (area in 4 digits, x, y, left, right, top, bottom in 2).
namespace kvkroma {

const int kChannels = 32;
const int kHeaderSize = 128;
const int kRecordSize = 16;

// Decodes the first `got` bytes of a header into index and num (kChannels
// each). A channel whose four characters did not all arrive, or that holds
// a character outside the digits, gets index 0 and no blobs. Returns the
// total number of blobs.
int decodeHeader(const char* header, int got, int* index, int* num, bool* garbled);
// Decodes one 16-byte record into blob, unmirrored.
void decodeRecord(const char* record, KvKromaBlob* blob);

}  // namespace kvkroma
