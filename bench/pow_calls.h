// The C library pow calls that the plain path makes for a frame.
#pragma once

#include <cmath>
#include <vector>

#include "conversion/transfer_curves.h"
#include "conversion/yc_pixel.h"

namespace tovrangel::bench {

struct PowCall {
  double base;
  double exponent;
};

// Every power evaluation that the plain path makes for `frame`, in order.
inline std::vector<PowCall> PowCallsOf(const std::vector<YcPixel>& frame) {
  const double b = DecodeBreakpoint();
  std::vector<PowCall> calls;
  for (const YcPixel& p : frame) {
    const Rgb video = YcToRgb(p);
    for (double v : {video.r, video.g, video.b}) {
      if (v <= -b) {
        calls.push_back({(kVideoOffset - v) * kVideoGainReciprocal, kVideoExponentReciprocal});
      } else if (v >= b) {
        calls.push_back({(v + kVideoOffset) * kVideoGainReciprocal, kVideoExponentReciprocal});
      }
    }
    for (double v : {video.r, video.g, video.b}) {
      const double l = VideoToLinear(v, b);
      if (std::abs(l) > kSrgbLinearBreakpoint) {
        calls.push_back({std::abs(l), kSrgbExponentReciprocal});
      }
    }
  }
  return calls;
}

}  // namespace tovrangel::bench
