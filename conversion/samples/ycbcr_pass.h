// Y'CbCr pixels through the curves, outside the host: each pixel to R'G'B'
// with the matrix its video declares, unclipped; each component through
// VideoToLinear and LinearToSrgb, the filter's own curves and std::pow; back to
// Y'CbCr with the same matrix; and rounded once, to the output's codes. Only
// a value beyond the output's codes is clipped, and counted.
#pragma once

#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr.h"

namespace tovrangel {

// Between a video's codes and R'G'B': its matrix, and the codings of the
// input and of the output.
struct YcbcrConversion {
  YcbcrMatrix matrix;
  YcbcrCoding in;
  YcbcrCoding out;
};

// A run of `count` pixels at 4:4:4: the input's luma codes, its colour
// differences as codes minus the neutral code (chroma_offset), in float so
// that resampled chroma keeps its fractions, and the three output planes. The
// output may be the input's luma plane itself.
struct YcbcrRow {
  const uint16_t* y;
  const float* cb;
  const float* cr;
  uint16_t* out_y;
  uint16_t* out_cb;
  uint16_t* out_cr;
  int32_t count;
};

// The definition for one pixel: the output's three values on the scale of its
// codes, before rounding.
YcbcrOf<double> YcbcrConversionValues(const YcbcrConversion& conversion, double y, double cb, double cr, double b);

// Converts the run pixel by pixel with YcbcrConversionValues and RoundToCode: the
// plain path, the definition. Returns the number of samples clipped.
int64_t ConvertYcbcrPlain(const YcbcrConversion& conversion, const YcbcrRow& row, double b);

// The same on `path`, which the machine must run; every path gives the same
// codes and count as the plain one.
int64_t ConvertYcbcr(const YcbcrConversion& conversion, const YcbcrRow& row, ConvertPath path);

// A run of pixels as YcbcrRow has them, whose output is the three values
// before rounding, for an output that rounds them itself (a subsampled one
// brings its colour differences down first).
struct YcbcrValuesRow {
  const uint16_t* y;
  const float* cb;
  const float* cr;
  double* out_y;
  double* out_cb;
  double* out_cr;
  int32_t count;
};

// How far a value of YcbcrValues may lie from YcbcrConversionValues' on the
// scale of the output's codes (ycbcr_fast_pass.h derives both): the pass of
// ConvertYcbcr, and one with shorter series for outputs that take less.
inline constexpr double kYcbcrValueBound = 2e-8;
inline constexpr double kYcbcrShortValueBound = 1.8e-6;

// The bound of the fastest pass on `path` whose bound is at most `tolerance`
// (which must take kYcbcrValueBound): 0 on the plain path.
double YcbcrValueBound(ConvertPath path, double tolerance);

// The run's values: on the plain path YcbcrConversionValues' own, on the
// others within YcbcrValueBound(path, tolerance) of them. `path` must be one
// the machine runs.
void YcbcrValues(const YcbcrConversion& conversion, const YcbcrValuesRow& row, ConvertPath path,
                 double tolerance = kYcbcrValueBound);

}  // namespace tovrangel
