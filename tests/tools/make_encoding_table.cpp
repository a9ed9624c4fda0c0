// Writes conversion/encoding_table.h, the table of TableKernel
// (conversion/table_kernel.h): for every interval of bases, the polynomial
// that interpolates 1.055 x^p - 0.055 at Chebyshev nodes, p being the power
// that the curves take there, and the bound of its interpolation error.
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
// coefficients and is padded to kRowLength doubles, one cache line.
constexpr int kFirstExponent = -9;
constexpr int kLastExponent = 5;
constexpr int kIntervalBits = 4;
constexpr int kDegree = 5;
constexpr int kRowLength = 8;

using Real = long double;

// The bases each exponent takes (vector_curves.h): the sRGB exponent alone for
// linear light from the linear segment of BT.709 decoding, above the sRGB
// breakpoint and below b / 4.5; both exponents at once for bases of the power
// segment, (|v| + 0.099) / 1.099 with |v| >= b, up to the kernel's limit 32.
struct Region {
  const char* name;
  Real low, high;
  Real exponent;
};

std::vector<Region> Regions() {
  const Real b = DecodeBreakpoint();
  return {
      {"sRGB exponent", kSrgbLinearBreakpoint, b * kVideoSlopeReciprocal, Real{kSrgbExponentReciprocal}},
      {"both exponents", (b + kVideoOffset) * kVideoGainReciprocal, 32,
       Real{kVideoExponentReciprocal} * Real{kSrgbExponentReciprocal}},
  };
}

// The region whose bases meet [low, high), or nullptr.
const Region* RegionOf(Real low, Real high, const std::vector<Region>& regions) {
  const Region* found = nullptr;
  for (const Region& r : regions) {
    if (r.low < high && r.high >= low) {
      if (found != nullptr) {
        std::fprintf(stderr, "an interval holds bases of both exponents\n");
        std::exit(1);
      }
      found = &r;
    }
  }
  return found;
}

Real Encoded(Real x, Real p) { return Real{kSrgbGain} * std::pow(x, p) - Real{kSrgbOffset}; }

// Coefficients in u = x - a of the polynomial of degree kDegree that equals
// Encoded at the Chebyshev nodes of [a, a + h]: Newton's divided differences,
// then expanded.
std::vector<Real> Interpolate(Real a, Real h, Real p) {
  constexpr int n = kDegree + 1;
  std::vector<Real> nodes(n), diff(n);
  for (int i = 0; i < n; ++i) {
    nodes[i] = h / 2 * (1 - std::cos((2 * i + 1) * std::numbers::pi_v<Real> / (2 * n)));
    diff[i] = Encoded(a + nodes[i], p);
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
// with n = kDegree + 1, where f^(n) = 1.055 p (p - 1) ... (p - n + 1) x^(p - n)
// is largest at x = a.
Real ErrorBound(Real a, Real h, Real p) {
  constexpr int n = kDegree + 1;
  Real derivative = kSrgbGain * std::pow(a, p - n), factorial = 1;
  for (int k = 0; k < n; ++k) {
    derivative *= std::abs(p - k);
    factorial *= k + 1;
  }
  return derivative / factorial * 2 * std::pow(h / 4, Real{n});
}

// The largest difference, on many points of [a, a + h], between Encoded and
// the polynomial with its coefficients rounded to double, both in long double.
Real MeasuredError(Real a, Real h, Real p, const std::vector<double>& c) {
  constexpr int kPoints = 2000;
  Real worst = 0;
  for (int i = 0; i <= kPoints; ++i) {
    const Real u = h * i / kPoints;
    Real sum = 0;
    for (int k = kDegree; k >= 0; --k) sum = sum * u + c[k];
    worst = std::max(worst, std::abs(sum - Encoded(a + u, p)));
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
  std::vector<std::string> rows;
  std::vector<Real> bound(regions.size(), 0), measured(regions.size(), 0);
  for (int e = kFirstExponent; e <= kLastExponent; ++e) {
    const Real octave = std::ldexp(Real{1}, e);
    for (int j = 0; j < intervals; ++j) {
      const Real a = octave + octave * j / intervals, h = octave / intervals;
      const Region* region = RegionOf(a, a + h, regions);
      std::vector<double> c(kRowLength, 0.0);
      if (region == nullptr) {
        c.assign(kDegree + 1, std::nan(""));
      } else {
        const std::vector<Real> exact = Interpolate(a, h, region->exponent);
        for (int k = 0; k <= kDegree; ++k) c[k] = static_cast<double>(exact[k]);
        const std::size_t r = region - regions.data();
        bound[r] = std::max(bound[r], ErrorBound(a, h, region->exponent));
        measured[r] = std::max(measured[r], MeasuredError(a, h, region->exponent, c));
      }
      std::string row = "    {";
      for (int k = 0; k < kRowLength; ++k) row += (k ? ", " : "") + (k <= kDegree ? Hex(c[k]) : std::string("0"));
      char note[48];
      std::snprintf(note, sizeof note, "},  // 2^%d * %d/%d", e, intervals + j, intervals);
      rows.push_back(row + note);
    }
  }

  std::printf("// Generated by tests/tools/make_encoding_table.cpp; do not edit.\n");
  std::printf("//\n// Rows of TableKernel (table_kernel.h): the polynomial, in u = x - a, that\n");
  std::printf("// interpolates 1.055 x^p - 0.055 at %d Chebyshev nodes of [a, a + 2^e / %d], for every\n",
              kDegree + 1, intervals);
  std::printf("// octave 2^e from 2^%d to 2^%d. Intervals that no base of the curves reaches hold NaN.\n",
              kFirstExponent, kLastExponent);
  std::printf("// The interpolation's error, as bounded by the derivative and as measured at\n");
  std::printf("// 2001 points an interval with the coefficients rounded to double (long double):\n");
  for (std::size_t r = 0; r < regions.size(); ++r) {
    std::printf("//   %s (bases %.6Lg to %.6Lg): bound %.3Lg, measured %.3Lg\n", regions[r].name, regions[r].low,
                regions[r].high, bound[r], measured[r]);
  }
  std::printf("#pragma once\n\n#include <limits>\n\nnamespace tovrangel {\n\n");
  std::printf("inline constexpr int kEncodingFirstExponent = %d;\n", kFirstExponent);
  std::printf("inline constexpr int kEncodingIntervalBits = %d;\n", kIntervalBits);
  std::printf("inline constexpr int kEncodingDegree = %d;\n", kDegree);
  std::printf("inline constexpr int kEncodingRows = %d;\n", (kLastExponent - kFirstExponent + 1) * intervals);
  std::printf("inline constexpr double kNoBase = std::numeric_limits<double>::quiet_NaN();\n\n");
  std::printf("// clang-format off\n");
  std::printf("alignas(64) inline constexpr double kEncodingTable[kEncodingRows][%d] = {\n", kRowLength);
  for (const std::string& row : rows) std::printf("%s\n", row.c_str());
  std::printf("};\n// clang-format on\n\n}  // namespace tovrangel\n");
  return 0;
}
