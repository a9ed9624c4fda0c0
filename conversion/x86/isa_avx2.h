// The AVX2 and FMA policy of the vectorised passes (power_kernel.h says what a
// policy provides). Only files built with -mavx2 -mfma include this.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tovrangel {
// In an unnamed namespace, so that nothing a file instantiates for it can stand
// in for code built for another instruction set.
namespace {

struct Avx2 {
  using V = double __attribute__((vector_size(32)));
  using VU = uint64_t __attribute__((vector_size(32)));
  using VI32 = int32_t __attribute__((vector_size(16)));
  static V MulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
};

}  // namespace
}  // namespace tovrangel
