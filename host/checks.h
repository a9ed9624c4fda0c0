// The stand-in host's checks of the module. Each prints what it finds, a line
// a check, and returns the program's exit status: 0 if everything holds.
#pragma once

#include "host/module.h"

namespace tovrangel::host {

// The filter table, one 32-bit slot a line, with strings and functions in the
// module told as such; the tests compare it with the table the host expects.
int PrintTable(const Module& module);

// What needs no pictures: the table's stability, InitFilter, frames with
// nothing to convert or no frame at all, a small frame under another
// floating-point state and with the stack off alignment.
int CheckFrames(const Module& module);

// ProcessFrame from several threads at once, each under control words of its
// own: each must get exactly its own back, and the same pixels.
int CheckThreads(const Module& module);

}  // namespace tovrangel::host
