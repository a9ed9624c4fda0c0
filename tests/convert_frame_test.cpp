#include "conversion/convert_frame.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <ostream>
#include <string>
#include <vector>

#include "conversion/transfer_curves.h"
#include "host/reference_pixels.h"
#include "tests/near_integer_pixels.h"
#include "tests/pixel_corpus.h"

namespace tovrangel {

bool operator==(const YcPixel& a, const YcPixel& b) { return a.y == b.y && a.cb == b.cb && a.cr == b.cr; }
std::ostream& operator<<(std::ostream& os, const YcPixel& p) {
  return os << "(" << p.y << ", " << p.cb << ", " << p.cr << ")";
}

namespace {

YcPixel Converted(YcPixel p) {
  ConvertPixel(p, DecodeBreakpoint());
  return p;
}

// Every test below runs on each path; a path this machine cannot run is skipped.
class ConvertFrameTest : public testing::TestWithParam<ConvertPath> {
 protected:
  void SetUp() override {
    if (RunnablePath(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this processor or operating system does not run the " << ConvertPathName(GetParam())
                   << " path";
    }
  }
  void Convert(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
    ConvertFrame(pixels, width, height, pitch, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, ConvertFrameTest,
                         testing::Values(ConvertPath::kPlain, ConvertPath::kSse2, ConvertPath::kAvx2,
                                         ConvertPath::kAvx512),
                         [](const testing::TestParamInfo<ConvertPath>& info) {
                           return std::string(ConvertPathName(info.param));
                         });

struct PixelCase {
  YcPixel in;
  YcPixel out;
};

TEST_P(ConvertFrameTest, MatchesReferencePixels) {
  const PixelCase cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{4095, 0, 0}, {4094, 0, 0}},  // truncation loses the last step at full scale
      // Greys, including below black.
      {{100, 0, 0}, {266, 0, 0}},
      {{300, 0, 0}, {551, 0, 0}},
      {{1024, 0, 0}, {1268, 0, 0}},
      {{2048, 0, 0}, {2238, 0, 0}},
      {{-200, 0, 0}, {-430, 0, 0}},
      {{-1000, 0, 0}, {-1245, 0, 0}},
      {{-1200, 0, 0}, {-1438, 0, 0}},
      // Colours.
      {{1000, -500, 2000}, {885, -333, 2104}},
      {{0, -2048, -2048}, {64, -2112, -2182}},
      {{2000, -2048, 0}, {2114, -2235, 56}},
      {{4095, 2047, 2047}, {4046, 1803, 1818}},
      {{2048, 2048, 0}, {2219, 1842, 13}},
      {{2048, 0, 2048}, {2189, 27, 1878}},
      {{2048, 0, -2048}, {2031, 116, -2214}},
      {{2218, 826, -2457}, {2178, 873, -2597}},  // red well below zero throughout
      // The extremes of the 16-bit range pass through unclipped.
      {{32767, 0, 0}, {27239, 0, 0}},
      {{-32768, 0, 0}, {-27239, 0, 0}},
      {{32767, 32767, 32767}, {25031, 25295, 25788}},
      {{-32768, -32768, -32768}, {-25032, -25296, -25789}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Converted(c.in), c.out) << "input " << c.in;
    YcPixel in_frame = c.in;
    Convert(&in_frame, 1, 1, 1);
    EXPECT_EQ(in_frame, c.out) << "input " << c.in;
  }
}

// tovrangel-check holds the module to these on the user's computer: they must
// be what the definition gives.
TEST(ReferencePixelsTest, AreWhatConvertPixelGives) {
  for (const host::ReferencePixel& r : host::kReferencePixels) {
    const YcPixel in{r.in[0], r.in[1], r.in[2]};
    EXPECT_EQ(Converted(in), (YcPixel{r.out[0], r.out[1], r.out[2]})) << "input " << in;
  }
}

// Pixels that find faults, and pixels with a value next to a truncation step.
std::vector<YcPixel> Corpus() {
  std::vector<YcPixel> pixels = GreyAxis();
  for (const auto& part : {RandomPixels(100000, 1), DarkPixels(100000, 2)}) {
    pixels.insert(pixels.end(), part.begin(), part.end());
  }
  for (const auto& near : kNearIntegerPixels) {
    pixels.push_back(near.pixel);
  }
  return pixels;
}

// The frame pass may take any route; pixel for pixel it must give exactly what
// ConvertPixel gives. Rows of 509 pixels at a pitch of 512 put the ends of
// rows in every position of a batch.
TEST_P(ConvertFrameTest, EqualsConvertPixelBitForBit) {
  constexpr int32_t kWidth = 509;
  constexpr int32_t kPitch = 512;
  const std::vector<YcPixel> corpus = Corpus();
  const int32_t height = static_cast<int32_t>((corpus.size() + kWidth - 1) / kWidth);
  std::vector<YcPixel> frame(static_cast<std::size_t>(height) * kPitch);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    frame[i / kWidth * kPitch + i % kWidth] = corpus[i];
  }
  Convert(frame.data(), kWidth, height, kPitch);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    ASSERT_EQ(frame[i / kWidth * kPitch + i % kWidth], Converted(corpus[i])) << "input " << corpus[i];
  }
}

TEST_P(ConvertFrameTest, WholeGreyAxisStaysGreyAndNeverDecreases) {
  std::vector<YcPixel> axis = GreyAxis();
  Convert(axis.data(), static_cast<int32_t>(axis.size()), 1, static_cast<int32_t>(axis.size()));
  for (std::size_t i = 0; i < axis.size(); ++i) {
    ASSERT_EQ(axis[i].cb, 0) << "luma " << static_cast<int>(i) - 32768;
    ASSERT_EQ(axis[i].cr, 0) << "luma " << static_cast<int>(i) - 32768;
    if (i > 0) {
      ASSERT_GE(axis[i].y, axis[i - 1].y) << "luma " << static_cast<int>(i) - 32768;
    }
  }
}

// A frame of distinct pixels surrounded by padding whose values are a sentinel.
struct PaddedFrame {
  static constexpr YcPixel kPad{-7777, 1234, -4321};
  int32_t width;
  int32_t height;
  int32_t pitch;
  std::vector<YcPixel> pixels;

  PaddedFrame(int32_t w, int32_t h, int32_t p) : width(w), height(h), pitch(p) {
    // One extra row so that a pass running past the last row shows.
    pixels.assign(static_cast<std::size_t>(p) * (h + 1), kPad);
    for (int32_t row = 0; row < h; ++row) {
      for (int32_t x = 0; x < w; ++x) {
        pixels[static_cast<std::size_t>(row) * p + x] = {static_cast<int16_t>(300 + 17 * x + 301 * row),
                                                         static_cast<int16_t>(-900 + 13 * x),
                                                         static_cast<int16_t>(700 - 11 * row)};
      }
    }
  }
  bool InImage(std::size_t i) const { return static_cast<int32_t>(i % pitch) < width && i / pitch < std::size_t(height); }
};

TEST_P(ConvertFrameTest, ConvertsEveryPixelOfEveryRowAndNoPadding) {
  for (int32_t width : {1, 7, 63, 64, 65, 130}) {
    PaddedFrame frame(width, 4, width + 9);
    const std::vector<YcPixel> before = frame.pixels;
    Convert(frame.pixels.data(), frame.width, frame.height, frame.pitch);
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (frame.InImage(i)) {
        ASSERT_EQ(frame.pixels[i], Converted(before[i])) << "width " << width << ", pixel " << i;
      } else {
        ASSERT_EQ(frame.pixels[i], PaddedFrame::kPad) << "width " << width << ", padding " << i;
      }
    }
  }
}

TEST_P(ConvertFrameTest, NonPositiveSizesTouchNothing) {
  const struct {
    int32_t width, height;
  } sizes[] = {{0, 4}, {-1, 4}, {5, 0}, {5, -3}, {0, 0}, {-2147483647 - 1, 4}, {5, -2147483647 - 1}};
  for (const auto& s : sizes) {
    PaddedFrame frame(5, 4, 9);
    const std::vector<YcPixel> before = frame.pixels;
    Convert(frame.pixels.data(), s.width, s.height, frame.pitch);
    EXPECT_EQ(frame.pixels, before) << s.width << "x" << s.height;
  }
}

// Rows beyond 2^31 pixels from the start: the row offset must not overflow.
// The buffer is reserved, not committed; only the touched pages are real.
TEST_P(ConvertFrameTest, RowStartsBeyondTwoToTheThirtyOnePixels) {
  constexpr int32_t kPitch = 1 << 30;
  constexpr int32_t kHeight = 3;
  const std::size_t bytes = std::size_t{kPitch} * kHeight * sizeof(YcPixel);
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* pixels = static_cast<YcPixel*>(memory);
  const YcPixel sample{1500, -300, 700};
  for (int32_t row = 0; row < kHeight; ++row) {
    YcPixel* line = pixels + std::size_t{kPitch} * row;
    line[0] = line[1] = sample;
    line[2] = PaddedFrame::kPad;
  }
  Convert(pixels, 2, kHeight, kPitch);
  for (int32_t row = 0; row < kHeight; ++row) {
    const YcPixel* line = pixels + std::size_t{kPitch} * row;
    EXPECT_EQ(line[0], Converted(sample)) << "row " << row;
    EXPECT_EQ(line[1], Converted(sample)) << "row " << row;
    EXPECT_EQ(line[2], PaddedFrame::kPad) << "row " << row;
  }
  munmap(memory, bytes);
}

}  // namespace
}  // namespace tovrangel
