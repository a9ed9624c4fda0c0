// The vectorised frame pass with AVX2 and FMA, in a file built for them. Its
// curves take TableKernel, faster here than PowerKernel's series.
#include "conversion/x86/isa_avx2.h"
#include "conversion/x86/make_kernels.h"

namespace tovrangel {

const IsaKernels IsaKernels::kAvx2 = MakeIsaKernels<Avx2, TableKernel<Avx2>>();

}  // namespace tovrangel
