// Video files through the curves with FFmpeg's libraries: the first video
// stream is decoded, each frame goes through the frame route (frame_route.h)
// on the thread pool, and is encoded again with the frame's own timestamps;
// audio, subtitles and attachments are copied packet for packet, all through
// the tool's one frame pipeline.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tool/formats/conversion_result.h"
#include "tool/formats/video_options.h"
#include "tool/io/input.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

// Reads a video from `in` and writes the converted video to `out_path`, which
// appears only when complete ("-" for standard output, as Matroska; .yuv and
// .rgb as raw frames). Throws
// with a one-line reason for input that is damaged, cut short or has no video
// stream, and for a codec or container this FFmpeg build lacks. Returns what
// the user should know about the result, and what was written.
ConversionResult ConvertVideoFile(Input& in, const std::string& out_path, const VideoOptions& options,
                                  ThreadPool& pool);

}  // namespace tovrangel::tool
