// R'G'B', Y'CbCr or grey samples through the host's own pixel (host_pixel.h):
// the input's R'G'B' values, the filter's change added, written as the
// output's codes.
#include <array>
#include <memory>
#include <vector>

#include "tool/pipeline/host_pixel.h"
#include "tool/pipeline/route_rows.h"
#include "tool/pipeline/routes.h"

namespace tovrangel::tool {
namespace {

// A band's rows of R'G'B' values, one a component.
struct RgbRows {
  explicit RgbRows(int32_t width)
      : c{std::vector<double>(width), std::vector<double>(width), std::vector<double>(width)} {}
  std::vector<double> c[3];
};

// A row of R'G'B' values; grey has one array in all three.
using RgbValues = std::array<double*, 3>;

// R'G'B' values from R'G'B' (or grey) codes: each code over its full scale.
class RgbValuesOfCodes {
 public:
  RgbValuesOfCodes(const FrameRouteSettings& settings, const YcbcrConversion&) : reader_(settings.in) {}
  struct Band {
    explicit Band(int32_t width) : codes(width) {}
    CodeRows codes;
  };
  Band StartBand(const Planes&, int32_t, int32_t, int32_t width) const { return Band(width); }
  // Returns pointers into `rows`, one for each component. When the reader gives a component the
  // same code row as the one before, as grey does, the earlier values array is reused, and
  // AddHostChange then takes the grey path.
  RgbValues Read(const Planes& in, int32_t y, int32_t width, Band& band, RgbRows& rows) const {
    const RgbCodes row = reader_.Read(in, y, width, band.codes);
    RgbValues rgb;
    for (int c = 0; c < 3; ++c) {
      if (c > 0 && row.c[c] == row.c[c - 1]) {  // grey
        rgb[c] = rgb[c - 1];
        continue;
      }
      rgb[c] = rows.c[c].data();
      const double max = reader_.Max(c);
      for (int32_t x = 0; x < width; ++x) rgb[c][x] = row.c[c][x] / max;
    }
    return rgb;
  }

 private:
  RgbReader reader_;
};

// R'G'B' values from Y'CbCr (or grey) codes with the input's matrix, unclipped.
class RgbValuesOfYcbcr {
 public:
  RgbValuesOfYcbcr(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr)
      : ycbcr_(ycbcr), reader_(settings, ycbcr.in) {}
  using Band = YcbcrReader::Band;
  Band StartBand(const Planes& in, int32_t first_row, int32_t rows, int32_t) const {
    return reader_.StartBand(in, first_row, rows);
  }
  RgbValues Read(const Planes& in, int32_t y, int32_t width, Band& band, RgbRows& rows) const {
    const YcbcrRowIn row = reader_.Read(in, y, band);
    // Y'CbCr input always fills three separate arrays, so AddHostChange takes its colour path
    // here, even for grey input.
    const RgbValues rgb = {rows.c[0].data(), rows.c[1].data(), rows.c[2].data()};
    const YcbcrCoding& coding = ycbcr_.in;
    for (int32_t x = 0; x < width; ++x) {
      // Luma loses its offset and is divided by its scale, chroma is divided by its scale, and the
      // matrix turns them into R'G'B'. Nothing is clamped, so values beyond 0..1 reach
      // AddHostChange and the writer.
      const Rgb v = YcbcrToRgb<double>(ycbcr_.matrix, (row.y[x] - coding.luma_offset) / coding.luma_scale,
                                       row.cb[x] / coding.chroma_scale, row.cr[x] / coding.chroma_scale);
      rgb[0][x] = v.r;
      rgb[1][x] = v.g;
      rgb[2][x] = v.b;
    }
    return rgb;
  }

 private:
  YcbcrConversion ycbcr_;
  YcbcrReader reader_;
};

template <class Input>
class HostPixelRoute final : public FrameRoute {
 public:
  HostPixelRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr)
      : FrameRoute(settings), input_(settings, ycbcr), writer_(settings.out, ycbcr) {}

 private:
  // Every buffer is made for each band, so bands running at once on different threads share only
  // the const members.
  int64_t ConvertColour(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const override {
    const int32_t width = settings_.width;
    typename Input::Band band = input_.StartBand(in, first_row, rows, width);
    RgbRows values(width);
    HostChangeBuffers buffers(width);
    CodeRows codes(width);
    int64_t clipped = 0;
    for (int32_t y = first_row; y < first_row + rows; ++y) {
      // Each row is read as values, changed in place by the filter as the host runs it, and then
      // written as codes; the writer returns the samples it clipped.
      const RgbValues rgb = input_.Read(in, y, width, band, values);
      AddHostChange(rgb[0], rgb[1], rgb[2], width, settings_.path, buffers);
      clipped += writer_.Write(rgb.data(), out, y, width, codes);
    }
    return clipped;
  }

  // The tolerance goes unused: each row goes through the same host computation as ConvertColour.
  std::unique_ptr<ValueBand> StartValues(const Planes& in, int32_t first_row, int32_t rows, double) const override {
    const int32_t width = settings_.width;
    struct State {
      State(typename Input::Band band, int32_t width) : band(std::move(band)), values(width), buffers(width) {}
      typename Input::Band band;
      RgbRows values;
      HostChangeBuffers buffers;
    };
    // The band reader and buffers live in a shared_ptr captured by the row callback, so they last
    // as long as the returned ValueBand. `in` is captured by value, and `this` by pointer, so the
    // route must outlive the ValueBand.
    auto state = std::make_shared<State>(input_.StartBand(in, first_row, rows, width), width);
    return std::make_unique<ExactValueBand>(width, [this, in, width, state](int32_t y, double* luma, double* cb,
                                                                             double* cr) {
      const RgbValues rgb = input_.Read(in, y, width, state->band, state->values);
      AddHostChange(rgb[0], rgb[1], rgb[2], width, settings_.path, state->buffers);
      writer_.Values(rgb.data(), width, luma, cb, cr);
    });
  }

  Input input_;
  RgbValuesWriter writer_;
};

}  // namespace

std::unique_ptr<FrameRoute> MakeHostPixelRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr,
                                               bool rgb_in) {
  // R'G'B' input, including grey written as grey, reads its codes straight as values; any other
  // input goes through the input's Y'CbCr matrix.
  if (rgb_in) return std::make_unique<HostPixelRoute<RgbValuesOfCodes>>(settings, ycbcr);
  return std::make_unique<HostPixelRoute<RgbValuesOfYcbcr>>(settings, ycbcr);
}

}  // namespace tovrangel::tool
