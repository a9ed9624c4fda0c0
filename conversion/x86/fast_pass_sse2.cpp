// The vectorised pass with SSE2, which every x86 target has. Its curves take
// TableKernel: without fused multiply-add, PowerKernel's long chains of
// dependent operations keep the processor waiting, and the table's short ones
// make the pass more than twice as fast (bench/module_estimate.sh).
#include "conversion/x86/isa_sse2.h"
#include "conversion/x86/make_kernels.h"

namespace tovrangel {

const IsaKernels IsaKernels::kSse2 = MakeIsaKernels<Sse2, TableKernel<Sse2>>();

}  // namespace tovrangel
