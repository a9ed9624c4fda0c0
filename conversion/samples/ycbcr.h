// Y'CbCr as video files code it: the standard matrices between R'G'B' and
// luma and colour differences, and the integer codes of each range and depth.
// Outside the host, the tool reads and writes pictures through these, never
// through the host's own pixel (yc_pixel.h).
//
// The arithmetic is written so that greys stay exactly grey: with Cb = Cr = 0
// the forward matrix gives R' = G' = B' = Y' exactly, and the inverse, written
// as Y' = G' + Kr (R' - G') + Kb (B' - G'), gives back Y' = G' and
// colour differences of exactly 0.
#pragma once

#include <cstdint>

#include "conversion/yc_pixel.h"

namespace tovrangel {

// Luma weights of R and B; that of G is 1 - Kr - Kb.
struct LumaWeights {
  double kr;
  double kb;
  bool operator==(const LumaWeights&) const = default;
};

inline constexpr LumaWeights kBt709Weights{0.2126, 0.0722};    // ITU-R BT.709
inline constexpr LumaWeights kBt601Weights{0.299, 0.114};      // ITU-R BT.601 (BT.470 System B/G, SMPTE 170M)
inline constexpr LumaWeights kBt2020Weights{0.2627, 0.0593};   // ITU-R BT.2020, non-constant luminance
inline constexpr LumaWeights kSmpte240mWeights{0.212, 0.087};  // SMPTE 240M
inline constexpr LumaWeights kFccWeights{0.30, 0.11};          // FCC, 47 CFR 73.682

// Both directions' coefficients, derived from the weights once.
struct YcbcrMatrix {
  double kr;
  double kb;
  double cr_to_r;          // 2 (1 - Kr)
  double cb_to_g;          // 2 Kb (1 - Kb) / Kg
  double cr_to_g;          // 2 Kr (1 - Kr) / Kg
  double cb_to_b;          // 2 (1 - Kb)
  double b_minus_y_to_cb;  // 1 / (2 (1 - Kb))
  double r_minus_y_to_cr;  // 1 / (2 (1 - Kr))
};

constexpr YcbcrMatrix MakeYcbcrMatrix(LumaWeights w) {
  const double kg = 1.0 - w.kr - w.kb;
  const double cr_to_r = 2.0 * (1.0 - w.kr);
  const double cb_to_b = 2.0 * (1.0 - w.kb);
  return YcbcrMatrix{w.kr, w.kb, cr_to_r, cb_to_b * w.kb / kg, cr_to_r * w.kr / kg, cb_to_b, 1.0 / cb_to_b,
                     1.0 / cr_to_r};
}

template <class T>
struct YcbcrOf {
  T y;
  T cb;
  T cr;
};

// Normalised Y' in [0, 1] and colour differences in [-0.5, 0.5] at nominal
// range to R'G'B', with no clipping.
template <class T>
RgbOf<T> YcbcrToRgb(const YcbcrMatrix& m, T y, T cb, T cr) {
  return RgbOf<T>{y + cr * m.cr_to_r, (y - cb * m.cb_to_g) - cr * m.cr_to_g, y + cb * m.cb_to_b};
}

template <class T>
YcbcrOf<T> RgbToYcbcr(const YcbcrMatrix& m, RgbOf<T> c) {
  const T y = (c.g + (c.r - c.g) * m.kr) + (c.b - c.g) * m.kb;
  return YcbcrOf<T>{y, (c.b - y) * m.b_minus_y_to_cb, (c.r - y) * m.r_minus_y_to_cr};
}

// How n-bit codes stand for normalised values: luma = (code - luma_offset) /
// luma_scale, and a colour difference = (code - chroma_offset) / chroma_scale.
// Limited range puts black at 16 * 2^(n-8), white at 235 * 2^(n-8) and the
// colour differences' extremes 112 * 2^(n-8) from neutral; full range uses
// every code, 2^n - 1 steps from black to white. Either way, what lies beyond
// (below black, above white, outside the R'G'B' cube) is carried as far as
// the codes reach.
struct YcbcrCoding {
  double luma_offset;
  double luma_scale;
  double chroma_offset;  // neutral, 2^(n-1)
  double chroma_scale;
  double max_code;  // 2^n - 1
};

constexpr YcbcrCoding LimitedRange(int bits) {
  const double step = static_cast<double>(int64_t{1} << bits) / 256.0;
  return YcbcrCoding{16.0 * step, 219.0 * step, 128.0 * step, 224.0 * step,
                     static_cast<double>((int64_t{1} << bits) - 1)};
}

constexpr YcbcrCoding FullRange(int bits) {
  const double max = static_cast<double>((int64_t{1} << bits) - 1);
  return YcbcrCoding{0.0, max, static_cast<double>(int64_t{1} << (bits - 1)), max, max};
}

// A value on the scale of the codes, rounded to the nearest code (halves up)
// and clipped to [0, max]; `clipped` counts the values that lay beyond.
inline uint16_t RoundToCode(double v, double max, int64_t& clipped) {
  const double rounded = __builtin_floor(v + 0.5);
  if (rounded < 0.0 || rounded > max || rounded != rounded) {
    ++clipped;
    return rounded > max ? static_cast<uint16_t>(max) : 0;
  }
  return static_cast<uint16_t>(rounded);
}

// The Y'CbCr -> R'G'B' direction from `in`'s codes: luma codes, and colour
// differences as codes minus the neutral code (chroma_offset).
template <class T>
RgbOf<T> YcbcrCodesToRgb(const YcbcrMatrix& m, const YcbcrCoding& in, T y, T cb, T cr) {
  return YcbcrToRgb<T>(m, (y - in.luma_offset) / in.luma_scale, cb / in.chroma_scale, cr / in.chroma_scale);
}

// Sample values of the R'G'B' -> Y'CbCr direction, on the scale of `out`'s
// codes, before rounding.
template <class T>
YcbcrOf<T> YcbcrCodeValues(const YcbcrMatrix& m, const YcbcrCoding& out, RgbOf<T> c) {
  const YcbcrOf<T> v = RgbToYcbcr<T>(m, c);
  return {out.luma_offset + v.y * out.luma_scale, out.chroma_offset + v.cb * out.chroma_scale,
          out.chroma_offset + v.cr * out.chroma_scale};
}

inline YcbcrOf<double> YcbcrCodeValues(const YcbcrMatrix& m, const YcbcrCoding& out, Rgb c) {
  return YcbcrCodeValues<double>(m, out, c);
}

}  // namespace tovrangel
