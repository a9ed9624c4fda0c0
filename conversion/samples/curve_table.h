// The curves on R'G'B' samples: each component on its own through
// VideoToLinear and LinearToSrgb, exactly as the filter computes them, without
// the host's pixel. A sample of a picture or a frame is one of in_max + 1
// codes, so the plain definition evaluated once at every code is the whole
// route: these tables hold it, and a lookup gives the same result as the
// computation, by construction.
#pragma once

#include <cstdint>
#include <vector>

namespace tovrangel {

// For every code c in [0, in_max]: LinearToSrgb(VideoToLinear(c / in_max, b)).
// Codes stand for [0, 1], so the values lie in [0, 1] too.
std::vector<double> CurveValues(uint16_t in_max);

// The same, each value rounded once to the nearest of out_max + 1 codes.
std::vector<uint16_t> CurveCodes(uint16_t in_max, uint16_t out_max);

}  // namespace tovrangel
