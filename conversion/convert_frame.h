// The filter's pass over one frame: every pixel from YCbCr to R'G'B', through
// the inverse BT.709 curve to linear light, through the sRGB curve, and back,
// rewritten in place with no clipping anywhere.
#pragma once

#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/yc_pixel.h"

namespace tovrangel {

// Converts one pixel in place; b is the pass's DecodeBreakpoint().
void ConvertPixel(YcPixel& pixel, double b);

// What ConvertPixel computes for `pixel`, before truncation to integers: for
// telling a last-bit difference of a power function from a real one.
YcValues ConvertPixelValues(YcPixel pixel, double b);

// Converts the first `width` pixels of each of `height` rows; rows start
// `pitch` pixels apart and the pixels between width and pitch are not touched.
// A non-positive width or height converts nothing. Takes BestConvertPath().
void ConvertFrame(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch);

// The same on a given path, which must be one that RunnablePath() returned on
// this machine (asking the processor costs microseconds where a hypervisor
// answers, so callers converting many small bands ask once).
void ConvertFrame(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, ConvertPath path);

}  // namespace tovrangel
