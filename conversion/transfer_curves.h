// Transfer curves of the filter, each extended to negative values by
// mirroring (odd symmetry), as IEC 61966-2-4 (xvYCC) does for BT.709.
// The values here are the exact doubles the output is defined by: the
// reciprocals are stored as multipliers so that nothing is divided at run time.
#pragma once

#include <cmath>

namespace tovrangel {

// ITU-R BT.709 opto-electronic transfer characteristic.
inline constexpr double kVideoLinearBreakpoint = 0.018;
inline constexpr double kVideoExponent = 0.45;
inline constexpr double kVideoGain = 1.099;
inline constexpr double kVideoOffset = 0.099;
inline constexpr double kVideoGainReciprocal = 0.9099181073703367;
inline constexpr double kVideoExponentReciprocal = 2.2222222222222223;
inline constexpr double kVideoSlopeReciprocal = 0.2222222222222222;  // 1 / 4.5

// IEC 61966-2-1 (sRGB) transfer characteristic.
inline constexpr double kSrgbLinearBreakpoint = 0.0031308;
inline constexpr double kSrgbSlope = 12.92;
inline constexpr double kSrgbGain = 1.055;
inline constexpr double kSrgbOffset = 0.055;
inline constexpr double kSrgbExponentReciprocal = 0.4166666666666667;  // 1 / 2.4

// The code value that the BT.709 curve gives the linear breakpoint 0.018,
// derived from the constants rather than written down, so that the decoding
// threshold sits exactly where this curve's own arithmetic puts it.
inline double DecodeBreakpoint() {
  return std::pow(kVideoLinearBreakpoint, kVideoExponent) * kVideoGain - kVideoOffset;
}

// Inverse BT.709: non-linear video code value -> linear light.
// Exactly at +b and -b the power segment of that sign is taken. Just below b
// the linear segment gives 0.0180551 while b itself decodes to 0.018: a step
// of about 5.5e-5 that the rounded constants of the standard leave in the curve.
inline double VideoToLinear(double v, double b) {
  if (v <= -b) {
    // The base stays positive; the sign goes on the result.
    return -std::pow((kVideoOffset - v) * kVideoGainReciprocal, kVideoExponentReciprocal);
  }
  if (v < b) {
    return v * kVideoSlopeReciprocal;
  }
  return std::pow((v + kVideoOffset) * kVideoGainReciprocal, kVideoExponentReciprocal);
}

// sRGB encoding: linear light -> non-linear sRGB code value.
// The linear segment includes both of its ends, +-0.0031308.
inline double LinearToSrgb(double l) {
  if (l < -kSrgbLinearBreakpoint) {
    return kSrgbOffset - std::pow(-l, kSrgbExponentReciprocal) * kSrgbGain;
  }
  if (l <= kSrgbLinearBreakpoint) {
    return l * kSrgbSlope;
  }
  return std::pow(l, kSrgbExponentReciprocal) * kSrgbGain - kSrgbOffset;
}

}  // namespace tovrangel
