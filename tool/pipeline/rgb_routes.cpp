// R'G'B' samples through the curves: each component on its own by table, to
// R'G'B' codes or, in double, through the matrix to Y'CbCr codes.
#include <memory>
#include <vector>

#include "conversion/samples/curve_table.h"
#include "tool/pipeline/route_rows.h"
#include "tool/pipeline/routes.h"

namespace tovrangel::tool {
namespace {

// Route from R'G'B' to R'G'B': each output code is looked up in a table built once per colour
// component, so no arithmetic runs per sample.
class TableRoute final : public FrameRoute {
 public:
  explicit TableRoute(const FrameRouteSettings& settings)
      : FrameRoute(settings), reader_(settings.in), colours_(ColourComponents(settings.out)) {
    // Each table is indexed by the reader's codes of component c, up to reader_.Max(c), and holds
    // codes up to the output component's largest; a grey output has one colour component and so
    // one table.
    for (int c = 0; c < colours_; ++c) codes_[c] = CurveCodes(reader_.Max(c), MaxCode(settings.out->comp[c]));
  }

 private:
  int64_t ConvertColour(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const override {
    const int32_t width = settings_.width;
    // Scratch rows are local to each call, so bands written at once on several threads share only
    // the const reader and tables.
    CodeRows codes(width);
    std::vector<uint16_t> converted(width);
    for (int32_t y = first_row; y < first_row + rows; ++y) {
      const RgbCodes row = reader_.Read(in, y, width, codes);
      for (int c = 0; c < colours_; ++c) {
        const uint16_t* table = codes_[c].data();
        // Each sample's input code picks its output code from the component's table.
        for (int32_t x = 0; x < width; ++x) converted[x] = table[row.c[c][x]];
        WriteComponent(settings_.out, out, c, y, width, converted.data());
      }
    }
    return 0;  // every table code is one of the output's
  }

  RgbReader reader_;
  int colours_;
  std::vector<uint16_t> codes_[3];  // each component's table
};

// Route from R'G'B' to Y'CbCr: each component's code becomes a double through its curve table,
// then the writer takes the three rows through the matrix to output codes, counting samples
// clipped.
class RgbToYcbcrRoute final : public FrameRoute {
 public:
  RgbToYcbcrRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr)
      : FrameRoute(settings), reader_(settings.in), writer_(settings.out, ycbcr) {
    // One table of curve values per component, sized by the reader's largest code for it.
    for (int c = 0; c < 3; ++c) values_[c] = CurveValues(reader_.Max(c));
  }

 private:
  int64_t ConvertColour(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const override {
    const int32_t width = settings_.width;
    CodeRows codes(width);
    std::vector<double> rgb[3] = {std::vector<double>(width), std::vector<double>(width), std::vector<double>(width)};
    const double* const values[3] = {rgb[0].data(), rgb[1].data(), rgb[2].data()};
    int64_t clipped = 0;
    for (int32_t y = first_row; y < first_row + rows; ++y) {
      const RgbCodes row = reader_.Read(in, y, width, codes);
      for (int c = 0; c < 3; ++c) {
        const double* table = values_[c].data();
        for (int32_t x = 0; x < width; ++x) rgb[c][x] = table[row.c[c][x]];
      }
      // Write returns the row's clipped samples; their sum is the band's count.
      clipped += writer_.Write(values, out, y, width, codes);
    }
    return clipped;
  }

  // The exact Y'CbCr values for the subsampled bring-down, made a row at a time by the callback
  // from the same reader, tables and writer as ConvertColour.
  std::unique_ptr<ValueBand> StartValues(const Planes& in, int32_t, int32_t, double) const override {
    const int32_t width = settings_.width;
    // The scratch rows are held by shared_ptr so that the callback owns them for as long as it
    // lives; it also captures `this`, so the route must outlive the band.
    auto codes = std::make_shared<CodeRows>(width);
    auto rgb = std::make_shared<std::vector<double>>(3 * static_cast<std::size_t>(width));
    return std::make_unique<ExactValueBand>(width, [this, in, width, codes, rgb](int32_t y, double* luma, double* cb,
                                                                                  double* cr) {
      const RgbCodes row = reader_.Read(in, y, width, *codes);
      // The three components lie end to end in one buffer of 3 x width doubles, component c
      // starting at c x width.
      const double* const values[3] = {rgb->data(), rgb->data() + width, rgb->data() + 2 * width};
      for (int c = 0; c < 3; ++c) {
        const double* table = values_[c].data();
        double* out = rgb->data() + static_cast<std::size_t>(c) * width;
        for (int32_t x = 0; x < width; ++x) out[x] = table[row.c[c][x]];
      }
      // Values gives the row's unrounded Y'CbCr rather than codes, so nothing is clipped or
      // counted here.
      writer_.Values(values, width, luma, cb, cr);
    });
  }

  RgbReader reader_;
  RgbValuesWriter writer_;
  std::vector<double> values_[3];  // each component's curve
};

}  // namespace

// Both route types stay private to this file; callers see only FrameRoute.
std::unique_ptr<FrameRoute> MakeTableRoute(const FrameRouteSettings& settings) {
  return std::make_unique<TableRoute>(settings);
}

std::unique_ptr<FrameRoute> MakeRgbToYcbcrRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr) {
  return std::make_unique<RgbToYcbcrRoute>(settings, ycbcr);
}

}  // namespace tovrangel::tool
