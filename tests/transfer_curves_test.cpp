#include "conversion/transfer_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrangel {
namespace {

// The last bits of a power evaluation differ between C libraries.
constexpr double kTolerance = 1e-12;

struct CurvePoint {
  double in;
  double out;
};

TEST(DecodeBreakpointTest, IsTheCodeValueOfTheLinearBreakpoint) {
  EXPECT_NEAR(DecodeBreakpoint(), 0.08124794403514046, kTolerance);
}

TEST(VideoToLinearTest, MatchesReferenceValues) {
  const double b = DecodeBreakpoint();
  const CurvePoint points[] = {
      {0.0, 0.0},
      {0.05, 0.011111111111111112},
      {0.08, 0.017777777777777778},  // linear segment, just below b
      {b, 0.018},                    // b itself takes the power segment
      {0.1, 0.02242795841579487},
      {0.5, 0.25958940050628576},
      {1.0, 1.0},
      {1.5, 2.300862166335352},  // no clipping above full scale
      {-0.05, -0.011111111111111112},
      {-b, -0.018},  // mirrored power segment
      {-0.5, -0.25958940050628576},
      {-1.0, -1.0},
  };
  for (const auto& p : points) {
    EXPECT_NEAR(VideoToLinear(p.in, b), p.out, kTolerance) << "v = " << p.in;
  }
}

TEST(LinearToSrgbTest, MatchesReferenceValues) {
  const CurvePoint points[] = {
      {0.0, 0.0},
      {0.002, 0.02584},
      {0.0031308, 0.040449936},  // linear segment includes its end
      {0.01, 0.09985282273412832},
      {0.18, 0.46135612950044164},
      {1.0, 1.0},
      {2.0, 1.3532560461493863},
      {-0.002, -0.02584},
      {-0.0031308, -0.040449936},
      {-0.01, -0.09985282273412832},
      {-0.5, -0.7353569830524495},
  };
  for (const auto& p : points) {
    EXPECT_NEAR(LinearToSrgb(p.in), p.out, kTolerance) << "l = " << p.in;
  }
}

TEST(TransferCurvesTest, SegmentChoiceAtTheBreakpointsIsExact) {
  const double b = DecodeBreakpoint();
  // Exactly at +-b the power segment of that sign; one ulp inside, the linear one.
  EXPECT_EQ(VideoToLinear(b, b), std::pow((b + kVideoOffset) * kVideoGainReciprocal, kVideoExponentReciprocal));
  EXPECT_EQ(VideoToLinear(-b, b), -std::pow((kVideoOffset + b) * kVideoGainReciprocal, kVideoExponentReciprocal));
  const double inside = std::nextafter(b, 0.0);
  EXPECT_EQ(VideoToLinear(inside, b), inside * kVideoSlopeReciprocal);
  EXPECT_EQ(VideoToLinear(-inside, b), -inside * kVideoSlopeReciprocal);
  // The documented step down at b: about 5.5e-5.
  EXPECT_NEAR(VideoToLinear(inside, b) - VideoToLinear(b, b), 0.01805509867447566 - 0.018, 1e-12);

  // sRGB: the linear segment includes +-0.0031308; one ulp beyond, the power one.
  EXPECT_EQ(LinearToSrgb(kSrgbLinearBreakpoint), kSrgbLinearBreakpoint * kSrgbSlope);
  EXPECT_EQ(LinearToSrgb(-kSrgbLinearBreakpoint), -kSrgbLinearBreakpoint * kSrgbSlope);
  const double outside = std::nextafter(kSrgbLinearBreakpoint, 1.0);
  EXPECT_EQ(LinearToSrgb(outside), std::pow(outside, kSrgbExponentReciprocal) * kSrgbGain - kSrgbOffset);
  EXPECT_EQ(LinearToSrgb(-outside), kSrgbOffset - std::pow(outside, kSrgbExponentReciprocal) * kSrgbGain);
  // ...and the two sRGB segments meet there.
  EXPECT_NEAR(LinearToSrgb(outside), LinearToSrgb(kSrgbLinearBreakpoint), 1e-7);
}

TEST(TransferCurvesTest, BothCurvesAreOddFunctionsAndFinite) {
  const double b = DecodeBreakpoint();
  const double inside = std::nextafter(b, 0.0);
  const double specials[] = {b, inside, std::nextafter(b, 1.0), kSrgbLinearBreakpoint,
                             std::nextafter(kSrgbLinearBreakpoint, 1.0), std::numeric_limits<double>::denorm_min()};
  for (double x : specials) {
    EXPECT_EQ(VideoToLinear(-x, b), -VideoToLinear(x, b)) << x;
    EXPECT_EQ(LinearToSrgb(-x), -LinearToSrgb(x)) << x;
  }
  // The whole range the frame pass feeds them, and a little beyond.
  for (double x = 0.0; x <= 25.0; x += 0.000731) {
    const double v = VideoToLinear(x, b);
    const double s = LinearToSrgb(x);
    ASSERT_EQ(VideoToLinear(-x, b), -v) << x;
    ASSERT_EQ(LinearToSrgb(-x), -s) << x;
    ASSERT_TRUE(std::isfinite(v) && std::isfinite(s)) << x;
  }
}

TEST(TransferCurvesTest, RiseEverywhereButTheVideoStep) {
  const double b = DecodeBreakpoint();
  double previous_video = VideoToLinear(-25.0, b);
  double previous_srgb = LinearToSrgb(-25.0);
  for (double x = -25.0 + 0.0001; x <= 25.0; x += 0.0001) {
    const double v = VideoToLinear(x, b);
    const double s = LinearToSrgb(x);
    ASSERT_GT(s, previous_srgb) << x;
    // Only the steps just past -b and at b go down.
    if (!(std::abs(std::abs(x) - b) < 0.0001)) {
      ASSERT_GT(v, previous_video) << x;
    }
    previous_video = v;
    previous_srgb = s;
  }
}

}  // namespace
}  // namespace tovrangel
