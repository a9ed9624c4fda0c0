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

namespace tovrangel::tool {

struct EncoderSettings {
  int width;
  int height;
  CodecFormat format;  // ChooseEncodedFormat()
  AVRational sample_aspect_ratio;
  AVRational time_base;
  AVRational frame_rate;
  AVColorSpace matrix;  // AVCOL_SPC_RGB for R'G'B'
  AVColorPrimaries primaries;
  AVChromaLocation chroma_location;  // where subsampled chroma sits; unspecified for 4:4:4
  AVFieldOrder field_order;          // as the input's was; interlaced frames are coded as such where the codec can
  int threads;                       // as CodecThreads gives them
  int lookahead;                     // frames a lossy encoder looks ahead; -1 for its own choice
  bool global_header;  // the container wants the codec's headers once, out of band
};

class Encoder {
 public:
  // Opens the codec's encoder; throws if this FFmpeg build lacks it or
  // refuses the settings. The transfer is tagged sRGB (IEC 61966-2-1), Y'CbCr
  // as limited range and R'G'B' as full range. Lossy codecs get the codec's
  // default crf and profile where the user sets none (codec.h), VP9 in
  // constant quality mode.
  Encoder(const VideoCodec& codec, const Compression& compression, const EncoderSettings& settings);

  const AVCodecContext& Context() const { return *context_; }

  // Encodes `frame` (nullptr at the end, to drain the encoder), which it
  // tags with the colour the encoder was opened with, and hands each packet
  // that comes out to `write`, in the encoder's time base.
  void Encode(AVFrame* frame, const std::function<void(AVPacket*)>& write);

 private:
  const VideoCodec& codec_;
  CodecContextPtr context_;
  std::map<int64_t, int64_t> durations_;  // of the frames given, by pts, for packets that lack one
};

}  // namespace tovrangel::tool
