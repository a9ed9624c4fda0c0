// The curves on R'G'B' sample codes, as tables.
#include "conversion/samples/curve_table.h"

#include <gtest/gtest.h>

#include <cmath>

#include "conversion/transfer_curves.h"

namespace tovrangel {
namespace {

TEST(CurveCodesTest, BlackAndWhiteStayBlackAndWhite) {
  const struct {
    uint16_t in_max, out_max;
  } depths[] = {{65535, 65535}, {255, 255}, {1023, 65535}, {65535, 255}};
  for (const auto& d : depths) {
    const std::vector<uint16_t> codes = CurveCodes(d.in_max, d.out_max);
    ASSERT_EQ(codes.size(), d.in_max + 1u);
    EXPECT_EQ(codes.front(), 0) << d.in_max << " to " << d.out_max;
    EXPECT_EQ(codes.back(), d.out_max) << d.in_max << " to " << d.out_max;
  }
}

// Over the whole 16-bit axis the codes never go down, but at the one step the
// BT.709 curve's rounded constants leave at b: the last code of the linear
// segment decodes to 0.018055, the first of the power segment to 0.018, about
// 15 codes lower. (A route that rounded twice gave 20051 -> 23828 but
// 20061 -> 23822.)
TEST(CurveCodesTest, NeverDecreaseButAtTheVideoCurvesStep) {
  const std::vector<uint16_t> codes = CurveCodes(65535, 65535);
  const auto first_power = static_cast<std::size_t>(std::ceil(DecodeBreakpoint() * 65535));
  for (std::size_t c = 1; c < codes.size(); ++c) {
    if (c == first_power) {
      EXPECT_LT(codes[c], codes[c - 1]) << "the step at b";
      EXPECT_GT(codes[c] + 20, codes[c - 1]) << "the step at b";
    } else {
      ASSERT_GE(codes[c], codes[c - 1]) << "code " << c;
    }
  }
}

}  // namespace
}  // namespace tovrangel
