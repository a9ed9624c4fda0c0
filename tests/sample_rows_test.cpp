// Rows of samples read and written as FFmpeg's own line functions read and
// write them, for every pixel format the tool reads and the layouts of
// pictures: the shortcuts for samples that own their bytes included.
#include "tool/pipeline/sample_rows.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <random>
#include <vector>

#include "tool/formats/png/png_file.h"
#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

constexpr int32_t kWidth = 67;  // odd, so that subsampled rows round up
constexpr int32_t kHeight = 5;
// Bytes a row of a plane, with room for the widest step and some beyond.
constexpr std::ptrdiff_t kLinesize = (kWidth + 3) * 8;

std::vector<const AVPixFmtDescriptor*> ReadableFormats() {
  std::vector<const AVPixFmtDescriptor*> formats;
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d != nullptr; d = av_pix_fmt_desc_next(d)) {
    if (UnreadableReason(d).empty()) formats.push_back(d);
  }
  for (const int channels : {1, 2, 3, 4}) {
    for (const uint16_t max : {uint16_t{255}, uint16_t{65535}}) formats.push_back(PictureFormat({channels, max}));
  }
  return formats;
}

// A frame's bytes, one plane after another, and its planes.
struct Buffer {
  explicit Buffer(uint8_t fill) : bytes(4 * kLinesize * kHeight, fill) {
    for (int i = 0; i < 4; ++i) {
      planes.data[i] = bytes.data() + i * kLinesize * kHeight;
      planes.linesize[i] = kLinesize;
      data[i] = planes.data[i];
      linesize[i] = static_cast<int>(kLinesize);
    }
  }
  std::vector<uint8_t> bytes;
  Planes planes;
  uint8_t* data[4];
  int linesize[4];
};

// Samples and rows of component `c`: fewer where the colour differences are
// subsampled.
int32_t Samples(const AVPixFmtDescriptor* d, int c) {
  const bool chroma = !IsRgbFormat(d) && (c == 1 || c == 2);
  return chroma ? AV_CEIL_RSHIFT(kWidth, d->log2_chroma_w) : kWidth;
}
int32_t Rows(const AVPixFmtDescriptor* d, int c) {
  const bool chroma = !IsRgbFormat(d) && (c == 1 || c == 2);
  return chroma ? AV_CEIL_RSHIFT(kHeight, d->log2_chroma_h) : kHeight;
}

TEST(SampleRowsTest, ReadComponentReadsWhatFfmpegReads) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const AVPixFmtDescriptor* d : ReadableFormats()) {
    Buffer buffer(0);
    for (uint8_t& b : buffer.bytes) b = static_cast<uint8_t>(byte(random));  // padding bits too
    for (int c = 0; c < d->nb_components; ++c) {
      const int32_t count = Samples(d, c);
      for (int32_t y = 0; y < Rows(d, c); ++y) {
        std::vector<uint16_t> ours(count), theirs(count);
        ReadComponent(d, buffer.planes, c, y, count, ours.data());
        const uint8_t* data[4] = {buffer.data[0], buffer.data[1], buffer.data[2], buffer.data[3]};
        av_read_image_line2(theirs.data(), data, buffer.linesize, d, 0, y, c, count, 0, 2);
        ASSERT_EQ(ours, theirs) << d->name << ", component " << c << ", row " << y;
      }
    }
  }
}

// FFmpeg's line function adds a sample's bits to the bytes, so both write
// into zeroed frames, every component of every row.
TEST(SampleRowsTest, WriteComponentWritesWhatFfmpegWrites) {
  std::mt19937 random(12);
  for (const AVPixFmtDescriptor* d : ReadableFormats()) {
    Buffer ours(0), theirs(0);
    for (int c = 0; c < d->nb_components; ++c) {
      std::uniform_int_distribution<int> code(0, MaxCode(d->comp[c]));
      const int32_t count = Samples(d, c);
      for (int32_t y = 0; y < Rows(d, c); ++y) {
        std::vector<uint16_t> codes(count);
        for (uint16_t& v : codes) v = static_cast<uint16_t>(code(random));
        WriteComponent(d, ours.planes, c, y, count, codes.data());
        av_write_image_line2(codes.data(), theirs.data, theirs.linesize, d, 0, y, c, count, 2);
      }
    }
    ASSERT_EQ(ours.bytes, theirs.bytes) << d->name;
  }
}

// A component with bytes of its own is stored whole, whatever they held: a
// frame reused from an earlier one (a GStreamer buffer pool's) gets the
// bytes a zeroed one would, P010's unused low bits included.
TEST(SampleRowsTest, ComponentsWithBytesOfTheirOwnAreStoredWhole) {
  std::mt19937 random(13);
  for (const AVPixelFormat format : {AV_PIX_FMT_P010LE, AV_PIX_FMT_P016LE, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE}) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    Buffer ours(0xFF), theirs(0);
    for (int c = 0; c < d->nb_components; ++c) {
      std::uniform_int_distribution<int> code(0, MaxCode(d->comp[c]));
      for (int32_t y = 0; y < Rows(d, c); ++y) {
        std::vector<uint16_t> codes(Samples(d, c));
        for (uint16_t& v : codes) v = static_cast<uint16_t>(code(random));
        WriteComponent(d, ours.planes, c, y, Samples(d, c), codes.data());
        av_write_image_line2(codes.data(), theirs.data, theirs.linesize, d, 0, y, c, Samples(d, c), 2);
      }
    }
    for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
      const int bytes = av_image_get_linesize(format, kWidth, p);
      const int32_t rows = p == 0 ? kHeight : AV_CEIL_RSHIFT(kHeight, d->log2_chroma_h);
      for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* a = ours.planes.data[p] + y * kLinesize;
        const uint8_t* b = theirs.planes.data[p] + y * kLinesize;
        ASSERT_TRUE(std::equal(a, a + bytes, b)) << d->name << ", plane " << p << ", row " << y;
      }
    }
  }
}

// The list above holds what the tests have to reach: grey, big-endian, 8-byte
// steps, palette, subsampled, and the pictures' 8-bit samples in 16-bit words.
TEST(SampleRowsTest, TheFormatsIncludeEveryKindOfLayout) {
  const std::vector<const AVPixFmtDescriptor*> formats = ReadableFormats();
  auto has = [&](AVPixelFormat format) {
    return std::find(formats.begin(), formats.end(), av_pix_fmt_desc_get(format)) != formats.end();
  };
  for (const AVPixelFormat format : {AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY16BE, AV_PIX_FMT_YA16BE, AV_PIX_FMT_RGBA64BE,
                                     AV_PIX_FMT_RGBA64LE, AV_PIX_FMT_PAL8, AV_PIX_FMT_YUV420P10BE, AV_PIX_FMT_NV12,
                                     AV_PIX_FMT_P016LE, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_X2RGB10LE}) {
    EXPECT_TRUE(has(format)) << PixelFormatName(format);
  }
  EXPECT_EQ(PictureFormat({3, 255})->comp[1].depth, 8);
  EXPECT_EQ(PictureFormat({3, 255})->comp[1].step, 6);
}

}  // namespace
}  // namespace tovrangel::tool
