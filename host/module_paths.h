// The conversion paths the module can take on this processor. The module
// reads TOVRANGEL_CONVERT_PATH from the environment it shares with the host,
// so the host can force each in turn.
#pragma once

#include <vector>

#include "conversion/convert_path.h"

namespace tovrangel::host {

// Plain, SSE2 and AVX2, as far as this processor runs them; the module has no
// AVX-512 path.
std::vector<ConvertPath> ModulePaths();

// One path name a line.
int PrintModulePaths();

// Makes the module take `path` (at most what the processor runs), or, for
// nullptr, its own choice again.
void ForcePath(const ConvertPath* path);

}  // namespace tovrangel::host
