// The vectorised Y'CbCr pass with AVX-512 (F), in a file built for it.
#include "conversion/x86/isa_avx512.h"
#include "conversion/samples/ycbcr_fast_pass.h"

namespace tovrangel {

YcbcrPassCounts ConvertYcbcrAvx512(const YcbcrRoute& route, const YcbcrRow& row, double b) {
  return YcbcrFastPass<Avx512>::Run(route, row, b);
}

}  // namespace tovrangel
