// Makes the FastPassEntry of one instruction set; included once, by the file
// built for that instruction set, with its policy type.
#pragma once

#include "conversion/fast_pass.h"
#include "conversion/fast_paths.h"

namespace tovrangel {

template <class Isa>
constexpr FastPassEntry MakeFastPassEntry() {
  return FastPassEntry{
      [](YcPixel* pixels, int32_t count, double b) { return FastPass<Isa>::Run(pixels, count, b); },
      [](const double* x, double* out, std::size_t count, double p, double p_log2e) {
        using V = typename Isa::V;
        constexpr std::size_t kLanes = sizeof(V) / sizeof(double);
        for (std::size_t i = 0; i < count; i += kLanes) {
          double lanes[kLanes];
          for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = i + j < count ? x[i + j] : 1.0;
          V v;
          __builtin_memcpy(&v, lanes, sizeof v);
          v = PowerKernel<Isa>::Pow(v, V{} + p, V{} + p_log2e);
          __builtin_memcpy(lanes, &v, sizeof v);
          for (std::size_t j = 0; j < kLanes && i + j < count; ++j) out[i + j] = lanes[j];
        }
      },
  };
}

}  // namespace tovrangel
