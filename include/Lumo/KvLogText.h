#pragma once

#include <cstddef>
#include <string>

// Makes text that came from a peer or a file safe for one log line.
class KvLogText {
 public:
  // Longest text kept by default, in input characters.
  static const size_t DEFAULT_MAX_CHARS = 200;

  // Control characters, DEL, bytes with the high bit set and the backslash are
  // written as C escapes (\r, \n, \t, \\, \xHH), so a peer cannot forge or
  // break log lines. Text past maxChars input characters is cut and marked
  // with "...". NULL gives "(null)".
  static std::string escape(const char* text, size_t maxChars = DEFAULT_MAX_CHARS);
};
