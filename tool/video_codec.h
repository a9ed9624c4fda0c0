// The encoders a converted video can be written with, and what each writes.
#pragma once

#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovrangel::tool {

struct VideoCodec {
  const char* name;      // as --codec takes it
  const char* encoder;   // FFmpeg's encoder
  const char* title;     // for messages
  AVPixelFormat format;  // what the encoder is given
  AVColorSpace matrix;   // and the matrix and range written into it
  AVColorRange range;
  bool lossless;
};

// The codec called `name`; throws, listing the known names, for any other.
const VideoCodec& FindVideoCodec(const std::string& name);

// How the encoder is asked to compress; only lossy codecs take these.
struct Compression {
  std::optional<double> crf;  // constant rate factor; the encoder's default if unset
  std::string preset;         // the encoder's speed preset; its default if empty
};

// Rejects settings the codec does not take.
void CheckCompression(const VideoCodec& codec, const Compression& compression);

// Threads for a decoder or an encoder of its own: `threads`, up to what the
// codecs take.
int CodecThreads(int threads);

struct EncoderSettings {
  int width;
  int height;
  AVRational sample_aspect_ratio;
  AVRational time_base;
  AVRational frame_rate;
  int threads;         // as CodecThreads gives them
  bool global_header;  // the container wants the codec's headers once, out of band
};

struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// Opens the codec's encoder; throws if this FFmpeg build lacks it or refuses
// the settings. The stream's colour tags say what the pixels now are: sRGB
// transfer, BT.709 primaries, and the codec's matrix and range.
CodecContextPtr OpenEncoder(const VideoCodec& codec, const Compression& compression, const EncoderSettings& settings);

// The output container for `path`, from its extension; Matroska for a name
// without one (standard output, a FIFO, /dev/null). Throws if the extension
// names none, or if it cannot hold the codec's video.
const AVOutputFormat* ContainerFor(const std::string& path, const VideoCodec& codec);

}  // namespace tovrangel::tool
