// PNG pictures through the tovrangel program.
#include <png.h>

#include <cstdio>

#include "tests/tool_fixture.h"
#include "tool/picture.h"
#include "tool/png_image.h"
#include "tool/thread_pool.h"

namespace tovrangel {
namespace {

using tool::Image;

void Save(const fs::path& path, const Image& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  tool::WritePng(f, image, path.string());
  std::fclose(f);
}

Image Load(const fs::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return {};
  Image image = tool::ReadPng(f, path.string());
  std::fclose(f);
  return image;
}

Image RandomImage(int32_t width, int32_t height, int channels, uint16_t max, unsigned seed) {
  Image image{width, height, {channels, max}, {}};
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> any(0, max);
  image.samples.resize(static_cast<std::size_t>(width) * height * channels);
  for (auto& s : image.samples) s = static_cast<uint16_t>(any(random));
  return image;
}

// A PNG of a kind the tool does not handle, written with libpng directly.
void SaveUnhandledPng(const fs::path& path, int color_type, int depth) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, 4, 2, depth, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[2] = {{0, 0, 0}, {255, 128, 0}};
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
  png_write_info(png, info);
  png_byte row[8] = {};
  for (int y = 0; y < 2; ++y) png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST_F(ToolTest, PicturesKeepTheirKindDepthAndAlpha) {
  tool::ThreadPool pool(3);
  for (const int channels : {1, 2, 3, 4}) {
    for (const uint16_t max : {uint16_t{255}, uint16_t{65535}}) {
      const Image in = RandomImage(45, 31, channels, max, channels * 7 + max);
      Save(dir_ / "in.png", in);
      ASSERT_EQ(Run("in.png out.png"), 0) << Stderr();
      const Image out = Load(dir_ / "out.png");
      Image expected = in;
      tool::ConvertImage(expected, pool);
      const std::string kind = std::to_string(channels) + " channels, full scale " + std::to_string(max);
      EXPECT_EQ(out.layout.channels, channels) << kind;
      EXPECT_EQ(out.layout.max, max) << kind;
      ASSERT_EQ(out.samples.size(), in.samples.size()) << kind;
      EXPECT_TRUE(out.samples == expected.samples) << kind;
      EXPECT_FALSE(out.samples == in.samples) << kind;
      if (channels % 2 == 0) {
        for (std::size_t i = channels - 1; i < in.samples.size(); i += channels) {
          ASSERT_EQ(out.samples[i], in.samples[i]) << kind << ": alpha changed at sample " << i;
        }
      }
    }
  }
}

TEST_F(ToolTest, GreyPictureStaysGrey) {
  Image ramp{256, 256, {3, 65535}, {}};
  for (int v = 0; v < 65536; ++v) ramp.samples.insert(ramp.samples.end(), 3, static_cast<uint16_t>(v));
  Save(dir_ / "grey.png", ramp);
  ASSERT_EQ(Run("grey.png - > out.png"), 0) << Stderr();
  const Image out = Load(dir_ / "out.png");
  ASSERT_EQ(out.samples.size(), ramp.samples.size());
  for (std::size_t i = 0; i < out.samples.size(); i += 3) {
    ASSERT_EQ(out.samples[i], out.samples[i + 1]) << "grey " << i / 3;
    ASSERT_EQ(out.samples[i], out.samples[i + 2]) << "grey " << i / 3;
  }
}

TEST_F(ToolTest, BadPicturesGiveOneLineErrorAndLeaveOutputAsItWas) {
  Save(dir_ / "good.png", RandomImage(40, 30, 3, 255, 1));
  const std::string good = ReadFile(dir_ / "good.png");
  WriteFile(dir_ / "damaged.png", good.substr(0, good.size() / 2));
  WriteFile(dir_ / "notes.txt", "not a picture\n");
  SaveUnhandledPng(dir_ / "palette.png", PNG_COLOR_TYPE_PALETTE, 8);
  SaveUnhandledPng(dir_ / "grey4.png", PNG_COLOR_TYPE_GRAY, 4);
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"missing.png out.png", "cannot read 'missing.png': No such file"},
      {"notes.txt out.png", "'notes.txt' is neither a PNG file nor a video file"},
      {"- out.png < notes.txt", "standard input is not a PNG file"},
      {"damaged.png out.png", "'damaged.png' is not a readable PNG"},
      {"palette.png out.png", "8-bit palette PNG is not handled"},
      {"grey4.png out.png", "4-bit grey PNG is not handled"},
  };
  for (const auto& c : cases) {
    ExpectCleanFailure(c.args, c.message, "out.png");
  }
}

}  // namespace
}  // namespace tovrangel
