// The vectorised frame pass with AVX-512 (F), in a file built for it. Its
// curves take PowerKernel: with eight lanes, reading a table row for each
// costs more than the series (about a tenth slower with TableKernel).
#include "conversion/x86/isa_avx512.h"
#include "conversion/x86/make_kernels.h"

namespace tovrangel {

const IsaKernels IsaKernels::kAvx512 = MakeIsaKernels<Avx512>();

}  // namespace tovrangel
