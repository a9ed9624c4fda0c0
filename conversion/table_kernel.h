// The curves by table, on vectors of component magnitudes: for a magnitude
// m = |v|, what the curves make of it before the sign. On the power segment
// of BT.709 decoding (m >= b), the sRGB-encoded power 1.055 B^p - 0.055 with
// B = (m + 0.099) / 1.099 and both exponents at once; below it, where m / 4.5
// lies above the sRGB breakpoint, the same with B = m / 4.5 and the sRGB
// exponent alone; below that, on the sRGB curve's linear segment,
// 12.92 m / 4.5. Each interval of 1/64 of an octave of m has a cubic in m for
// each (encoding_table.h), the rows of each segment one further on than the
// segment below, so that each segment test adds one to the row; the first
// row's line also takes every magnitude below the table. No division, no
// series, no choice after the table, a short chain of dependent operations
// (what the passes' speed depends on where the processor has no fused
// multiply-add), and four coefficients a lane to read, two at a time.
// Indexing by m rather than by B spares the pass forming and choosing a base.
//
// Error bound, against what the plain code's formulas give exactly from its
// rounded base (E = 1.055 B^p - 0.055, or 12.92 B on the linear segment), for
// every magnitude below 31.5:
// - interpolation: 3.43e-12 below b and 3.66e-11 from b up (the generator's
//   bound from the fourth derivative; measured 3.35e-12 and 3.59e-11 with the
//   coefficients rounded to double), against the power of the exact base; on
//   the linear segment the line itself, within 3.3e-18 with its coefficients
//   rounded (measured), and u below the table rounded by at most 2^-60;
// - the plain code's base: two roundings, within 2.3e-16 relative of the exact
//   base, so its power is within 2.2e-16 relative and E within
//   1.055 * 24.8 * 2.2e-16 < 5.8e-15 of the exact base's;
// - evaluation: Horner's rule, three steps, each rounding a product and a sum;
//   each term c_k u^k with k >= 1 is at most 1.055 p B^p / 64 < 0.43 in
//   magnitude and the sum below 26.2, so the roundings add at most
//   6 * 2.2e-16 * 0.43 + 1.8e-15 < 2.5e-15.
// Altogether within kEncodedError = 3.7e-11 of E. The passes do not take this
// on trust for their output: they check every value against it and fall back
// to the C library's pow wherever the two could truncate differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "conversion/encoding_table.h"

namespace tovrangel {

template <class Isa>
struct TableKernel {
  using V = typename Isa::V;
  using VU = typename Isa::VU;
  using Mask = decltype(V{} < V{});
  static constexpr int kLanes = sizeof(V) / sizeof(double);
  static constexpr double kEncodedError = 3.7e-11;

  // What the curves make of magnitudes m, with `power_segment` where m >= b
  // and `srgb_power` where m / 4.5 lies above the sRGB breakpoint (or m >= b).
  // NaN for m at or beyond 31.5 and for NaN: m is held to
  // [2^kEncodingFirstExponent, 32] (NaN to the low end, where u stays NaN),
  // and 32 reads rows of NaN, as do the rows that no magnitude reaches.
  static V Encoded(V m, Mask power_segment, Mask srgb_power) {
    const V held = Isa::Min(Isa::Max(m, V{} + kLowest), V{} + kHighest);
    const VU bits = (VU)held;
    // The row: the exponent and first kEncodingIntervalBits bits of the
    // significand, less the first row's, plus one for each segment test that
    // holds (a true mask is -1); as an offset in doubles it fits the first
    // 16-bit word of each lane.
    const VU row =
        ((bits >> kRowShift) - kFirstRowField - (VU)power_segment - (VU)srgb_power) * kEncodingRowLength;
    const VI16 offset = (VI16)row;
    const V u = m - (V)(bits & kRowStartBits);  // exact, but below the table
    const double* rows[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) rows[lane] = &kEncodingTable[0][0] + static_cast<uint16_t>(offset[4 * lane]);
    static_assert(kEncodingDegree == 3, "the coefficients are taken in pairs");
    V c2, c3, c0, c1;
    Pair<2>(rows, c2, c3);
    V sum = Isa::MulAdd(c3, u, c2);
    Pair<0>(rows, c0, c1);
    sum = Isa::MulAdd(sum, u, c1);
    return Isa::MulAdd(sum, u, c0);
  }

 private:
  using VI16 = typename Isa::VI16;
  static_assert(kEncodingRows * kEncodingRowLength <= 65535, "a row's offset fits a 16-bit lane");

  static constexpr int kRowShift = 52 - kEncodingIntervalBits;
  static constexpr uint64_t kFirstRowField = uint64_t{1023 + kEncodingFirstExponent} << kEncodingIntervalBits;
  static constexpr uint64_t kRowStartBits = ~((uint64_t{1} << kRowShift) - 1);
  static constexpr double kLowest = 1.0 / (1 << -kEncodingFirstExponent);  // the first row's start
  static constexpr double kHighest = 32.0;
  static_assert(kEncodingRows == (5 - kEncodingFirstExponent) * (1 << kEncodingIntervalBits) + 3,
                "32 reads one of the three rows past the last interval");

  // Coefficients k and k + 1 of each lane's row. With four lanes, two at a
  // time from each row (a row is aligned to its cache line), then lanes
  // interleaved; with two, a load a lane and coefficient does as well (the
  // second load of each pair carries the interleaving) and takes fewer registers.
  template <int k>
  static void Pair(const double* const* rows, V& low, V& high) {
    if constexpr (kLanes == 4) {
      const V a = Isa::LoadHalves(rows[0] + k, rows[2] + k);
      const V b = Isa::LoadHalves(rows[1] + k, rows[3] + k);
      low = __builtin_shufflevector(a, b, 0, 4, 2, 6);
      high = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    } else if constexpr (kLanes == 8) {
      const V a = Join(Join(Load2(rows[0] + k), Load2(rows[2] + k)), Join(Load2(rows[4] + k), Load2(rows[6] + k)));
      const V b = Join(Join(Load2(rows[1] + k), Load2(rows[3] + k)), Join(Load2(rows[5] + k), Load2(rows[7] + k)));
      low = __builtin_shufflevector(a, b, 0, 8, 2, 10, 4, 12, 6, 14);
      high = __builtin_shufflevector(a, b, 1, 9, 3, 11, 5, 13, 7, 15);
    } else {
      low = Lanes(rows, k, std::make_index_sequence<kLanes>());
      high = Lanes(rows, k + 1, std::make_index_sequence<kLanes>());
    }
  }

  using V2 = double __attribute__((vector_size(16)));
  using V4 = double __attribute__((vector_size(32)));

  static V2 Load2(const double* p) {
    V2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
  static V4 Join(V2 a, V2 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }
  static V Join(V4 a, V4 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }

  template <std::size_t... kLane>
  static V Lanes(const double* const* rows, int k, std::index_sequence<kLane...>) {
    return V{rows[kLane][k]...};
  }
};

}  // namespace tovrangel
