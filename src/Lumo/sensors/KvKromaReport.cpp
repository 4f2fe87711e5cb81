#include "KvKromaReport.h"

#include "Lumo/KvKromaBlob.h"

namespace kvkroma {

namespace {

const int kDigitBase = 64;

// -1 for a character that is not a digit.
int digit(char c) {
  const int value = static_cast<unsigned char>(c) - 1;
  return value >= 0 && value < kDigitBase ? value : -1;
}

// The number in `count` digits, most significant first; -1 when garbled.
int number(const char* digits, int count) {
  int value = 0;
  for (int i = 0; i < count; i++) {
    const int d = digit(digits[i]);
    if (d < 0) return -1;
    value = value * kDigitBase + d;
  }
  return value;
}

}  // namespace

int decodeHeader(const char* header, int got, int* index, int* num, bool* garbled) {
  int total = 0;
  *garbled = false;
  for (int channel = 0; channel < kChannels; channel++) {
    const char* entry = header + channel * 4;
    index[channel] = 0;
    num[channel] = 0;
    if ((channel + 1) * 4 > got) continue;
    const int first = number(entry, 2);
    const int count = number(entry + 2, 2);
    if (first < 0 || count < 0) {
      *garbled = true;
      continue;
    }
    index[channel] = first;
    num[channel] = count;
    total += count;
  }
  return total;
}

void decodeRecord(const char* record, KvKromaBlob* blob) {
  // Garbled digits decode as they come: the record's values are the peer's
  // affair, only their place in memory is ours.
  auto field = [&](int offset, int count) {
    int value = 0;
    for (int i = 0; i < count; i++)
      value = value * kDigitBase + (static_cast<unsigned char>(record[offset + i]) - 1);
    return value;
  };
  blob->setArea(field(0, 4));
  blob->setX(field(4, 2));
  blob->setY(field(6, 2));
  blob->setLeft(field(8, 2));
  blob->setRight(field(10, 2));
  blob->setTop(field(12, 2));
  blob->setBottom(field(14, 2));
}

}  // namespace kvkroma
