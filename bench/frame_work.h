// What the frame pass does with a frame, beside its time: the C library pow
// calls of the plain path, and the pixels a vectorised path sends to the
// plain code.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/side_by_side.h"
#include "conversion/transfer_curves.h"
#include "conversion/x86/kernels.h"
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

// The floor of the plain path: `calls` alone, their arguments computed up
// front, the results into `powers` (as many as the calls).
inline Variant PowCallsVariant(const char* name, const std::vector<PowCall>& calls, std::vector<double>& powers) {
  return {name, [&calls, &powers] {
            for (std::size_t i = 0; i < calls.size(); ++i) powers[i] = std::pow(calls[i].base, calls[i].exponent);
            benchmark::DoNotOptimize(powers.data());
          }};
}

// The fraction of the pixels of `frame`, rows of `width`, that the vectorised
// `path` hands to ConvertPixel; 0 for a path without a vectorised pass.
inline double FallbackFraction(ConvertPath path, std::vector<YcPixel> frame, int32_t width) {
  const IsaKernels* fast = KernelsFor(path);
  if (fast == nullptr) return 0;
  int64_t fallbacks = 0;
  for (std::size_t row = 0; row < frame.size(); row += width) {
    fallbacks += fast->run(frame.data() + row, width, DecodeBreakpoint());
  }
  return static_cast<double>(fallbacks) / static_cast<double>(frame.size());
}

}  // namespace tovrangel::bench
