// Pictures and R'G'B' frames through the host's own pixel, when the user asks
// to see exactly what the host makes (--host-pixel). The tool plays the host:
// it turns each pixel's R'G'B' into the host's YCbCr pixel with the filter's
// own matrix and scale, runs ConvertFrame, and turns the result back.
//
// The host's format holds luma to 1/4095 of full scale and, with its half-step
// offset, has no exactly neutral colour difference: cb = 0 stands for +0.5/4095.
// Decoding the filter's result alone would therefore tint every grey by a
// fraction of a step and lose what the picture held beyond 12 bits. So the tool
// adds the filter's change, the difference between the host pixel after and
// before ConvertFrame, to the picture's own R'G'B'. Greys stay exactly grey, a
// pixel the filter leaves alone stays exactly as it was, and the result is
// clipped and rounded only when it is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/convert_path.h"
#include "conversion/yc_pixel.h"

namespace tovrangel::tool {

struct SampleLayout {
  int channels;    // samples a pixel: grey, grey + alpha, RGB or RGB + alpha
  uint16_t max;    // full scale: 255 or 65535
  bool Grey() const { return channels <= 2; }
};

// 16-bit R, G, B, as rgb48le frames hold them.
inline constexpr SampleLayout kRgb48Layout{3, 65535};

// A normalised component as a sample of full scale `max`: clipped to the
// nominal range, rounded to nearest.
uint16_t Quantise(double v, uint16_t max);

// Adds to each of `count` pixels of normalised R'G'B' the filter's change as
// the host makes it (see above), on the frame pass's `path`. Values beyond
// the nominal range are carried; nothing is clipped.
void AddHostChange(double* r, double* g, double* b, int32_t count, ConvertPath path);

// Converts `rows` rows of `width` pixels of interleaved samples in place.
// Alpha is left as it is.
void ConvertSamples(uint16_t* samples, int32_t width, int32_t rows, SampleLayout layout);

}  // namespace tovrangel::tool
