#pragma once

#include <string>

// Keys of a new connection, drawn from the operating system's random source
// so that no client can predict another's.
class KvNetKeys {
 public:
  // A non-negative 31-bit number.
  static long randomKey();
  // 32 to 99 characters from '0' to 'y', never empty.
  static std::string passwordKey();

 private:
  static void fill(void* buffer, size_t length);
};
