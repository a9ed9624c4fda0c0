// The Y'CbCr route: every vectorised path against the plain definition, the
// guard that makes them exact, and what the definition gives at the reference
// levels and beyond the output's codes.
#include "conversion/samples/ycbcr_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "conversion/samples/x86/ycbcr_kernels.h"
#include "conversion/samples/ycbcr_fast_pass.h"
#include "conversion/transfer_curves.h"
#include "conversion/x86/isa_sse2.h"
#include "tests/near_boundary_ycbcr_pixels.h"

namespace tovrangel {
namespace {

struct Pixels {
  std::vector<uint16_t> y;
  std::vector<float> cb;  // codes minus the neutral code
  std::vector<float> cr;

  void Add(uint16_t luma, float b, float r) {
    y.push_back(luma);
    cb.push_back(b);
    cr.push_back(r);
  }
  std::size_t size() const { return y.size(); }
};

struct Codes {
  std::vector<uint16_t> y, cb, cr;
  int64_t clipped = 0;
};

Codes Plain(const YcbcrConversion& conversion, const Pixels& p) {
  const auto n = static_cast<int32_t>(p.size());
  Codes c{std::vector<uint16_t>(n), std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
  c.clipped = ConvertYcbcrPlain(
      conversion, {p.y.data(), p.cb.data(), p.cr.data(), c.y.data(), c.cb.data(), c.cr.data(), n}, DecodeBreakpoint());
  return c;
}

// `convert` on the pixels in place (the output's luma over the input's), in
// rows whose lengths put a row's end at every position of a batch.
template <class Convert>
Codes InPlace(const Pixels& p, Convert convert) {
  constexpr int32_t kLengths[] = {1, 5, 63, 64, 65, 130, 509};
  const auto n = static_cast<int32_t>(p.size());
  Codes c{p.y, std::vector<uint16_t>(n), std::vector<uint16_t>(n)};
  for (int32_t first = 0, k = 0; first < n; ++k) {
    const int32_t count = std::min(kLengths[k % std::size(kLengths)], n - first);
    c.clipped += convert(YcbcrRow{c.y.data() + first, p.cb.data() + first, p.cr.data() + first, c.y.data() + first,
                                  c.cb.data() + first, c.cr.data() + first, count});
    first += count;
  }
  return c;
}

Codes OnPath(const YcbcrConversion& conversion, const Pixels& p, ConvertPath path) {
  return InPlace(p, [&](const YcbcrRow& row) { return ConvertYcbcr(conversion, row, path); });
}

// Pixels that find faults.

Pixels LumaAxis() {
  Pixels p;
  for (int y = 0; y <= 65535; ++y) p.Add(static_cast<uint16_t>(y), 0.0f, 0.0f);
  return p;
}

// Luma codes over the whole range of `in`; chroma over it and 5% beyond each
// way, as an interpolating filter's overshoot, in whole codes or fractions.
Pixels RandomPixels(const YcbcrCoding& in, bool fractional, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> luma(0, static_cast<int>(in.max_code));
  std::uniform_real_distribution<double> chroma(-0.05 * in.max_code, 1.05 * in.max_code);
  auto colour = [&] {
    const double c = chroma(random) - in.chroma_offset;
    return static_cast<float>(fractional ? c : std::round(c));
  };
  Pixels p;
  for (int i = 0; i < count; ++i) p.Add(static_cast<uint16_t>(luma(random)), colour(), colour());
  return p;
}

// R'G'B' components on both sides of the breakpoints of both curves: the
// decoding curve's at 0.081, the sRGB curve's at 0.0031 in linear light, 0.014
// in R'G'B'.
Pixels DarkPixels(const YcbcrCoding& in, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> luma(-0.1, 0.2), chroma(-0.12, 0.12);
  Pixels p;
  for (int i = 0; i < count; ++i) {
    const double y = std::clamp(std::round(in.luma_offset + luma(random) * in.luma_scale), 0.0, in.max_code);
    const auto cb = static_cast<float>(chroma(random) * in.chroma_scale);
    p.Add(static_cast<uint16_t>(y), cb, static_cast<float>(chroma(random) * in.chroma_scale));
  }
  return p;
}

// Anything finite: luma codes beyond the input's depth, chroma of every
// magnitude a float holds, and the special values.
Pixels FarOutside(int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> luma(0, 65535), sign(0, 1);
  std::uniform_real_distribution<double> exponent(-45.0, 38.5);
  auto colour = [&] {
    const double c = std::min(std::pow(10.0, exponent(random)), static_cast<double>(FLT_MAX));
    return static_cast<float>(sign(random) ? c : -c);
  };
  Pixels p;
  for (float special : {0.0f, -0.0f, FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MAX, -FLT_MAX, 1e6f, -1e6f}) {
    p.Add(65535, special, -special);
    p.Add(0, special, special);
  }
  for (int i = 0; i < count; ++i) p.Add(static_cast<uint16_t>(luma(random)), colour(), colour());
  return p;
}

struct Corpus {
  std::string name;
  YcbcrConversion conversion;
  Pixels pixels;
};

YcbcrConversion Conversion(LumaWeights w, YcbcrCoding in, YcbcrCoding out) { return {MakeYcbcrMatrix(w), in, out}; }

std::vector<Corpus> NearBoundaryCorpora() {
  std::vector<Corpus> corpora;
  for (const auto& near : kNearBoundaryYcbcrPixels) {
    Pixels p;
    p.Add(near.y, near.cb, near.cr);
    corpora.push_back({"near a boundary", Conversion(near.weights, near.in, near.out), p});
  }
  return corpora;
}

constexpr LumaWeights kAllWeights[] = {kBt709Weights, kBt601Weights, kBt2020Weights, kSmpte240mWeights, kFccWeights};
constexpr YcbcrCoding kInputs[] = {LimitedRange(8), LimitedRange(10), FullRange(10), LimitedRange(12), FullRange(16)};
// The tool's outputs: FFV1, and H.264 and H.265.
constexpr YcbcrCoding kOutputs[] = {LimitedRange(16), LimitedRange(10)};

std::vector<Corpus> Corpora() {
  std::vector<Corpus> corpora = NearBoundaryCorpora();
  unsigned seed = 1;
  for (LumaWeights w : kAllWeights) {
    for (YcbcrCoding in : kInputs) {
      for (YcbcrCoding out : kOutputs) {
        corpora.push_back({"random codes", Conversion(w, in, out), RandomPixels(in, false, 600, ++seed)});
        corpora.push_back({"random fractional chroma", Conversion(w, in, out), RandomPixels(in, true, 300, ++seed)});
      }
    }
  }
  for (YcbcrCoding in : {LimitedRange(16), FullRange(10), LimitedRange(8)}) {
    for (YcbcrCoding out : kOutputs) {
      corpora.push_back({"dark", Conversion(kBt709Weights, in, out), DarkPixels(in, 3000, ++seed)});
    }
  }
  // Any output coding works, not only the tool's.
  for (YcbcrCoding out : {FullRange(8), LimitedRange(12), FullRange(16)}) {
    corpora.push_back({"other outputs", Conversion(kBt601Weights, LimitedRange(10), out), RandomPixels(LimitedRange(10), true, 600, ++seed)});
  }
  corpora.push_back({"luma axis", Conversion(kBt709Weights, LimitedRange(16), LimitedRange(16)), LumaAxis()});
  corpora.push_back({"luma axis", Conversion(kBt2020Weights, FullRange(16), LimitedRange(10)), LumaAxis()});
  corpora.push_back({"far outside", Conversion(kBt2020Weights, LimitedRange(8), LimitedRange(16)), FarOutside(3000, ++seed)});
  corpora.push_back({"far outside", Conversion(kFccWeights, FullRange(16), LimitedRange(10)), FarOutside(3000, ++seed)});
  return corpora;
}

// Compares pixel by pixel, then the counts.
void ExpectSame(const Corpus& corpus, const Codes& expected, const Codes& actual) {
  for (std::size_t i = 0; i < corpus.pixels.size(); ++i) {
    ASSERT_TRUE(expected.y[i] == actual.y[i] && expected.cb[i] == actual.cb[i] && expected.cr[i] == actual.cr[i])
        << corpus.name << ", input (" << corpus.pixels.y[i] << ", " << corpus.pixels.cb[i] << ", "
        << corpus.pixels.cr[i] << "): (" << expected.y[i] << ", " << expected.cb[i] << ", " << expected.cr[i]
        << ") expected, (" << actual.y[i] << ", " << actual.cb[i] << ", " << actual.cr[i] << ") given";
  }
  ASSERT_EQ(expected.clipped, actual.clipped) << corpus.name;
}

// Every test below runs on each path; a path this machine cannot run is skipped.
class YcbcrPassTest : public testing::TestWithParam<ConvertPath> {
 protected:
  void SetUp() override {
    if (RunnablePath(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this processor or operating system does not run the " << ConvertPathName(GetParam())
                   << " path";
    }
  }
  bool Vectorised() const { return YcbcrKernelsFor(GetParam()) != nullptr; }
};

INSTANTIATE_TEST_SUITE_P(Paths, YcbcrPassTest,
                         testing::Values(ConvertPath::kPlain, ConvertPath::kSse2, ConvertPath::kAvx2,
                                         ConvertPath::kAvx512),
                         [](const testing::TestParamInfo<ConvertPath>& info) {
                           return std::string(ConvertPathName(info.param));
                         });

TEST_P(YcbcrPassTest, GivesThePlainPathsCodesAndCount) {
  if (!Vectorised()) GTEST_SKIP() << "the plain path is the definition, or this build lacks the path";
  for (const Corpus& corpus : Corpora()) {
    ExpectSame(corpus, Plain(corpus.conversion, corpus.pixels), OnPath(corpus.conversion, corpus.pixels, GetParam()));
    if (HasFatalFailure()) return;
  }
}

// The values an output rounds itself (a subsampled one) lie within their
// bound of the definition's on every path, with the full series and the
// shorter ones, and are the definition's own on the plain path.
TEST_P(YcbcrPassTest, ValuesLieWithinTheirBound) {
  for (const double tolerance : {kYcbcrValueBound, kYcbcrShortValueBound}) {
    double worst = 0;
    for (const Corpus& corpus : Corpora()) {
      const Pixels& p = corpus.pixels;
      const auto n = static_cast<int32_t>(p.size());
      std::vector<double> v(3 * p.size());
      // Rows whose ends fall at every position of a batch.
      for (int32_t first = 0, count = 1; first < n; first += count, count = count * 3 % 130 + 1) {
        count = std::min(count, n - first);
        YcbcrValues(corpus.conversion,
                    {p.y.data() + first, p.cb.data() + first, p.cr.data() + first, v.data() + first,
                     v.data() + n + first, v.data() + 2 * n + first, count},
                    GetParam(), tolerance);
      }
      const double b = DecodeBreakpoint();
      const double bound = YcbcrValueBound(GetParam(), tolerance);
      for (int32_t i = 0; i < n; ++i) {
        const YcbcrOf<double> want = YcbcrConversionValues(corpus.conversion, p.y[i], p.cb[i], p.cr[i], b);
        for (const auto& [got, exact] : {std::pair{v[i], want.y}, {v[n + i], want.cb}, {v[2 * n + i], want.cr}}) {
          ASSERT_TRUE(got == exact || std::abs(got - exact) <= bound) << corpus.name << ", pixel " << i;
          if (got != exact) worst = std::max(worst, std::abs(got - exact));
        }
      }
    }
    std::printf("%s, values within %.3g: largest difference %.3g\n", ConvertPathName(GetParam()), tolerance, worst);
  }
}

TEST_P(YcbcrPassTest, WholeLumaAxisStaysGrey) {
  for (const YcbcrConversion& conversion : {Conversion(kBt709Weights, LimitedRange(16), LimitedRange(16)),
                                  Conversion(kSmpte240mWeights, FullRange(16), LimitedRange(10)),
                                  Conversion(kBt601Weights, LimitedRange(8), LimitedRange(16))}) {
    const Codes c = OnPath(conversion, LumaAxis(), GetParam());
    const auto neutral = static_cast<uint16_t>(conversion.out.chroma_offset);
    for (std::size_t y = 0; y < c.y.size(); ++y) {
      ASSERT_TRUE(c.cb[y] == neutral && c.cr[y] == neutral) << "luma " << y << " out of " << conversion.in.max_code;
    }
  }
}

TEST_P(YcbcrPassTest, ReferenceLevelsGiveTheOutputsOwn) {
  for (LumaWeights w : kAllWeights) {
    for (int bits : {8, 10, 12, 16}) {
      for (YcbcrCoding in : {LimitedRange(bits), FullRange(bits)}) {
        for (YcbcrCoding out : kOutputs) {
          Pixels levels;
          levels.Add(static_cast<uint16_t>(in.luma_offset), 0.0f, 0.0f);
          levels.Add(static_cast<uint16_t>(in.luma_offset + in.luma_scale), 0.0f, 0.0f);
          SCOPED_TRACE(testing::Message() << w.kr << ", " << bits << " bits, black at " << in.luma_offset << ", to "
                                          << out.max_code);
          const Codes c = OnPath(Conversion(w, in, out), levels, GetParam());
          const auto neutral = static_cast<uint16_t>(out.chroma_offset);
          EXPECT_EQ(c.y[0], out.luma_offset);
          EXPECT_EQ(c.y[1], out.luma_offset + out.luma_scale);
          EXPECT_TRUE(c.cb == std::vector<uint16_t>(2, neutral) && c.cr == c.cb);
          EXPECT_EQ(c.clipped, 0);
        }
      }
    }
  }
}

// Each value beyond the output's codes becomes 0 or the highest code, and
// counts once; alone, and many times over in rows with the others.
TEST_P(YcbcrPassTest, ClipsAndCountsWhatTheOutputsCodesCannotHold) {
  struct Case {
    YcbcrCoding out;
    uint16_t y;
    float cb, cr;
    uint16_t out_y, out_cb, out_cr;
    int64_t clipped;
  };
  // Input: BT.709, 8 bits, limited range.
  const Case cases[] = {
      {LimitedRange(16), 0, 0, 0, 0, 32768, 32768, 1},  // below black
      {LimitedRange(16), 0, 127, 127, 0, 65535, 65535, 3},
      {LimitedRange(16), 128, -128, -128, 32448, 0, 0, 2},
      {LimitedRange(16), 235, -128, 0, 59428, 0, 33243, 1},
      {LimitedRange(16), 16, 127, 127, 2027, 65535, 65535, 2},
      {LimitedRange(16), 128, 112, 112, 34587, 58772, 58960, 0},
      {LimitedRange(10), 0, 0, 0, 0, 512, 512, 1},
      {LimitedRange(10), 0, 127, 127, 0, 1023, 1023, 3},
      {LimitedRange(10), 128, -128, 127, 535, 0, 977, 1},
      {LimitedRange(10), 16, 127, 0, 25, 1023, 537, 1},
      {LimitedRange(10), 128, 112, 127, 538, 920, 975, 0},
  };
  constexpr int kRepeats = 50;
  for (YcbcrCoding out : kOutputs) {
    const YcbcrConversion conversion = Conversion(kBt709Weights, LimitedRange(8), out);
    Pixels many;
    int64_t clipped = 0;
    for (const Case& c : cases) {
      if (c.out.max_code != out.max_code) continue;
      Pixels alone;
      alone.Add(c.y, c.cb, c.cr);
      const Codes codes = OnPath(conversion, alone, GetParam());
      SCOPED_TRACE(testing::Message() << "(" << c.y << ", " << c.cb << ", " << c.cr << ") to " << out.max_code);
      EXPECT_EQ(codes.y[0], c.out_y);
      EXPECT_EQ(codes.cb[0], c.out_cb);
      EXPECT_EQ(codes.cr[0], c.out_cr);
      EXPECT_EQ(codes.clipped, c.clipped);
      for (int i = 0; i < kRepeats; ++i) many.Add(c.y, c.cb, c.cr);
      clipped += kRepeats * c.clipped;
    }
    EXPECT_EQ(OnPath(conversion, many, GetParam()).clipped, clipped) << out.max_code;
  }
}

// A kernel that errs by a factor of 1 + kError: 1250 times the real one's
// bound, yet at most 65536 * 1.055 * 24.8 * 5e-12 < 8.6e-6 in any value, inside
// the guard's distance (ycbcr_fast_pass.h).
template <int kSign>
struct PerturbedKernel {
  static constexpr double kError = kSign * 5e-12;
  static Sse2::V Pow(Sse2::V x, Sse2::V p, Sse2::V p_log2e) {
    return PowerKernel<Sse2>::Pow(x, p, p_log2e) * (1.0 + kError);
  }
};

// Pixels that the pass with `Kernel` and guard distance `delta` gets wrong,
// and rows whose count of clipped values it gets wrong.
template <class Kernel>
int WrongPixels(const std::vector<Corpus>& corpora, double delta) {
  int wrong = 0;
  for (const Corpus& corpus : corpora) {
    const Codes plain = Plain(corpus.conversion, corpus.pixels);
    const Codes fast = InPlace(corpus.pixels, [&](const YcbcrRow& row) {
      return YcbcrFastPass<Sse2, Kernel>::Run(corpus.conversion, row, DecodeBreakpoint(), delta).clipped;
    });
    for (std::size_t i = 0; i < corpus.pixels.size(); ++i) {
      wrong += plain.y[i] != fast.y[i] || plain.cb[i] != fast.cb[i] || plain.cr[i] != fast.cr[i];
    }
    wrong += plain.clipped != fast.clipped;
  }
  return wrong;
}

// The guard, not the kernel's accuracy, is what makes the output exact: with a
// kernel 1250 times worse the codes stay exact, and they do not once the guard
// is gone or its distance is far too small.
TEST(YcbcrGuardTest, KeepsTheCodesExactWhateverTheKernelsLastBits) {
  std::vector<Corpus> corpora = NearBoundaryCorpora();
  corpora.push_back({"luma axis", Conversion(kBt709Weights, LimitedRange(16), LimitedRange(16)), LumaAxis()});
  for (YcbcrCoding out : kOutputs) {
    corpora.push_back({"random", Conversion(kBt2020Weights, LimitedRange(10), out), RandomPixels(LimitedRange(10), true, 20000, 3)});
  }
  EXPECT_EQ(WrongPixels<PerturbedKernel<1>>(corpora, kYcbcrGuardDelta), 0);
  EXPECT_EQ(WrongPixels<PerturbedKernel<-1>>(corpora, kYcbcrGuardDelta), 0);
  for (double too_small : {0.0, 1e-9}) {
    const int up = WrongPixels<PerturbedKernel<1>>(corpora, too_small);
    const int down = WrongPixels<PerturbedKernel<-1>>(corpora, too_small);
    std::printf("guard distance %g: %d and %d wrong\n", too_small, up, down);
    EXPECT_GT(up + down, 0) << "the corpus no longer shows what a missing guard does";
  }
}

}  // namespace
}  // namespace tovrangel
