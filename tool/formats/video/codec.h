// The encoders a converted video can be written with, what each is given,
// and the container that OUT's name asks for.
#pragma once

#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovrangel::tool {

struct VideoCodec {
  const char* name;     // as --codec takes it
  const char* encoder;  // FFmpeg's encoder
  const char* title;    // for messages
  bool lossless;
};

// The codec called `name`; throws, listing the known names, for any other.
const VideoCodec& FindVideoCodec(const std::string& name);

// What the codec is given: FFV1 takes 16-bit 4:4:4, Y'CbCr at limited range
// (whose codes hold what lies below black, above white and outside the
// R'G'B' cube) or, from R'G'B' input, R'G'B'; the lossy codecs take 10-bit
// Y'CbCr 4:4:4 at limited range, which players expect.
AVPixelFormat EncodedFormat(const VideoCodec& codec, bool rgb_input);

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

// FFV1's slices for a frame: at least 16 where the frame is large enough, so
// that they are coded in parallel and the file does not depend on the number
// of threads, and as many more as FFV1 needs to code each within its limits;
// none less than two pixels wide or high. 0 where no such slicing fits the
// frame: one less than two pixels wide or high, or less than four where FFV1
// asks for two rows of slices or more.
int Ffv1Slices(int width, int height, int bits);

// The output container for `path`, from its extension; Matroska for a name
// without one (standard output, a FIFO, /dev/null). Throws if the extension
// names none, or one that is not a video container, or if it cannot hold the
// codec's video.
const AVOutputFormat* ContainerFor(const std::string& path, const VideoCodec& codec);

}  // namespace tovrangel::tool
