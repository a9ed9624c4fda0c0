// The vectorised frame pass with AVX2 and FMA, in a file built for them. Its
// curves take TableKernel, about a quarter faster here than PowerKernel.
#include "conversion/x86/fast_pass_entry.h"
#include "conversion/x86/isa_avx2.h"

namespace tovrangel {

extern const FastPassEntry kAvx2Pass = MakeFastPassEntry<Avx2, TableKernel<Avx2>>();

}  // namespace tovrangel
