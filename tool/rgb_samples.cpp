#include "tool/rgb_samples.h"

#include <vector>

#include "conversion/convert_frame.h"
#include "tool/conversion_path.h"

namespace tovrangel::tool {
namespace {

// lround of x, for 0 <= x < 2^31: x minus its integer part is exact there.
inline int32_t RoundHalfUp(double x) {
  const int32_t whole = static_cast<int32_t>(x);
  return whole + (x - whole >= 0.5);
}

inline uint16_t QuantiseInline(double v, double max) {
  return static_cast<uint16_t>(RoundHalfUp((v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v) * max));
}

// One row. The channel count is a constant here, so that the loops over the
// row's pixels vectorise; a grey picture converts its one value as R, G and B.
template <int kChannels>
void ConvertRow(uint16_t* line, int32_t width, double max, ConvertPath path, std::vector<Rgb>& in,
                std::vector<YcPixel>& before, std::vector<YcPixel>& after) {
  constexpr bool kGrey = kChannels <= 2;
  const double scale = 1.0 / max;
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* s = line + static_cast<std::size_t>(x) * kChannels;
    in[x] = kGrey ? Rgb{s[0] * scale, s[0] * scale, s[0] * scale} : Rgb{s[0] * scale, s[1] * scale, s[2] * scale};
    before[x] = RgbToYc(in[x]);
    after[x] = before[x];
  }
  ConvertFrame(after.data(), width, 1, width, path);
  for (int32_t x = 0; x < width; ++x) {
    const Rgb change = LumaChromaToRgb((after[x].y - before[x].y) * kYcScaleReciprocal,
                                       (after[x].cb - before[x].cb) * kYcScaleReciprocal,
                                       (after[x].cr - before[x].cr) * kYcScaleReciprocal);
    // A grey stays grey (cb and cr stay 0), so its change is the same in R, G and B.
    uint16_t* s = line + static_cast<std::size_t>(x) * kChannels;
    s[0] = QuantiseInline(in[x].r + change.r, max);
    if constexpr (!kGrey) {
      s[1] = QuantiseInline(in[x].g + change.g, max);
      s[2] = QuantiseInline(in[x].b + change.b, max);
    }
  }
}

}  // namespace

uint16_t Quantise(double v, uint16_t max) { return QuantiseInline(v, max); }

void ConvertSamples(uint16_t* samples, int32_t width, int32_t rows, SampleLayout layout) {
  std::vector<Rgb> in(width);
  std::vector<YcPixel> before(width);
  std::vector<YcPixel> after(width);
  const ConvertPath path = ToolConvertPath();
  for (int32_t row = 0; row < rows; ++row) {
    uint16_t* line = samples + static_cast<std::size_t>(row) * width * layout.channels;
    switch (layout.channels) {
      case 1: ConvertRow<1>(line, width, layout.max, path, in, before, after); break;
      case 2: ConvertRow<2>(line, width, layout.max, path, in, before, after); break;
      case 3: ConvertRow<3>(line, width, layout.max, path, in, before, after); break;
      default: ConvertRow<4>(line, width, layout.max, path, in, before, after); break;
    }
  }
}

}  // namespace tovrangel::tool
