// The vectorised frame passes this build has, one file each, built for its
// instruction set; the dispatch picks one at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/power_kernel.h"
#include "conversion/yc_pixel.h"

namespace tovrangel {

struct FastPassEntry {
  // Converts `count` pixels in place, exactly as ConvertPixel does; returns
  // how many of them needed ConvertPixel itself.
  int32_t (*run)(YcPixel* pixels, int32_t count, double b);
  // PowerKernel alone, x^p for each x, for measuring its error.
  void (*power)(const double* x, double* out, std::size_t count, double p, double p_log2e);
  // The pass's own curves' encoded power, 1.055 x^p - 0.055, for each base x:
  // with both exponents from kBothExponentsFromBase up, the sRGB exponent
  // alone below. For measuring its kernel's error.
  void (*encoded)(const double* x, double* out, std::size_t count);
  double encoded_error;  // the bound on that error which the pass's guard takes
};

// Between the bases of the sRGB exponent alone (below 0.0181) and those of
// both exponents (from 0.164 up).
inline constexpr double kBothExponentsFromBase = 0.1;

extern const FastPassEntry kSse2Pass;
extern const FastPassEntry kAvx2Pass;
extern const FastPassEntry kAvx512Pass;

// The entry for `path`, or nullptr for the plain path and for a path this
// build does not have. The processor must run `path`.
const FastPassEntry* FastPassFor(ConvertPath path);

}  // namespace tovrangel
