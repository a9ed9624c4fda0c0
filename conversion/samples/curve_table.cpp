/*
 * Builds lookup tables for R'G'B' samples by evaluating the plain curves once at every code
 * c/in_max. CurveCodes then rounds each value times out_max with RoundToCode. For example, with
 * in_max 1023, code 1023 maps to 1.0 and so to out_max.
 */
#include "conversion/samples/curve_table.h"

#include "conversion/transfer_curves.h"
#include "conversion/samples/ycbcr.h"

namespace tovrangel {

std::vector<double> CurveValues(uint16_t in_max) {
  const double b = DecodeBreakpoint();
  std::vector<double> values(static_cast<std::size_t>(in_max) + 1);
  for (std::size_t code = 0; code < values.size(); ++code) {
    values[code] = LinearToSrgb(VideoToLinear(static_cast<double>(code) / in_max, b));
  }
  return values;
}

std::vector<uint16_t> CurveCodes(uint16_t in_max, uint16_t out_max) {
  const std::vector<double> values = CurveValues(in_max);
  std::vector<uint16_t> codes(values.size());
  int64_t clipped = 0;  // none: the values lie in [0, 1]
  for (std::size_t code = 0; code < values.size(); ++code) codes[code] = RoundToCode(values[code] * out_max, out_max, clipped);
  return codes;
}

}  // namespace tovrangel
