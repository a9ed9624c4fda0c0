// The SSE2 policy of the vectorised passes (power_kernel.h says what a policy
// provides). SSE2 is the baseline of every x86 target, so any file there may
// include this; the wider sets live in files built for them.
#pragma once

#include <cstdint>

namespace tovrangel {

struct Sse2 {
  using V = double __attribute__((vector_size(16)));
  using VU = uint64_t __attribute__((vector_size(16)));
  using VI32 = int32_t __attribute__((vector_size(8)));
  static V MulAdd(V a, V b, V c) { return a * b + c; }
};

}  // namespace tovrangel
