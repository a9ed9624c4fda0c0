// The vectorised frame passes this build has: one IsaKernels an instruction
// set, made in a file built for it (fast_pass_<set>.cpp); KernelsFor picks
// one at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/yc_pixel.h"

namespace tovrangel {

struct IsaKernels {
  // Converts `count` pixels in place, exactly as ConvertPixel does; returns
  // how many of them needed ConvertPixel itself.
  int32_t (*run)(YcPixel* pixels, int32_t count, double b);
  // PowerKernel alone, x^p for each x, for measuring its error.
  void (*power)(const double* x, double* out, std::size_t count, double p, double p_log2e);
  // What the pass's own curves make of each component magnitude m before the
  // sign (Encoded, vector_curves.h), with the power segment from b up. For
  // measuring its kernel's error.
  void (*encoded)(const double* m, double* out, std::size_t count, double b);
  double encoded_error;  // the bound on that error which the pass's guard takes

  // Each defined by the file built for its instruction set, if this build has it.
  static const IsaKernels kSse2;
  static const IsaKernels kAvx2;
  static const IsaKernels kAvx512;
};

// The kernels for `path`, or nullptr for the plain path and for a path this
// build does not have. The processor must run `path`.
const IsaKernels* KernelsFor(ConvertPath path);

// The one choice of instruction set, for every table that has a member for
// each (kSse2, kAvx2, kAvx512): IsaKernels here, the tool's Y'CbCr passes in
// samples/x86/ycbcr_kernels.h. Only a library's own sources instantiate it:
// add_vector_passes (conversion/CMakeLists.txt) tells them, by
// TOVRANGEL_HAS_<SET>_PASS, which sets the library has.
template <class Kernels>
const Kernels* ForPath(ConvertPath path) {
  switch (path) {
#if TOVRANGEL_HAS_SSE2_PASS
    case ConvertPath::kSse2: return &Kernels::kSse2;
#endif
#if TOVRANGEL_HAS_AVX2_PASS
    case ConvertPath::kAvx2: return &Kernels::kAvx2;
#endif
#if TOVRANGEL_HAS_AVX512_PASS
    case ConvertPath::kAvx512: return &Kernels::kAvx512;
#endif
    default: return nullptr;
  }
}

}  // namespace tovrangel
