// Streams of whole raw frames: read, convert with the filter, write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/frame_size.h"
#include "tool/output_file.h"

namespace tovrangel::tool {

enum class PixelFormat {
  kYc,  // the host's pixels: int16 y, cb, cr, little-endian
};

PixelFormat ParsePixelFormat(const std::string& name);
std::size_t BytesPerPixel(PixelFormat format);

// Reads frames of `size` from `in` until it ends and writes each converted
// frame to `out`. Throws if the input ends inside a frame. Returns the number
// of frames converted.
int64_t ConvertRawStream(std::FILE* in, OutputFile& out, FrameSize size, PixelFormat format);

}  // namespace tovrangel::tool
