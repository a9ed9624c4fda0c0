// Frame dimensions given on the command line as WxH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovrangel::tool {

struct FrameSize {
  int32_t width;
  int32_t height;

  std::size_t Pixels() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// Parses "1920x1080". Both sides must be positive decimal integers, and a frame
// of that size in the widest pixel format must be addressable; anything else
// throws std::runtime_error naming what is wrong.
FrameSize ParseFrameSize(const std::string& text);

}  // namespace tovrangel::tool
