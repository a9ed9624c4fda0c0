// The host's frame: rows of pixels of three int16 values (y, cb, cr), each
// row starting `pitch` pixels after the one before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovrangel::host {

inline constexpr int kValuesPerPixel = 3;

struct Frame {
  int16_t* pixels;
  int32_t width;
  int32_t height;
  int32_t pitch;
};

// What the host puts between width and pitch, and around a frame, to see
// whether the module writes there.
inline constexpr int16_t kPadding[kValuesPerPixel] = {-7777, 1234, -4321};

inline int16_t PaddingAt(std::size_t index) { return kPadding[index % kValuesPerPixel]; }

inline std::vector<int16_t> PaddedBuffer(std::size_t values) {
  std::vector<int16_t> buffer(values);
  for (std::size_t i = 0; i < values; ++i) buffer[i] = PaddingAt(i);
  return buffer;
}

}  // namespace tovrangel::host
