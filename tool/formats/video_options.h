// What the command line asks of a video's output, in words of the tool's own:
// no FFmpeg here, so that the layers above the video module need none of its
// headers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tovrangel::tool {

// What --chroma and --depth ask for; unset for the codec's default.
struct FormatRequest {
  std::optional<int> chroma;
  std::optional<int> depth;
};

// How the encoder is asked to compress; only lossy codecs take these.
struct Compression {
  std::optional<double> crf;  // constant rate factor; the codec's default if unset
  std::string preset;         // the encoder's speed preset; its default if empty
};

struct VideoOptions {
  std::string codec;  // --codec; empty for what OUT's container and the input's codec ask for (video/codec.h)
  FormatRequest format;  // --chroma and --depth
  Compression compression;
  bool progress = false;    // show a progress line on standard error
  bool host_pixel = false;  // through the host's own pixel instead of the curves
  // Bytes that the frames in flight, the decoder's threads and FFV1's packet
  // buffer may take together (--memory).
  std::size_t memory_budget = std::size_t{1} << 30;
};

}  // namespace tovrangel::tool
