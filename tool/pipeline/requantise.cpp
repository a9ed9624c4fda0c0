#include "tool/pipeline/requantise.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <stdexcept>
#include <vector>

#include "conversion/ycbcr.h"
#include "tool/pipeline/chroma_upsampler.h"

namespace tovrangel::tool {
namespace {

constexpr int kInDepth = 16;
constexpr float kInNeutral = 32768.0F;

// Where the output's planar samples of `depth` bits are stored: a byte each
// up to 8 bits, two little-endian bytes above.
void Store(uint8_t* row, int32_t x, int depth, uint16_t code) {
  if (depth <= 8) {
    row[x] = static_cast<uint8_t>(code);
  } else {
    std::memcpy(row + 2 * static_cast<std::ptrdiff_t>(x), &code, 2);
  }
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
}

Requantiser::~Requantiser() = default;

int64_t Requantiser::Convert(const Planes& in, const Planes& out) const {
  // Limited range at n bits is limited range at 16 bits scaled by 2^(n-16):
  // black, white and neutral land on their codes exactly.
  const double scale = 1.0 / static_cast<double>(1 << (kInDepth - depth_));
  const double max = static_cast<double>((1 << depth_) - 1);
  int64_t clipped = 0;
  for (int32_t y = 0; y < height_; ++y) {
    const uint16_t* s = InRow(in, 0, y);
    uint8_t* d = OutRow(out, 0, y);
    if (depth_ == kInDepth) {
      std::memcpy(d, s, static_cast<std::size_t>(width_) * 2);
      continue;
    }
    for (int32_t x = 0; x < width_; ++x) Store(d, x, depth_, RoundToCode(s[x] * scale, max, clipped));
  }

  const ChromaDownsampler& down = *downsampler_;
  AlignedFloats full = MakeAlignedFloats(down.InStride() * static_cast<std::size_t>(height_));
  AlignedFloats plane = MakeAlignedFloats(down.OutStride() * static_cast<std::size_t>(down.PlaneHeight()));
  const double neutral = kInNeutral;
  for (int c : {1, 2}) {
    for (int32_t y = 0; y < height_; ++y) {
      const uint16_t* s = InRow(in, c, y);
      float* f = full.get() + down.InStride() * static_cast<std::size_t>(y);
      for (int32_t x = 0; x < width_; ++x) f[x] = static_cast<float>(s[x]) - kInNeutral;
    }
    down.Plane(full.get(), plane.get());
    for (int32_t y = 0; y < down.PlaneHeight(); ++y) {
      const float* f = plane.get() + down.OutStride() * static_cast<std::size_t>(y);
      uint8_t* d = OutRow(out, c, y);
      for (int32_t x = 0; x < down.PlaneWidth(); ++x) {
        Store(d, x, depth_, RoundToCode((f[x] + neutral) * scale, max, clipped));
      }
    }
  }
  return clipped;
}

void CarryAlpha(const Planes& in, AVPixelFormat in_format, const Planes& out, AVPixelFormat out_format,
                int32_t width, int32_t height) {
  const AVPixFmtDescriptor* in_desc = av_pix_fmt_desc_get(in_format);
  const AVPixFmtDescriptor* out_desc = av_pix_fmt_desc_get(out_format);
  const bool palette = (in_desc->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  const int in_alpha = palette ? 0 : in_desc->nb_components - 1;
  const int out_alpha = out_desc->nb_components - 1;
  const double in_max = palette ? 255.0 : static_cast<double>((1 << in_desc->comp[in_alpha].depth) - 1);
  const double out_max = static_cast<double>((1 << out_desc->comp[out_alpha].depth) - 1);
  const uint8_t* in_data[4] = {in.data[0], in.data[1], in.data[2], in.data[3]};
  uint8_t* out_data[4] = {out.data[0], out.data[1], out.data[2], out.data[3]};
  std::vector<uint16_t> row(width);
  int64_t clipped = 0;  // none: every value lies within [0, in_max]
  for (int32_t y = 0; y < height; ++y) {
    av_read_image_line2(row.data(), in_data, in.linesize, in_desc, 0, y, in_alpha, width, 0, 2);
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t a = palette ? reinterpret_cast<const uint32_t*>(in.data[1])[row[x]] >> 24 : row[x];
      row[x] = RoundToCode(a * out_max / in_max, out_max, clipped);
    }
    av_write_image_line2(row.data(), out_data, out.linesize, out_desc, 0, y, out_alpha, width, 2);
  }
}

}  // namespace tovrangel::tool
