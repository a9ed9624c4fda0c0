#include "tool/formats/input_kind.h"

#include <cstdint>
#include <string_view>

#include "tool/formats/video_support.h"

namespace tovrangel::tool {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// How far the chunks before a PNG's pixel data are looked through.
constexpr std::size_t kMaxPngScan = std::size_t{16} << 20;

uint32_t BigEndian32(std::string_view bytes) {
  uint32_t v = 0;
  for (unsigned char c : bytes.substr(0, 4)) v = v << 8 | c;
  return v;
}

// An animated PNG announces its frames (acTL) before its first pixel data.
bool IsAnimatedPng(Input& in) {
  for (std::size_t at = kPngSignature.size(); at < kMaxPngScan;) {
    const std::string_view head = in.Peek(at + 8);
    if (head.size() < at + 8) return false;
    const std::string_view type = head.substr(at + 4, 4);
    if (type == "acTL") return true;
    if (type == "IDAT" || type == "IEND") return false;
    at += 12 + static_cast<std::size_t>(BigEndian32(head.substr(at)));
  }
  return false;
}

}  // namespace

InputKind SniffInput(Input& in) {
  if (in.Peek(kPngSignature.size()) == kPngSignature) {
    return IsAnimatedPng(in) ? InputKind::kMedia : InputKind::kPng;
  }
  if (LoadVideoSupport().recognises(in)) return InputKind::kMedia;
  return InputKind::kUnknown;
}

}  // namespace tovrangel::tool
