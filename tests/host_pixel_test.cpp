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
#include "tool/pipeline/route_rows.h"

namespace tovrangel::tool {
namespace {

// The samples of a picture `width` pixels wide, converted through the host's
// pixel in bands on three threads, and how many were clipped.
std::pair<std::vector<uint16_t>, int64_t> Converted(std::vector<uint16_t> samples, int32_t width, SampleLayout layout) {
  Image image;
  image.width = width;
  image.height = static_cast<int32_t>(samples.size() / layout.channels / width);
  image.layout = layout;
  image.samples = std::move(samples);
  ThreadPool pool(3);
  const int64_t clipped = ConvertImage(image, true, pool);
  return {image.samples, clipped};
}

// The rows are converted in vectorised loops; sample for sample they must give
// what the arithmetic gives one pixel at a time, rounding ties away from zero,
// and count what that arithmetic takes beyond the picture's codes.
TEST(HostPixelPictureTest, EqualsThePixelByPixelArithmetic) {
  for (const SampleLayout layout : {SampleLayout{1, 255}, SampleLayout{2, 65535}, SampleLayout{3, 255},
                                    kRgb48Layout, SampleLayout{4, 255}}) {
    auto in = RandomSamples(static_cast<std::size_t>(layout.channels) * 131 * 7, layout.max, 3);
    for (int v = 0; v <= 1000; ++v) in[v * layout.channels % in.size()] = static_cast<uint16_t>(v * layout.max / 1000);
    // The cube's corners last: the host's pixel takes pure red and pure blue beyond the codes.
    for (int corner = 0; corner < 8; ++corner) {
      const std::size_t at = in.size() - static_cast<std::size_t>(8 - corner) * layout.channels;
      for (int c = 0; c < (layout.Grey() ? 1 : 3); ++c) in[at + c] = corner >> c & 1 ? layout.max : 0;
    }
    const auto [out, clipped] = Converted(in, 131, layout);
    const double max = layout.max;
    int64_t beyond = 0;
    auto quantise = [&](double v) {
      const double rounded = std::floor(v * max + 0.5);
      beyond += rounded < 0 || rounded > max;
      return std::lround(std::clamp(v, 0.0, 1.0) * max);
    };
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
    EXPECT_EQ(clipped, beyond) << layout.channels << " channels of " << layout.max;
    if (layout == kRgb48Layout) {
      EXPECT_GT(beyond, 0) << "no sample reached beyond the codes";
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
    const auto rgb_out = Converted(rgb, max + 1, {3, max}).first;
    const auto grey_out = Converted(grey, max + 1, {1, max}).first;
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
    const auto out = Converted(in, 64, layout).first;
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
    const auto out = Converted(in, 50, {3, max}).first;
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

// The host's pixel route writes its R'G'B' values as every route does,
// rounded once by RoundToCode, halves up after the exact product: the scaled
// value just below one half, 0.49999999999999994, is 1 (adding the half rounds
// up to 1 in double), where the pictures' own rounding used to make it 0.
// That value is the product of a value and full scale only at 1 bit (no
// double times 2^n - 1 gives it for 2 to 16 bits), so a grey of 1-bit samples
// shows it; values around the halves of 8 and 16-bit codes, and beyond the
// codes, come out as RoundToCode makes them too.
TEST(HostPixelPictureTest, ValuesAreRoundedOnceAsRoundToCodeRoundsThem) {
  constexpr double kJustBelowHalf = 0.49999999999999994;
  ASSERT_LT(kJustBelowHalf, 0.5);
  AVPixFmtDescriptor one_bit = *av_pix_fmt_desc_get(AV_PIX_FMT_GRAY8);
  one_bit.comp[0].depth = 1;
  std::vector<const AVPixFmtDescriptor*> formats = {&one_bit};
  for (const int channels : {1, 3}) {
    for (const uint16_t max : {uint16_t{255}, uint16_t{65535}}) formats.push_back(PictureFormat({channels, max}));
  }
  const YcbcrConversion unused{MakeYcbcrMatrix(kBt709Weights), LimitedRange(16), LimitedRange(16)};
  for (const AVPixFmtDescriptor* format : formats) {
    const double max = MaxCode(format->comp[0]);
    std::vector<double> values = {kJustBelowHalf, 0.5, -0.25, 1.25};
    for (int k = 0; k < 64; ++k) {
      const double half = (k + 0.5) / max;
      values.insert(values.end(), {std::nextafter(half, 0.0), half, std::nextafter(half, 1.0)});
    }
    const auto width = static_cast<int32_t>(values.size());
    std::vector<uint16_t> words(values.size() * 4);
    const Planes planes{{reinterpret_cast<uint8_t*>(words.data())}, {static_cast<std::ptrdiff_t>(words.size() * 2)}};
    const double* const rgb[3] = {values.data(), values.data(), values.data()};
    CodeRows rows(width);
    const int64_t clipped = RgbValuesWriter(format, unused).Write(rgb, planes, 0, width, rows);
    std::vector<uint16_t> codes(width);
    ReadComponent(format, planes, 0, 0, width, codes.data());
    int64_t expected_clipped = 0;
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ(codes[x], RoundToCode(values[x] * max, max, expected_clipped)) << format->name << ": " << values[x];
    }
    EXPECT_EQ(clipped, expected_clipped * ColourComponents(format)) << format->name;
    if (format == &one_bit) {
      EXPECT_EQ(codes[0], 1);
    }
  }
}

}  // namespace
}  // namespace tovrangel::tool
