// The host's YCbCr pixel and the matrices between it and non-linear R'G'B'.
// Both directions are used by the filter itself and by every program that
// plays the host (the command-line tool turning pictures into frames), so
// they live here once.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tovrangel {

// Three signed 16-bit values, little-endian, six bytes, nothing between pixels.
// Luma: y / 4095. Colour differences: (c + 0.5) / 4095.
struct YcPixel {
  int16_t y;
  int16_t cb;
  int16_t cr;
};
static_assert(sizeof(YcPixel) == 6, "frame buffers are packed 6-byte pixels");
static_assert(alignof(YcPixel) == 2);

// Normalised non-linear (or, after the curves, sRGB-encoded) components. The
// matrices below are written once for any arithmetic type: a double, or a
// vector of doubles whose every lane gets exactly the scalar arithmetic.
template <class T>
struct RgbOf {
  T r;
  T g;
  T b;
};
using Rgb = RgbOf<double>;

inline constexpr double kYcScale = 4095.0;
inline constexpr double kYcScaleReciprocal = 0.0002442002442002442;  // 1 / 4095
inline constexpr double kChromaHalfStep = 0.5;

// Luma weights Kr, Kg, Kb (sum 1) and the coefficients derived from them.
inline constexpr double kLumaWeightR = 0.2985;
inline constexpr double kLumaWeightG = 0.588;
inline constexpr double kLumaWeightB = 0.1135;
inline constexpr double kCrToR = 1.403;                // 2 (1 - Kr)
inline constexpr double kCrToG = 0.7122372448979593;   // 2 Kr (1 - Kr) / Kg
inline constexpr double kCbToG = 0.3422372448979592;   // 2 Kb (1 - Kb) / Kg
inline constexpr double kCbToB = 1.773;                // 2 (1 - Kb)
inline constexpr double kBMinusYToCb = 0.5640157924421884;  // 0.5 / (1 - Kb)
inline constexpr double kRMinusYToCr = 0.7127583749109052;  // 0.5 / (1 - Kr)

// Normalised luma and colour differences to R'G'B'.
template <class T>
RgbOf<T> LumaChromaToRgb(T yn, T cb, T cr) {
  static_assert(!std::is_integral_v<T>, "components are doubles");
  return RgbOf<T>{
      yn + cr * kCrToR,
      (yn - cr * kCrToG) - cb * kCbToG,
      yn + cb * kCbToB,
  };
}

// The pixel's integers, given as doubles (exact), to R'G'B'.
template <class T>
RgbOf<T> YcToRgb(T y, T cb, T cr) {
  return LumaChromaToRgb<T>(y * kYcScaleReciprocal, (cb + kChromaHalfStep) * kYcScaleReciprocal,
                            (cr + kChromaHalfStep) * kYcScaleReciprocal);
}

inline Rgb YcToRgb(YcPixel p) { return YcToRgb<double>(p.y, p.cb, p.cr); }

// Luma and colour differences on the integer scale, before truncation.
template <class T>
struct YcValuesOf {
  T y;
  T cb;
  T cr;
};
using YcValues = YcValuesOf<double>;

template <class T>
YcValuesOf<T> RgbToYcValues(RgbOf<T> c) {
  const T y = (c.b * kLumaWeightB + c.g * kLumaWeightG) + c.r * kLumaWeightR;
  return YcValuesOf<T>{
      y * kYcScale,
      (c.b - y) * kBMinusYToCb * kYcScale - kChromaHalfStep,
      (c.r - y) * kRMinusYToCr * kYcScale - kChromaHalfStep,
  };
}

// Truncation toward zero; every value the filter can produce fits in int16.
inline int16_t TruncateToSample(double v) { return static_cast<int16_t>(static_cast<int32_t>(v)); }

inline YcPixel TruncateToPixel(YcValues v) {
  return YcPixel{TruncateToSample(v.y), TruncateToSample(v.cb), TruncateToSample(v.cr)};
}

inline YcPixel RgbToYc(Rgb c) { return TruncateToPixel(RgbToYcValues<double>(c)); }

}  // namespace tovrangel
