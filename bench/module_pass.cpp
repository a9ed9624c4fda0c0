/*
 * Forwards to ConvertFrame, so the call runs the copy compiled in this library with the module's
 * registers.
 */
#include "bench/module_pass.h"

#include "conversion/convert_frame.h"

namespace tovrangel::bench {

void ModuleConvertFrame(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, ConvertPath path) {
  ConvertFrame(pixels, width, height, pitch, path);
}

}  // namespace tovrangel::bench
