/*
 * Escapes text for a log line: carriage return, newline, tab and backslash become two-character
 * escapes, other control and non-ASCII bytes become \xHH, and text longer than maxChars is cut and
 * marked with "...".
 */
#include "Lumo/KvLogText.h"

#include <cstdio>
#include <cstring>

namespace {

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (c < 0x20 || c >= 0x7f) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
    return;
  }
  out += static_cast<char>(c);
}

}  // namespace

std::string KvLogText::escape(const char* text, size_t maxChars) {
  if (text == nullptr) return "(null)";
  // Reading at most maxChars + 1 bytes is enough to tell whether the text is longer than maxChars;
  // with maxChars 3, "abcdef" gives length 4, kept 3, output "abc...".
  const size_t length = strnlen(text, maxChars + 1);
  const size_t kept = length < maxChars ? length : maxChars;
  std::string out;
  out.reserve(kept + 3);
  for (size_t i = 0; i < kept; ++i) appendEscaped(out, static_cast<unsigned char>(text[i]));
  if (kept < length) out += "...";
  return out;
}
