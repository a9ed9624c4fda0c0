// Video files through the filter with FFmpeg's libraries. The first video
// stream is decoded, each frame goes through the filter as 16-bit R'G'B' on
// the thread pool, and is encoded again with the frame's own timestamps;
// every audio and subtitle stream is copied packet for packet.
#pragma once

#include <string>

#include "tool/input.h"
#include "tool/thread_pool.h"
#include "tool/video_codec.h"

namespace tovrangel::tool {

struct VideoOptions {
  std::string codec = "ffv1";
  Compression compression;
  bool progress = false;  // show a progress line on standard error
};

// Reads a video from `in` and writes the converted video to `out_path`, which
// appears only when complete ("-" for standard output, as Matroska). Throws
// with a one-line reason for input that is damaged, cut short or has no video
// stream, and for a codec or container this FFmpeg build lacks.
void ConvertVideoFile(Input& in, const std::string& out_path, const VideoOptions& options, ThreadPool& pool);

}  // namespace tovrangel::tool
