// The vectorised frame pass with AVX-512 (F), in a file built for it. Its
// curves take TableKernel too, rows read two coefficients at a time as on
// AVX2: faster than PowerKernel's series (bench/convert_frame_bench).
#include "conversion/x86/isa_avx512.h"
#include "conversion/x86/make_kernels.h"

namespace tovrangel {

const IsaKernels IsaKernels::kAvx512 = MakeIsaKernels<Avx512, TableKernel<Avx512>>();

}  // namespace tovrangel
