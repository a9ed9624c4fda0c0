// The AVX-512 (F) policy of the vectorised passes (power_kernel.h says what a
// policy provides). Only files built with -mavx512f include this.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace tovrangel {
// In an unnamed namespace, so that nothing a file instantiates for it can stand
// in for code built for another instruction set.
namespace {

struct Avx512 {
  using V = double __attribute__((vector_size(64)));
  using VU = uint64_t __attribute__((vector_size(64)));
  using VI32 = int32_t __attribute__((vector_size(32)));
  static V MulAdd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
};

}  // namespace
}  // namespace tovrangel
