// Video files need FFmpeg's container and codec libraries, whose loading alone
// costs a one-picture run several times its own work. They live in a module
// of their own beside the tool, loaded when IN turns out not to be a picture.
#pragma once

#include <string>
#include <vector>

#include "tool/formats/conversion_result.h"
#include "tool/formats/video_options.h"
#include "tool/io/input.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

// What the module gives: the two calls the tool makes of FFmpeg's libraries.
struct VideoSupport {
  // FfmpegRecognises (ffmpeg_io.h).
  bool (*recognises)(Input& in);
  // ConvertVideoFile (video_file.h).
  ConversionResult (*convert)(Input& in, const std::string& out_path, const VideoOptions& options, ThreadPool& pool);
};

// The module's name, and the name of its one exported symbol, a function that
// returns its VideoSupport.
inline constexpr char kVideoModule[] = "libtovrangel-video.so";
inline constexpr char kVideoSupportSymbol[] = "tovrangel_video_support";

// Loads the module once, from the tool's own folder or, installed, from the
// module's folder under the libraries' (lib/tovrangel, or
// lib/x86_64-linux-gnu/tovrangel with the prefix /usr on Debian); throws with
// the reason if it cannot.
const VideoSupport& LoadVideoSupport();

}  // namespace tovrangel::tool
