/*
 * Tells the input's kind from its content: the eight-byte PNG signature is peeked first without
 * consuming anything, then FFmpeg is asked, and anything else is unknown.
 */
#include "tool/input_kind.h"

#include <string_view>

#include "tool/ffmpeg_io.h"

namespace tovrangel::tool {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

}  // namespace

InputKind SniffInput(Input& in) {
  if (in.Peek(kPngSignature.size()) == kPngSignature) return InputKind::kPng;
  if (FfmpegRecognises(in)) return InputKind::kMedia;
  return InputKind::kUnknown;
}

}  // namespace tovrangel::tool
