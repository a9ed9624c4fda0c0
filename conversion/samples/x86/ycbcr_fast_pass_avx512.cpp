// The vectorised Y'CbCr pass with AVX-512 (F), in a file built for it.
#include "conversion/samples/ycbcr_fast_pass.h"
#include "conversion/x86/isa_avx512.h"

namespace tovrangel {

const YcbcrKernels YcbcrKernels::kAvx512 = MakeYcbcrKernels<Avx512>();

}  // namespace tovrangel
