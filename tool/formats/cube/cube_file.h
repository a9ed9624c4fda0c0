// The curves as a LUT in the .cube format (Adobe's Cube LUT Specification
// 1.0), for the programs that take a LUT and no plug-in: a 1D table, the same
// curve for R', G' and B', or a 3D one for those that take only 3D. Each
// entry is the curves' exact value at its grid point of [0, 1]; between
// points the program interpolates, and what lies outside [0, 1] it clips: a
// LUT is an approximation of the curves, which the plug-ins and the tool
// apply exactly.
#pragma once

#include <string>

namespace tovrangel::tool {

inline constexpr int kMaxCube1dSize = 65536;
inline constexpr int kMaxCube3dSize = 256;

struct CubeLut {
  bool three_d = false;
  int size = 4096;  // entries (1D) or points along each axis (3D)
};

// The default size of each kind: 4096 entries, or 33 points an axis (what
// grading programs most often take).
CubeLut DefaultCubeLut(bool three_d);

// Throws std::runtime_error naming the sizes each kind takes.
void CheckCubeLut(const CubeLut& lut);

// Writes the LUT to `path`, whole or not at all ("-" for standard output).
void WriteCubeFile(const CubeLut& lut, const std::string& path);

}  // namespace tovrangel::tool
