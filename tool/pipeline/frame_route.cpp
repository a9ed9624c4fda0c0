#include "tool/pipeline/frame_route.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <stdexcept>

#include "conversion/samples/curve_table.h"
#include "tool/pipeline/host_pixel.h"

namespace tovrangel::tool {
namespace {

bool HasAlpha(const AVPixFmtDescriptor* d) { return (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0; }

int ColourComponents(const AVPixFmtDescriptor* d) {
  // A palette's one component is the index of three colours.
  if (d->flags & AV_PIX_FMT_FLAG_PAL) return 3;
  return d->nb_components - (HasAlpha(d) ? 1 : 0);
}

uint16_t MaxCode(const AVComponentDescriptor& comp) { return static_cast<uint16_t>((1u << comp.depth) - 1); }

// A component that its own bytes hold, little-endian, with nothing else in
// them: it can be read and written without FFmpeg's general line functions.
bool OwnsItsBytes(const AVPixFmtDescriptor* d, const AVComponentDescriptor& comp) {
  if (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) return false;
  const int bits = comp.depth + comp.shift;
  if (bits <= 8) return comp.step >= 1;
  return bits <= 16 && comp.step >= 2 && !(d->flags & AV_PIX_FMT_FLAG_BE);
}

const uint8_t* RowStart(const Planes& p, const AVComponentDescriptor& comp, int32_t y) {
  return p.data[comp.plane] + static_cast<std::ptrdiff_t>(y) * p.linesize[comp.plane] + comp.offset;
}

// Samples of type T every `step` bytes from `s`, shifted down and masked.
// The common steps are constants, so that the compiler vectorises the loop.
template <typename T, int kStep>
void Gather(const uint8_t* s, int32_t count, int step, unsigned shift, unsigned mask, uint16_t* out) {
  if constexpr (kStep != 0) step = kStep;
  for (int32_t x = 0; x < count; ++x) {
    T v;
    std::memcpy(&v, s + static_cast<std::ptrdiff_t>(x) * step, sizeof v);
    out[x] = static_cast<uint16_t>((v >> shift) & mask);
  }
}

// `count` samples of component `c` of row `y` of its plane, as codes.
void ReadComponent(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, int32_t count, uint16_t* out) {
  const AVComponentDescriptor& comp = d->comp[c];
  if (!OwnsItsBytes(d, comp)) {
    const uint8_t* data[4] = {p.data[0], p.data[1], p.data[2], p.data[3]};
    av_read_image_line2(out, data, p.linesize, d, 0, y, c, count, 0, 2);
    return;
  }
  const uint8_t* s = RowStart(p, comp, y);
  const unsigned mask = MaxCode(comp);
  if (comp.depth + comp.shift <= 8) {
    switch (comp.step) {
      case 1: return Gather<uint8_t, 1>(s, count, comp.step, comp.shift, mask, out);
      case 3: return Gather<uint8_t, 3>(s, count, comp.step, comp.shift, mask, out);
      case 4: return Gather<uint8_t, 4>(s, count, comp.step, comp.shift, mask, out);
      default: return Gather<uint8_t, 0>(s, count, comp.step, comp.shift, mask, out);
    }
  }
  switch (comp.step) {
    case 2: return Gather<uint16_t, 2>(s, count, comp.step, comp.shift, mask, out);
    case 6: return Gather<uint16_t, 6>(s, count, comp.step, comp.shift, mask, out);
    case 8: return Gather<uint16_t, 8>(s, count, comp.step, comp.shift, mask, out);
    default: return Gather<uint16_t, 0>(s, count, comp.step, comp.shift, mask, out);
  }
}

template <int kStep>
void Scatter(const uint16_t* in, int32_t count, int step, uint8_t* s) {
  if constexpr (kStep != 0) step = kStep;
  for (int32_t x = 0; x < count; ++x) std::memcpy(s + static_cast<std::ptrdiff_t>(x) * step, in + x, 2);
}

void WriteComponent(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, int32_t count, const uint16_t* in) {
  const AVComponentDescriptor& comp = d->comp[c];
  if (!OwnsItsBytes(d, comp) || comp.depth + comp.shift <= 8 || comp.shift != 0) {
    uint8_t* data[4] = {p.data[0], p.data[1], p.data[2], p.data[3]};
    av_write_image_line2(in, data, p.linesize, d, 0, y, c, count, 2);
    return;
  }
  uint8_t* s = p.data[comp.plane] + static_cast<std::ptrdiff_t>(y) * p.linesize[comp.plane] + comp.offset;
  switch (comp.step) {
    case 2: return Scatter<2>(in, count, comp.step, s);
    case 6: return Scatter<6>(in, count, comp.step, s);
    default: return Scatter<0>(in, count, comp.step, s);
  }
}

// Where a component's row can be used as it stands: 16-bit samples back to
// back, little-endian.
bool IsPlain16(const AVPixFmtDescriptor* d, const AVComponentDescriptor& comp, bool full_depth) {
  return OwnsItsBytes(d, comp) && comp.step == 2 && comp.shift == 0 && comp.depth > 8 &&
         (!full_depth || comp.depth == 16);
}

}  // namespace

// A band's rows, one at a time: what the input holds and what the output gets.
struct FrameRoute::Row {
  explicit Row(int32_t width)
      : codes{std::vector<uint16_t>(width), std::vector<uint16_t>(width), std::vector<uint16_t>(width)},
        out{std::vector<uint16_t>(width), std::vector<uint16_t>(width), std::vector<uint16_t>(width)},
        cb(width),
        cr(width),
        r(width),
        g(width),
        b(width) {}
  std::vector<uint16_t> codes[3];
  std::vector<uint16_t> out[3];
  std::vector<float> cb, cr;
  std::vector<double> r, g, b;
};

Planes PlanesOf(const AVFrame& frame) {
  Planes p{};
  for (int i = 0; i < 4; ++i) {
    p.data[i] = frame.data[i];
    p.linesize[i] = frame.linesize[i];
  }
  return p;
}

bool IsRgbFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
}

bool IsGreyFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && ColourComponents(d) == 1;
}

std::string PixelFormatName(AVPixelFormat format) {
  const char* name = av_get_pix_fmt_name(format);
  return name != nullptr ? name : "unknown";
}

std::string UnreadableReason(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return "an unknown kind";
  if (d->flags & AV_PIX_FMT_FLAG_HWACCEL) return "held by a hardware decoder";
  if (d->flags & AV_PIX_FMT_FLAG_BAYER) return "a camera's raw Bayer mosaic";
  if (d->flags & AV_PIX_FMT_FLAG_FLOAT) return "floating point";
  if (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) return "1 bit a pixel";
  if (format == AV_PIX_FMT_XYZ12LE || format == AV_PIX_FMT_XYZ12BE) return "CIE XYZ";
  const int colours = ColourComponents(d);
  if (colours != 1 && colours != 3) return "neither grey, R'G'B' nor Y'CbCr";
  for (int c = 0; c < d->nb_components; ++c) {
    if (d->comp[c].depth > 16) return "of more than 16 bits a sample";
  }
  if (!IsRgbFormat(format) && d->comp[0].depth < 8) return "Y'CbCr of fewer than 8 bits a sample";
  return "";
}

std::string ClippedNote(int64_t clipped, AVPixelFormat format, const std::string& out) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return std::to_string(clipped) + " samples lay beyond what " + std::to_string(d->comp[0].depth) + "-bit " +
         (IsRgbFormat(format) ? "R'G'B'" : "Y'CbCr at limited range") + " holds, and were clipped to it in " + out;
}

FrameRoute::FrameRoute(const FrameRouteSettings& settings)
    : settings_(settings),
      in_desc_(av_pix_fmt_desc_get(settings.in)),
      out_desc_(av_pix_fmt_desc_get(settings.out)),
      rgb_in_(IsRgbFormat(settings.in)),
      rgb_out_(IsRgbFormat(settings.out)),
      grey_in_(IsGreyFormat(settings.in)) {
  const std::string unreadable = UnreadableReason(settings.in);
  if (!unreadable.empty()) {
    throw std::runtime_error("its pixels (" + PixelFormatName(settings.in) + ") are " + unreadable +
                             ", which tovrangel does not read");
  }
  if (out_desc_ == nullptr || (rgb_out_ && !rgb_in_) || out_desc_->nb_components < 3 ||
      out_desc_->log2_chroma_w != 0 || out_desc_->log2_chroma_h != 0) {
    throw std::logic_error("frames are written as R'G'B' from R'G'B', or as Y'CbCr 4:4:4");
  }
  const int out_depth = out_desc_->comp[0].depth;
  if (!rgb_out_) {
    const LumaWeights weights = rgb_in_ ? kBt709Weights : settings.colour.weights;
    const int in_depth = in_desc_->comp[0].depth;
    ycbcr_ = {MakeYcbcrMatrix(weights), settings.colour.full_range ? FullRange(in_depth) : LimitedRange(in_depth),
              LimitedRange(out_depth)};
  }
  if (rgb_in_) {
    const bool palette = (in_desc_->flags & AV_PIX_FMT_FLAG_PAL) != 0;
    for (int c = 0; c < 3; ++c) {
      const uint16_t in_max = palette ? 255 : MaxCode(in_desc_->comp[c]);
      if (rgb_out_) {
        codes_[c] = CurveCodes(in_max, MaxCode(out_desc_->comp[c]));
      } else {
        values_[c] = CurveValues(in_max);
      }
    }
  } else if (!grey_in_ && (in_desc_->log2_chroma_w != 0 || in_desc_->log2_chroma_h != 0)) {
    upsampler_ = std::make_unique<ChromaUpsampler>(settings.width, settings.height, in_desc_->log2_chroma_w,
                                                   in_desc_->log2_chroma_h, settings.colour.chroma_location);
  }
}

FrameRoute::~FrameRoute() = default;

void FrameRoute::ConvertBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  if (HasAlpha(in_desc_) && !lost_alpha_.load(std::memory_order_relaxed)) {
    Row row(settings_.width);
    CheckAlpha(in, first_row, rows, row);
  }
  if (rgb_in_) {
    ConvertRgbBand(in, out, first_row, rows);
  } else {
    ConvertYcbcrBand(in, out, first_row, rows);
  }
}

void FrameRoute::ConvertYcbcrBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  const int32_t width = settings_.width;
  const float neutral = static_cast<float>(ycbcr_.in.chroma_offset);
  Row row(width);
  auto centre = [neutral](const uint16_t* codes, int32_t count, float* samples) {
    for (int32_t x = 0; x < count; ++x) samples[x] = static_cast<float>(codes[x]) - neutral;
  };

  AlignedFloats band_cb;
  AlignedFloats band_cr;
  std::size_t stride = 0;
  if (upsampler_) {
    stride = upsampler_->Stride();
    band_cb = MakeAlignedFloats(stride * rows);
    band_cr = MakeAlignedFloats(stride * rows);
    const auto plane_width = static_cast<int32_t>((int64_t{width} + (1 << in_desc_->log2_chroma_w) - 1) >>
                                                  in_desc_->log2_chroma_w);
    std::vector<uint16_t> codes(plane_width);
    for (int c : {1, 2}) {
      upsampler_->Band(
          first_row, rows,
          [&](int32_t i, float* samples) {
            ReadComponent(in_desc_, in, c, i, plane_width, codes.data());
            centre(codes.data(), plane_width, samples);
          },
          c == 1 ? band_cb.get() : band_cr.get());
    }
  }

  const AVComponentDescriptor& luma_comp = in_desc_->comp[0];
  int64_t clipped = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t y = first_row + r;
    const uint16_t* luma = row.codes[0].data();
    if (IsPlain16(in_desc_, luma_comp, true)) {
      luma = reinterpret_cast<const uint16_t*>(RowStart(in, luma_comp, y));
    } else {
      ReadComponent(in_desc_, in, 0, y, width, row.codes[0].data());
    }
    const float* cb = row.cb.data();
    const float* cr = row.cr.data();
    if (upsampler_) {
      cb = band_cb.get() + stride * r;
      cr = band_cr.get() + stride * r;
    } else if (!grey_in_) {
      ReadComponent(in_desc_, in, 1, y, width, row.codes[1].data());
      ReadComponent(in_desc_, in, 2, y, width, row.codes[2].data());
      centre(row.codes[1].data(), width, row.cb.data());
      centre(row.codes[2].data(), width, row.cr.data());
    }  // grey: the rows of zeros made with `row`

    if (settings_.host_pixel) {
      for (int32_t x = 0; x < width; ++x) {
        const Rgb v = YcbcrToRgb<double>(ycbcr_.matrix, (luma[x] - ycbcr_.in.luma_offset) / ycbcr_.in.luma_scale,
                                         cb[x] / ycbcr_.in.chroma_scale, cr[x] / ycbcr_.in.chroma_scale);
        row.r[x] = v.r;
        row.g[x] = v.g;
        row.b[x] = v.b;
      }
      AddHostChange(row.r.data(), row.g.data(), row.b.data(), width, settings_.path);
      clipped += WriteRgb(row.r.data(), row.g.data(), row.b.data(), out, y, row);
      continue;
    }
    uint16_t* planes[3];
    for (int c = 0; c < 3; ++c) {
      const AVComponentDescriptor& comp = out_desc_->comp[c];
      planes[c] = IsPlain16(out_desc_, comp, false) ? reinterpret_cast<uint16_t*>(out.data[comp.plane] +
                                                                                   static_cast<std::ptrdiff_t>(y) *
                                                                                       out.linesize[comp.plane])
                                                    : row.out[c].data();
    }
    clipped += ConvertYcbcr(ycbcr_, {luma, cb, cr, planes[0], planes[1], planes[2], width}, settings_.path);
    for (int c = 0; c < 3; ++c) {
      if (planes[c] == row.out[c].data()) WriteComponent(out_desc_, out, c, y, width, planes[c]);
    }
  }
  clipped_ += clipped;
}

void FrameRoute::ConvertRgbBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  const int32_t width = settings_.width;
  const bool palette = (in_desc_->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  Row row(width);
  int64_t clipped = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t y = first_row + r;
    if (palette) {
      ReadComponent(in_desc_, in, 0, y, width, row.codes[0].data());
      const auto* colours = reinterpret_cast<const uint32_t*>(in.data[1]);
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t colour = colours[row.codes[0][x]];
        row.codes[0][x] = (colour >> 16) & 0xFF;
        row.codes[1][x] = (colour >> 8) & 0xFF;
        row.codes[2][x] = colour & 0xFF;
      }
    } else {
      for (int c = 0; c < 3; ++c) ReadComponent(in_desc_, in, c, y, width, row.codes[c].data());
    }

    if (settings_.host_pixel) {
      double* values[3] = {row.r.data(), row.g.data(), row.b.data()};
      for (int c = 0; c < 3; ++c) {
        const double max = palette ? 255.0 : MaxCode(in_desc_->comp[c]);
        for (int32_t x = 0; x < width; ++x) values[c][x] = row.codes[c][x] / max;
      }
      AddHostChange(row.r.data(), row.g.data(), row.b.data(), width, settings_.path);
      clipped += WriteRgb(row.r.data(), row.g.data(), row.b.data(), out, y, row);
    } else if (rgb_out_) {
      for (int c = 0; c < 3; ++c) {
        const uint16_t* table = codes_[c].data();
        for (int32_t x = 0; x < width; ++x) row.out[c][x] = table[row.codes[c][x]];
        WriteComponent(out_desc_, out, c, y, width, row.out[c].data());
      }
    } else {
      for (int32_t x = 0; x < width; ++x) {
        row.r[x] = values_[0][row.codes[0][x]];
        row.g[x] = values_[1][row.codes[1][x]];
        row.b[x] = values_[2][row.codes[2][x]];
      }
      clipped += WriteRgb(row.r.data(), row.g.data(), row.b.data(), out, y, row);
    }
  }
  clipped_ += clipped;
}

void FrameRoute::CheckAlpha(const Planes& in, int32_t first_row, int32_t rows, Row& row) const {
  const bool palette = (in_desc_->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const int alpha = palette ? 0 : in_desc_->nb_components - 1;
  const int32_t width = settings_.width;  // alpha is never subsampled
  for (int32_t y = first_row; y < first_row + rows; ++y) {
    ReadComponent(in_desc_, in, alpha, y, width, row.codes[0].data());
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t a = row.codes[0][x];
      const bool opaque = palette ? reinterpret_cast<const uint32_t*>(in.data[1])[a] >> 24 == 0xFF
                                  : a == MaxCode(in_desc_->comp[alpha]);
      if (!opaque) {
        lost_alpha_ = true;
        return;
      }
    }
  }
}

// Writes row `y` of sRGB-encoded R'G'B' values: as R'G'B' codes, or as
// Y'CbCr with the output's matrix, each rounded once. Returns the samples
// clipped.
int64_t FrameRoute::WriteRgb(double* r, double* g, double* b, const Planes& out, int32_t y, Row& row) const {
  const int32_t width = settings_.width;
  int64_t clipped = 0;
  if (rgb_out_) {
    const double* values[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      const double max = MaxCode(out_desc_->comp[c]);
      for (int32_t x = 0; x < width; ++x) row.out[c][x] = RoundToCode(values[c][x] * max, max, clipped);
    }
  } else {
    const double max = ycbcr_.out.max_code;
    for (int32_t x = 0; x < width; ++x) {
      const YcbcrOf<double> v = YcbcrCodeValues(ycbcr_.matrix, ycbcr_.out, Rgb{r[x], g[x], b[x]});
      row.out[0][x] = RoundToCode(v.y, max, clipped);
      row.out[1][x] = RoundToCode(v.cb, max, clipped);
      row.out[2][x] = RoundToCode(v.cr, max, clipped);
    }
  }
  for (int c = 0; c < 3; ++c) WriteComponent(out_desc_, out, c, y, width, row.out[c].data());
  return clipped;
}

}  // namespace tovrangel::tool
