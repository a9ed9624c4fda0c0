// The luma weights of the Y'CbCr matrices the tool reads, by the code that
// ITU-T H.273 (and FFmpeg's AVColorSpace) gives each.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "conversion/samples/ycbcr.h"

namespace tovrangel::tool {

// The weights of `matrix`; false for one that has none of its own (R'G'B',
// unspecified) or none of this kind (constant-luminance BT.2020, ICtCp,
// YCgCo).
bool LumaWeightsOf(AVColorSpace matrix, LumaWeights& weights);

}  // namespace tovrangel::tool
