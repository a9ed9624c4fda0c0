/*
 * Reads and writes a route's rows, each class choosing one static function in its constructor from
 * the pixel formats and then calling it for every row. RgbReader gives three code pointers for
 * R'G'B', palette or grey input. YcbcrReader gives luma codes and centred colour differences at
 * 4:4:4, taken straight from the row, from a band upsampled in StartBand, or as zeros.
 * RgbValuesWriter rounds R'G'B' values of full scale 1 into the output's codes. The pointers
 * returned point into the CodeRows or Band passed in, so each holds only until the next read into
 * the same buffers.
 */
#include "tool/pipeline/route_rows.h"

namespace tovrangel::tool {
namespace {

RgbCodes ReadRgb(const AVPixFmtDescriptor* d, const Planes& in, int32_t y, int32_t width, CodeRows& rows) {
  for (int c = 0; c < 3; ++c) ReadComponent(d, in, c, y, width, rows.c[c].data());
  return {{rows.c[0].data(), rows.c[1].data(), rows.c[2].data()}};
}

RgbCodes ReadGrey(const AVPixFmtDescriptor* d, const Planes& in, int32_t y, int32_t width, CodeRows& rows) {
  ReadComponent(d, in, 0, y, width, rows.c[0].data());
  // Grey gives the same buffer as all three components, so later code can treat it as R'G'B' with
  // R = G = B.
  return {{rows.c[0].data(), rows.c[0].data(), rows.c[0].data()}};
}

// A palette's entries are native-endian 32-bit ARGB.
RgbCodes ReadPalette(const AVPixFmtDescriptor* d, const Planes& in, int32_t y, int32_t width, CodeRows& rows) {
  // The palette indices are read into c[0] and replaced in place by the red codes below.
  ReadComponent(d, in, 0, y, width, rows.c[0].data());
  // FFmpeg keeps a palette format's colour table in the second plane.
  const auto* colours = reinterpret_cast<const uint32_t*>(in.data[1]);
  for (int32_t x = 0; x < width; ++x) {
    // The index at x is read before c[0][x] is overwritten on the next line; 0xFF336699, for
    // example, gives R 0x33, G 0x66 and B 0x99.
    const uint32_t colour = colours[rows.c[0][x]];
    rows.c[0][x] = (colour >> 16) & 0xFF;
    rows.c[1][x] = (colour >> 8) & 0xFF;
    rows.c[2][x] = colour & 0xFF;
  }
  return {{rows.c[0].data(), rows.c[1].data(), rows.c[2].data()}};
}

}  // namespace

RgbReader::RgbReader(const AVPixFmtDescriptor* d) : d_(d) {
  if (IsPalette(d)) {
    read_ = ReadPalette;
    // Palette colours are 8 bits a component, whatever depth the descriptor gives the index.
    max_[0] = max_[1] = max_[2] = 255;
  } else if (ColourComponents(d) == 1) {
    read_ = ReadGrey;
    // Grey repeats one component, so all three maxima come from component 0.
    max_[0] = max_[1] = max_[2] = MaxCode(d->comp[0]);
  } else {
    read_ = ReadRgb;
    for (int c = 0; c < 3; ++c) max_[c] = MaxCode(d->comp[c]);
  }
}

YcbcrReader::YcbcrReader(const FrameRouteSettings& settings, const YcbcrCoding& coding)
    : d_(settings.in), width_(settings.width), neutral_(static_cast<float>(coding.chroma_offset)) {
  if (ColourComponents(d_) == 1) {
    // Band's cb and cr vectors are made zero-filled and never written on this path, so grey gives
    // neutral colour differences.
    chroma_ = NeutralChroma;
  } else if (IsSubsampled(d_)) {
    // One upsampler serves the whole frame; StartBand asks it for each band's rows.
    upsampler_ = std::make_unique<ChromaUpsampler>(settings.width, settings.height, d_->log2_chroma_w,
                                                   d_->log2_chroma_h, settings.colour.chroma_location,
                                                   settings.interlaced);
    chroma_ = UpsampledChroma;
  } else {
    chroma_ = ReadChroma;
  }
}

void YcbcrReader::Centre(const uint16_t* codes, int32_t count, float* samples) const {
  for (int32_t x = 0; x < count; ++x) samples[x] = static_cast<float>(codes[x]) - neutral_;
}

// Without an upsampler a band holds only row buffers. With one, both colour difference planes are
// read, centred and upsampled for the whole band here, before any Read.
YcbcrReader::Band YcbcrReader::StartBand(const Planes& in, int32_t first_row, int32_t rows) const {
  Band band(first_row, width_);
  if (!upsampler_) return band;
  band.stride = upsampler_->Stride();
  band.band_cb = MakeAlignedFloats(band.stride * rows);
  band.band_cr = MakeAlignedFloats(band.stride * rows);
  // The chroma plane's width is rounded up, in 64 bits so that it cannot overflow: a width of 1919
  // with log2_chroma_w 1 gives 960.
  const auto plane_width = static_cast<int32_t>((int64_t{width_} + (1 << d_->log2_chroma_w) - 1) >> d_->log2_chroma_w);
  std::vector<uint16_t> codes(plane_width);
  for (int c : {1, 2}) {
    upsampler_->Band(
        first_row, rows,
        [&](int32_t i, float* samples) {
          // The upsampler asks for row i of the chroma plane; it is read and centred into the
          // samples it supplies.
          ReadComponent(d_, in, c, i, plane_width, codes.data());
          Centre(codes.data(), plane_width, samples);
        },
        c == 1 ? band.band_cb.get() : band.band_cr.get());
  }
  return band;
}

YcbcrRowIn YcbcrReader::Read(const Planes& in, int32_t y, Band& band) const {
  // 16-bit luma is used as it stands.
  YcbcrRowIn row{Plain16Row(d_, in, 0, y, true), nullptr, nullptr};
  // Where luma is not stored as plain 16-bit codes, it is read into the band's first code row.
  if (row.y == nullptr) {
    ReadComponent(d_, in, 0, y, width_, band.codes.c[0].data());
    row.y = band.codes.c[0].data();
  }
  chroma_(*this, in, y, band, row);
  return row;
}

void YcbcrReader::ReadChroma(const YcbcrReader& r, const Planes& in, int32_t y, Band& band, YcbcrRowIn& row) {
  ReadComponent(r.d_, in, 1, y, r.width_, band.codes.c[1].data());
  ReadComponent(r.d_, in, 2, y, r.width_, band.codes.c[2].data());
  r.Centre(band.codes.c[1].data(), r.width_, band.cb.data());
  r.Centre(band.codes.c[2].data(), r.width_, band.cr.data());
  row.cb = band.cb.data();
  row.cr = band.cr.data();
}

void YcbcrReader::UpsampledChroma(const YcbcrReader&, const Planes&, int32_t y, Band& band, YcbcrRowIn& row) {
  // Row y is found in the band's buffers from first_row, so y must lie inside the band: with
  // stride 1920, first_row 64 and y 66, the offset is 3840.
  const std::size_t offset = band.stride * static_cast<std::size_t>(y - band.first_row);
  row.cb = band.band_cb.get() + offset;
  row.cr = band.band_cr.get() + offset;
}

void YcbcrReader::NeutralChroma(const YcbcrReader&, const Planes&, int32_t, Band& band, YcbcrRowIn& row) {
  row.cb = band.cb.data();
  row.cr = band.cr.data();
}

RgbValuesWriter::RgbValuesWriter(const AVPixFmtDescriptor* out, const YcbcrConversion& ycbcr)
    : d_(out),
      ycbcr_(ycbcr),
      colours_(ColourComponents(out)),
      write_(IsRgbFormat(out) || colours_ == 1 ? AsRgb : AsYcbcr) {}

int64_t RgbValuesWriter::AsRgb(const RgbValuesWriter& w, const double* const* rgb, const Planes& out, int32_t y,
                               int32_t width, CodeRows& rows) {
  int64_t clipped = 0;
  // A grey output has one component and so takes only rgb[0].
  for (int c = 0; c < w.colours_; ++c) {
    const double max = MaxCode(w.d_->comp[c]);
    const double* values = rgb[c];
    uint16_t* codes = rows.c[c].data();
    // RoundToCode clamps to max and adds each clipped sample to `clipped`; a value of 0.5 at 10
    // bits is 511.5 before rounding.
    for (int32_t x = 0; x < width; ++x) codes[x] = RoundToCode(values[x] * max, max, clipped);
    WriteComponent(w.d_, out, c, y, width, codes);
  }
  return clipped;
}

int64_t RgbValuesWriter::AsYcbcr(const RgbValuesWriter& w, const double* const* rgb, const Planes& out, int32_t y,
                                 int32_t width, CodeRows& rows) {
  int64_t clipped = 0;
  // One largest code, taken from the output coding, is used for all three Y'CbCr components.
  const double max = w.ycbcr_.out.max_code;
  for (int32_t x = 0; x < width; ++x) {
    const YcbcrOf<double> v = YcbcrCodeValues(w.ycbcr_.matrix, w.ycbcr_.out, Rgb{rgb[0][x], rgb[1][x], rgb[2][x]});
    rows.c[0][x] = RoundToCode(v.y, max, clipped);
    rows.c[1][x] = RoundToCode(v.cb, max, clipped);
    rows.c[2][x] = RoundToCode(v.cr, max, clipped);
  }
  for (int c = 0; c < 3; ++c) WriteComponent(w.d_, out, c, y, width, rows.c[c].data());
  return clipped;
}

// The same conversion as AsYcbcr, but left unrounded and with no clipping counted.
void RgbValuesWriter::Values(const double* const rgb[3], int32_t width, double* luma, double* cb, double* cr) const {
  for (int32_t x = 0; x < width; ++x) {
    const YcbcrOf<double> v = YcbcrCodeValues(ycbcr_.matrix, ycbcr_.out, Rgb{rgb[0][x], rgb[1][x], rgb[2][x]});
    luma[x] = v.y;
    cb[x] = v.cb;
    cr[x] = v.cr;
  }
}

void ExactValueBand::Exact(int32_t y, int32_t x, int32_t count, double* luma, double* cb, double* cr) {
  // The whole row is computed into a buffer made on each call, and count values from x are copied
  // out; x + count must not exceed width_.
  std::vector<double> row(3 * static_cast<std::size_t>(width_));
  row_(y, row.data(), row.data() + width_, row.data() + 2 * width_);
  for (int32_t i = 0; i < count; ++i) {
    luma[i] = row[x + i];
    cb[i] = row[width_ + x + i];
    cr[i] = row[2 * width_ + x + i];
  }
}

}  // namespace tovrangel::tool
