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
  // The power kernel alone, x^p for each x, for measuring its error.
  void (*power)(const double* x, double* out, std::size_t count, double p, double p_log2e);
};

extern const FastPassEntry kSse2Pass;
extern const FastPassEntry kAvx2Pass;
extern const FastPassEntry kAvx512Pass;

// The entry for `path`, or nullptr for the plain path and for a path this
// build does not have. The processor must run `path`.
const FastPassEntry* FastPassFor(ConvertPath path);

}  // namespace tovrangel
