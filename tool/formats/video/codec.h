// The encoders a converted video can be written with, the pixel formats each
// takes and how it is set, and the container and codec that OUT's name and
// the input's own codec ask for.
#pragma once

#include <optional>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tool/formats/video_options.h"

namespace tovrangel::tool {

// Chroma subsampling, as --chroma names it.
enum class Chroma { k420 = 420, k422 = 422, k444 = 444 };

// One pixel format a codec is given.
struct CodecFormat {
  AVPixelFormat format;
  Chroma chroma;
  int depth;
  bool rgb;
  bool alpha;
  int profile = FF_PROFILE_UNKNOWN;  // set on the encoder; unknown: it picks one from the format
};

struct VideoCodec {
  const char* name;     // as --codec takes it
  const char* encoder;  // FFmpeg's encoder
  const char* title;    // for messages
  bool lossless;
  std::span<const CodecFormat> formats;
  std::optional<double> default_crf;  // constant rate factor unless --crf says otherwise
  double max_crf;                     // 0 where the codec takes no --crf
  const char* preset_option;          // the encoder's option that --preset sets; nullptr for none
  std::span<const char* const> presets;
  bool interlaced_coding;  // codes interlaced frames as fields when told to
};

// The codec called `name`; throws, listing the known names, for any other.
const VideoCodec& FindVideoCodec(const std::string& name);

// True for FFV1, whose encoder the tool sets up apart (slices, version).
bool IsFfv1(const VideoCodec& codec);

// What the input's frames are, as far as the choice of format goes.
struct InputPixels {
  Chroma chroma;  // its subsampling, or the nearest coarser one of the three (4:1:1 -> 4:2:2)
  int depth;
  bool rgb;
  bool grey;
  bool alpha;
};
InputPixels InputPixelsOf(AVPixelFormat format);

// What the encoder is given, and what the frame route writes for it.
struct EncodedFormat {
  CodecFormat given;  // to the encoder
  // The route's output: the encoded format itself where it is 4:4:4 (without
  // its alpha, which is carried over apart), else exact 16-bit Y'CbCr 4:4:4,
  // brought down at the end (output_step.h).
  AVPixelFormat route;
};

// The format for `codec` from what the input is and what is asked for.
// Lossless codecs default to 16-bit 4:4:4 (R'G'B' from R'G'B'); the others to
// the input's subsampling (the nearest finer one they take) and the least
// depth they take at or above the input's (their deepest where none is),
// Y'CbCr, with alpha where the input has it and the codec takes it. Throws
// naming what the codec takes for a --chroma or --depth it does not.
EncodedFormat ChooseEncodedFormat(const VideoCodec& codec, const InputPixels& in, const FormatRequest& request);

// Checks --chroma and --depth values, before the input is read.
void CheckFormatRequest(const FormatRequest& request);

// Rejects settings the codec does not take.
void CheckCompression(const VideoCodec& codec, const Compression& compression);

// Threads for a decoder or an encoder of its own: `threads`, up to what the
// codecs take.
int CodecThreads(int threads);

// FFV1's slices for a frame: at least 16 where the frame is large enough, so
// that they are coded in parallel and the file does not depend on the number
// of threads, and as many more as FFV1 needs to code each within its limits;
// none less than two pixels wide or high, and none that FFV1 refuses for the
// format's chroma subsampling at this size. 0 where no such slicing fits the
// frame: one less than two pixels wide or high, or less than four where FFV1
// asks for two rows of slices or more.
int Ffv1Slices(int width, int height, AVPixelFormat format);

// What OUT's name asks for.
struct OutputTarget {
  const AVOutputFormat* container;
  const VideoCodec* codec;
  // Raw frames (.yuv: yuv444p16le, .rgb: rgb48le), which the tool's own
  // --size and --format read back; AV_PIX_FMT_NONE for a container.
  AVPixelFormat raw_frames = AV_PIX_FMT_NONE;
};

// The container for `path`, from its extension (Matroska for a name without
// one: standard output, a FIFO, /dev/null), and the codec: `codec_name` where
// given, else FFV1 in Matroska; elsewhere the input's own codec family
// (`input_codec`) where the container holds it, else the container's usual
// codec. Throws for a name that names no video container, a raw stream other
// than .yuv and .rgb, or a container that cannot hold the codec.
OutputTarget ChooseOutput(const std::string& path, const std::string& codec_name, AVCodecID input_codec);

}  // namespace tovrangel::tool
