// The vectorised Y'CbCr pass with SSE2, which every x86 target has.
#include "conversion/samples/ycbcr_fast_pass.h"

namespace tovrangel {

YcbcrPassCounts ConvertYcbcrSse2(const YcbcrRoute& route, const YcbcrRow& row, double b) {
  return YcbcrFastPass<Sse2>::Run(route, row, b);
}

}  // namespace tovrangel
