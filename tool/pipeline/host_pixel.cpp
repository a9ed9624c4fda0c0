#include "tool/pipeline/host_pixel.h"

#include <algorithm>
#include <vector>

#include "conversion/convert_frame.h"
#include "conversion/convert_path.h"

namespace tovrangel::tool {
namespace {

// A row's host pixels, its luma and colour differences, its R'G'B' values
// and the filter's change to them, one array a component.
struct RowBuffers {
  explicit RowBuffers(int32_t width)
      : pixels(width), y(width), cb(width), cr(width), r(width), g(width), b(width), dr(width), dg(width), db(width) {}
  std::vector<YcPixel> pixels;
  std::vector<int32_t> y, cb, cr;
  std::vector<double> r, g, b, dr, dg, db;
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

// A host sample: truncated as the host stores it, within the 16 bits it has.
inline int32_t HostSample(double v) {
  v = v < -32768.0 ? -32768.0 : v;
  v = v > 32767.0 ? 32767.0 : v;
  return static_cast<int32_t>(v);
}

// The filter's change to `width` pixels of normalised R'G'B' (r, g, b of the
// buffers), as the host makes it, into dr, dg and db: each pixel becomes the
// host's pixel, goes through ConvertFrame, and the difference of the pixel
// after and before comes back as R'G'B'. A grey has the same change in R, G
// and B, so for kGrey only r and dr are used.
template <bool kGrey>
[[gnu::always_inline]] inline void HostChangeRow(int32_t width, ConvertPath path, RowBuffers& buffers) {
  const double* const r = buffers.r.data();
  const double* const g = kGrey ? r : buffers.g.data();
  const double* const b = kGrey ? r : buffers.b.data();
  int32_t* const y = buffers.y.data();
  int32_t* const cb = buffers.cb.data();
  int32_t* const cr = buffers.cr.data();
  YcPixel* const pixels = buffers.pixels.data();
  for (int32_t x = 0; x < width; ++x) {
    const YcValues v = RgbToYcValues(Rgb{r[x], g[x], b[x]});
    y[x] = HostSample(v.y);
    cb[x] = HostSample(v.cb);
    cr[x] = HostSample(v.cr);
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
  double* const dr = buffers.dr.data();
  double* const dg = buffers.dg.data();
  double* const db = buffers.db.data();
  for (int32_t x = 0; x < width; ++x) {
    const Rgb change = LumaChromaToRgb(y[x] * kYcScaleReciprocal, cb[x] * kYcScaleReciprocal, cr[x] * kYcScaleReciprocal);
    dr[x] = change.r;
    if constexpr (!kGrey) {
      dg[x] = change.g;
      db[x] = change.b;
    }
  }
}

// One row of samples, in plain loops over arrays a component that the
// compiler vectorises; the channel count is a constant for that. A grey
// picture converts its one value as R, G and B.
template <int kChannels>
[[gnu::always_inline]] inline void ConvertRow(uint16_t* line, int32_t width, double max, ConvertPath path,
                                              RowBuffers& buffers) {
  constexpr bool kGrey = kChannels <= 2;
  const double scale = 1.0 / max;
  double* const r = buffers.r.data();
  double* const g = buffers.g.data();
  double* const b = buffers.b.data();
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t* s = line + static_cast<std::size_t>(x) * kChannels;
    r[x] = s[0] * scale;
    if constexpr (!kGrey) {
      g[x] = s[1] * scale;
      b[x] = s[2] * scale;
    }
  }
  HostChangeRow<kGrey>(width, path, buffers);
  // The filter's change, added to the picture's own values.
  const double* const dr = buffers.dr.data();
  const double* const dg = buffers.dg.data();
  const double* const db = buffers.db.data();
  for (int32_t x = 0; x < width; ++x) {
    uint16_t* s = line + static_cast<std::size_t>(x) * kChannels;
    s[0] = QuantiseInline(r[x] + dr[x], max);
    if constexpr (!kGrey) {
      s[1] = QuantiseInline(g[x] + dg[x], max);
      s[2] = QuantiseInline(b[x] + db[x], max);
    }
  }
}

}  // namespace

uint16_t Quantise(double v, uint16_t max) { return QuantiseInline(v, max); }

void AddHostChange(double* r, double* g, double* b, int32_t count, ConvertPath path) {
  RowBuffers buffers(count);
  std::copy(r, r + count, buffers.r.begin());
  std::copy(g, g + count, buffers.g.begin());
  std::copy(b, b + count, buffers.b.begin());
  HostChangeRow<false>(count, path, buffers);
  for (int32_t x = 0; x < count; ++x) {
    r[x] += buffers.dr[x];
    g[x] += buffers.dg[x];
    b[x] += buffers.db[x];
  }
}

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
