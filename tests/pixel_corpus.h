// Pixels that find faults in a frame pass: the whole grey axis, random pixels
// over the whole 16-bit range, and dark pixels whose components fall on both
// sides of every breakpoint of both curves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "conversion/yc_pixel.h"

namespace tovrangel {

inline std::vector<YcPixel> GreyAxis() {
  std::vector<YcPixel> pixels;
  for (int y = -32768; y <= 32767; ++y) pixels.push_back({static_cast<int16_t>(y), 0, 0});
  return pixels;
}

inline std::vector<YcPixel> RandomPixels(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<YcPixel> pixels(count);
  for (auto& p : pixels) {
    p = {static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random)), static_cast<int16_t>(any(random))};
  }
  return pixels;
}

// R'G'B' samples of full scale `max`, uniformly random.
inline std::vector<uint16_t> RandomSamples(std::size_t count, uint16_t max, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(0, max);
  std::vector<uint16_t> samples(count);
  for (auto& s : samples) s = static_cast<uint16_t>(any(random));
  return samples;
}

inline std::vector<YcPixel> DarkPixels(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> luma(-600, 600);
  std::uniform_int_distribution<int> chroma(-400, 400);
  std::vector<YcPixel> pixels(count);
  for (auto& p : pixels) {
    p = {static_cast<int16_t>(luma(random)), static_cast<int16_t>(chroma(random)),
         static_cast<int16_t>(chroma(random))};
  }
  return pixels;
}

}  // namespace tovrangel
