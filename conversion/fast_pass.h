// The frame pass on vectors of pixels, with the curves of vector_curves.h in
// place of the C library's pow, and a guard that makes its output exactly the
// plain pass's. Everything around the curves is the plain pass's arithmetic
// lane by lane: the same matrices (one definition, in yc_pixel.h).
//
// How far the two passes can differ, for any 16-bit pixel:
// - Every component lies within 22.2 of zero, inside every kernel's domain
//   (a power base at most (22.2 + 0.099) / 1.099 < 20.3; the table's
//   magnitudes reach 31.5), so an sRGB component differs by at most the
//   curves' kDifference (vector_curves.h): 2.1e-13 with PowerKernel,
//   3.71e-11 with TableKernel.
// - Each value before truncation, y, cb or cr, is a sum of the three sRGB
//   components with gains whose magnitudes add up to 4095: it differs by at
//   most 4095 kDifference (1.52e-7 with TableKernel), and by under 1e-10 more
//   from both passes' roundings of the matrix that follows (every value there
//   is below 2^16).
//
// Truncation toward zero changes only at non-zero integers. So where a value
// lies at least kGuardDelta = 2e-5 from every non-zero integer, over 100 times
// the bound, both passes truncate it alike. A pixel with a value nearer than
// that (about 11 in 100,000), or with a base outside the kernel's domain, or
// anything not finite, is converted again by ConvertPixel: the definition.
#pragma once

#include <cstdint>

#include "conversion/convert_frame.h"
#include "conversion/vector_curves.h"
#include "conversion/yc_pixel.h"

namespace tovrangel {

inline constexpr double kGuardDelta = 2e-5;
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

  // All ones where truncating v is safe: v is far from every non-zero integer
  // and inside the 16-bit range. The magnitude is held to [0.5, 32768]: below
  // 0.5 it is taken as 0.5, half way between 0 and 1, so that 0 counts as
  // far; from 32768 up, and NaN (which Max passes on and Min replaces), it is
  // taken as 32768, an integer, so that it counts as near. (The comparison
  // made a plain integer vector at once, which the compiler combines and tests
  // as it is.)
  static VU Safe(V v, double delta) {
    const V held = Isa::Min(Isa::Max(V{} + 0.5, Curves::Abs(v)), V{} + 32768.0);
    const V nearest = (held + kRoundingShift) - kRoundingShift;
    return (VU)(Curves::Abs(held - nearest) >= delta);
  }

  static int32_t RunBatch(YcPixel* pixels, int32_t n, double b, double delta) {
    // The batch's pixels as they came, for the fallback, padded with zeros to
    // whole vectors and past them (LoadPixels may read a few bytes beyond).
    alignas(64) YcPixel in[kBatch + kLanes];
    if (n == kBatch) {
      __builtin_memcpy(in, pixels, sizeof(YcPixel) * kBatch);
    } else {
      __builtin_memcpy(in, pixels, sizeof(YcPixel) * n);
      __builtin_memset(in + n, 0, sizeof(YcPixel) * (kBatch - n));
    }
    __builtin_memset(in + kBatch, 0, sizeof(YcPixel) * kLanes);
    // One array a component, the three back to back: R', G' and B' of the
    // batch's whole vectors.
    const int32_t whole = (n + kLanes - 1) / kLanes * kLanes;
    alignas(64) double c[3 * kBatch];
    double* const red = c;
    double* const green = c + kBatch;
    double* const blue = c + 2 * kBatch;
    for (int32_t i = 0; i < whole; i += kLanes) {
      V y, cb, cr;
      Isa::LoadPixels(&in[i].y, y, cb, cr);
      const RgbOf<V> video = YcToRgb<V>(y, cb, cr);
      Store(red + i, video.r);
      Store(green + i, video.g);
      Store(blue + i, video.b);
    }
    // The curves, over the three arrays at once where the batch is whole,
    // else over each array's whole vectors. A lane that comes out NaN reaches
    // all three values of its pixel and sends it to the fallback.
    const int32_t runs = whole == kBatch ? 1 : 3;
    const int32_t length = whole == kBatch ? 3 * kBatch : whole;
    for (int32_t run = 0; run < runs; ++run) {
      double* const first = c + run * kBatch;
      for (int32_t i = 0; i < length; i += kLanes) Store(first + i, Curves::Apply(Load(first + i), b));
    }
    // Whole vectors of pixels are written back as they are; the pixels that
    // the guard rejects are then converted again from their first values.
    int32_t fallbacks = 0;
    for (int32_t i = 0; i < n; i += kLanes) {
      const YcValuesOf<V> v = RgbToYcValues<V>(RgbOf<V>{Load(red + i), Load(green + i), Load(blue + i)});
      const VU ok = Safe(v.y, delta) & Safe(v.cb, delta) & Safe(v.cr, delta);
      if (i + kLanes <= n) {
        Isa::StorePixels(&pixels[i].y, v.y, v.cb, v.cr);
      } else {
        YcPixel last[kLanes];
        Isa::StorePixels(&last[0].y, v.y, v.cb, v.cr);
        __builtin_memcpy(pixels + i, last, sizeof(YcPixel) * (n - i));
      }
      unsigned rejected = ~Isa::LaneBits((V)ok) & ((1u << kLanes) - 1);
      if (rejected != 0) [[unlikely]] {
        if (n - i < kLanes) rejected &= (1u << (n - i)) - 1;
        for (; rejected != 0; rejected &= rejected - 1) {
          const int32_t k = i + __builtin_ctz(rejected);
          pixels[k] = in[k];
          ConvertPixel(pixels[k], b);
          ++fallbacks;
        }
      }
    }
    return fallbacks;
  }
};

}  // namespace tovrangel
