/*
 * Turns a command-line size such as "1920x1080" into a FrameSize, checking each side on its own,
 * then the frame's byte count.
 */
#include "tool/formats/raw/frame_size.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace tovrangel::tool {
namespace {

// The widest pixel format the tool reads or writes has six bytes a pixel.
constexpr std::size_t kMaxBytesPerPixel = 6;

int32_t ParseSide(const std::string& text, std::string_view side, const char* name) {
  int32_t value = 0;
  // A sign or leading space makes from_chars fail with invalid_argument; "-5" parses and is
  // rejected below as less than 1.
  const auto [end, error] = std::from_chars(side.data(), side.data() + side.size(), value);
  if (side.empty() || error == std::errc::invalid_argument || end != side.data() + side.size()) {
    throw std::runtime_error("size '" + text + "' is not WIDTHxHEIGHT (for example 1920x1080)");
  }
  // Checked after the end test because an out-of-range value still consumes all its digits, so end
  // matches.
  if (error == std::errc::result_out_of_range) {
    throw std::runtime_error(std::string("size '") + text + "': " + name + " is too large");
  }
  if (value <= 0) {
    throw std::runtime_error(std::string("size '") + text + "': " + name + " must be at least 1");
  }
  return value;
}

}  // namespace

FrameSize ParseFrameSize(const std::string& text) {
  const auto x = text.find('x');
  // Exactly one 'x': "1x2x3" fails here, while "x1080" reaches ParseSide with an empty width.
  if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) {
    throw std::runtime_error("size '" + text + "' is not WIDTHxHEIGHT (for example 1920x1080)");
  }
  const std::string_view all(text);
  const FrameSize size{ParseSide(text, all.substr(0, x), "width"), ParseSide(text, all.substr(x + 1), "height")};
  const std::size_t limit = std::numeric_limits<std::ptrdiff_t>::max() / kMaxBytesPerPixel;
  // Dividing instead of multiplying keeps the test itself from overflowing; width ≤ limit/height
  // ensures width×height×6 fits in ptrdiff_t.
  if (static_cast<std::size_t>(size.width) > limit / static_cast<std::size_t>(size.height)) {
    throw std::runtime_error("size '" + text + "' is too large for one frame");
  }
  return size;
}

}  // namespace tovrangel::tool
