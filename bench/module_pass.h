// The frame pass as the 32-bit module has it, built natively with the
// module's registers (bench/CMakeLists.txt): a library of its own that shows
// nothing but this, so that none of its code stands in for the native build's.
#pragma once

#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/yc_pixel.h"

namespace tovrangel::bench {

// ConvertFrame of that build; `path` must be one of the module's that this machine runs.
__attribute__((visibility("default"))) void ModuleConvertFrame(YcPixel* pixels, int32_t width, int32_t height,
                                                               int32_t pitch, ConvertPath path);

}  // namespace tovrangel::bench
