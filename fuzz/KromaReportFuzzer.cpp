// The report of the colour-blob tracking server: header and blob records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KvKromaReport.h"
#include "Lumo/KvKromaBlob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const int got = static_cast<int>(size < kvkroma::kHeaderSize ? size : kvkroma::kHeaderSize);
  int index[kvkroma::kChannels];
  int num[kvkroma::kChannels];
  bool garbled = false;
  const int total = kvkroma::decodeHeader(bytes, got, index, num, &garbled);
  int sum = 0;
  for (int i = 0; i < kvkroma::kChannels; i++) {
    // Two base-64 digits each: never negative, never beyond 4095.
    if (index[i] < 0 || index[i] > 4095 || num[i] < 0 || num[i] > 4095) abort();
    sum += num[i];
  }
  if (sum != total) abort();
  KvKromaBlob blob;
  for (size_t offset = static_cast<size_t>(got); offset + kvkroma::kRecordSize <= size;
       offset += kvkroma::kRecordSize)
    kvkroma::decodeRecord(bytes + offset, &blob);
  return 0;
}
