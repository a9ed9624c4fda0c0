/*
 * Copies the text byte by byte. A backslash is doubled, \n, \r and \t are written by name, and the
 * other bytes below 0x20 and 0x7f become \x with two hex digits. Bytes from 0x80 upward pass
 * through unchanged.
 */
#include "tool/escape.h"

#include <cstdio>

namespace tovrangel::tool {

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          // Four characters plus the terminator, for example "\x1b".
          char code[5];
          std::snprintf(code, sizeof code, "\\x%02x", byte);
          out += code;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace tovrangel::tool
