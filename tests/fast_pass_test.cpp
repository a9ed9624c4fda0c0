// The vectorised frame pass: its power kernel's error bound, and the guard
// that makes its output exactly the plain pass's.
#include "conversion/fast_pass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "conversion/fast_paths.h"
#include "tests/near_integer_pixels.h"
#include "tests/pixel_corpus.h"

namespace tovrangel {
namespace {

std::vector<ConvertPath> VectorPathsOfThisMachine() {
  std::vector<ConvertPath> paths;
  for (ConvertPath path : {ConvertPath::kSse2, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
    if (RunnablePath(path) == path && FastPassFor(path) != nullptr) paths.push_back(path);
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
      FastPassFor(path)->power(bases.data(), out.data(), bases.size(), p, p * kLog2E);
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

// A kernel that errs by a factor of 1 + kError: far worse than the real
// one, yet, at most 4095 * 1.055 * 16.3 * 1.42 * 5e-12 < 5e-7 in any value,
// within what the guard is there to absorb.
template <int kSign>
struct PerturbedKernel {
  static constexpr double kError = kSign * 5e-12;
  static Sse2::V Pow(Sse2::V x, Sse2::V p, Sse2::V p_log2e) {
    return PowerKernel<Sse2>::Pow(x, p, p_log2e) * (1.0 + kError);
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
// kernel 1000 times worse the output stays exact, and it does not once the
// guard is gone or its distance is far too small. This fails if the guard is
// removed or weakened.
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
