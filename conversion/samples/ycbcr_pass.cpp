#include "conversion/samples/ycbcr_pass.h"

#include "conversion/transfer_curves.h"
#include "conversion/samples/x86/ycbcr_kernels.h"

namespace tovrangel {

YcbcrOf<double> YcbcrRouteValues(const YcbcrRoute& route, double y, double cb, double cr, double b) {
  const Rgb video = YcbcrCodesToRgb<double>(route.matrix, route.in, y, cb, cr);
  const Rgb srgb{LinearToSrgb(VideoToLinear(video.r, b)), LinearToSrgb(VideoToLinear(video.g, b)),
                 LinearToSrgb(VideoToLinear(video.b, b))};
  return YcbcrCodeValues(route.matrix, route.out, srgb);
}

int64_t ConvertYcbcrPlain(const YcbcrRoute& route, const YcbcrRow& row, double b) {
  int64_t clipped = 0;
  const double max = route.out.max_code;
  for (int32_t i = 0; i < row.count; ++i) {
    const YcbcrOf<double> v = YcbcrRouteValues(route, row.y[i], row.cb[i], row.cr[i], b);
    row.out_y[i] = RoundToCode(v.y, max, clipped);
    row.out_cb[i] = RoundToCode(v.cb, max, clipped);
    row.out_cr[i] = RoundToCode(v.cr, max, clipped);
  }
  return clipped;
}

int64_t ConvertYcbcr(const YcbcrRoute& route, const YcbcrRow& row, ConvertPath path) {
  const double b = DecodeBreakpoint();
  if (const YcbcrVectorPass pass = YcbcrPassFor(path)) {
    return pass(route, row, b).clipped;
  }
  return ConvertYcbcrPlain(route, row, b);
}

YcbcrVectorPass YcbcrPassFor(ConvertPath path) {
  switch (path) {
#if TOVRANGEL_HAS_SSE2_PASS
    case ConvertPath::kSse2: return ConvertYcbcrSse2;
#endif
#if TOVRANGEL_HAS_AVX2_PASS
    case ConvertPath::kAvx2: return ConvertYcbcrAvx2;
#endif
#if TOVRANGEL_HAS_AVX512_PASS
    case ConvertPath::kAvx512: return ConvertYcbcrAvx512;
#endif
    default: return nullptr;
  }
}

}  // namespace tovrangel
