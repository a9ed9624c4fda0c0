// The floating-point environment of a frame pass. The host runs the module in
// its own process and may leave the x87 unit at 53-bit precision, another
// rounding mode, or exceptions unmasked; the C library's pow on 32-bit Windows
// computes on the x87 unit, so its results depend on that. For its lifetime a
// FilterFpEnvironment sets rounding to nearest, 64-bit x87 precision and all
// exceptions masked on both the x87 unit and SSE, and then puts the host's
// environment back exactly as it was, flags included.
#pragma once

#include <cstdint>

#include "platform/x86_control_words.h"

namespace tovrangel::plugin {

inline constexpr uint16_t kFilterX87Control = x86::X87Control(x86::X87Precision::k64, x86::Rounding::kNearest);
// No flush-to-zero, no denormals-are-zero.
inline constexpr uint32_t kFilterMxcsr = x86::Mxcsr(x86::Rounding::kNearest);

class FilterFpEnvironment {
 public:
  FilterFpEnvironment();
  ~FilterFpEnvironment();
  FilterFpEnvironment(const FilterFpEnvironment&) = delete;
  FilterFpEnvironment& operator=(const FilterFpEnvironment&) = delete;

 private:
  uint8_t host_x87_[28];  // FNSTENV image, 32-bit protected mode
  uint32_t host_mxcsr_;
};

}  // namespace tovrangel::plugin
