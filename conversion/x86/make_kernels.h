// Makes the IsaKernels of one instruction set; included once, by the file
// built for that instruction set, with its policy type and its kernel.
#pragma once

#include "conversion/fast_pass.h"
#include "conversion/x86/kernels.h"

namespace tovrangel {

// out[i] = f(x[i]) for a function f of vectors, a vector at a time; lanes
// past the end get `pad`.
template <class V, class F>
void OnLanes(const double* x, double* out, std::size_t count, double pad, F f) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
  for (std::size_t i = 0; i < count; i += kLanes) {
    double lanes[kLanes];
    for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = i + j < count ? x[i + j] : pad;
    V v;
    __builtin_memcpy(&v, lanes, sizeof v);
    v = f(v);
    __builtin_memcpy(lanes, &v, sizeof v);
    for (std::size_t j = 0; j < kLanes && i + j < count; ++j) out[i + j] = lanes[j];
  }
}

template <class Isa, class Kernel = PowerKernel<Isa>>
constexpr IsaKernels MakeIsaKernels() {
  using V = typename Isa::V;
  using Curves = VectorCurves<Isa, Kernel>;
  return IsaKernels{
      [](YcPixel* pixels, int32_t count, double b) { return FastPass<Isa, Kernel>::Run(pixels, count, b); },
      [](const double* x, double* out, std::size_t count, double p, double p_log2e) {
        OnLanes<V>(x, out, count, 1.0, [&](V v) { return PowerKernel<Isa>::Pow(v, V{} + p, V{} + p_log2e); });
      },
      [](const double* m, double* out, std::size_t count, double b) {
        OnLanes<V>(m, out, count, 1.0, [b](V v) {
          return Curves::Encoded(v, v >= b, v >= b || v * kVideoSlopeReciprocal > kSrgbLinearBreakpoint);
        });
      },
      Curves::kEncodedError,
  };
}

}  // namespace tovrangel
