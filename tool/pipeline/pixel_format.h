// What FFmpeg's pixel formats are to the tool: R'G'B', Y'CbCr or grey, with
// or without alpha, which of them it reads, and their names.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <string>

namespace tovrangel::tool {

// True for pixel formats of R'G'B' samples (packed, planar or palette).
bool IsRgbFormat(AVPixelFormat format);
bool IsRgbFormat(const AVPixFmtDescriptor* d);

// True for pixel formats of one colour component (with or without alpha).
bool IsGreyFormat(AVPixelFormat format);

// Colour components a pixel: 1 for grey, 3 otherwise; a palette's one
// component is the index of three colours.
int ColourComponents(const AVPixFmtDescriptor* d);

bool HasAlpha(const AVPixFmtDescriptor* d);
bool IsPalette(const AVPixFmtDescriptor* d);
bool IsSubsampled(const AVPixFmtDescriptor* d);

// The largest code of a component, 2^depth - 1.
uint16_t MaxCode(const AVComponentDescriptor& comp);

// `name`, or "unknown" for FFmpeg's null name of a value it does not know.
std::string NameOr(const char* name);

// FFmpeg's name of the format, "unknown" where it has none.
std::string PixelFormatName(AVPixelFormat format);

// Why samples of `format` cannot be read, or "" when they can: integer
// samples of up to 16 bits, R'G'B', Y'CbCr or grey, in any layout FFmpeg has.
std::string UnreadableReason(AVPixelFormat format);
std::string UnreadableReason(const AVPixFmtDescriptor* d);

}  // namespace tovrangel::tool
