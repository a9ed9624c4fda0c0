// The x87 control word and MXCSR, bit by bit as the processor defines them:
// for the module, which sets them for a pass, and for the programs that play
// its host and check what it does with them.
#pragma once

#include <cstdint>

namespace tovrangel::x86 {

// The six exceptions, in this order in the x87 control word's masks, the x87
// status word's flags, and MXCSR's flags (bits 0-5) and masks (bits 7-12).
inline constexpr uint32_t kInvalid = 0x01;
inline constexpr uint32_t kDenormal = 0x02;
inline constexpr uint32_t kDivideByZero = 0x04;
inline constexpr uint32_t kOverflow = 0x08;
inline constexpr uint32_t kUnderflow = 0x10;
inline constexpr uint32_t kPrecision = 0x20;  // inexact result
inline constexpr uint32_t kAllExceptions = 0x3F;

// Both registers' rounding fields hold the same two-bit code.
enum class Rounding : uint32_t { kNearest = 0, kDown = 1, kUp = 2, kTowardZero = 3 };

// The x87 significand's width, in the control word's precision field.
enum class X87Precision : uint32_t { k24 = 0, k53 = 2, k64 = 3 };

inline constexpr uint16_t kX87ReservedOne = 0x0040;  // bit 6 reads as 1 after FNINIT
inline constexpr int kX87PrecisionShift = 8;
inline constexpr int kX87RoundingShift = 10;

inline constexpr uint32_t kMxcsrDenormalsAreZero = 0x0040;
inline constexpr int kMxcsrMaskShift = 7;
inline constexpr int kMxcsrRoundingShift = 13;
inline constexpr uint32_t kMxcsrFlushToZero = 0x8000;

// `masked`: the exceptions that do not trap.
constexpr uint16_t X87Control(X87Precision precision, Rounding rounding, uint32_t masked = kAllExceptions) {
  return static_cast<uint16_t>(kX87ReservedOne | masked | static_cast<uint32_t>(precision) << kX87PrecisionShift |
                               static_cast<uint32_t>(rounding) << kX87RoundingShift);
}

// Without flush-to-zero or denormals-are-zero, and with no flag raised.
constexpr uint32_t Mxcsr(Rounding rounding, uint32_t masked = kAllExceptions) {
  return masked << kMxcsrMaskShift | static_cast<uint32_t>(rounding) << kMxcsrRoundingShift;
}

// What FNINIT and a processor reset leave: round to nearest, 64-bit x87
// significand, every exception masked, no flush-to-zero, no denormals-are-zero.
inline constexpr uint16_t kX87Initial = X87Control(X87Precision::k64, Rounding::kNearest);
inline constexpr uint32_t kMxcsrInitial = Mxcsr(Rounding::kNearest);
static_assert(kX87Initial == 0x037F && kMxcsrInitial == 0x1F80);

}  // namespace tovrangel::x86
