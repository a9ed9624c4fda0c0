// The curves' powers by table, on vectors of bases: for a base x of either
// curve (vector_curves.h), the sRGB-encoded power 1.055 x^p - 0.055, with p
// the exponent that the curves take there. The bases of the two exponents lie
// apart (below 0.0181 the sRGB exponent alone, from 0.164 up both at once), so
// the base alone tells p. Each interval of 1/16 of an octave has a polynomial
// of degree 5 (encoding_table.h); no division, no series, and a short chain of
// dependent operations, which is what the passes' speed depends on where the
// processor has no fused multiply-add.
//
// Error bound, on the encoded value, for every base of the curves up to 32:
// - interpolation: 1.23e-13 for bases of the sRGB exponent and 2.02e-12 for
//   those of both (the generator's bound from the sixth derivative; measured
//   1.06e-13 and 1.77e-12 with the coefficients rounded to double);
// - evaluation: the coefficients' own rounding is in the measured figure.
//   Horner's rule then rounds six times; each term c_k u^k with k >= 1 is at
//   most 1.055 p x^p / 16 < 1.7 in magnitude and the sum below 26.2, so the
//   roundings add at most 5 * 2.2e-16 * 1.7 + 1.8e-15 < 3.7e-15.
// Altogether within kEncodedError = 2.03e-12 of 1.055 x^p - 0.055, and within
// 1.3e-13 for bases of the sRGB exponent alone. The passes do not take this on
// trust for their output: they check every value against it and fall back to
// the C library's pow wherever the two could truncate differently.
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
  static constexpr int kLanes = sizeof(V) / sizeof(double);
  static constexpr double kEncodedError = 2.03e-12;

  // 1.055 x^p - 0.055 for a base of the curves. NaN for x outside the
  // intervals that hold them, NaN included: every x outside the table reads
  // its last row, which holds NaN, as do the rows that no base reaches.
  static V Encoded(V x) {
    const VU bits = (VU)x;
    const VU row = (bits >> kRowShift) - kFirstRowBits;  // below the table: wraps round, far above it
    const V u = x - (V)(bits & kRowStartBits);          // exact
    const double* rows[kLanes];
    for (int lane = 0; lane < kLanes; ++lane) {
      const uint32_t r = static_cast<uint32_t>(row[lane]);  // a wrapped row stays above the table
      rows[lane] = kEncodingTable[r < kEncodingRows ? r : kEncodingRows - 1];
    }
    constexpr auto kAllLanes = std::make_index_sequence<kLanes>();
    V sum = Coefficient(rows, kEncodingDegree, kAllLanes);
    for (int k = kEncodingDegree - 1; k >= 0; --k) sum = Isa::MulAdd(sum, u, Coefficient(rows, k, kAllLanes));
    return sum;
  }

 private:
  // Exponent and the first kEncodingIntervalBits bits of the significand: the row.
  static constexpr int kRowShift = 52 - kEncodingIntervalBits;
  static constexpr uint64_t kFirstRowBits = uint64_t{1023 + kEncodingFirstExponent} << kEncodingIntervalBits;
  static constexpr uint64_t kRowStartBits = ~((uint64_t{1} << kRowShift) - 1);

  // Coefficient k of each lane's row.
  template <std::size_t... kLane>
  static V Coefficient(const double* const* rows, int k, std::index_sequence<kLane...>) {
    return V{rows[kLane][k]...};
  }
};

}  // namespace tovrangel
