// The vectorised Y'CbCr pass with AVX2 and FMA, in a file built for them.
#include "conversion/samples/ycbcr_fast_pass.h"
#include "conversion/x86/isa_avx2.h"

namespace tovrangel {

const YcbcrKernels YcbcrKernels::kAvx2 = MakeYcbcrKernels<Avx2>();

}  // namespace tovrangel
