#include "tool/rgb_samples.h"

#include <vector>

#include "conversion/convert_frame.h"
#include "tool/conversion_path.h"

namespace tovrangel::tool {
namespace {

// A row's host pixels, and its samples, luma and colour differences, one
// array a component.
struct RowBuffers {
  explicit RowBuffers(int32_t width)
      : pixels(width), r(width), g(width), b(width), y(width), cb(width), cr(width) {}
  std::vector<YcPixel> pixels;
  std::vector<int32_t> r, g, b, y, cb, cr;
};

// lround of x, for 0 <= x < 2^31: x minus its integer part is exact there.
inline int32_t RoundHalfUp(double x) {
  const int32_t whole = static_cast<int32_t>(x);
  return whole + (x - whole >= 0.5 ? 1 : 0);
}

inline uint16_t QuantiseInline(double v, double max) {
  v = v < 0.0 ? 0.0 : v;
  v = v > 1.0 ? 1.0 : v;
  return static_cast<uint16_t>(RoundHalfUp(v * max));
}

// One row, in plain loops over arrays a component that the compiler
// vectorises; the channel count is a constant for that. A grey picture
// converts its one value as R, G and B.
template <int kChannels>
[[gnu::always_inline]] inline void ConvertRow(uint16_t* line, int32_t width, double max, ConvertPath path,
                                              RowBuffers& buffers) {
  constexpr bool kGrey = kChannels <= 2;
  const double scale = 1.0 / max;
  int32_t* const r = buffers.r.data();
  int32_t* const g = kGrey ? r : buffers.g.data();
  int32_t* const b = kGrey ? r : buffers.b.data();
  int32_t* const y = buffers.y.data();
  int32_t* const cb = buffers.cb.data();
  int32_t* const cr = buffers.cr.data();
  YcPixel* const pixels = buffers.pixels.data();
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* s = line + static_cast<std::size_t>(x) * kChannels;
    r[x] = s[0];
    if constexpr (!kGrey) {
      g[x] = s[1];
      b[x] = s[2];
    }
  }
  for (int32_t x = 0; x < width; ++x) {
    const YcValues v = RgbToYcValues(Rgb{r[x] * scale, g[x] * scale, b[x] * scale});
    y[x] = static_cast<int32_t>(v.y);
    cb[x] = static_cast<int32_t>(v.cb);
    cr[x] = static_cast<int32_t>(v.cr);
  }
  for (int32_t x = 0; x < width; ++x) {
    pixels[x] = {static_cast<int16_t>(y[x]), static_cast<int16_t>(cb[x]), static_cast<int16_t>(cr[x])};
  }
  ConvertFrame(pixels, width, 1, width, path);
  for (int32_t x = 0; x < width; ++x) {
    y[x] = pixels[x].y - y[x];
    cb[x] = pixels[x].cb - cb[x];
    cr[x] = pixels[x].cr - cr[x];
  }
  // The filter's change, added to the picture's own values. A grey stays grey
  // (cb and cr stay 0), so its change is the same in R, G and B.
  for (int32_t x = 0; x < width; ++x) {
    const Rgb change = LumaChromaToRgb(y[x] * kYcScaleReciprocal, cb[x] * kYcScaleReciprocal, cr[x] * kYcScaleReciprocal);
    r[x] = QuantiseInline(r[x] * scale + change.r, max);
    if constexpr (!kGrey) {
      g[x] = QuantiseInline(g[x] * scale + change.g, max);
      b[x] = QuantiseInline(b[x] * scale + change.b, max);
    }
  }
  for (int32_t x = 0; x < width; ++x) {
    uint16_t* s = line + static_cast<std::size_t>(x) * kChannels;
    s[0] = static_cast<uint16_t>(r[x]);
    if constexpr (!kGrey) {
      s[1] = static_cast<uint16_t>(g[x]);
      s[2] = static_cast<uint16_t>(b[x]);
    }
  }
}

}  // namespace

uint16_t Quantise(double v, uint16_t max) { return QuantiseInline(v, max); }

// Built for the widest vectors the processor has, chosen when the tool loads.
__attribute__((target_clones("avx512f", "avx2", "default"))) void ConvertSamples(uint16_t* samples, int32_t width,
                                                                                 int32_t rows, SampleLayout layout) {
  RowBuffers buffers(width);
  const ConvertPath path = ToolConvertPath();
  for (int32_t row = 0; row < rows; ++row) {
    uint16_t* line = samples + static_cast<std::size_t>(row) * width * layout.channels;
    switch (layout.channels) {
      case 1: ConvertRow<1>(line, width, layout.max, path, buffers); break;
      case 2: ConvertRow<2>(line, width, layout.max, path, buffers); break;
      case 3: ConvertRow<3>(line, width, layout.max, path, buffers); break;
      default: ConvertRow<4>(line, width, layout.max, path, buffers); break;
    }
  }
}

}  // namespace tovrangel::tool
