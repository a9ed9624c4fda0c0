// Text subtitles rewritten in another text format, for a container that holds
// them only so: MP4's mov_text becomes Matroska's ASS, as FFmpeg does.
#pragma once

#include <functional>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool/formats/video/ffmpeg_ptr.h"

namespace tovrangel::tool {

// True where `from` is text that can be written as `to`, also text.
bool CanRewriteSubtitles(AVCodecID from, AVCodecID to);

// What of ASS's styling survives when it is rewritten as `to`, as FFmpeg
// writes `to` and reads it back: "font, size, colour..."; nullptr where none.
const char* AssStylingKept(AVCodecID to);

class SubtitleRewriter {
 public:
  // From the codec of `in` to `to`; sets `out`'s codec parameters.
  SubtitleRewriter(const AVStream& in, AVCodecID to, AVStream& out);

  // Each packet of `in` becomes at most one packet, timed in `in`'s time base.
  void Rewrite(const AVPacket& packet, const std::function<void(AVPacket*)>& write);

 private:
  AVRational time_base_;
  CodecContextPtr decoder_;
  CodecContextPtr encoder_;
};

}  // namespace tovrangel::tool
