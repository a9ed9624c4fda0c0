/*
 * Converts runs of Y'CbCr pixels through the curves, either by the per-pixel definition or by a
 * vectorised pass. YcbcrConversionValues is the definition, and ConvertYcbcrPlain rounds its
 * values with RoundToCode. ConvertYcbcr and YcbcrValues read the breakpoint once per run. They
 * hand the run to the kernels that YcbcrKernelsFor gives for the path, or run the plain loop when
 * it gives none.
 */
#include "conversion/samples/ycbcr_pass.h"

#include "conversion/samples/x86/ycbcr_kernels.h"
#include "conversion/transfer_curves.h"
#include "conversion/x86/kernels.h"

namespace tovrangel {

YcbcrOf<double> YcbcrConversionValues(const YcbcrConversion& conversion, double y, double cb, double cr, double b) {
  const Rgb video = YcbcrCodesToRgb<double>(conversion.matrix, conversion.in, y, cb, cr);
  const Rgb srgb{LinearToSrgb(VideoToLinear(video.r, b)), LinearToSrgb(VideoToLinear(video.g, b)),
                 LinearToSrgb(VideoToLinear(video.b, b))};
  return YcbcrCodeValues(conversion.matrix, conversion.out, srgb);
}

int64_t ConvertYcbcrPlain(const YcbcrConversion& conversion, const YcbcrRow& row, double b) {
  int64_t clipped = 0;
  const double max = conversion.out.max_code;
  for (int32_t i = 0; i < row.count; ++i) {
    const YcbcrOf<double> v = YcbcrConversionValues(conversion, row.y[i], row.cb[i], row.cr[i], b);
    // Every input of pixel i is read into v above before any output is written, so out_y may be
    // the input's luma plane.
    row.out_y[i] = RoundToCode(v.y, max, clipped);
    row.out_cb[i] = RoundToCode(v.cb, max, clipped);
    row.out_cr[i] = RoundToCode(v.cr, max, clipped);
  }
  return clipped;
}

int64_t ConvertYcbcr(const YcbcrConversion& conversion, const YcbcrRow& row, ConvertPath path) {
  const double b = DecodeBreakpoint();
  if (const YcbcrKernels* kernels = YcbcrKernelsFor(path)) {
    // The kernel's fallback count is dropped; its clipped count equals ConvertYcbcrPlain's.
    return kernels->run(conversion, row, b).clipped;
  }
  return ConvertYcbcrPlain(conversion, row, b);
}

double YcbcrValueBound(ConvertPath path, double tolerance) {
  if (YcbcrKernelsFor(path) == nullptr) return 0.0;
  // Example: a tolerance of 1e-6 is below 1.8e-6, so the bound is 2e-8.
  return tolerance >= kYcbcrShortValueBound ? kYcbcrShortValueBound : kYcbcrValueBound;
}

void YcbcrValues(const YcbcrConversion& conversion, const YcbcrValuesRow& row, ConvertPath path, double tolerance) {
  const double b = DecodeBreakpoint();
  if (const YcbcrKernels* kernels = YcbcrKernelsFor(path)) {
    (tolerance >= kYcbcrShortValueBound ? kernels->short_values : kernels->values)(conversion, row, b);
    return;
  }
  for (int32_t i = 0; i < row.count; ++i) {
    const YcbcrOf<double> v = YcbcrConversionValues(conversion, row.y[i], row.cb[i], row.cr[i], b);
    row.out_y[i] = v.y;
    row.out_cb[i] = v.cb;
    row.out_cr[i] = v.cr;
  }
}

const YcbcrKernels* YcbcrKernelsFor(ConvertPath path) { return ForPath<YcbcrKernels>(path); }

}  // namespace tovrangel
