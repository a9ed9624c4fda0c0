#include "tool/pipeline/host_pixel.h"

#include "conversion/convert_frame.h"

namespace tovrangel::tool {
namespace {

// A host sample: truncated as the host stores it, within the 16 bits it has.
inline int32_t HostSample(double v) {
  v = v < -32768.0 ? -32768.0 : v;
  v = v > 32767.0 ? 32767.0 : v;
  return static_cast<int32_t>(v);
}

// In plain loops over arrays a component, that the compiler vectorises. A
// grey has the same change in R, G and B, so for kGrey only r is used.
template <bool kGrey>
[[gnu::always_inline]] inline void AddChange(double* r, double* g, double* b, int32_t count, ConvertPath path,
                                             HostChangeBuffers& buffers) {
  int32_t* const y = buffers.y.data();
  int32_t* const cb = buffers.cb.data();
  int32_t* const cr = buffers.cr.data();
  YcPixel* const pixels = buffers.pixels.data();
  for (int32_t x = 0; x < count; ++x) {
    const YcValues v = RgbToYcValues(Rgb{r[x], g[x], b[x]});
    y[x] = HostSample(v.y);
    cb[x] = HostSample(v.cb);
    cr[x] = HostSample(v.cr);
  }
  for (int32_t x = 0; x < count; ++x) {
    pixels[x] = {static_cast<int16_t>(y[x]), static_cast<int16_t>(cb[x]), static_cast<int16_t>(cr[x])};
  }
  ConvertFrame(pixels, count, 1, count, path);
  for (int32_t x = 0; x < count; ++x) {
    y[x] = pixels[x].y - y[x];
    cb[x] = pixels[x].cb - cb[x];
    cr[x] = pixels[x].cr - cr[x];
  }
  double* const dr = buffers.dr.data();
  double* const dg = buffers.dg.data();
  double* const db = buffers.db.data();
  for (int32_t x = 0; x < count; ++x) {
    const Rgb change =
        LumaChromaToRgb(y[x] * kYcScaleReciprocal, cb[x] * kYcScaleReciprocal, cr[x] * kYcScaleReciprocal);
    dr[x] = change.r;
    if constexpr (!kGrey) {
      dg[x] = change.g;
      db[x] = change.b;
    }
  }
  // The filter's change, added to the picture's own values.
  for (int32_t x = 0; x < count; ++x) {
    r[x] += dr[x];
    if constexpr (!kGrey) {
      g[x] += dg[x];
      b[x] += db[x];
    }
  }
}

// The loops built for the widest vectors the processor has, chosen when the
// tool loads (a function template cannot be cloned so with every compiler).
// Not a path of the kernel tables (ForPath, conversion/x86/kernels.h), which
// TOVRANGEL_CONVERT_PATH lowers: a path chooses other arithmetic (vector
// powers with a guard) that is held to the plain code, while every clone here
// does the same IEEE operations in the same order, element by element, with
// no contraction (-ffp-contract=off) and no sum across lanes, so the bytes
// cannot depend on which one runs. The path that does choose is handed on to
// ConvertFrame.
__attribute__((target_clones("avx512f", "avx2", "default"))) void AddGreyChange(double* v, int32_t count,
                                                                                ConvertPath path,
                                                                                HostChangeBuffers& buffers) {
  AddChange<true>(v, v, v, count, path, buffers);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void AddColourChange(double* r, double* g, double* b,
                                                                                  int32_t count, ConvertPath path,
                                                                                  HostChangeBuffers& buffers) {
  AddChange<false>(r, g, b, count, path, buffers);
}

}  // namespace

void AddHostChange(double* r, double* g, double* b, int32_t count, ConvertPath path, HostChangeBuffers& buffers) {
  if (g == r && b == r) {
    AddGreyChange(r, count, path, buffers);
  } else {
    AddColourChange(r, g, b, count, path, buffers);
  }
}

}  // namespace tovrangel::tool
