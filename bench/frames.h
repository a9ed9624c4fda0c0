// Test frames for the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "conversion/yc_pixel.h"

namespace tovrangel::bench {

// Smooth gradients with moderate chroma, like graded footage.
inline std::vector<YcPixel> NaturalFrame(int32_t width, int32_t height) {
  std::vector<YcPixel> frame(static_cast<std::size_t>(width) * height);
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(row) / height;
      frame[static_cast<std::size_t>(row) * width + x] = {
          static_cast<int16_t>(300 + 3400 * (0.6 * u + 0.4 * v) + 150 * std::sin(9 * u + 4 * v)),
          static_cast<int16_t>(500 * std::sin(3.1 * u + 1.3) * std::cos(2.3 * v)),
          static_cast<int16_t>(450 * std::cos(2.2 * u - 1.7 * v + 0.4)),
      };
    }
  }
  return frame;
}

// Independent random pixels over the whole 16-bit range.
inline std::vector<YcPixel> RandomFrame(int32_t width, int32_t height) {
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<YcPixel> frame(static_cast<std::size_t>(width) * height);
  for (auto& p : frame) {
    p = {static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random))};
  }
  return frame;
}

}  // namespace tovrangel::bench
