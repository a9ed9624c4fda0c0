// The vectorised Y'CbCr passes this build has: one YcbcrKernels an
// instruction set, made in a file built for it (ycbcr_fast_pass_<set>.cpp);
// ConvertYcbcr picks one by its path, with the frame pass's choice
// (ForPath, conversion/x86/kernels.h).
#pragma once

#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr_pass.h"

namespace tovrangel {

struct YcbcrPassCounts {
  int64_t clipped;    // samples clipped, as ConvertYcbcrPlain counts them
  int64_t fallbacks;  // pixels that ConvertYcbcrPlain itself converted
};

struct YcbcrKernels {
  // Converts the row exactly as ConvertYcbcrPlain(conversion, row, b) does.
  YcbcrPassCounts (*run)(const YcbcrConversion& conversion, const YcbcrRow& row, double b);
  // Gives the row's values within kYcbcrValueBound of YcbcrConversionValues';
  // returns the pixels it took from YcbcrConversionValues itself.
  int64_t (*values)(const YcbcrConversion& conversion, const YcbcrValuesRow& row, double b);
  // The same within kYcbcrShortValueBound, with shorter series.
  int64_t (*short_values)(const YcbcrConversion& conversion, const YcbcrValuesRow& row, double b);

  // Each defined by the file built for its instruction set, if this build has it.
  static const YcbcrKernels kSse2;
  static const YcbcrKernels kAvx2;
  static const YcbcrKernels kAvx512;
};

// The pass for `path`, or nullptr for the plain path and for a path this build
// does not have. The processor must run `path`.
const YcbcrKernels* YcbcrKernelsFor(ConvertPath path);

}  // namespace tovrangel
