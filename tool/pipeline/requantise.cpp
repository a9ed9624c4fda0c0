#include "tool/pipeline/requantise.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "conversion/samples/ycbcr.h"

namespace tovrangel::tool {
namespace {

constexpr int kInDepth = 16;
constexpr float kInNeutral = 32768.0F;

// A row of values on the scale of the output's codes, rounded once into
// samples of type T (a byte up to 8 bits, else two); returns the samples
// clipped. Apart for each type, so that the loop is plain.
template <typename T, typename V>
int64_t RoundRow(const V* values, double offset, double scale, double max, int32_t count, uint8_t* out) {
  T* samples = reinterpret_cast<T*>(out);
  int64_t clipped = 0;
  for (int32_t x = 0; x < count; ++x) {
    samples[x] = static_cast<T>(RoundToCode((values[x] + offset) * scale, max, clipped));
  }
  return clipped;
}

// A row of 16-bit codes to codes `shift` bits shorter: code / 2^shift
// rounded to the nearest, halves up, and clipped to the shorter codes, as
// RoundToCode does it (the tests hold the two equal at every code), in whole
// numbers, which the compiler vectorises.
template <typename T>
int64_t ShiftRow(const uint16_t* codes, int shift, int32_t count, uint8_t* out) {
  T* samples = reinterpret_cast<T*>(out);
  const uint32_t half = 1u << (shift - 1);
  const uint32_t max = (1u << (16 - shift)) - 1;
  int64_t clipped = 0;
  for (int32_t x = 0; x < count; ++x) {
    const uint32_t rounded = (codes[x] + half) >> shift;
    clipped += rounded > max;
    samples[x] = static_cast<T>(std::min(rounded, max));
  }
  return clipped;
}

template <typename V>
int64_t RoundRow(int depth, const V* values, double offset, double scale, double max, int32_t count, uint8_t* out) {
  return depth <= 8 ? RoundRow<uint8_t>(values, offset, scale, max, count, out)
                    : RoundRow<uint16_t>(values, offset, scale, max, count, out);
}

const uint16_t* InRow(const Planes& in, int plane, int32_t y) {
  return reinterpret_cast<const uint16_t*>(in.data[plane] + static_cast<std::ptrdiff_t>(y) * in.linesize[plane]);
}

uint8_t* OutRow(const Planes& out, int plane, int32_t y) {
  return out.data[plane] + static_cast<std::ptrdiff_t>(y) * out.linesize[plane];
}

}  // namespace

Requantiser::Requantiser(int32_t width, int32_t height, AVPixelFormat out) : width_(width), height_(height) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(out);
  const bool planar_ycbcr = d != nullptr && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && !(d->flags & AV_PIX_FMT_FLAG_RGB) &&
                            !(d->flags & AV_PIX_FMT_FLAG_BE) && d->nb_components == 3 && d->comp[0].shift == 0 &&
                            d->comp[0].depth >= 8 && (d->log2_chroma_w > 0 || d->log2_chroma_h > 0);
  if (!planar_ycbcr) throw std::logic_error("requantising to planar subsampled Y'CbCr only");
  depth_ = d->comp[0].depth;
  downsampler_ = std::make_unique<ChromaDownsampler>(width, height, d->log2_chroma_w, d->log2_chroma_h);
  constexpr int32_t kLeastFieldHeight = 4;  // two rows a field, one of chroma
  if (d->log2_chroma_h == 1 && height >= kLeastFieldHeight) {
    for (int field : {0, 1}) {
      fields_[field] = std::make_unique<ChromaDownsampler>(ChromaDownsampler::Field(width, height, d->log2_chroma_w, field));
    }
  }
  full_ = MakeAlignedFloats(downsampler_->InStride() * static_cast<std::size_t>(height));
  plane_ = MakeAlignedFloats(downsampler_->OutStride() * static_cast<std::size_t>(downsampler_->PlaneHeight()));
}

Requantiser::~Requantiser() = default;

// Limited range at n bits is limited range at 16 bits scaled by 2^(n-16):
// black, white and neutral land on their codes exactly.
int64_t Requantiser::Luma(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const {
  int64_t clipped = 0;
  for (int32_t y = first_row; y < first_row + rows; ++y) {
    const uint16_t* s = InRow(in, 0, y);
    uint8_t* d = OutRow(out, 0, y);
    if (depth_ == kInDepth) {
      std::memcpy(d, s, static_cast<std::size_t>(width_) * 2);
    } else if (depth_ <= 8) {
      clipped += ShiftRow<uint8_t>(s, kInDepth - depth_, width_, d);
    } else {
      clipped += ShiftRow<uint16_t>(s, kInDepth - depth_, width_, d);
    }
  }
  return clipped;
}

int64_t Requantiser::Chroma(const Planes& in, const Planes& out, bool interlaced) {
  const double scale = std::ldexp(1.0, depth_ - kInDepth);
  const double max = std::ldexp(1.0, depth_) - 1;
  const ChromaDownsampler& down = *downsampler_;
  int64_t clipped = 0;
  for (int c : {1, 2}) {
    for (int32_t y = 0; y < height_; ++y) {
      const uint16_t* s = InRow(in, c, y);
      float* f = full_.get() + down.InStride() * static_cast<std::size_t>(y);
      for (int32_t x = 0; x < width_; ++x) f[x] = static_cast<float>(s[x]) - kInNeutral;
    }
    if (interlaced && fields_[0]) {
      for (int field : {0, 1}) {
        fields_[field]->Plane(full_.get() + down.InStride() * field, 2 * down.InStride(),
                              plane_.get() + down.OutStride() * field, 2 * down.OutStride());
      }
    } else {
      down.Plane(full_.get(), down.InStride(), plane_.get(), down.OutStride());
    }
    for (int32_t y = 0; y < down.PlaneHeight(); ++y) {
      const float* f = plane_.get() + down.OutStride() * static_cast<std::size_t>(y);
      clipped += RoundRow(depth_, f, double{kInNeutral}, scale, max, down.PlaneWidth(), OutRow(out, c, y));
    }
  }
  return clipped;
}

void CarryAlpha(const Planes& in, AVPixelFormat in_format, const Planes& out, AVPixelFormat out_format, int32_t width,
                int32_t height) {
  const AVPixFmtDescriptor* in_desc = av_pix_fmt_desc_get(in_format);
  const AVPixFmtDescriptor* out_desc = av_pix_fmt_desc_get(out_format);
  const bool palette = (in_desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const int in_alpha = palette ? 0 : in_desc->nb_components - 1;
  const int out_alpha = out_desc->nb_components - 1;
  const double in_max = palette ? 255.0 : static_cast<double>((1 << in_desc->comp[in_alpha].depth) - 1);
  const double out_max = static_cast<double>((1 << out_desc->comp[out_alpha].depth) - 1);
  std::vector<uint16_t> row(width);
  int64_t clipped = 0;  // none: every value lies within [0, in_max]
  for (int32_t y = 0; y < height; ++y) {
    ReadComponent(in_desc, in, in_alpha, y, width, row.data());
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t a = palette ? reinterpret_cast<const uint32_t*>(in.data[1])[row[x]] >> 24 : row[x];
      row[x] = RoundToCode(a * out_max / in_max, out_max, clipped);
    }
    WriteComponent(out_desc, out, out_alpha, y, width, row.data());
  }
}

}  // namespace tovrangel::tool
