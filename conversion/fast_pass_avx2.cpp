// The vectorised pass with AVX2 and FMA; this file alone is built for them.
#include <immintrin.h>

#include "conversion/fast_pass_entry.h"

namespace tovrangel {
namespace {

// In an unnamed namespace, so that nothing instantiated for it here can stand
// in for code built for another instruction set.
struct Avx2 {
  using V = double __attribute__((vector_size(32)));
  using VU = uint64_t __attribute__((vector_size(32)));
  using VI32 = int32_t __attribute__((vector_size(16)));
  static V MulAdd(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
};

}  // namespace

extern const FastPassEntry kAvx2Pass = MakeFastPassEntry<Avx2>();

}  // namespace tovrangel
