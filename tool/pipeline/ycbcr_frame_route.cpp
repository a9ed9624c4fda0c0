// Y'CbCr and grey samples through the curves, kept as Y'CbCr: the pass of
// conversion/samples/ycbcr_pass.h on rows brought to 4:4:4.
#include <vector>

#include "tool/pipeline/route_rows.h"
#include "tool/pipeline/routes.h"

namespace tovrangel::tool {
namespace {

// A band's values, by the pass on the route's path; a pixel's exact values
// by the plain one.
class YcbcrValueBand final : public ValueBand {
 public:
  // The band's tolerance on values comes from YcbcrValueBound for the path.
  YcbcrValueBand(const YcbcrConversion& ycbcr, const YcbcrReader& reader, const Planes& in, int32_t first_row,
                 int32_t rows, int32_t width, ConvertPath path, double tolerance)
      : ValueBand(YcbcrValueBound(path, tolerance)),
        ycbcr_(ycbcr),
        reader_(reader),
        in_(in),
        band_(reader.StartBand(in, first_row, rows)),
        width_(width),
        path_(path),
        tolerance_(tolerance) {}

  void Row(int32_t y, double* luma, double* cb, double* cr) override {
    const YcbcrRowIn row = reader_.Read(in_, y, band_);
    YcbcrValues(ycbcr_, {row.y, row.cb, row.cr, luma, cb, cr, width_}, path_, tolerance_);
  }

  // The whole row is read again and only count pixels from x are converted, on the plain path with
  // no tolerance.
  void Exact(int32_t y, int32_t x, int32_t count, double* luma, double* cb, double* cr) override {
    const YcbcrRowIn row = reader_.Read(in_, y, band_);
    YcbcrValues(ycbcr_, {row.y + x, row.cb + x, row.cr + x, luma, cb, cr, count}, ConvertPath::kPlain);
  }

 private:
  // The conversion and the reader are held by reference, so the route that made this band must
  // outlive it.
  const YcbcrConversion& ycbcr_;
  const YcbcrReader& reader_;
  Planes in_;
  YcbcrReader::Band band_;
  int32_t width_;
  ConvertPath path_;
  double tolerance_;
};

class YcbcrFrameRoute final : public FrameRoute {
 public:
  YcbcrFrameRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr)
      : FrameRoute(settings), ycbcr_(ycbcr), reader_(settings, ycbcr.in) {}

 private:
  int64_t ConvertColour(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const override {
    const int32_t width = settings_.width;
    // Each call starts its own band, so the calls for different bands share nothing but the const
    // reader.
    YcbcrReader::Band band = reader_.StartBand(in, first_row, rows);
    CodeRows converted(width);
    int64_t clipped = 0;
    for (int32_t y = first_row; y < first_row + rows; ++y) {
      const YcbcrRowIn row = reader_.Read(in, y, band);
      // 16-bit output rows are written as they stand.
      uint16_t* planes[3];
      for (int c = 0; c < 3; ++c) {
        // Full depth is not required: a plain 16-bit output row receives converted codes directly.
        planes[c] = Plain16Row(settings_.out, out, c, y, false);
        if (planes[c] == nullptr) planes[c] = converted.c[c].data();
      }
      clipped += ConvertYcbcr(ycbcr_, {row.y, row.cb, row.cr, planes[0], planes[1], planes[2], width}, settings_.path);
      for (int c = 0; c < 3; ++c) {
        // Only rows converted into the scratch buffers need writing out.
        if (planes[c] == converted.c[c].data()) WriteComponent(settings_.out, out, c, y, width, planes[c]);
      }
    }
    return clipped;
  }

  std::unique_ptr<ValueBand> StartValues(const Planes& in, int32_t first_row, int32_t rows,
                                         double tolerance) const override {
    return std::make_unique<YcbcrValueBand>(ycbcr_, reader_, in, first_row, rows, settings_.width, settings_.path,
                                            tolerance);
  }

  YcbcrConversion ycbcr_;
  YcbcrReader reader_;
};

}  // namespace

std::unique_ptr<FrameRoute> MakeYcbcrFrameRoute(const FrameRouteSettings& settings, const YcbcrConversion& ycbcr) {
  return std::make_unique<YcbcrFrameRoute>(settings, ycbcr);
}

}  // namespace tovrangel::tool
