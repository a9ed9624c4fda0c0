// The frame pass on vectors of pixels, with the curves of vector_curves.h in
// place of the C library's pow, and a guard that makes its output exactly the
// plain pass's. Everything around the curves is the plain pass's arithmetic
// lane by lane: the same matrices (one definition, in yc_pixel.h).
//
// How far the two passes can differ, for any 16-bit pixel:
// - Every component lies within 22.2 of zero, so a power base is at most
//   (22.2 + 0.099) / 1.099 < 20.3, inside every kernel's domain, and an sRGB
//   component differs by at most the curves' kDifference (vector_curves.h):
//   2.1e-13 with PowerKernel, 2.2e-12 with TableKernel.
// - Each value before truncation, y, cb or cr, is a sum of the three sRGB
//   components with gains whose magnitudes add up to 4095: it differs by at
//   most 4095 kDifference (9e-9 with TableKernel), and by under 1e-10 more
//   from both passes' roundings of the matrix that follows (every value there
//   is below 2^16).
//
// Truncation toward zero changes only at non-zero integers. So where a value
// lies at least kGuardDelta = 1e-6 from every non-zero integer, over 100 times
// the bound, both passes truncate it alike. A pixel with a value nearer than
// that (about 6 in a million), or with a base outside the kernel's domain, or
// anything not finite, is converted again by ConvertPixel: the definition.
#pragma once

#include <cstdint>

#include "conversion/convert_frame.h"
#include "conversion/vector_curves.h"
#include "conversion/yc_pixel.h"

namespace tovrangel {

inline constexpr double kGuardDelta = 1e-6;
// The sum of the magnitudes of the gains from the sRGB components to a value,
// and how far both passes' roundings of that matrix can take a value apart.
inline constexpr double kMatrixGain = 4095;
inline constexpr double kMatrixRounding = 1e-10;

template <class Isa, class Kernel = PowerKernel<Isa>>
struct FastPass {
  using V = typename Isa::V;
  using VU = typename Isa::VU;
  using VI32 = typename Isa::VI32;
  using Mask = decltype(V{} < V{});
  static constexpr int kLanes = sizeof(V) / sizeof(double);
  static constexpr int kBatch = kPixelBatch;
  static_assert(kBatch % kLanes == 0);
  static_assert(kGuardDelta >= 100 * (kMatrixGain * VectorCurves<Isa, Kernel>::kDifference + kMatrixRounding));

  // Converts `count` pixels in place; returns how many of them the guard sent
  // to ConvertPixel. `delta` is the guard's distance; only tests give anything
  // but kGuardDelta.
  static int32_t Run(YcPixel* pixels, int32_t count, double b, double delta = kGuardDelta) {
    int32_t fallbacks = 0;
    for (int32_t first = 0; first < count; first += kBatch) {
      const int32_t n = count - first < kBatch ? count - first : kBatch;
      fallbacks += RunBatch(pixels + first, n, b, delta);
    }
    return fallbacks;
  }

 private:
  using Curves = VectorCurves<Isa, Kernel>;

  static V Load(const double* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }

  static void Store(double* p, V v) { __builtin_memcpy(p, &v, sizeof v); }

  // True where truncating v is safe: v is far from every non-zero integer and
  // well inside the 16-bit range. NaN compares false.
  static Mask Safe(V v, double delta) {
    const V nearest = (v + kRoundingShift) - kRoundingShift;
    return ((Curves::Abs(v - nearest) >= delta) | (nearest == 0.0)) & (Curves::Abs(v) <= 32767.0);
  }

  static int32_t RunBatch(YcPixel* pixels, int32_t n, double b, double delta) {
    // One array a component, the three back to back, so that the curves are
    // one loop over them all: first y, cb and cr, then R', G' and B' in their
    // place. Lanes past the last pixel hold zeros, which every stage takes.
    alignas(64) double c[3 * kBatch];
    double* const red = c;
    double* const green = c + kBatch;
    double* const blue = c + 2 * kBatch;
    for (int32_t i = 0; i < n; ++i) {
      red[i] = pixels[i].y;
      green[i] = pixels[i].cb;
      blue[i] = pixels[i].cr;
    }
    for (int32_t i = n; i < kBatch; ++i) {
      red[i] = green[i] = blue[i] = 0.0;
    }
    for (int32_t i = 0; i < n; i += kLanes) {
      const RgbOf<V> video = YcToRgb<V>(Load(red + i), Load(green + i), Load(blue + i));
      Store(red + i, video.r);
      Store(green + i, video.g);
      Store(blue + i, video.b);
    }
    // A lane that comes out NaN reaches all three values of its pixel and
    // sends it to the fallback.
    for (int32_t i = 0; i < 3 * kBatch; i += kLanes) {
      Store(c + i, Curves::Apply(Load(c + i), b));
    }
    alignas(64) int32_t out_y[kBatch], out_cb[kBatch], out_cr[kBatch];
    alignas(64) int64_t safe[kBatch];
    for (int32_t i = 0; i < n; i += kLanes) {
      const YcValuesOf<V> v = RgbToYcValues<V>(RgbOf<V>{Load(red + i), Load(green + i), Load(blue + i)});
      const Mask ok = Safe(v.y, delta) & Safe(v.cb, delta) & Safe(v.cr, delta);
      const VI32 ty = __builtin_convertvector(ok ? v.y : 0.0, VI32);
      const VI32 tcb = __builtin_convertvector(ok ? v.cb : 0.0, VI32);
      const VI32 tcr = __builtin_convertvector(ok ? v.cr : 0.0, VI32);
      __builtin_memcpy(out_y + i, &ty, sizeof ty);
      __builtin_memcpy(out_cb + i, &tcb, sizeof tcb);
      __builtin_memcpy(out_cr + i, &tcr, sizeof tcr);
      __builtin_memcpy(safe + i, &ok, sizeof ok);
    }
    int32_t fallbacks = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (safe[i] != 0) {
        pixels[i] = {static_cast<int16_t>(out_y[i]), static_cast<int16_t>(out_cb[i]), static_cast<int16_t>(out_cr[i])};
      } else {
        ConvertPixel(pixels[i], b);
        ++fallbacks;
      }
    }
    return fallbacks;
  }

};

}  // namespace tovrangel
