/*
 * Answers what an FFmpeg pixel format is to the tool from its descriptor: R'G'B', grey, palette or
 * with alpha, how many colour components it has, its name, and why its samples cannot be read.
 * Each overload taking an AVPixelFormat looks up the descriptor and passes it on. IsRgbFormat,
 * IsGreyFormat and UnreadableReason accept the null descriptor of an unknown format; the other
 * helpers read the descriptor's fields directly.
 */
#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {

bool IsRgbFormat(const AVPixFmtDescriptor* d) {
  // A palette format counts as R'G'B' too, since its entries are colours.
  return d != nullptr && (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
}

bool IsRgbFormat(AVPixelFormat format) { return IsRgbFormat(av_pix_fmt_desc_get(format)); }

bool IsGreyFormat(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d != nullptr && ColourComponents(d) == 1;
}

int ColourComponents(const AVPixFmtDescriptor* d) {
  // A palette's single component is an index, so it counts as three colours; otherwise a flagged
  // alpha is taken off the count, e.g. 4 components with alpha give 3.
  if (IsPalette(d)) return 3;
  return d->nb_components - (HasAlpha(d) ? 1 : 0);
}

bool HasAlpha(const AVPixFmtDescriptor* d) { return (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0; }

bool IsPalette(const AVPixFmtDescriptor* d) { return (d->flags & AV_PIX_FMT_FLAG_PAL) != 0; }

bool IsSubsampled(const AVPixFmtDescriptor* d) { return d->log2_chroma_w != 0 || d->log2_chroma_h != 0; }

// E.g. depth 10 gives 1023; at depth 16 the shift is done in unsigned 32 bits and gives 65535.
uint16_t MaxCode(const AVComponentDescriptor& comp) { return static_cast<uint16_t>((1u << comp.depth) - 1); }

std::string NameOr(const char* name) { return name != nullptr ? name : "unknown"; }

std::string PixelFormatName(AVPixelFormat format) { return NameOr(av_get_pix_fmt_name(format)); }

std::string UnreadableReason(AVPixelFormat format) { return UnreadableReason(av_pix_fmt_desc_get(format)); }

std::string UnreadableReason(const AVPixFmtDescriptor* d) {
  if (d == nullptr) return "an unknown kind";
  if (d->flags & AV_PIX_FMT_FLAG_HWACCEL) return "held by a hardware decoder";
  if (d->flags & AV_PIX_FMT_FLAG_BAYER) return "a camera's raw Bayer mosaic";
  if (d->flags & AV_PIX_FMT_FLAG_FLOAT) return "floating point";
  if (d->flags & AV_PIX_FMT_FLAG_BITSTREAM) return "1 bit a pixel";
  // XYZ is recognised by the identity of its descriptor, in either byte order.
  if (d == av_pix_fmt_desc_get(AV_PIX_FMT_XYZ12LE) || d == av_pix_fmt_desc_get(AV_PIX_FMT_XYZ12BE)) return "CIE XYZ";
  const int colours = ColourComponents(d);
  if (colours != 1 && colours != 3) return "neither grey, R'G'B' nor Y'CbCr";
  // Alpha is checked as well, so a format whose alpha alone is deeper than 16 bits is refused too.
  for (int c = 0; c < d->nb_components; ++c) {
    if (d->comp[c].depth > 16) return "of more than 16 bits a sample";
  }
  // Only the first component's depth is tested, and only for Y'CbCr and grey; R'G'B' of fewer than
  // 8 bits, a palette's too, stays readable.
  if (!IsRgbFormat(d) && d->comp[0].depth < 8) return "Y'CbCr of fewer than 8 bits a sample";
  return "";
}

}  // namespace tovrangel::tool
