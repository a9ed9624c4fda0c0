/*
 * Converts rows of Y'CbCr samples one pixel at a time. Input codes lose the route's luma offset
 * and scales, the matrix turns them into R'G'B', and each component goes through BT.709 decoding
 * and then sRGB encoding before becoming output codes again. ConvertYcbcr always takes this plain
 * loop, whatever path it is given.
 */
#include "conversion/ycbcr_pass.h"

#include "conversion/transfer_curves.h"

namespace tovrangel {

YcbcrOf<double> YcbcrRouteValues(const YcbcrRoute& route, double y, double cb, double cr, double b) {
  const Rgb video = YcbcrToRgb<double>(route.matrix, (y - route.in.luma_offset) / route.in.luma_scale,
                                       cb / route.in.chroma_scale, cr / route.in.chroma_scale);
  // Each component is decoded and re-encoded on its own, keeping its sign through both curves.
  const Rgb srgb{LinearToSrgb(VideoToLinear(video.r, b)), LinearToSrgb(VideoToLinear(video.g, b)),
                 LinearToSrgb(VideoToLinear(video.b, b))};
  return YcbcrCodeValues(route.matrix, route.out, srgb);
}

int64_t ConvertYcbcrPlain(const YcbcrRoute& route, const YcbcrRow& row, double b) {
  // Total of what RoundToCode adds across all three outputs of every pixel.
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

int64_t ConvertYcbcr(const YcbcrRoute& route, const YcbcrRow& row, ConvertPath) {
  return ConvertYcbcrPlain(route, row, DecodeBreakpoint());
}

}  // namespace tovrangel
