// Calls into the module through its table, as the host makes them: each under
// the x87 control word and MXCSR the host chooses, and, for ProcessFrame, with
// the stack as aligned as the caller wants. A call that does not give the
// host its control words back exactly stops the program.
#pragma once

#include <cstdint>

#include "host/frame.h"
#include "host/module.h"
#include "platform/x86_control_words.h"

namespace tovrangel::host {

struct FpState {
  uint16_t x87;
  uint32_t mxcsr;
};

inline constexpr FpState kInitialFpState{x86::kX87Initial, x86::kMxcsrInitial};

// States a host may leave the floating-point units in: the initial one; 53-bit
// precision rounding toward zero; 24-bit precision with flush-to-zero and
// denormals-are-zero; rounding up with a flag raised.
inline constexpr FpState kHostFpStates[] = {
    kInitialFpState,
    {x86::X87Control(x86::X87Precision::k53, x86::Rounding::kTowardZero), x86::Mxcsr(x86::Rounding::kTowardZero)},
    {x86::X87Control(x86::X87Precision::k24, x86::Rounding::kNearest),
     x86::Mxcsr(x86::Rounding::kNearest) | x86::kMxcsrFlushToZero | x86::kMxcsrDenormalsAreZero},
    {x86::X87Control(x86::X87Precision::k64, x86::Rounding::kUp), x86::Mxcsr(x86::Rounding::kUp) | x86::kPrecision},
};

int CallInit(const Module& module, FpState fp);

// `stack_offset`: how far below a 16-byte boundary the stack is at the call.
// The host's record around the frame's fields holds junk, which the module
// must neither read nor write.
int CallProcess(const Module& module, FpState fp, const Frame& frame, unsigned stack_offset = 0);

// ProcessFrame with a null record.
int CallProcessWithoutRecord(const Module& module, FpState fp);

}  // namespace tovrangel::host
