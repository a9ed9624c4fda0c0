// Writes conversion/encoding_table.h, the table of TableKernel
// (conversion/table_kernel.h): for every interval of component magnitudes m,
// the polynomial that interpolates 1.055 B(m)^p - 0.055 at Chebyshev nodes,
// B(m) and p being the base and the power that the curves take there, and the
// bound of its interpolation error.
//
//   make_encoding_table > conversion/encoding_table.h
//
// Everything is computed in long double (64-bit significands), the
// coefficients rounded to double once at the end.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "conversion/transfer_curves.h"

namespace {

using namespace tovrangel;

// Octaves 2^e for e in [kFirstExponent, kLastExponent], each cut into
// 2^kIntervalBits intervals of equal width; a row holds kDegree + 1
// coefficients, kRowLength doubles, half a cache line.
constexpr int kFirstExponent = -7;
constexpr int kLastExponent = 4;
constexpr int kIntervalBits = 6;
constexpr int kDegree = 3;
constexpr int kRowLength = 4;
// Where the power segment's rows end: the last interval below 32 is left NaN,
// so that the kernel can hold every magnitude to 32 and still read NaN there.
constexpr double kPowerRowsEnd = 32.0 - 32.0 / (1 << kIntervalBits);

using Real = long double;

// The magnitudes m = |v| of components, and what the curves make of each:
// below b, where m / 4.5 lies on the sRGB curve's linear segment, 12.92 m / 4.5
// (a polynomial of degree 1, exactly); above that, the sRGB exponent alone on
// m / 4.5; from b up to kPowerRowsEnd, both exponents at once on
// (m + 0.099) / 1.099. The bases as the plain code forms them, with its
// constants: B(m) = (m + offset) scale.
struct Region {
  const char* name;
  Real low, high;
  Real offset, scale;
  Real exponent;  // 1 on the linear segment, where the value is 12.92 B
  int row_shift;  // a row holds interval i's polynomial at i + row_shift
};

std::vector<Region> Regions() {
  const Real b = DecodeBreakpoint();
  const Real srgb_low = kSrgbLinearBreakpoint / Real{kVideoSlopeReciprocal};
  return {
      {"linear", 0, srgb_low, 0, kVideoSlopeReciprocal, 1, 0},
      {"sRGB exponent", srgb_low, b, 0, kVideoSlopeReciprocal, Real{kSrgbExponentReciprocal}, 1},
      {"both exponents", b, kPowerRowsEnd, kVideoOffset, kVideoGainReciprocal,
       Real{kVideoExponentReciprocal} * Real{kSrgbExponentReciprocal}, 2},
  };
}

bool IsLinear(const Region& r) { return r.exponent == 1; }

Real Encoded(Real m, const Region& r) {
  if (IsLinear(r)) return Real{kSrgbSlope} * (m * r.scale);
  return Real{kSrgbGain} * std::pow((m + r.offset) * r.scale, r.exponent) - Real{kSrgbOffset};
}

// Coefficients in u = x - a of the polynomial of degree kDegree that equals
// Encoded at the Chebyshev nodes of [a, a + h]: Newton's divided differences,
// then expanded.
std::vector<Real> Interpolate(Real a, Real h, const Region& r) {
  constexpr int n = kDegree + 1;
  if (IsLinear(r)) {
    std::vector<Real> c(n, 0);
    c[0] = Encoded(a, r);
    c[1] = Real{kSrgbSlope} * r.scale;
    return c;
  }
  std::vector<Real> nodes(n), diff(n);
  for (int i = 0; i < n; ++i) {
    nodes[i] = h / 2 * (1 - std::cos((2 * i + 1) * std::numbers::pi_v<Real> / (2 * n)));
    diff[i] = Encoded(a + nodes[i], r);
  }
  for (int level = 1; level < n; ++level) {
    for (int i = n - 1; i >= level; --i) diff[i] = (diff[i] - diff[i - 1]) / (nodes[i] - nodes[i - level]);
  }
  // Horner on the Newton form: c = diff[n-1]; c = c (u - node[i]) + diff[i].
  std::vector<Real> c(n, 0);
  c[0] = diff[n - 1];
  for (int i = n - 2; i >= 0; --i) {
    for (int k = n - 1; k >= 1; --k) c[k] = c[k - 1] - nodes[i] * c[k];
    c[0] = diff[i] - nodes[i] * c[0];
  }
  return c;
}

// The interpolation error's bound on [a, a + h]: max |f^(n)| / n! * 2 (h / 4)^n
// with n = kDegree + 1, where f^(n)(m) = 1.055 scale^n p (p - 1) ... (p - n + 1)
// B(m)^(p - n) is largest at m = a.
Real ErrorBound(Real a, Real h, const Region& r) {
  constexpr int n = kDegree + 1;
  if (IsLinear(r)) return 0;
  Real derivative = kSrgbGain * std::pow((a + r.offset) * r.scale, r.exponent - n) * std::pow(r.scale, Real{n});
  Real factorial = 1;
  for (int k = 0; k < n; ++k) {
    derivative *= std::abs(r.exponent - k);
    factorial *= k + 1;
  }
  return derivative / factorial * 2 * std::pow(h / 4, Real{n});
}

// The largest difference, on many points of [a + from, a + h], between
// Encoded and the polynomial with its coefficients rounded to double, both in
// long double.
Real MeasuredError(Real from, Real a, Real h, const Region& r, const std::vector<double>& c) {
  constexpr int kPoints = 2000;
  Real worst = 0;
  for (int i = 0; i <= kPoints; ++i) {
    const Real u = from + (h - from) * i / kPoints;
    Real sum = 0;
    for (int k = kDegree; k >= 0; --k) sum = sum * u + c[k];
    worst = std::max(worst, std::abs(sum - Encoded(a + u, r)));
  }
  return worst;
}

std::string Hex(double v) {
  if (std::isnan(v)) return "kNoBase";
  char text[40];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

}  // namespace

int main() {
  const std::vector<Region> regions = Regions();
  const int intervals = 1 << kIntervalBits;
  const int count = (kLastExponent - kFirstExponent + 1) * intervals;
  // Two rows more than intervals for the shifts of the rows above the linear
  // segment, and one more, of NaN, for every magnitude beyond the table.
  const int row_count = count + 3;
  std::vector<std::vector<double>> rows(row_count, std::vector<double>(kDegree + 1, std::nan("")));
  std::vector<std::string> notes(row_count, "no magnitude of the curves");
  std::vector<Real> bound(regions.size(), 0), measured(regions.size(), 0);
  for (int i = 0; i < count; ++i) {
    const int e = kFirstExponent + i / intervals, j = i % intervals;
    const Real octave = std::ldexp(Real{1}, e);
    const Real a = octave + octave * j / intervals, h = octave / intervals;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const Region& region = regions[r];
      if (!(region.low < a + h && region.high > a)) continue;
      const int row = i + region.row_shift;
      if (!std::isnan(rows[row][0])) {
        std::fprintf(stderr, "row %d holds two polynomials\n", row);
        return 1;
      }
      const std::vector<Real> exact = Interpolate(a, h, region);
      for (int k = 0; k <= kDegree; ++k) rows[row][k] = static_cast<double>(exact[k]);
      bound[r] = std::max(bound[r], ErrorBound(a, h, region));
      // The first row takes every magnitude below the table too (u < 0).
      measured[r] = std::max(measured[r], MeasuredError(row == 0 ? -a : 0, a, h, region, rows[row]));
      char note[64];
      std::snprintf(note, sizeof note, "2^%d * %d/%d, %s", e, intervals + j, intervals, region.name);
      notes[row] = note;
    }
  }

  std::printf("// Generated by tests/tools/make_encoding_table.cpp; do not edit.\n");
  std::printf("//\n// Rows of TableKernel (table_kernel.h): the polynomial, in u = m - a, that\n");
  std::printf("// interpolates what the curves make of a component's magnitude m at %d Chebyshev\n", kDegree + 1);
  std::printf("// nodes of [a, a + 2^e / %d], for every octave 2^e from 2^%d to 2^%d: for the i-th\n", intervals,
              kFirstExponent, kLastExponent);
  std::printf("// interval, row i on the sRGB curve's linear segment (12.92 m / 4.5, exactly; the\n");
  std::printf("// first row also below the table), row i + 1 above it and below b (1.055 B^p - 0.055,\n");
  std::printf("// the sRGB exponent alone on B = m / 4.5), row i + 2 from b up (both exponents on\n");
  std::printf("// B = (m + 0.099) / 1.099). Rows that no magnitude reaches hold NaN, the last\n");
  std::printf("// ones too. The interpolation's error, as bounded by the derivative and as\n");
  std::printf("// measured at 2001 points an interval with the coefficients rounded to double\n");
  std::printf("// (long double):\n");
  for (std::size_t r = 0; r < regions.size(); ++r) {
    std::printf("//   %s (magnitudes %.6Lg to %.6Lg): bound %.3Lg, measured %.3Lg\n", regions[r].name,
                regions[r].low, regions[r].high, bound[r], measured[r]);
  }
  std::printf("#pragma once\n\n#include <limits>\n\nnamespace tovrangel {\n\n");
  std::printf("inline constexpr int kEncodingFirstExponent = %d;\n", kFirstExponent);
  std::printf("inline constexpr int kEncodingIntervalBits = %d;\n", kIntervalBits);
  std::printf("inline constexpr int kEncodingDegree = %d;\n", kDegree);
  std::printf("inline constexpr int kEncodingRows = %d;\n", row_count);
  std::printf("inline constexpr int kEncodingRowLength = %d;\n", kRowLength);
  std::printf("inline constexpr double kNoBase = std::numeric_limits<double>::quiet_NaN();\n\n");
  std::printf("// clang-format off\n");
  std::printf("alignas(64) inline constexpr double kEncodingTable[kEncodingRows][kEncodingRowLength] = {\n");
  for (int row = 0; row < row_count; ++row) {
    std::string text = "    {";
    for (int k = 0; k < kRowLength; ++k) text += (k ? ", " : "") + (k <= kDegree ? Hex(rows[row][k]) : std::string("0"));
    std::printf("%s},  // %s\n", text.c_str(), notes[row].c_str());
  }
  std::printf("};\n// clang-format on\n\n}  // namespace tovrangel\n");
  return 0;
}
