// Raw frames of int16 y, cb, cr through the module, frame after frame, as the
// host hands them over: rows `pitch` pixels apart, under the host's
// floating-point state.
#pragma once

#include <cstdint>
#include <string>

#include "host/module_call.h"

namespace tovrangel::host {

struct RawOptions {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;  // 0: the width
  FpState fp = kInitialFpState;
  std::string in;
  std::string out;
};

// Fails if the module writes past a row's width or changes its table.
int ConvertRawFrames(const Module& module, const RawOptions& options);

}  // namespace tovrangel::host
