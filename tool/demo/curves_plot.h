// A picture of the filter's curves, for people.
#pragma once

#include <string>

namespace tovrangel::tool {

// Plots the inverse BT.709 curve, the sRGB curve and their composition (what
// the filter does to each of R', G' and B') over -0.25 to 1.5, with their
// breakpoints marked, and writes it as a PNG to `path`.
void WriteCurvesPlot(const std::string& path);

}  // namespace tovrangel::tool
