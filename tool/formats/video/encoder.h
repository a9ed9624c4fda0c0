// The converted frames encoded again, with the frames' own timestamps and
// colour tags that say what the pixels now are.
#pragma once

#include <functional>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tool/formats/video/codec.h"
#include "tool/formats/video/ffmpeg_ptr.h"
#include "tool/formats/video/video_plan.h"

namespace tovrangel::tool {

struct EncoderSettings {
  int width;
  int height;
  CodecFormat format;  // ChooseEncodedFormat()
  AVRational sample_aspect_ratio;
  AVRational time_base;
  AVRational frame_rate;
  VideoTags tags;  // interlaced frames are coded as such where the codec can
  int threads;                       // as CodecThreads gives them
  int lookahead;                     // frames a lossy encoder looks ahead; -1 for its own choice
  bool global_header;  // the container wants the codec's headers once, out of band
};

class Encoder {
 public:
  // Opens the codec's encoder, tagged as the plan's tags say; throws if this
  // FFmpeg build lacks it or refuses the settings. Lossy codecs get the codec's
  // default crf and profile where the user sets none (codec.h), VP9 in
  // constant quality mode.
  Encoder(const VideoCodec& codec, const Compression& compression, const EncoderSettings& settings);

  const AVCodecContext& Context() const { return *context_; }

  // Encodes `frame` (nullptr at the end, to drain the encoder), which it
  // tags with the colour and fields the encoder was opened with, and hands each packet
  // that comes out to `write`, in the encoder's time base.
  void Encode(AVFrame* frame, const std::function<void(AVPacket*)>& write);

 private:
  const VideoCodec& codec_;
  bool interlaced_;
  bool top_field_first_;
  CodecContextPtr context_;
  std::map<int64_t, int64_t> durations_;  // of the frames given, by pts, for packets that lack one
};

}  // namespace tovrangel::tool
