// Streams of whole raw frames: read, converted on a pool of threads and
// written in order, all at once, through the tool's one frame pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/formats/conversion_result.h"
#include "tool/formats/raw/frame_size.h"
#include "tool/io/input.h"
#include "tool/io/output_file.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

enum class PixelFormat {
  kYc,           // the host's pixels: int16 y, cb, cr, little-endian; through the filter itself
  kRgb48le,      // 16-bit R, G, B, little-endian, full range (FFmpeg's rgb48le)
  kYuv444p16le,  // 16-bit planes of Y', Cb, Cr, little-endian, BT.709 at limited range (FFmpeg's yuv444p16le)
};

PixelFormat ParsePixelFormat(const std::string& name);
std::size_t BytesPerPixel(PixelFormat format);

struct StreamOptions {
  FrameSize size;
  PixelFormat format;
  bool progress = false;    // show a progress line on standard error
  bool host_pixel = false;  // rgb48le and yuv444p16le through the host's own pixel instead of the curves
};

// Reads frames from `in` until it ends and writes each converted frame to
// `out`; a frame's buffer grows as its bytes arrive. Throws if the input is
// empty or ends inside a frame, after every complete frame before it has been
// written (when `in` is a regular file and `out` is not written in place,
// before anything is converted). Returns what the user should know about the
// result, and what was written.
ConversionResult ConvertRawStream(Input& in, OutputFile& out, const StreamOptions& options, ThreadPool& pool);

}  // namespace tovrangel::tool
