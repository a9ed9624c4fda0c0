// Streams of whole raw frames: read, converted with the filter on a pool of
// threads, and written in order, all three at once.
#pragma once

#include <cstdint>
#include <string>

#include "tool/frame_size.h"
#include "tool/input.h"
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
// `out`. One thread reads while the pool converts and another thread writes,
// with a few frames in flight; a frame's buffer grows as its bytes arrive.
// Throws if the input is empty or ends inside a frame, after every complete
// frame before it has been written (when `in` is a regular file and `out` is
// not written in place, before anything is converted). Returns the number of
// frames converted.
int64_t ConvertRawStream(Input& in, OutputFile& out, const StreamOptions& options, ThreadPool& pool);

}  // namespace tovrangel::tool
