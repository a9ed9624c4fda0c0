// Both curves of the filter on vectors of components, LinearToSrgb(VideoToLinear(v, b))
// lane by lane, with a kernel in place of the C library's pow: PowerKernel's
// series (power_kernel.h), or TableKernel's polynomials (table_kernel.h),
// which give the encoded value 1.055 B^p - 0.055 itself, from the component's
// magnitude. The one evaluation that every vectorised pass uses.
//
// Both curves in one power. Where a component v lies on a power segment of
// the decoding curve, the plain code computes l = pow(B, 1/0.45) with
// B = (|v| + 0.099) / 1.099, and then, since |l| >= 0.018 puts l on a power
// segment of the sRGB curve too, pow(l, 1/2.4). Mathematically that is
// B^(1/0.45 * 1/2.4), one power; this evaluates it so. Where v lies on the
// linear segment, l = v / 4.5 as in the plain code, and l^(1/2.4) where the
// sRGB curve needs it (B = |v| / 4.5). Everything else is the plain code's
// arithmetic: the same segment tests on the same values, the same signs.
//
// How far a result can be from the plain curves', for any v whose power base
// lies in the kernel's domain (PowerKernel: B <= 32, that is |v| <= 35.07;
// TableKernel: |v| < 31.5). Let E be 1.055 P - 0.055 with P = B^p exactly, B as
// the plain code forms it and p the exact product of the two exponents where
// both apply; P < 24.8.
// - The plain code: the C library's pow is taken to be within 2e-15 relative,
//   ten units in the last place (glibc documents under one). Its two powers
//   give B^(p1 p2) (1 + e1)^(1/2.4) (1 + e2), within 2e-15 / 2.4 + 2e-15 <
//   2.9e-15 of P; then 1.055 P and the subtraction each round by at most half
//   a unit in the last place below 32, 1.8e-15. Within 1.055 P 2.9e-15 +
//   3.6e-15 < 8e-14 of E.
// - PowerKernel: within 4e-15 of the power (power_kernel.h) for the product
//   of the two exponents rounded to a double, which moves B^p by under 2e-16
//   for B <= 32, and the same two roundings: within 1.055 P 4.2e-15 + 3.6e-15
//   < 1.14e-13 of E.
// - TableKernel: within 3.7e-11 of E (table_kernel.h).
// - ShortPowerKernel: within 1e-12 relative of the power, and the same
//   roundings: within 1.055 P 1.0002e-12 + 3.6e-15 < 2.62e-11 of E.
// So a result differs from the plain curves' by at most kDifference: under
// 2.1e-13 with PowerKernel, under 3.71e-11 with TableKernel and under 2.7e-11
// with ShortPowerKernel, anywhere in the domain. Each pass derives from this
// how far its own values can be apart.
#pragma once

#include <cstdint>

#include "conversion/power_kernel.h"
#include "conversion/table_kernel.h"
#include "conversion/transfer_curves.h"

namespace tovrangel {

// The exponent of both curves at once, and the sRGB exponent alone.
inline constexpr double kCombinedExponent = kVideoExponentReciprocal * kSrgbExponentReciprocal;
inline constexpr double kCombinedExponentLog2E = kCombinedExponent * kLog2E;
inline constexpr double kSrgbExponentLog2E = kSrgbExponentReciprocal * kLog2E;

// How far an encoded value can be from E (above): the plain code's, and with PowerKernel.
inline constexpr double kPlainEncodedError = 8e-14;
inline constexpr double kSeriesEncodedError = 1.14e-13;
inline constexpr double kShortSeriesEncodedError = 2.62e-11;

template <class Isa, class Kernel = PowerKernel<Isa>>
struct VectorCurves {
  using V = typename Isa::V;
  using VU = typename Isa::VU;
  using Mask = decltype(V{} < V{});

  static constexpr bool kKernelEncodes = requires(V x, Mask m) { Kernel::Encoded(x, m, m); };
  // How far an encoded value can be from E, and a result from the plain curves'.
  static constexpr double kEncodedError = [] {
    if constexpr (kKernelEncodes) return Kernel::kEncodedError;
    else if constexpr (requires { requires Kernel::kShort; }) return kShortSeriesEncodedError;
    else return kSeriesEncodedError;
  }();
  static constexpr double kDifference = kEncodedError + kPlainEncodedError;

  // LinearToSrgb(VideoToLinear(v, b)), lane by lane. A lane whose power base
  // lies outside the kernel's domain, or that is not a number, comes out NaN.
  static V Apply(V v, double b) {
    const V magnitude = Abs(v);
    const Mask power_segment = magnitude >= b;  // v >= b, or v <= -b
    // |v / 4.5|, the plain code's |l| on the linear segment (a product's
    // magnitude does not depend on the signs).
    const Mask srgb_power = magnitude * kVideoSlopeReciprocal > kSrgbLinearBreakpoint;
    // 0.055 - x equals -(x - 0.055) exactly, and l * 12.92 has the sign of l,
    // so the sign goes on last; the linear light has the sign of v.
    return (V)((VU)Encoded(magnitude, power_segment, srgb_power) | ((VU)v & kSignBit));
  }

  // What the curves make of component magnitudes m: 1.055 B^p - 0.055 where
  // they take a power (`srgb_power`: m / 4.5 above the sRGB breakpoint, or m on
  // the power segment), with B = (m + 0.099) / 1.099 and both exponents at
  // once on the power segment, B = m / 4.5 and the sRGB exponent alone below
  // it; 12.92 m / 4.5 elsewhere. NaN where B lies outside the kernel's domain.
  static V Encoded(V m, Mask power_segment, Mask srgb_power) {
    if constexpr (kKernelEncodes) {
      return Kernel::Encoded(m, power_segment, srgb_power);
    } else {
      const V linear = m * kVideoSlopeReciprocal;
      const V base = power_segment ? (m + kVideoOffset) * kVideoGainReciprocal : linear;
      const Mask inside = base >= kPowerMinBase && base <= kPowerMaxBase;
      V power = Kernel::Pow(inside ? base : 1.0, power_segment ? V{} + kCombinedExponent : V{} + kSrgbExponentReciprocal,
                            power_segment ? V{} + kCombinedExponentLog2E : V{} + kSrgbExponentLog2E);
      power = inside ? power : kNaN;
      return srgb_power ? power * kSrgbGain - kSrgbOffset : linear * kSrgbSlope;
    }
  }

  static V Abs(V v) { return (V)((VU)v & ~kSignBit); }

  static constexpr uint64_t kSignBit = 0x8000000000000000;
  static constexpr double kNaN = __builtin_nan("");
};

}  // namespace tovrangel
