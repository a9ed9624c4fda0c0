// The vectorised Y'CbCr pass with AVX2 and FMA, in a file built for them.
#include "conversion/x86/isa_avx2.h"
#include "conversion/samples/ycbcr_fast_pass.h"

namespace tovrangel {

YcbcrPassCounts ConvertYcbcrAvx2(const YcbcrRoute& route, const YcbcrRow& row, double b) {
  return YcbcrFastPass<Avx2>::Run(route, row, b);
}

}  // namespace tovrangel
