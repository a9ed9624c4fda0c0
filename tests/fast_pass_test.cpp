// The vectorised frame pass: its power kernel's error bound, and the guard
// that makes its output exactly the plain pass's.
#include "conversion/fast_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "conversion/encoding_table.h"
#include "conversion/x86/isa_sse2.h"
#include "conversion/x86/kernels.h"
#include "tests/near_integer_pixels.h"
#include "tests/pixel_corpus.h"

namespace tovrangel {
namespace {

std::vector<ConvertPath> VectorPathsOfThisMachine() {
  std::vector<ConvertPath> paths;
  for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
    if (RunnablePath(path) == path && KernelsFor(path) != nullptr) paths.push_back(path);
  }
  return paths;
}

// Bases log-uniformly over the kernel's domain, its two ends, the ends of what
// pixels give it, and both sides of every power of two and of the point where
// the kernel's reduction halves the mantissa.
std::vector<double> KernelBases() {
  std::vector<double> bases = {kPowerMinBase, kPowerMaxBase, kSrgbLinearBreakpoint, 20.28};
  for (double two = 1.0 / 512; two <= kPowerMaxBase; two *= 2) {
    for (double x : {two, two * 1.4142135623730951}) {
      bases.push_back(std::nextafter(x, 0.0));
      bases.push_back(x);
      bases.push_back(std::nextafter(x, 1e9));
    }
  }
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> log_base(std::log(kPowerMinBase), std::log(kPowerMaxBase));
  for (int i = 0; i < 1 << 20; ++i) bases.push_back(std::exp(log_base(random)));
  std::erase_if(bases, [](double x) { return x < kPowerMinBase || x > kPowerMaxBase; });
  return bases;
}

TEST(PowerKernelTest, StaysWithinItsBoundOverTheWholeDomain) {
  constexpr double kBound = 4e-15;
  const std::vector<double> bases = KernelBases();
  std::vector<double> out(bases.size());
  for (ConvertPath path : VectorPathsOfThisMachine()) {
    for (double p : {kCombinedExponent, kSrgbExponentReciprocal}) {
      KernelsFor(path)->power(bases.data(), out.data(), bases.size(), p, p * kLog2E);
      double worst = 0;
      for (std::size_t i = 0; i < bases.size(); ++i) {
        const long double exact = std::pow(static_cast<long double>(bases[i]), static_cast<long double>(p));
        const double error = static_cast<double>(std::abs((out[i] - exact) / exact));
        ASSERT_LT(error, kBound) << ConvertPathName(path) << ": " << bases[i] << "^" << p;
        worst = std::max(worst, error);
      }
      std::printf("%s kernel, exponent %.6f: largest relative error %.3g over %zu bases\n", ConvertPathName(path), p,
                  worst, bases.size());
    }
  }
}

// The component magnitudes on each segment of the curves (vector_curves.h),
// the base the plain code forms from each, and the exponent there (1: the
// sRGB curve's linear segment, where the value is 12.92 times the base).
struct MagnitudeRange {
  const char* segment;
  long double exponent;
  double low, high;
  double (*base)(double m);
};

std::vector<MagnitudeRange> CurveMagnitudeRanges() {
  const double b = DecodeBreakpoint();
  // The least magnitude that the sRGB curve's power segment takes: m / 4.5 above its breakpoint.
  double srgb_low = kSrgbLinearBreakpoint / kVideoSlopeReciprocal;
  while (srgb_low * kVideoSlopeReciprocal > kSrgbLinearBreakpoint) srgb_low = std::nextafter(srgb_low, 0.0);
  while (!(srgb_low * kVideoSlopeReciprocal > kSrgbLinearBreakpoint)) srgb_low = std::nextafter(srgb_low, 1.0);
  const auto linear = [](double m) { return m * kVideoSlopeReciprocal; };
  return {
      {"linear", 1, 1e-9, std::nextafter(srgb_low, 0.0), linear},
      {"sRGB exponent", kSrgbExponentReciprocal, srgb_low, std::nextafter(b, 0.0), linear},
      {"both exponents", static_cast<long double>(kVideoExponentReciprocal) * kSrgbExponentReciprocal, b,
       std::nextafter(31.5, 0.0), [](double m) { return (m + kVideoOffset) * kVideoGainReciprocal; }},
  };
}

long double Exact(const MagnitudeRange& range, double m) {
  const long double base = range.base(m);
  if (range.exponent == 1) return kSrgbSlope * base;
  return kSrgbGain * std::pow(base, range.exponent) - kSrgbOffset;
}

// Log-uniformly over the range, both ends (and 0 on the linear segment), and
// both sides of the start of every interval of the table inside it.
std::vector<double> MagnitudesIn(const MagnitudeRange& range) {
  std::vector<double> magnitudes = {range.low, range.high};
  if (range.exponent == 1) magnitudes.push_back(0.0);
  constexpr int kIntervals = 1 << kEncodingIntervalBits;  // an octave
  for (int i = 0; i < kEncodingRows; ++i) {
    const double start =
        std::ldexp(1.0 + static_cast<double>(i % kIntervals) / kIntervals, kEncodingFirstExponent + i / kIntervals);
    for (double m : {std::nextafter(start, 0.0), start, std::nextafter(start, 1e9)}) {
      if (m >= range.low && m <= range.high) magnitudes.push_back(m);
    }
  }
  std::mt19937_64 random(12);
  std::uniform_real_distribution<double> log_m(std::log(range.low), std::log(range.high));
  for (int i = 0; i < 1 << 18; ++i) magnitudes.push_back(std::clamp(std::exp(log_m(random)), range.low, range.high));
  return magnitudes;
}

// What each path's curves make of a component's magnitude before the sign:
// within the bound that its guard takes, against the plain code's formulas in
// long double on the base as the plain code forms it, over every magnitude.
TEST(EncodedPowerTest, StaysWithinTheBoundItsGuardTakes) {
  const double b = DecodeBreakpoint();
  for (ConvertPath path : VectorPathsOfThisMachine()) {
    const IsaKernels* pass = KernelsFor(path);
    for (const MagnitudeRange& range : CurveMagnitudeRanges()) {
      const std::vector<double> magnitudes = MagnitudesIn(range);
      std::vector<double> out(magnitudes.size());
      pass->encoded(magnitudes.data(), out.data(), magnitudes.size(), b);
      double worst = 0;
      for (std::size_t i = 0; i < magnitudes.size(); ++i) {
        const long double exact = Exact(range, magnitudes[i]);
        const double error = static_cast<double>(std::abs(out[i] - exact));
        ASSERT_LT(error, pass->encoded_error)
            << ConvertPathName(path) << ", " << range.segment << ": " << magnitudes[i];
        worst = std::max(worst, error);
      }
      std::printf("%s, %s: largest error %.3g over %zu magnitudes (bound %.3g)\n", ConvertPathName(path),
                  range.segment, worst, magnitudes.size(), pass->encoded_error);
    }
  }
}

// Magnitudes beyond every kernel's domain, and what is not a number.
TEST(EncodedPowerTest, IsNaNForWhatNoCurveGivesIt) {
  const double b = DecodeBreakpoint();
  const double others[] = {40.0, 64.0, 100.0, 1e300, 0x1p1017, INFINITY, NAN, -NAN};
  double out[std::size(others)];
  for (ConvertPath path : VectorPathsOfThisMachine()) {
    KernelsFor(path)->encoded(others, out, std::size(others), b);
    for (std::size_t i = 0; i < std::size(others); ++i) {
      EXPECT_TRUE(std::isnan(out[i])) << ConvertPathName(path) << ": " << others[i] << " gives " << out[i];
    }
  }
}

// The SSE2 pass's kernel with every encoded value 1e-9 off: 27 times its
// bound, yet at most 4095 * (1e-9 + 3.71e-11) + 1e-10 < 4.3e-6 in any value,
// within what the guard is there to absorb.
template <int kSign>
struct PerturbedKernel {
  static constexpr double kEncodedError = TableKernel<Sse2>::kEncodedError;  // what it claims
  static Sse2::V Encoded(Sse2::V m, decltype(m < m) power_segment, decltype(m < m) srgb_power) {
    return TableKernel<Sse2>::Encoded(m, power_segment, srgb_power) + kSign * 1e-9;
  }
};

std::vector<YcPixel> GuardCorpus() {
  std::vector<YcPixel> pixels;
  for (const auto& near : kNearIntegerPixels) pixels.push_back(near.pixel);
  for (const auto& part : {GreyAxis(), RandomPixels(50000, 5)}) {
    pixels.insert(pixels.end(), part.begin(), part.end());
  }
  return pixels;
}

// Pixels that the fast pass with `Kernel` and guard distance `delta` gets wrong.
template <class Kernel>
int WrongPixels(const std::vector<YcPixel>& corpus, double delta) {
  const double b = DecodeBreakpoint();
  std::vector<YcPixel> fast = corpus;
  FastPass<Sse2, Kernel>::Run(fast.data(), static_cast<int32_t>(fast.size()), b, delta);
  int wrong = 0;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    YcPixel plain = corpus[i];
    ConvertPixel(plain, b);
    wrong += plain.y != fast[i].y || plain.cb != fast[i].cb || plain.cr != fast[i].cr;
  }
  return wrong;
}

// The guard, not the kernel's accuracy, is what makes the output exact: with a
// kernel 27 times worse than its bound the output stays exact, and it does not
// once the guard is gone or its distance is far too small. This fails if the
// guard is removed or weakened.
TEST(FastPassGuardTest, KeepsTheOutputExactWhateverTheKernelsLastBits) {
  const std::vector<YcPixel> corpus = GuardCorpus();
  EXPECT_EQ(WrongPixels<PerturbedKernel<1>>(corpus, kGuardDelta), 0);
  EXPECT_EQ(WrongPixels<PerturbedKernel<-1>>(corpus, kGuardDelta), 0);
  for (double too_small : {0.0, 1e-10}) {
    const int up = WrongPixels<PerturbedKernel<1>>(corpus, too_small);
    const int down = WrongPixels<PerturbedKernel<-1>>(corpus, too_small);
    std::printf("guard distance %g: %d and %d pixels wrong\n", too_small, up, down);
    EXPECT_GT(up + down, 0) << "the corpus no longer shows what a missing guard does";
  }
}

// A kernel that fails outright for every component of magnitude above 1: NaN,
// infinity, or 1000, which takes every value of the pixel beyond the 16-bit
// range (at least 4095 * 0.1135 * 1000 - 4095 * 2 * 17 away from 0) but not
// beyond int32's.
template <int kKind>
struct BrokenKernel {
  static constexpr double kEncodedError = TableKernel<Sse2>::kEncodedError;  // what it claims
  static Sse2::V Encoded(Sse2::V m, decltype(m < m) power_segment, decltype(m < m) srgb_power) {
    constexpr double kBroken[] = {__builtin_nan(""), __builtin_inf(), 1000.0};
    return m > 1.0 ? kBroken[kKind] : TableKernel<Sse2>::Encoded(m, power_segment, srgb_power);
  }
};

// Every pixel with a component that the broken kernel fails goes to
// ConvertPixel: nothing it gives is truncated, however it fails.
TEST(FastPassGuardTest, SendsEveryPixelWhoseValueIsNotANumberOrBeyondTheRangeToThePlainCode) {
  const std::vector<YcPixel> corpus = GuardCorpus();
  const double b = DecodeBreakpoint();
  int broken = 0;
  for (const YcPixel& p : corpus) {
    const Rgb c = YcToRgb(p);
    broken += std::abs(c.r) > 1.0 || std::abs(c.g) > 1.0 || std::abs(c.b) > 1.0;
  }
  ASSERT_GT(broken, 1000) << "the corpus no longer has pixels for the broken kernel";
  const auto check = [&]<int kKind>(BrokenKernel<kKind>) {
    std::vector<YcPixel> fast = corpus;
    const int fallbacks = FastPass<Sse2, BrokenKernel<kKind>>::Run(fast.data(), static_cast<int32_t>(fast.size()), b);
    EXPECT_GE(fallbacks, broken) << "kind " << kKind;
    EXPECT_EQ(WrongPixels<BrokenKernel<kKind>>(corpus, kGuardDelta), 0) << "kind " << kKind;
  };
  check(BrokenKernel<0>{});
  check(BrokenKernel<1>{});
  check(BrokenKernel<2>{});
}

TEST(ConvertPathTest, EnvironmentLowersThePathAndNeverRaisesIt) {
  const ConvertPath supported = SupportedConvertPath();
  const struct {
    const char* value;
    ConvertPath expected;
  } cases[] = {
      {"plain", ConvertPath::kPlain},
      {"sse2", RunnablePath(ConvertPath::kSse2)},
      {"avx2", RunnablePath(ConvertPath::kAvx2)},
      {"avx512", supported},
      {"fastest", supported},  // not a path: ignored
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setenv("TOVRANGEL_CONVERT_PATH", c.value, 1), 0);
    EXPECT_EQ(BestConvertPath(), c.expected) << c.value;
  }
  unsetenv("TOVRANGEL_CONVERT_PATH");
  EXPECT_EQ(BestConvertPath(), supported);
}

}  // namespace
}  // namespace tovrangel
