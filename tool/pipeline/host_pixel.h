// The filter's change as the host makes it, for --host-pixel. The tool plays
// the host: it turns each pixel's R'G'B' into the host's YCbCr pixel with the
// filter's own matrix and scale, runs ConvertFrame, and turns the result back.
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

#include <cstdint>
#include <vector>

#include "conversion/convert_path.h"
#include "conversion/yc_pixel.h"

namespace tovrangel::tool {

// What AddHostChange works in, made once for rows of up to `width` pixels.
struct HostChangeBuffers {
  explicit HostChangeBuffers(int32_t width)
      : pixels(width), y(width), cb(width), cr(width), dr(width), dg(width), db(width) {}
  std::vector<YcPixel> pixels;
  std::vector<int32_t> y, cb, cr;
  std::vector<double> dr, dg, db;
};

// Adds to each of `count` pixels of normalised R'G'B' the filter's change as
// the host makes it (see above), on the frame pass's `path`. Values beyond
// the nominal range are carried; nothing is clipped. A grey passes the same
// array as r, g and b.
void AddHostChange(double* r, double* g, double* b, int32_t count, ConvertPath path, HostChangeBuffers& buffers);

}  // namespace tovrangel::tool
