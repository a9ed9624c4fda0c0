// A power function on vectors of doubles, with no branches and no table:
// x^p = 2^(p log2 x), each factor by a series. Each lane has its own exponent.
//
// Error bound: for bases in [kPowerMinBase, kPowerMaxBase] and the exponents
// the frame pass uses (see fast_pass.h), on every instruction set it is built
// for, the result lies within 4e-15 relative of the exact power. Measured:
// under 8e-16 without fused multiply-add and under 5e-16 with it, against a
// long double power at a million bases over the whole domain, both ends
// included (tests/fast_pass_test.cpp). The frame pass does not take this
// bound on trust for its output: it checks every value against it and falls
// back to the C library's pow wherever the two could truncate differently.
//
// Shorter series (kAtanhTerms, kExpTerms) serve outputs whose codes are
// coarser. ShortPowerKernel stops ln(m) at s^13 and 2^r at z^10: the terms
// left out of ln(m) add up to under 2 |s|^15 / 15 / (1 - s^2) < 4.6e-13, which
// p log2(e) (p <= 0.93) and ln(2) take to under 4.3e-13 relative in the
// power; those of e^z to under |z|^11 / 11! / (1 - |z| / 12) < 2.3e-13; with
// the roundings above, within 1e-12 relative of the exact power.
#pragma once

#include <cstdint>

namespace tovrangel {

// The bases the frame pass gives the kernel from any 16-bit pixel, with
// margin: from the sRGB breakpoint 0.0031308 up to (22.2 + 0.099) / 1.099,
// about 20.3, for the largest component a pixel can hold.
inline constexpr double kPowerMinBase = 0.003;
inline constexpr double kPowerMaxBase = 32.0;

inline constexpr double kLog2E = 1.4426950408889634;

// 1.5 * 2^52: for |v| < 2^51, (v + it) - it is v rounded to the nearest integer.
inline constexpr double kRoundingShift = 6755399441055744.0;

// Instruction-set policies (x86/isa_<set>.h) provide V (a vector of doubles),
// VU (unsigned 64-bit lanes of the same width), VI32 (as many 32-bit
// integers), VI16 (16-bit lanes of the same width), MulAdd(a, b, c) = a b + c,
// fused where the instruction set has it, Min and Max, and for the frame pass LoadPixels,
// StorePixels (a vector of packed pixels to and from its components) and
// LaneBits (a mask's lanes as bits); with four lanes, LoadHalves for the table.

template <class Isa, int kAtanhTerms = 9, int kExpTerms = 13>
struct PowerKernel {
  static constexpr bool kShort = kAtanhTerms < 9 || kExpTerms < 13;

  using V = typename Isa::V;
  using VU = typename Isa::VU;

  // x^p, given p and p log2(e) lane by lane. Any positive normal x gives a
  // finite result; the bound holds on the domain above.
  static V Pow(V x, V p, V p_log2e) {
    // x = 2^k m with m in [1/sqrt(2), sqrt(2)), so that ln(m) is small.
    const VU bits = (VU)x;
    VU field = bits >> 52;
    V m = (V)((bits & kMantissaBits) | kOneBits);
    const auto high = m > kSqrt2;
    m = high ? m * 0.5 : m;
    field -= (VU)high;  // a comparison gives all ones, that is -1, where true
    const V k = (V)(field | kTwoTo52Bits) - (kTwoTo52 + 1023.0);

    // ln(m) = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1).
    // |s| <= 0.1716, so the series to s^19 leaves under 1e-17.
    const V s = (m - 1.0) / (m + 1.0);
    const V q = s * s;
    V series = V{} + kInverseOdd[kAtanhTerms];
    for (int i = kAtanhTerms - 1; i >= 1; --i) {
      series = Isa::MulAdd(series, q, V{} + kInverseOdd[i]);
    }
    const V two_s = s + s;
    const V ln_m = Isa::MulAdd(two_s * q, series, two_s);

    // p log2(x) = p k + p log2(e) ln(m), split into an integer n and |r| <= 1/2.
    const V t = Isa::MulAdd(k, p, ln_m * p_log2e);
    const V shifted = t + kRoundingShift;  // n sits in the low bits
    const V r = t - (shifted - kRoundingShift);

    // 2^r = e^z, z = r ln(2), |z| <= 0.3466: the series to z^13 leaves under 5e-18.
    const V z = r * kLn2;
    V series2 = V{} + kInverseFactorials[kExpTerms];
    for (int i = kExpTerms - 1; i >= 0; --i) {
      series2 = Isa::MulAdd(series2, z, V{} + kInverseFactorials[i]);
    }
    // 2^n by adding n to the exponent field; the sum stays a normal number.
    return (V)((VU)series2 + ((VU)shifted << 52));
  }

 private:
  static constexpr uint64_t kMantissaBits = 0x000FFFFFFFFFFFFF;
  static constexpr uint64_t kOneBits = 0x3FF0000000000000;
  static constexpr uint64_t kTwoTo52Bits = 0x4330000000000000;
  static constexpr double kTwoTo52 = 4503599627370496.0;
  static constexpr double kSqrt2 = 1.4142135623730951;
  static constexpr double kLn2 = 0.6931471805599453;
  // 1 / (2i + 1), the series of atanh.
  static constexpr double kInverseOdd[10] = {1.0,      1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,
                                             1.0 / 11, 1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19};
  // 1 / i!, the series of the exponential.
  static constexpr double kInverseFactorials[14] = {
      1.0,         1.0,           1.0 / 2,        1.0 / 6,         1.0 / 24,          1.0 / 120,          1.0 / 720,
      1.0 / 5040, 1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800};
};

template <class Isa>
using ShortPowerKernel = PowerKernel<Isa, 6, 10>;

}  // namespace tovrangel
