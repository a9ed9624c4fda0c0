#include "tool/io/escape.h"

#include <cstdio>

namespace tovrangel::tool {
namespace {

void AppendByteEscape(std::string& out, unsigned char byte) {
  char code[5];
  std::snprintf(code, sizeof code, "\\x%02x", byte);
  out += code;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8Length(std::string_view text, char32_t& code_point) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (c & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0;
  }
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const char c = text[0];
    const auto byte = static_cast<unsigned char>(c);
    std::size_t used = 1;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          AppendByteEscape(out, byte);
        } else if (byte < 0x80) {
          out += c;
        } else {
          // A character of UTF-8 stays as it is, but for the C1 controls
          // (U+0080 to U+009F), which terminals act on; a byte that is no
          // part of a character is escaped too, since some terminals take
          // 0x9B alone as a control.
          char32_t code_point = 0;
          used = Utf8Length(text, code_point);
          if (used == 0 || (code_point >= 0x80 && code_point <= 0x9F)) {
            used = used == 0 ? 1 : used;
            for (std::size_t i = 0; i < used; ++i) AppendByteEscape(out, static_cast<unsigned char>(text[i]));
          } else {
            out.append(text.substr(0, used));
          }
        }
    }
    text.remove_prefix(used);
  }
  return out;
}

std::string EscapeJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto append_code = [&](unsigned code) {
    char escaped[7];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  };
  while (!text.empty()) {
    const char c = text[0];
    const auto byte = static_cast<unsigned char>(c);
    std::size_t used = 1;
    char32_t code_point = 0;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      append_code(byte);
    } else if (byte < 0x80) {
      out += c;
    } else if ((used = Utf8Length(text, code_point)) != 0) {
      out.append(text.substr(0, used));
    } else {
      used = 1;
      append_code(0xDC00 + byte);
    }
    text.remove_prefix(used);
  }
  return out;
}

}  // namespace tovrangel::tool
