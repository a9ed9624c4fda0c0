// What an input holds, told from its first bytes rather than from its name,
// so that a FIFO or a process substitution is recognised like a file. Raw
// frames have no signature; they are what --size and --format announce.
#pragma once

#include "tool/io/input.h"

namespace tovrangel::tool {

enum class InputKind {
  kPng,
  kMedia,  // a container or stream that FFmpeg's libraries recognise
  kUnknown,
};

// Looks at the input's first bytes without consuming them.
InputKind SniffInput(Input& in);

}  // namespace tovrangel::tool
