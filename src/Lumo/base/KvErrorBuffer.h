#pragma once

// The caller's error buffer of the parse, set and callback operations: a
// char array and its length, either of which may be null or 0.

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace kverror {

inline bool usable(const char* buffer, size_t len) {
  return buffer != nullptr && len > 0;
}

inline bool isSet(const char* buffer, size_t len) {
  return usable(buffer, len) && buffer[0] != '\0';
}

inline void clear(char* buffer, size_t len) {
  if (usable(buffer, len)) buffer[0] = '\0';
}

// Writes the message, cut to fit the buffer.
inline void __attribute__((format(printf, 3, 4)))
print(char* buffer, size_t len, const char* format, ...) {
  if (!usable(buffer, len)) return;
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, len, format, args);
  va_end(args);
}

}  // namespace kverror
