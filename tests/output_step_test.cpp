// The output step: subsampled outputs rounded once from the route's values,
// the same bytes on every path and in any bands, and the filter sited as
// documented.
#include "tool/pipeline/output_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr_pass.h"
#include "tool/pipeline/frame_route.h"
#include "tool/pipeline/sample_rows.h"

namespace tovrangel::tool {
namespace {

// A frame of 4:4:4 values on the 16-bit scale, the definition's, and the
// same frame as a faster pass may give it: each value moved by up to the
// bound of the pass that outputs of 8 to 12 bits take.
struct Values {
  int32_t width;
  int32_t height;
  std::vector<double> exact;  // luma, Cb, Cr planes
  std::vector<double> approximate;
};

class TestValueBand final : public ValueBand {
 public:
  TestValueBand(const Values& values, bool approximate)
      : ValueBand(approximate ? kYcbcrShortValueBound : 0.0), v_(values), approximate_(approximate) {}
  void Row(int32_t y, double* luma, double* cb, double* cr) override {
    Copy(approximate_ ? v_.approximate : v_.exact, y, 0, v_.width, luma, cb, cr);
  }
  void Exact(int32_t y, int32_t x, int32_t count, double* luma, double* cb, double* cr) override {
    Copy(v_.exact, y, x, count, luma, cb, cr);
  }

 private:
  void Copy(const std::vector<double>& from, int32_t y, int32_t x, int32_t count, double* luma, double* cb,
            double* cr) const {
    ASSERT_TRUE(y >= 0 && y < v_.height && x >= 0 && x + count <= v_.width);
    const std::size_t plane = static_cast<std::size_t>(v_.width) * v_.height;
    const std::size_t at = static_cast<std::size_t>(y) * v_.width + x;
    for (int32_t i = 0; i < count; ++i) {
      luma[i] = from[at + i];
      cb[i] = from[plane + at + i];
      cr[i] = from[2 * plane + at + i];
    }
  }
  const Values& v_;
  bool approximate_;
};

// Values on, and beside, rounding boundaries of `depth` bits: luma anywhere,
// colour differences in cells of 4 columns and 16 rows, within which the
// average of a sample is the cell's own value; between the cells, random
// values. The approximate frame moves each by up to the bound, either way.
Values BoundaryValues(int32_t width, int32_t height, int depth, unsigned seed) {
  std::mt19937 random(seed);
  const double to16 = std::ldexp(1.0, 16 - depth);
  const int codes = 1 << depth;
  constexpr double kBeside[] = {0.0, 1e-12, -1e-12, 1e-9, -1e-9, 3e-8, -3e-8, 1e-6, -1e-6, 2e-5, -2e-5, 0.25};
  const auto boundary = [&] {
    const double k = std::uniform_int_distribution<int>(-2, codes)(random);
    return (k + 0.5 + kBeside[std::uniform_int_distribution<int>(0, std::size(kBeside) - 1)(random)]) * to16;
  };
  Values v{width, height, {}, {}};
  const std::size_t plane = static_cast<std::size_t>(width) * height;
  v.exact.resize(3 * plane);
  std::vector<double> cells(2 * ((width + 3) / 4) * ((height + 15) / 16));
  for (double& c : cells) c = boundary();
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      v.exact[at] = boundary();
      for (int c = 0; c < 2; ++c) {
        const std::size_t cell = (c * ((height + 15) / 16) + y / 16) * ((width + 3) / 4) + x / 4;
        v.exact[(c + 1) * plane + at] = x % 4 == 0 && y % 5 == 0 ? boundary() : cells[cell];
      }
    }
  }
  std::uniform_real_distribution<double> error(-kYcbcrShortValueBound, kYcbcrShortValueBound);
  v.approximate = v.exact;
  for (double& a : v.approximate) a += error(random);
  return v;
}

struct Frame {
  std::vector<uint8_t> bytes;
  Planes planes;
};

Frame MakeFrame(AVPixelFormat format, int32_t width, int32_t height) {
  Frame f;
  f.bytes.resize(av_image_get_buffer_size(format, width, height, 1));
  int linesize[4];
  av_image_fill_arrays(f.planes.data, linesize, f.bytes.data(), format, width, height, 1);
  for (int i = 0; i < 4; ++i) f.planes.linesize[i] = linesize[i];
  return f;
}

struct Output {
  AVPixelFormat format;
  const char* name;
};
constexpr Output kOutputs[] = {{AV_PIX_FMT_YUV420P, "8-bit 4:2:0"},      {AV_PIX_FMT_YUV422P, "8-bit 4:2:2"},
                               {AV_PIX_FMT_YUV420P10LE, "10-bit 4:2:0"}, {AV_PIX_FMT_YUV422P10LE, "10-bit 4:2:2"},
                               {AV_PIX_FMT_YUV420P12LE, "12-bit 4:2:0"}, {AV_PIX_FMT_YUV422P12LE, "12-bit 4:2:2"}};

// The output in bands of `band` rows.
std::vector<uint8_t> BringDown(const OutputStep& step, const Values& v, bool approximate, bool interlaced,
                               int32_t band, double guard = kOutputGuard) {
  Frame out = MakeFrame(step.Format(), v.width, v.height);
  TestValueBand values(v, approximate);
  for (int32_t first = 0; first < v.height; first += band) {
    step.BringDown(values, out.planes, first, std::min(band, v.height - first), interlaced, guard);
  }
  return out.bytes;
}

// Values within the bound of the definition's give the definition's codes,
// beside every boundary, whatever the bands; without the guard they would not.
TEST(OutputStepTest, ValuesNearBoundariesGiveTheDefinitionsCodes) {
  for (const Output& output : kOutputs) {
    const int depth = av_pix_fmt_desc_get(output.format)->comp[0].depth;
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(output.name) + (interlaced ? ", interlaced" : ""));
      constexpr int32_t kWidth = 41, kHeight = 37;
      const OutputStep step(kWidth, kHeight, AV_PIX_FMT_YUV444P16LE, output.format, false);
      const Values v = BoundaryValues(kWidth, kHeight, depth, 11 + depth);
      const std::vector<uint8_t> definition = BringDown(step, v, false, interlaced, kHeight);
      for (const int32_t band : {kHeight, 1, 2, 5, 16}) {
        ASSERT_EQ(BringDown(step, v, true, interlaced, band), definition) << "bands of " << band;
      }
      EXPECT_NE(BringDown(step, v, true, interlaced, kHeight, 0.0), definition) << "the guard is never needed";
    }
  }
}

// Semi-planar outputs (Cb and Cr sharing a plane, P010's codes in a word's
// high bits) hold the codes of the planar output of the same depth.
TEST(OutputStepTest, SemiPlanarOutputsHoldThePlanarCodes) {
  constexpr struct {
    AVPixelFormat semi_planar;
    AVPixelFormat planar;
  } kPairs[] = {{AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
                {AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P},
                {AV_PIX_FMT_NV16, AV_PIX_FMT_YUV422P},
                {AV_PIX_FMT_P010LE, AV_PIX_FMT_YUV420P10LE},
                {AV_PIX_FMT_P016LE, AV_PIX_FMT_YUV420P16LE}};
  constexpr int32_t kWidth = 41, kHeight = 37;
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(av_get_pix_fmt_name(pair.semi_planar));
    const AVPixFmtDescriptor* semi = av_pix_fmt_desc_get(pair.semi_planar);
    const AVPixFmtDescriptor* planar = av_pix_fmt_desc_get(pair.planar);
    const Values v = BoundaryValues(kWidth, kHeight, planar->comp[0].depth, 5);
    const OutputStep semi_step(kWidth, kHeight, AV_PIX_FMT_YUV444P16LE, pair.semi_planar, false);
    const OutputStep planar_step(kWidth, kHeight, AV_PIX_FMT_YUV444P16LE, pair.planar, false);
    Frame semi_frame = MakeFrame(pair.semi_planar, kWidth, kHeight);
    Frame planar_frame = MakeFrame(pair.planar, kWidth, kHeight);
    const bool approximate = planar->comp[0].depth < 16;  // the shorter series serve 8 to 12 bits
    const std::vector<uint8_t> semi_bytes = BringDown(semi_step, v, approximate, false, 5);
    const std::vector<uint8_t> planar_bytes = BringDown(planar_step, v, approximate, false, 5);
    std::copy(semi_bytes.begin(), semi_bytes.end(), semi_frame.bytes.begin());
    std::copy(planar_bytes.begin(), planar_bytes.end(), planar_frame.bytes.begin());
    for (int c = 0; c < 3; ++c) {
      const int32_t w = c == 0 ? kWidth : AV_CEIL_RSHIFT(kWidth, planar->log2_chroma_w);
      const int32_t h = c == 0 ? kHeight : AV_CEIL_RSHIFT(kHeight, planar->log2_chroma_h);
      std::vector<uint16_t> a(w), b(w);
      for (int32_t y = 0; y < h; ++y) {
        ReadComponent(semi, semi_frame.planes, c, y, w, a.data());
        ReadComponent(planar, planar_frame.planes, c, y, w, b.data());
        ASSERT_EQ(a, b) << "component " << c << ", row " << y;
      }
    }
  }
}

// A decoded frame of random codes, with ramps of luma that cross boundaries
// at every fraction.
Frame RandomInput(AVPixelFormat format, int32_t width, int32_t height, unsigned seed) {
  Frame in = MakeFrame(format, width, height);
  std::mt19937 random(seed);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const int max = (1 << d->comp[0].depth) - 1;
  for (int c = 0; c < 3; ++c) {
    const int32_t w = c == 0 ? width : AV_CEIL_RSHIFT(width, d->log2_chroma_w);
    const int32_t h = c == 0 ? height : AV_CEIL_RSHIFT(height, d->log2_chroma_h);
    std::vector<uint16_t> row(w);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        row[x] = static_cast<uint16_t>(c == 0 && y % 3 == 0 ? (x * 37 + y) % (max + 1)
                                                            : std::uniform_int_distribution<int>(0, max)(random));
      }
      WriteComponent(d, in.planes, c, y, w, row.data());
    }
  }
  return in;
}

// The same bytes on every path the machine runs as on the plain one, the
// definition, from decoded 4:2:0 frames of 8 and 10 bits, progressive and
// interlaced, to every subsampled output.
TEST(OutputStepTest, EveryPathGivesThePlainPathsBytes) {
  constexpr int32_t kWidth = 203, kHeight = 61;
  for (const AVPixelFormat in_format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE}) {
    const Frame in = RandomInput(in_format, kWidth, kHeight, in_format);
    for (const Output& output : kOutputs) {
      for (const bool interlaced : {false, true}) {
        const OutputStep step(kWidth, kHeight, AV_PIX_FMT_YUV444P16LE, output.format, false);
        std::vector<uint8_t> plain;
        for (const ConvertPath path :
             {ConvertPath::kPlain, ConvertPath::kSse2, ConvertPath::kAvx2, ConvertPath::kAvx512}) {
          if (RunnablePath(path) != path) continue;  // told by the pass's own tests
          SCOPED_TRACE(std::string(av_get_pix_fmt_name(in_format)) + " to " + output.name +
                       (interlaced ? ", interlaced, " : ", ") + ConvertPathName(path));
          const FrameRouteSettings settings{kWidth, kHeight, av_pix_fmt_desc_get(in_format), {},
                                            av_pix_fmt_desc_get(AV_PIX_FMT_YUV444P16LE), false, path, interlaced};
          const std::unique_ptr<FrameRoute> route = MakeFrameRoute(settings);
          Frame out = MakeFrame(output.format, kWidth, kHeight);
          for (int32_t first = 0; first < kHeight; first += 9) {
            step.Band(*route, in.planes, in_format, out.planes, first, std::min(9, kHeight - first), interlaced);
          }
          if (path == ConvertPath::kPlain) {
            plain = out.bytes;
          } else {
            ASSERT_EQ(out.bytes, plain);
          }
        }
      }
    }
  }
}

// Values the same everywhere stay what they are: black, white and neutral
// land on the output's own codes, in frames of a pixel or two a side too.
TEST(OutputStepTest, LevelsStayExact) {
  for (const Output& output : kOutputs) {
    const int depth = av_pix_fmt_desc_get(output.format)->comp[0].depth;
    const double step16 = std::ldexp(1.0, depth - 16);
    for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {2, 1}, {1, 5}, {8, 8}}) {
      for (const double level : {4096.0, 60160.0, 32768.0, 61440.0 /* 240 * 256 */}) {
        SCOPED_TRACE(std::string(output.name) + ", " + std::to_string(width) + "x" + std::to_string(height));
        const OutputStep step(width, height, AV_PIX_FMT_YUV444P16LE, output.format, false);
        const Values v{width, height, std::vector<double>(3 * width * height, level), {}};
        const std::vector<uint8_t> out = BringDown(step, v, false, false, height);
        const auto code = static_cast<uint16_t>(level * step16);
        for (std::size_t i = 0; i < out.size(); i += depth > 8 ? 2 : 1) {
          uint16_t got = out[i];
          if (depth > 8) std::memcpy(&got, &out[i], 2);
          ASSERT_EQ(got, code) << "sample " << i;
        }
      }
    }
  }
}

// An interlaced frame's fields keep their own colours: two fields of flat
// colour give chroma rows of each field's colour alone, where the frame
// brought down whole blends them.
TEST(OutputStepTest, FieldsKeepTheirOwnColours) {
  constexpr int32_t kWidth = 6, kHeight = 13;
  const OutputStep step(kWidth, kHeight, AV_PIX_FMT_YUV444P16LE, AV_PIX_FMT_YUV420P, false);
  Values v{kWidth, kHeight, std::vector<double>(3 * kWidth * kHeight), {}};
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) v.exact[(c * kHeight + y) * kWidth + x] = y % 2 == 0 ? 100 * 256 : 200 * 256;
    }
  }
  const std::size_t chroma = kWidth * kHeight, plane = (kWidth / 2) * ((kHeight + 1) / 2);
  for (const bool interlaced : {true, false}) {
    const std::vector<uint8_t> out = BringDown(step, v, false, interlaced, 3);
    for (std::size_t i = 0; i < plane; ++i) {
      const int row = static_cast<int>(i / (kWidth / 2));
      if (interlaced) {
        EXPECT_EQ(out[chroma + i], row % 2 == 0 ? 100 : 200) << "row " << row;
      } else {
        EXPECT_TRUE(out[chroma + i] > 100 && out[chroma + i] < 200) << "row " << row;
      }
    }
  }
}

// The filter's siting: on a plane whose value is its row (or column), a
// sample away from the edges has the value of where it sits: column 2j
// across; between rows 2r and 2r + 1; in a field, a quarter (top) or three
// quarters (bottom) of the way from its field's row 2k to 2k + 1.
TEST(OutputStepTest, SamplesSitWhereTheTagSays) {
  const ChromaDownsampler across(16, 4, 0, false);
  std::vector<double> ramp(16), sums(across.PlaneWidth());
  for (int x = 0; x < 16; ++x) ramp[x] = x;
  across.Across(ramp.data(), sums.data());
  for (int j = 1; j < across.PlaneWidth(); ++j) EXPECT_EQ(sums[j] / 4, 2 * j);
  for (const bool fields : {false, true}) {
    const ChromaDownsampler down(4, 40, 1, fields);
    for (int32_t r = 3; r < down.PlaneHeight() - 3; ++r) {
      const ChromaTaps taps = down.Taps(r);
      double sum = 0;
      for (int i = 0; i < taps.count; ++i) sum += taps.weight[i] * taps.row[i];
      const int field = r % 2;
      const double expected = !fields ? 2 * r + 0.5 : 2 * (2 * (r / 2) + (field == 0 ? 0.25 : 0.75)) + field;
      EXPECT_DOUBLE_EQ(sum * 4 * taps.scale, expected) << (fields ? "fields" : "frame") << ", row " << r;
    }
  }
}

}  // namespace
}  // namespace tovrangel::tool
