// The vectorised Y'CbCr pass with SSE2, which every x86 target has.
#include "conversion/samples/ycbcr_fast_pass.h"
#include "conversion/x86/isa_sse2.h"

namespace tovrangel {

const YcbcrKernels YcbcrKernels::kSse2 = MakeYcbcrKernels<Sse2>();

}  // namespace tovrangel
