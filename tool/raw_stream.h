// Streams of whole raw frames: read, convert with the filter on a pool of
// threads, write in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/frame_size.h"
#include "tool/output_file.h"
#include "tool/thread_pool.h"

namespace tovrangel::tool {

enum class PixelFormat {
  kYc,       // the host's pixels: int16 y, cb, cr, little-endian
  kRgb48le,  // 16-bit R, G, B, little-endian, full range (FFmpeg's rgb48le)
};

PixelFormat ParsePixelFormat(const std::string& name);
std::size_t BytesPerPixel(PixelFormat format);

struct StreamOptions {
  FrameSize size;
  PixelFormat format;
  bool progress = false;  // show a progress line on standard error
};

// Reads frames from `in` until it ends and writes each converted frame to
// `out`, keeping a few frames in flight. Throws if the input ends inside a
// frame; when `in` is a regular file that is found before anything is written.
// Returns the number of frames converted.
int64_t ConvertRawStream(std::FILE* in, OutputFile& out, const StreamOptions& options, ThreadPool& pool);

}  // namespace tovrangel::tool
