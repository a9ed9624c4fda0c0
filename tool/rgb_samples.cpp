#include "tool/rgb_samples.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "conversion/convert_frame.h"

namespace tovrangel::tool {
namespace {

Rgb ReadColour(const uint16_t* s, SampleLayout layout, double scale) {
  if (layout.Grey()) {
    const double v = s[0] * scale;
    return {v, v, v};
  }
  return {s[0] * scale, s[1] * scale, s[2] * scale};
}

}  // namespace

uint16_t Quantise(double v, uint16_t max) {
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * max));
}

void ConvertSamples(uint16_t* samples, int32_t width, int32_t rows, SampleLayout layout) {
  const double scale = 1.0 / layout.max;
  std::vector<Rgb> in(width);
  std::vector<YcPixel> before(width);
  std::vector<YcPixel> after(width);
  for (int32_t row = 0; row < rows; ++row) {
    uint16_t* line = samples + static_cast<std::size_t>(row) * width * layout.channels;
    for (int32_t x = 0; x < width; ++x) {
      in[x] = ReadColour(line + static_cast<std::size_t>(x) * layout.channels, layout, scale);
      before[x] = RgbToYc(in[x]);
    }
    after = before;
    ConvertFrame(after.data(), width, 1, width);
    for (int32_t x = 0; x < width; ++x) {
      const Rgb change = LumaChromaToRgb((after[x].y - before[x].y) * kYcScaleReciprocal,
                                         (after[x].cb - before[x].cb) * kYcScaleReciprocal,
                                         (after[x].cr - before[x].cr) * kYcScaleReciprocal);
      // A grey stays grey (cb and cr stay 0), so its change is the same in R, G and B.
      uint16_t* s = line + static_cast<std::size_t>(x) * layout.channels;
      s[0] = Quantise(in[x].r + change.r, layout.max);
      if (!layout.Grey()) {
        s[1] = Quantise(in[x].g + change.g, layout.max);
        s[2] = Quantise(in[x].b + change.b, layout.max);
      }
    }
  }
}

}  // namespace tovrangel::tool
