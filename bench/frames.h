// Test frames for the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "conversion/yc_pixel.h"
#include "conversion/samples/ycbcr.h"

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

// A frame of a video's Y'CbCr at 4:4:4, as the Y'CbCr route takes it: luma
// codes, and colour differences as codes minus the neutral code.
struct YcbcrFrame {
  std::vector<uint16_t> y;
  std::vector<float> cb;
  std::vector<float> cr;
};

// NaturalFrame's content in `in`'s codes: luma in whole codes, colour
// differences with the fractions that resampled chroma has.
inline YcbcrFrame NaturalYcbcrFrame(int32_t width, int32_t height, const YcbcrCoding& in) {
  YcbcrFrame frame;
  for (const YcPixel& p : NaturalFrame(width, height)) {
    frame.y.push_back(static_cast<uint16_t>(std::round(in.luma_offset + p.y / kYcScale * in.luma_scale)));
    frame.cb.push_back(static_cast<float>((p.cb + kChromaHalfStep) / kYcScale * in.chroma_scale));
    frame.cr.push_back(static_cast<float>((p.cr + kChromaHalfStep) / kYcScale * in.chroma_scale));
  }
  return frame;
}

// Independent random pixels over every code of `in`.
inline YcbcrFrame RandomYcbcrFrame(int32_t width, int32_t height, const YcbcrCoding& in) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> code(0, static_cast<int>(in.max_code));
  YcbcrFrame frame;
  for (int64_t i = 0; i < int64_t{width} * height; ++i) {
    frame.y.push_back(static_cast<uint16_t>(code(random)));
    frame.cb.push_back(static_cast<float>(code(random) - in.chroma_offset));
    frame.cr.push_back(static_cast<float>(code(random) - in.chroma_offset));
  }
  return frame;
}

}  // namespace tovrangel::bench
