// The routes MakeFrameRoute chooses among (frame_route.h), each in a file of
// its own.
#pragma once

#include <memory>

#include "conversion/samples/ycbcr_pass.h"
#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

// The routes MakeFrameRoute chooses among. `ycbcr` holds the matrix and the
// codings of Y'CbCr input and output.
std::unique_ptr<FrameRoute> MakeTableRoute(const FrameRouteSettings& settings);
std::unique_ptr<FrameRoute> MakeRgbToYcbcrRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr);
std::unique_ptr<FrameRoute> MakeYcbcrFrameRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr);
std::unique_ptr<FrameRoute> MakeHostPixelRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr,
                                               bool rgb_in);

}  // namespace tovrangel::tool
