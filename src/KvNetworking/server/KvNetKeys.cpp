/*
 * Draws connection keys from getrandom, retrying after EINTR and aborting on any other failure,
 * then shapes the bytes into a 31-bit number or a password string.
 */
#include "KvNetKeys.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "Lumo/KvLog.h"

void KvNetKeys::fill(void* buffer, size_t length) {
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < length) {
    const ssize_t got = getrandom(bytes + done, length - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      // Without the system's source there is no sound key; stop rather than
      // hand out a predictable one.
      KvLog::log(KvLog::Terse, "KvNetKeys: random source failed, error %d", errno);
      abort();
    }
  }
}

long KvNetKeys::randomKey() {
  uint32_t value;
  fill(&value, sizeof value);
  // Clearing the top bit keeps the key between 0 and 2147483647.
  return static_cast<long>(value & 0x7FFFFFFF);
}

std::string KvNetKeys::passwordKey() {
  unsigned char bytes[100];
  fill(bytes, sizeof bytes);
  // Byte 0 picks 32 to 99 characters, and bytes 1 to 99 supply them. A byte of 200 gives 200 % 74
  // = 52, the character 'd'.
  const size_t length = 32 + bytes[0] % 68;
  std::string key;
  for (size_t i = 0; i < length; ++i) key += static_cast<char>('0' + bytes[i + 1] % 74);
  return key;
}
