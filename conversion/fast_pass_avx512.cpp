// The vectorised pass with AVX-512 (F); this file alone is built for it.
#include <immintrin.h>

#include "conversion/fast_pass_entry.h"

namespace tovrangel {
namespace {

// In an unnamed namespace, so that nothing instantiated for it here can stand
// in for code built for another instruction set.
struct Avx512 {
  using V = double __attribute__((vector_size(64)));
  using VU = uint64_t __attribute__((vector_size(64)));
  using VI32 = int32_t __attribute__((vector_size(32)));
  static V MulAdd(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
};

}  // namespace

extern const FastPassEntry kAvx512Pass = MakeFastPassEntry<Avx512>();

}  // namespace tovrangel
