// The tool's commands: convert IN to OUT, whatever IN is, or make the demo.
#pragma once

#include "tool/cli/options.h"

namespace tovrangel::tool {

// Runs what `options` asks for; returns the exit status. Errors are reported
// as one line each, notes once the result is complete.
int RunCommand(const Options& options);

}  // namespace tovrangel::tool
