// The rows the frame routes read and write, each kind chosen once for a
// route's formats: R'G'B' codes, Y'CbCr codes at 4:4:4, and R'G'B' values
// written as R'G'B' or Y'CbCr codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "conversion/samples/ycbcr_pass.h"
#include "tool/pipeline/chroma_upsampler.h"
#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

// A band's row buffers of codes, one a component.
struct CodeRows {
  explicit CodeRows(int32_t width)
      : c{std::vector<uint16_t>(width), std::vector<uint16_t>(width), std::vector<uint16_t>(width)} {}
  std::vector<uint16_t> c[3];
};

// A row of R'G'B' codes; grey has one component in all three.
struct RgbCodes {
  const uint16_t* c[3];
};

// R'G'B' codes of packed, planar or palette R'G'B', or of grey.
class RgbReader {
 public:
  explicit RgbReader(const AVPixFmtDescriptor* d);
  RgbCodes Read(const Planes& in, int32_t y, int32_t width, CodeRows& rows) const {
    return read_(d_, in, y, width, rows);
  }
  // Each component's largest code.
  uint16_t Max(int c) const { return max_[c]; }

 private:
  using ReadFunction = RgbCodes (*)(const AVPixFmtDescriptor*, const Planes&, int32_t, int32_t, CodeRows&);
  const AVPixFmtDescriptor* d_;
  ReadFunction read_;
  uint16_t max_[3];
};

// A row of Y'CbCr at 4:4:4: luma codes, and colour differences as codes
// minus the neutral code.
struct YcbcrRowIn {
  const uint16_t* y;
  const float* cb;
  const float* cr;
};

// Y'CbCr rows at 4:4:4 from Y'CbCr of any subsampling, or from grey.
class YcbcrReader {
 public:
  YcbcrReader(const FrameRouteSettings& settings, const YcbcrCoding& coding);

  // What a band's rows are read with: its rows' buffers, and its colour
  // differences when they are resampled.
  struct Band {
    Band(int32_t first_row, int32_t width) : first_row(first_row), codes(width), cb(width), cr(width) {}
    int32_t first_row;
    CodeRows codes;
    std::vector<float> cb, cr;  // grey: zeros
    AlignedFloats band_cb, band_cr;
    std::size_t stride = 0;
  };
  Band StartBand(const Planes& in, int32_t first_row, int32_t rows) const;
  YcbcrRowIn Read(const Planes& in, int32_t y, Band& band) const;

 private:
  using ChromaFunction = void (*)(const YcbcrReader&, const Planes&, int32_t, Band&, YcbcrRowIn&);
  static void ReadChroma(const YcbcrReader& r, const Planes& in, int32_t y, Band& band, YcbcrRowIn& row);
  static void UpsampledChroma(const YcbcrReader& r, const Planes& in, int32_t y, Band& band, YcbcrRowIn& row);
  static void NeutralChroma(const YcbcrReader& r, const Planes& in, int32_t y, Band& band, YcbcrRowIn& row);
  void Centre(const uint16_t* codes, int32_t count, float* samples) const;

  const AVPixFmtDescriptor* d_;
  int32_t width_;
  float neutral_;
  std::unique_ptr<ChromaUpsampler> upsampler_;
  ChromaFunction chroma_;
};

// Rows of R'G'B' values (full scale 1) written as the output's R'G'B' (or
// grey) codes, or as its Y'CbCr codes with `ycbcr`'s matrix, each rounded
// once with RoundToCode.
class RgbValuesWriter {
 public:
  RgbValuesWriter(const AVPixFmtDescriptor* out, const YcbcrConversion& ycbcr);
  // Returns the samples clipped.
  int64_t Write(const double* const rgb[3], const Planes& out, int32_t y, int32_t width, CodeRows& rows) const {
    return write_(*this, rgb, out, y, width, rows);
  }
  // The same values as Y'CbCr ones before rounding.
  void Values(const double* const rgb[3], int32_t width, double* luma, double* cb, double* cr) const;

 private:
  using WriteFunction = int64_t (*)(const RgbValuesWriter&, const double* const*, const Planes&, int32_t, int32_t,
                                    CodeRows&);
  static int64_t AsRgb(const RgbValuesWriter& w, const double* const* rgb, const Planes& out, int32_t y, int32_t width,
                       CodeRows& rows);
  static int64_t AsYcbcr(const RgbValuesWriter& w, const double* const* rgb, const Planes& out, int32_t y,
                         int32_t width, CodeRows& rows);

  const AVPixFmtDescriptor* d_;
  YcbcrConversion ycbcr_;
  int colours_;
  WriteFunction write_;
};

// The values of a route that computes every row exactly, by `row(y, luma,
// cb, cr)`, which a band's exact pixels are taken from too.
class ExactValueBand final : public ValueBand {
 public:
  using RowFunction = std::function<void(int32_t y, double* luma, double* cb, double* cr)>;
  ExactValueBand(int32_t width, RowFunction row) : ValueBand(0.0), width_(width), row_(std::move(row)) {}
  void Row(int32_t y, double* luma, double* cb, double* cr) override { row_(y, luma, cb, cr); }
  void Exact(int32_t y, int32_t x, int32_t count, double* luma, double* cb, double* cr) override;

 private:
  int32_t width_;
  RowFunction row_;
};

}  // namespace tovrangel::tool
