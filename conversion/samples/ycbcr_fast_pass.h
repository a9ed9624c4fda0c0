// The Y'CbCr route on vectors of pixels, with the curves of vector_curves.h in
// place of the C library's pow, and a guard that makes its codes and its count
// of clipped samples exactly ConvertYcbcrPlain's. Around the curves it is the
// plain path's arithmetic lane by lane, through the same templates of ycbcr.h:
// the divisions by the input's scales, both matrices, the output's scales.
//
// How far a value before rounding can be from the plain path's. The input can
// be anything finite: luma codes, colour differences that are fractional or
// beyond the codes' range, any matrix and input coding. Up to the curves both
// paths do the same operations on the same operands, so the R'G'B' components
// are equal. A pixel with a component whose power base lies outside the
// kernel's domain (beyond 35.07 from zero; decoded codes give components
// within 2.3 of it, chroma overshooting by a few percent included) takes the
// plain path. For every other pixel:
// - Each sRGB component differs by at most 2.1e-13 (vector_curves.h) and lies
//   within 26.1 of zero.
// - Luma and each colour difference are sums of the three components with
//   weights whose magnitudes add up to 1 (Kr + Kg + Kb; ((1 - Kr) + Kg + Kb) /
//   (2 (1 - Kr)) for Cr, and the same for Cb). On the scale of codes of at most
//   16 bits, a scale of at most 65536, a value differs by at most
//   65536 * 2.1e-13 < 1.4e-8 from the curves' difference.
// - Each path's own roundings: in the matrix, every intermediate is below 64
//   (half a unit in the last place, 3.6e-15) and a value takes at most seven
//   roundings with gains below 1, so it is within 2.2e-14 of its exact value,
//   1.5e-9 on the scale of codes; the scale and the offset round twice more,
//   with every value below 2^22 (65536 + 65536 * 37.3), half a unit 2.4e-10 each.
//   That is under 2e-9 for each path, 4e-9 for both.
// - The plain path rounds v + 0.5 before taking its floor: 2.4e-10 more.
// Altogether under 2e-8: kYcbcrValueBound, for the values that RunValues
// gives an output that rounds them itself (where the kernel cannot take a
// pixel, or the coding is not covered, its values are the plain path's).
// With ShortPowerKernel, whose components differ by at most 2.7e-11, the
// same steps give 65536 * 2.7e-11 + 4.3e-9 < 1.8e-6: kYcbcrShortValueBound.
//
// Rounding to the nearest code changes only at k + 0.5. So where a value lies
// at least kYcbcrGuardDelta = 1e-5 from every k + 0.5, 500 times the bound,
// both paths give it the same code, and both clip it or neither does. A pixel
// with a value nearer than that (about 6 in 100,000), or anything not finite,
// or a base outside the kernel's domain, is converted again by
// ConvertYcbcrPlain: the definition. So is a whole row whose output coding has
// a scale or an offset beyond 65536, or codes beyond 16 bits, where the bound
// above does not hold.
//
// Nothing here calls an inline function but templates instantiated on the
// instruction set's own types (its policy, its width of vector): in a file
// built for AVX, any other would be compiled for AVX, and the linker could
// keep that copy for baseline code too.
#pragma once

#include <cstdint>

#include "conversion/samples/x86/ycbcr_kernels.h"
#include "conversion/samples/ycbcr.h"
#include "conversion/samples/ycbcr_pass.h"
#include "conversion/vector_curves.h"

namespace tovrangel {

inline constexpr double kYcbcrGuardDelta = 1e-5;

template <class Isa, class Kernel = PowerKernel<Isa>>
struct YcbcrFastPass {
  using V = typename Isa::V;
  using VI32 = typename Isa::VI32;
  using Mask = decltype(V{} < V{});
  using Curves = VectorCurves<Isa, Kernel>;
  static constexpr int kLanes = sizeof(V) / sizeof(double);
  static constexpr int kBatch = kPixelBatch;
  static_assert(kBatch % kLanes == 0);
  // How far RunValues' values lie from the definition's (derived above).
  static constexpr double kValueBound =
      requires { requires Kernel::kShort; } ? kYcbcrShortValueBound : kYcbcrValueBound;
  static_assert(65536.0 * Curves::kDifference + 4.3e-9 < kValueBound);

  // Converts the row exactly as ConvertYcbcrPlain(conversion, row, b) does, and
  // counts the pixels it left to it. `delta` is the guard's distance; only
  // tests give anything but kYcbcrGuardDelta.
  // The row's values within kYcbcrValueBound of YcbcrConversionValues', as
  // YcbcrValues gives them; returns the pixels taken from it.
  static int64_t RunValues(const YcbcrConversion& conversion, const YcbcrValuesRow& row, double b) {
    int64_t plain = 0;
    const bool covered = Covers(conversion.out);
    for (int32_t first = 0; first < row.count; first += kBatch) {
      const int32_t n = row.count - first < kBatch ? row.count - first : kBatch;
      const YcbcrValuesRow part{row.y + first,      row.cb + first,     row.cr + first, row.out_y + first,
                                row.out_cb + first, row.out_cr + first, n};
      BatchValues values;
      if (covered) {
        Values(conversion, part, b, values);
        // A batch without NaN, as nearly all are, is copied whole.
        uint64_t largest = 0;
        for (int32_t i = 0; i < 3 * kBatch; ++i) {
          uint64_t bits;
          __builtin_memcpy(&bits, &values.c[i], sizeof bits);
          bits &= kMagnitudeBits;
          largest = largest > bits ? largest : bits;
        }
        if (largest <= kInfinityBits) {
          __builtin_memcpy(part.out_y, values.c, n * sizeof(double));
          __builtin_memcpy(part.out_cb, values.c + kBatch, n * sizeof(double));
          __builtin_memcpy(part.out_cr, values.c + 2 * kBatch, n * sizeof(double));
          continue;
        }
      }
      for (int32_t i = 0; i < n; ++i) {
        const double y = values.c[i], cb = values.c[kBatch + i], cr = values.c[2 * kBatch + i];
        if (covered && y == y && cb == cb && cr == cr) {
          part.out_y[i] = y;
          part.out_cb[i] = cb;
          part.out_cr[i] = cr;
        } else {
          const YcbcrOf<double> v = YcbcrConversionValues(conversion, part.y[i], part.cb[i], part.cr[i], b);
          part.out_y[i] = v.y;
          part.out_cb[i] = v.cb;
          part.out_cr[i] = v.cr;
          ++plain;
        }
      }
    }
    return plain;
  }

  static YcbcrPassCounts Run(const YcbcrConversion& conversion, const YcbcrRow& row, double b,
                             double delta = kYcbcrGuardDelta) {
    if (!Covers(conversion.out)) {
      return {ConvertYcbcrPlain(conversion, row, b), row.count > 0 ? row.count : 0};
    }
    YcbcrPassCounts counts{0, 0};
    for (int32_t first = 0; first < row.count; first += kBatch) {
      const int32_t n = row.count - first < kBatch ? row.count - first : kBatch;
      const YcbcrPassCounts batch = RunBatch(conversion, Part(row, first, n), b, delta);
      counts.clipped += batch.clipped;
      counts.fallbacks += batch.fallbacks;
    }
    return counts;
  }

 private:
  // A code on which RoundToCode would clip carries this bit.
  static constexpr int32_t kClippedBit = 1 << 16;
  static constexpr double kClippedZero = kClippedBit;
  static constexpr double kMaxScale = 65536.0;
  // A double's bits without its sign, and those of infinity: above them is NaN.
  static constexpr uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFF;
  static constexpr uint64_t kInfinityBits = 0x7FF0000000000000;
  // Values below this are rounded by kRoundingShift exactly, and a unit in
  // their last place (2^-31) is far below the guard's distance.
  static constexpr double kMaxValue = 4194304.0;                // 2^22

  static bool Covers(const YcbcrCoding& out) {
    const auto within = [](double x) { return x >= -kMaxScale && x <= kMaxScale; };
    return within(out.luma_offset) && within(out.luma_scale) && within(out.chroma_offset) &&
           within(out.chroma_scale) && out.max_code >= 0.0 && out.max_code <= 65535.0;
  }

  static YcbcrRow Part(const YcbcrRow& row, int32_t first, int32_t count) {
    return {row.y + first,     row.cb + first,     row.cr + first, row.out_y + first,
            row.out_cb + first, row.out_cr + first, count};
  }

  static V Load(const double* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }

  static void Store(double* p, V v) { __builtin_memcpy(p, &v, sizeof v); }

  struct Rounded {
    VI32 code;  // RoundToCode's, with kClippedBit where it clips
    Mask safe;  // v lies at least delta from every k + 0.5; NaN is not safe
  };

  static Rounded Round(V v, double max, double clipped_max, double delta) {
    const V nearest = (v + kRoundingShift) - kRoundingShift;
    const Mask safe = (Curves::Abs(v - nearest) <= 0.5 - delta) & (Curves::Abs(v) <= kMaxValue);
    const V code = nearest < 0.0 ? kClippedZero : nearest > max ? clipped_max : nearest;
    return {__builtin_convertvector(safe ? code : 0.0, VI32), safe};
  }

  static void Unpack(const VI32& code, int32_t* out) { __builtin_memcpy(out, &code, sizeof code); }

  // Three arrays of kBatch values, Y', Cb and Cr back to back.
  struct BatchValues {
    alignas(64) double c[3 * kBatch];
  };

  // The batch's output values before rounding: within the bound above of the
  // plain path's, or NaN in every value of a pixel that the kernel cannot take.
  template <class Row>
  static void Values(const YcbcrConversion& conversion, const Row& row, double b, BatchValues& values) {
    const int32_t n = row.count;
    // One array a component, the three back to back, so that the curves are
    // one loop over them all: first Y', Cb and Cr, then R', G' and B' in their
    // place. Lanes past the last pixel hold zeros, which every stage takes.
    double* const c = values.c;
    double* const red = c;
    double* const green = c + kBatch;
    double* const blue = c + 2 * kBatch;
    for (int32_t i = 0; i < n; ++i) {
      red[i] = row.y[i];
      green[i] = row.cb[i];
      blue[i] = row.cr[i];
    }
    for (int32_t i = n; i < kBatch; ++i) {
      red[i] = green[i] = blue[i] = 0.0;
    }
    for (int32_t i = 0; i < n; i += kLanes) {
      const RgbOf<V> video =
          YcbcrCodesToRgb<V>(conversion.matrix, conversion.in, Load(red + i), Load(green + i), Load(blue + i));
      Store(red + i, video.r);
      Store(green + i, video.g);
      Store(blue + i, video.b);
    }
    // A lane that comes out NaN makes every value of its pixel NaN, and so unsafe.
    for (int32_t i = 0; i < 3 * kBatch; i += kLanes) {
      Store(c + i, Curves::Apply(Load(c + i), b));
    }
    for (int32_t i = 0; i < n; i += kLanes) {
      const YcbcrOf<V> v = YcbcrCodeValues<V>(conversion.matrix, conversion.out,
                                              RgbOf<V>{Load(red + i), Load(green + i), Load(blue + i)});
      Store(red + i, v.y);
      Store(green + i, v.cb);
      Store(blue + i, v.cr);
    }
  }

  static YcbcrPassCounts RunBatch(const YcbcrConversion& conversion, const YcbcrRow& row, double b, double delta) {
    const int32_t n = row.count;
    BatchValues values;
    Values(conversion, row, b, values);
    const double* const c = values.c;
    const double max = conversion.out.max_code;
    const double clipped_max = static_cast<double>(static_cast<uint16_t>(max) + kClippedBit);
    alignas(64) int32_t code_y[kBatch], code_cb[kBatch], code_cr[kBatch];
    alignas(64) int64_t safe[kBatch];
    for (int32_t i = 0; i < n; i += kLanes) {
      const Rounded y = Round(Load(c + i), max, clipped_max, delta);
      const Rounded cb = Round(Load(c + kBatch + i), max, clipped_max, delta);
      const Rounded cr = Round(Load(c + 2 * kBatch + i), max, clipped_max, delta);
      const Mask ok = y.safe & cb.safe & cr.safe;
      Unpack(y.code, code_y + i);
      Unpack(cb.code, code_cb + i);
      Unpack(cr.code, code_cr + i);
      __builtin_memcpy(safe + i, &ok, sizeof ok);
    }
    // Pixel by pixel, in order: a pixel's input is read before its output is
    // written, so the output may be the input's luma plane.
    YcbcrPassCounts counts{0, 0};
    for (int32_t i = 0; i < n; ++i) {
      if (safe[i] != 0) {
        row.out_y[i] = static_cast<uint16_t>(code_y[i]);
        row.out_cb[i] = static_cast<uint16_t>(code_cb[i]);
        row.out_cr[i] = static_cast<uint16_t>(code_cr[i]);
        counts.clipped += (code_y[i] >> 16) + (code_cb[i] >> 16) + (code_cr[i] >> 16);
      } else {
        counts.clipped += ConvertYcbcrPlain(conversion, Part(row, i, 1), b);
        ++counts.fallbacks;
      }
    }
    return counts;
  }
};

// The YcbcrKernels of one instruction set, for the file built for it.
template <class Isa>
constexpr YcbcrKernels MakeYcbcrKernels() {
  return YcbcrKernels{[](const YcbcrConversion& conversion, const YcbcrRow& row,
                         double b) { return YcbcrFastPass<Isa>::Run(conversion, row, b); },
                      [](const YcbcrConversion& conversion, const YcbcrValuesRow& row, double b) {
                        return YcbcrFastPass<Isa>::RunValues(conversion, row, b);
                      },
                      [](const YcbcrConversion& conversion, const YcbcrValuesRow& row, double b) {
                        return YcbcrFastPass<Isa, ShortPowerKernel<Isa>>::RunValues(conversion, row, b);
                      }};
}

}  // namespace tovrangel
