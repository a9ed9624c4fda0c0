// The video module's one export: what it gives the tool (video_support.h).
#include "tool/formats/video/ffmpeg_io.h"
#include "tool/formats/video/video_file.h"
#include "tool/formats/video_support.h"

namespace {

constexpr tovrangel::tool::VideoSupport kSupport{&tovrangel::tool::FfmpegRecognises,
                                                 &tovrangel::tool::ConvertVideoFile};

}  // namespace

extern "C" __attribute__((visibility("default"))) const tovrangel::tool::VideoSupport* tovrangel_video_support() {
  return &kSupport;
}
