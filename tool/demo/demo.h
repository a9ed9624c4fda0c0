// `tovrangel demo`: the built-in test frame converted, written before and after, with the curves.
#pragma once

#include <string>
#include <vector>

#include "conversion/yc_pixel.h"
#include "tool/formats/raw/frame_size.h"

namespace tovrangel::tool {

inline constexpr FrameSize kDemoFrameSize{640, 360};

// A grey ramp from below black to above white, a chroma sweep, and patches of
// colours inside and outside the nominal gamut.
std::vector<YcPixel> MakeDemoFrame(FrameSize size);

// Writes to `dir` (created if missing) the frame before and after as raw
// frames (before.yc, after.yc) and as pictures (before.png, after.png), and
// the curves (curves.png), and prints a short summary to standard output.
void RunDemo(const std::string& dir);

}  // namespace tovrangel::tool
