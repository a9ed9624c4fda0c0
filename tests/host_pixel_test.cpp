// Pictures through the filter, as the tool's host stand-in converts them
// (--host-pixel).
#include "tool/pipeline/host_pixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "conversion/convert_frame.h"
#include "conversion/transfer_curves.h"
#include "tests/pixel_corpus.h"
#include "tool/formats/png/png_file.h"

namespace tovrangel::tool {
namespace {

// The samples of a picture `width` pixels wide, converted through the host's
// pixel in bands on three threads.
std::vector<uint16_t> Converted(std::vector<uint16_t> samples, int32_t width, SampleLayout layout) {
  Image image;
  image.width = width;
  image.height = static_cast<int32_t>(samples.size() / layout.channels / width);
  image.layout = layout;
  image.samples = std::move(samples);
  ThreadPool pool(3);
  ConvertImage(image, true, pool);
  return image.samples;
}

// The rows are converted in vectorised loops; sample for sample they must give
// what the arithmetic gives one pixel at a time, rounding ties away from zero.
TEST(HostPixelPictureTest, EqualsThePixelByPixelArithmetic) {
  for (const SampleLayout layout : {SampleLayout{1, 255}, SampleLayout{2, 65535}, SampleLayout{3, 255},
                                    kRgb48Layout, SampleLayout{4, 255}}) {
    auto in = RandomSamples(static_cast<std::size_t>(layout.channels) * 131 * 7, layout.max, 3);
    for (int v = 0; v <= 1000; ++v) in[v * layout.channels % in.size()] = static_cast<uint16_t>(v * layout.max / 1000);
    const auto out = Converted(in, 131, layout);
    const double max = layout.max;
    auto quantise = [&](double v) { return std::lround(std::clamp(v, 0.0, 1.0) * max); };
    for (std::size_t i = 0; i < in.size(); i += layout.channels) {
      const Rgb rgb = layout.Grey() ? Rgb{in[i] / max, in[i] / max, in[i] / max}
                                    : Rgb{in[i] / max, in[i + 1] / max, in[i + 2] / max};
      const YcPixel before = RgbToYc(rgb);
      YcPixel after = before;
      ConvertPixel(after, DecodeBreakpoint());
      const Rgb change = LumaChromaToRgb((after.y - before.y) * kYcScaleReciprocal,
                                         (after.cb - before.cb) * kYcScaleReciprocal,
                                         (after.cr - before.cr) * kYcScaleReciprocal);
      ASSERT_EQ(out[i], quantise(rgb.r + change.r)) << "pixel " << i / layout.channels;
      if (!layout.Grey()) {
        ASSERT_EQ(out[i + 1], quantise(rgb.g + change.g)) << "pixel " << i / layout.channels;
        ASSERT_EQ(out[i + 2], quantise(rgb.b + change.b)) << "pixel " << i / layout.channels;
      }
    }
  }
}

TEST(HostPixelPictureTest, GreysStayExactlyGrey) {
  for (const uint16_t max : {uint16_t{255}, uint16_t{65535}}) {
    std::vector<uint16_t> rgb;
    std::vector<uint16_t> grey;
    for (int v = 0; v <= max; ++v) {
      rgb.insert(rgb.end(), 3, static_cast<uint16_t>(v));
      grey.push_back(static_cast<uint16_t>(v));
    }
    const auto rgb_out = Converted(rgb, max + 1, {3, max});
    const auto grey_out = Converted(grey, max + 1, {1, max});
    for (int v = 0; v <= max; ++v) {
      ASSERT_EQ(rgb_out[3 * v], rgb_out[3 * v + 1]) << "grey " << v << " of " << max;
      ASSERT_EQ(rgb_out[3 * v], rgb_out[3 * v + 2]) << "grey " << v << " of " << max;
      ASSERT_EQ(grey_out[v], rgb_out[3 * v]) << "grey " << v << " of " << max;
      // At 16 bits the filter's own step down at b, and the host format's
      // luma resolution, show; at 8 bits neither does.
      if (v > 0 && max == 255) {
        ASSERT_GE(grey_out[v], grey_out[v - 1]) << "grey " << v;
      }
    }
    // The filter brightens the mid-tones and keeps black; white loses the
    // last host luma step to truncation, which only 16 bits can show.
    EXPECT_EQ(grey_out[0], 0);
    EXPECT_NEAR(grey_out[max], max, max / 4095.0 + 0.5);
    EXPECT_GT(grey_out[max / 4], max / 4);
  }
}

TEST(HostPixelPictureTest, AlphaIsUntouched) {
  for (const SampleLayout layout : {SampleLayout{2, 255}, SampleLayout{4, 65535}}) {
    const auto in = RandomSamples(static_cast<std::size_t>(layout.channels) * 64 * 9, layout.max, 5);
    const auto out = Converted(in, 64, layout);
    for (std::size_t i = layout.channels - 1; i < in.size(); i += layout.channels) {
      ASSERT_EQ(out[i], in[i]) << "sample " << i;
    }
    EXPECT_NE(out, in);
  }
}

// The tool adds the filter's change to the picture's own values; the result
// is what decoding the host pixel after ConvertFrame gives, to within the
// host format's resolution (1/4095 of full scale in luma, and the half step
// of its colour differences).
TEST(HostPixelPictureTest, GivesWhatConvertFrameGivesToTheHostFormatsResolution) {
  for (const uint16_t max : {uint16_t{255}, uint16_t{65535}}) {
    const auto in = RandomSamples(3 * 50 * 40, max, 9);
    const auto out = Converted(in, 50, {3, max});
    double worst = 0;
    for (std::size_t i = 0; i < in.size(); i += 3) {
      YcPixel p = RgbToYc({in[i] / double(max), in[i + 1] / double(max), in[i + 2] / double(max)});
      ConvertFrame(&p, 1, 1, 1);
      const Rgb host = YcToRgb(p);
      for (int c = 0; c < 3; ++c) {
        const double expected = std::clamp((&host.r)[c], 0.0, 1.0) * max;
        worst = std::max(worst, std::abs(out[i + c] - expected));
      }
    }
    EXPECT_LE(worst, 3.0 / 4095 * max + 0.5) << "full scale " << max;
  }
}

}  // namespace
}  // namespace tovrangel::tool
