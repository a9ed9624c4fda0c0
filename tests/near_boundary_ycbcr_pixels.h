// Y'CbCr pixels whose values on the Y'CbCr route, before rounding, lie within
// 1e-8 of a rounding boundary k + 0.5 of the output's codes, with the
// conversion and how near the nearest boundary lies. Where a value sits this
// near, a last-bit difference in a power can change the code, so these test
// the guard of a vectorised pass. Found among 4 * 10^8 random pixels by
// `tests/tools/find_near_boundary_ycbcr_pixels 1e-8 400000000 7 4`.
#pragma once

#include <cstdint>

#include "conversion/samples/ycbcr.h"

namespace tovrangel {

struct NearBoundaryYcbcrPixel {
  LumaWeights weights;
  YcbcrCoding in;
  YcbcrCoding out;
  uint16_t y;
  float cb;  // codes minus the neutral code
  float cr;
  double distance;
};

inline constexpr NearBoundaryYcbcrPixel kNearBoundaryYcbcrPixels[] = {
    {kBt2020Weights, FullRange(16), LimitedRange(10), 18617, -33068.6836f, 8225.48828f, 4.05e-09},
    {kBt2020Weights, FullRange(8), LimitedRange(10), 221, -68.9350739f, 17.5202637f, 9.79e-09},
    {kBt2020Weights, LimitedRange(8), LimitedRange(16), 136, -137.127182f, 13.4208317f, 1.09e-09},
    {kBt601Weights, FullRange(10), LimitedRange(16), 190, 185.000000f, -1.00000000f, 9.46e-09},
    {kBt601Weights, FullRange(10), LimitedRange(16), 238, -68.1004639f, 417.258301f, 3.29e-09},
    {kBt601Weights, FullRange(10), LimitedRange(16), 968, 76.0000000f, 7.00000000f, 9.82e-10},
    {kBt601Weights, FullRange(8), LimitedRange(10), 125, 98.2122269f, 74.0724716f, 2.43e-09},
    {kBt601Weights, LimitedRange(12), LimitedRange(16), 1026, -61.0000000f, 1245.00000f, 8.83e-09},
    {kBt601Weights, LimitedRange(16), LimitedRange(10), 43506, -22583.0000f, -10909.0000f, 4.12e-09},
    {kBt709Weights, FullRange(10), LimitedRange(10), 60, 223.112762f, -309.573273f, 8.37e-09},
    {kBt709Weights, FullRange(16), LimitedRange(16), 5375, 4875.93701f, -18049.8457f, 3.19e-09},
    {kBt709Weights, FullRange(8), LimitedRange(10), 164, -36.3449707f, -3.54073811f, 1.53e-09},
    {kBt709Weights, LimitedRange(12), LimitedRange(10), 3946, -1898.00000f, 1956.00000f, 2.9e-09},
    {kBt709Weights, LimitedRange(16), LimitedRange(10), 58910, 6641.00000f, 1922.00000f, 7.08e-09},
    {kBt709Weights, LimitedRange(8), LimitedRange(10), 0, -38.7245216f, -96.2086182f, 5.29e-09},
    {kBt709Weights, LimitedRange(8), LimitedRange(10), 93, -132.000000f, -94.0000000f, 4.68e-09},
    {kFccWeights, FullRange(10), LimitedRange(16), 544, 340.000000f, -133.000000f, 8.34e-09},
    {kFccWeights, LimitedRange(10), LimitedRange(16), 137, -530.000000f, 38.0000000f, 5.26e-09},
    {kSmpte240mWeights, FullRange(10), LimitedRange(10), 464, 227.000000f, -122.000000f, 8.46e-09},
    {kSmpte240mWeights, FullRange(16), LimitedRange(16), 13120, 18393.0000f, 3399.00000f, 8.52e-09},
    {kSmpte240mWeights, FullRange(16), LimitedRange(16), 58392, 817.000000f, 22638.0000f, 4.12e-09},
    {kSmpte240mWeights, FullRange(8), LimitedRange(10), 159, 26.0000000f, -82.0000000f, 9e-09},
    {kSmpte240mWeights, LimitedRange(12), LimitedRange(10), 1107, 2041.10962f, -197.445679f, 1.95e-09},
    {kSmpte240mWeights, LimitedRange(16), LimitedRange(10), 14425, 20938.1172f, -22222.0820f, 7.9e-09},
    {kSmpte240mWeights, LimitedRange(8), LimitedRange(10), 87, -43.7343903f, 62.4222069f, 4.6e-09},
};

}  // namespace tovrangel
