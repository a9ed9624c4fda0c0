// The colour differences of subsampled Y'CbCr brought to every pixel: the
// same rows whatever the bands, and interlaced frames field by field.
#include "tool/pipeline/chroma_upsampler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace tovrangel::tool {
namespace {

// A 4:2:0 chroma plane, its samples by row.
struct Plane {
  int32_t width;   // of the full-size picture
  int32_t height;
  std::vector<std::vector<float>> rows;
};

Plane MakePlane(int32_t width, int32_t height, float (*sample)(int32_t row, int32_t column)) {
  Plane plane{width, height, {}};
  for (int32_t i = 0; i < (height + 1) / 2; ++i) {
    std::vector<float> row((width + 1) / 2);
    for (int32_t x = 0; x < static_cast<int32_t>(row.size()); ++x) row[x] = sample(i, x);
    plane.rows.push_back(row);
  }
  return plane;
}

// Rows [first_row, first_row + rows) of the full-size plane, `width` floats each.
std::vector<float> Upsample(const ChromaUpsampler& upsampler, const Plane& plane, int32_t first_row, int32_t rows) {
  AlignedFloats out = MakeAlignedFloats(upsampler.Stride() * rows);
  upsampler.Band(
      first_row, rows,
      [&](int32_t i, float* samples) {
        std::memcpy(samples, plane.rows.at(i).data(), plane.rows[i].size() * sizeof(float));
      },
      out.get());
  std::vector<float> result;
  for (int32_t y = 0; y < rows; ++y) {
    result.insert(result.end(), out.get() + y * upsampler.Stride(), out.get() + y * upsampler.Stride() + plane.width);
  }
  return result;
}

// The rows of a frame are the same made in one band or in any band of any
// size, starting on either field's rows, progressive or interlaced, at every
// siting and an odd height (a single row on a row of the plane once came from
// another row of it).
TEST(ChromaUpsamplerTest, BandsGiveTheRowsOfTheWholeFrame) {
  static std::mt19937 random(7);
  const Plane plane = MakePlane(18, 13, [](int32_t, int32_t) {
    return static_cast<float>(std::uniform_int_distribution<int>(-512, 511)(random));
  });
  for (const bool fields : {false, true}) {
    for (const AVChromaLocation location : {AVCHROMA_LOC_LEFT, AVCHROMA_LOC_CENTER, AVCHROMA_LOC_TOPLEFT,
                                            AVCHROMA_LOC_BOTTOM}) {
      SCOPED_TRACE(std::string(fields ? "fields, " : "frame, ") + av_chroma_location_name(location));
      const ChromaUpsampler upsampler(plane.width, plane.height, 1, 1, location, fields);
      const std::vector<float> whole = Upsample(upsampler, plane, 0, plane.height);
      for (int32_t first = 0; first < plane.height; ++first) {
        for (int32_t rows = 1; first + rows <= plane.height; ++rows) {
          const std::vector<float> band = Upsample(upsampler, plane, first, rows);
          EXPECT_EQ(std::memcmp(band.data(), whole.data() + first * plane.width, band.size() * sizeof(float)), 0)
              << "band of " << rows << " rows from row " << first;
        }
      }
    }
  }
}

// A frame whose two fields have flat colour differences of their own: field
// by field, every row keeps its own field's exactly; as one progressive
// frame, the two blend.
TEST(ChromaUpsamplerTest, FieldsKeepTheirOwnColour) {
  constexpr float kTop = -100, kBottom = 60;
  const Plane plane = MakePlane(16, 12, [](int32_t row, int32_t) { return row % 2 == 0 ? kTop : kBottom; });
  const std::vector<float> fields =
      Upsample(ChromaUpsampler(plane.width, plane.height, 1, 1, AVCHROMA_LOC_LEFT, true), plane, 0, plane.height);
  for (int32_t y = 0; y < plane.height; ++y) {
    for (int32_t x = 0; x < plane.width; ++x) {
      ASSERT_EQ(fields[y * plane.width + x], y % 2 == 0 ? kTop : kBottom) << "row " << y << ", column " << x;
    }
  }
  const std::vector<float> frame =
      Upsample(ChromaUpsampler(plane.width, plane.height, 1, 1, AVCHROMA_LOC_LEFT), plane, 0, plane.height);
  EXPECT_NE(frame, fields);
}

// Within a field, MPEG-2's 4:2:0 chroma lies a quarter of the way from the
// top field's luma row to the next, three quarters in the bottom field's: a
// ramp down each field's chroma rows (which the interpolation reproduces
// away from the edges) gives the luma rows the values of their positions.
TEST(ChromaUpsamplerTest, FieldsAreSitedAsMpeg2SitesThem) {
  constexpr float kStep = 8;  // a chroma row of the field, whose rows are two luma rows apart
  const Plane plane = MakePlane(8, 32, [](int32_t row, int32_t) { return kStep * static_cast<float>(row / 2); });
  const std::vector<float> out =
      Upsample(ChromaUpsampler(plane.width, plane.height, 1, 1, AVCHROMA_LOC_LEFT, true), plane, 0, plane.height);
  for (int field = 0; field < 2; ++field) {
    const double siting = field == 0 ? 0.25 : 0.75;  // of the field's first chroma row, in its luma rows
    for (int32_t m = 3; m < 12; ++m) {  // the field's luma rows with two chroma rows either side
      const double expected = kStep * (m - siting) / 2;
      EXPECT_NEAR(out[(2 * m + field) * plane.width], expected, 1e-3) << "field " << field << ", row " << m;
    }
  }
}

}  // namespace
}  // namespace tovrangel::tool
