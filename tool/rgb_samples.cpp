#include "tool/rgb_samples.h"

#include <algorithm>
#include <cmath>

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

uint16_t Quantise(double v, uint16_t max) {
  return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * max));
}

}  // namespace

void ConvertSamples(uint16_t* samples, int32_t width, int32_t rows, SampleLayout layout, YcPixel* scratch) {
  const std::size_t count = static_cast<std::size_t>(width) * rows;
  const double scale = 1.0 / layout.max;
  for (std::size_t i = 0; i < count; ++i) {
    scratch[i] = RgbToYc(ReadColour(samples + i * layout.channels, layout, scale));
  }
  ConvertFrame(scratch, width, rows, width);
  for (std::size_t i = 0; i < count; ++i) {
    uint16_t* s = samples + i * layout.channels;
    const Rgb in = ReadColour(s, layout, scale);
    const YcPixel before = RgbToYc(in);
    const YcPixel& after = scratch[i];
    const Rgb change = LumaChromaToRgb((after.y - before.y) * kYcScaleReciprocal,
                                       (after.cb - before.cb) * kYcScaleReciprocal,
                                       (after.cr - before.cr) * kYcScaleReciprocal);
    // A grey stays grey (cb and cr stay 0), so its change is the same in R, G and B.
    s[0] = Quantise(in.r + change.r, layout.max);
    if (!layout.Grey()) {
      s[1] = Quantise(in.g + change.g, layout.max);
      s[2] = Quantise(in.b + change.b, layout.max);
    }
  }
}

}  // namespace tovrangel::tool
