#include "tool/formats/video/codec.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace tovrangel::tool {
namespace {

constexpr VideoCodec kCodecs[] = {
    {"ffv1", "ffv1", "FFV1", true},
    {"h264", "libx264", "H.264", false},
    {"h265", "libx265", "H.265", false},
};

// FFmpeg advises no more than 16 threads a codec, and x265 takes the count
// as frame threads, of which it allows fewer than 16.
constexpr int kMaxCodecThreads = 15;

// FFV1's encoder tries slicings of v rows by h columns of slices, v from 1 to
// 31 (from 2 for frames wider than 352 or higher than 288) and h from v to
// 2v - 1, in that order, and takes one only if a slice of it holds at most
// 8 * 2^24 bits of samples counted as (bits + 1) for each of up to four planes.
constexpr int kMaxFfv1SliceRows = 31;
constexpr int kFfv1OneSliceWidth = 352;
constexpr int kFfv1OneSliceHeight = 288;
constexpr int64_t kMaxFfv1SliceBits = int64_t{8} << 24;
constexpr int kFfv1Planes = 4;
constexpr int kWantedSlices = 16;
// FFmpeg 5.1 loses the pixels of a slice one pixel wide or high (measured:
// every size from 1x1 to 8x8 and 81x2, 2x81, 1920x3, 3x1080, 16384x2); slices
// of two pixels or more each way keep them.
constexpr int kMinFfv1SliceSide = 2;

}  // namespace

int CodecThreads(int threads) { return std::clamp(threads, 1, kMaxCodecThreads); }

const VideoCodec& FindVideoCodec(const std::string& name) {
  std::string known;
  for (const VideoCodec& codec : kCodecs) {
    if (name == codec.name) return codec;
    known += std::string(known.empty() ? "" : ", ") + codec.name;
  }
  throw std::runtime_error("unknown codec '" + name + "' (known: " + known + ")");
}

AVPixelFormat EncodedFormat(const VideoCodec& codec, bool rgb_input) {
  if (!codec.lossless) return AV_PIX_FMT_YUV444P10LE;
  return rgb_input ? AV_PIX_FMT_GBRP16LE : AV_PIX_FMT_YUV444P16LE;
}

void CheckCompression(const VideoCodec& codec, const Compression& compression) {
  if (codec.lossless && (compression.crf || !compression.preset.empty())) {
    throw std::runtime_error(std::string(codec.title) + " is lossless: --crf and --preset are for lossy codecs");
  }
  if (compression.crf && !(*compression.crf >= 0 && *compression.crf <= 51)) {
    throw std::runtime_error("--crf must be between 0 and 51");
  }
  // x264 and x265 name the same presets; checked here, since x264 tells of a
  // wrong one on standard error itself.
  static constexpr const char* kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                             "medium",    "slow",      "slower",   "veryslow", "placebo"};
  if (!compression.preset.empty() &&
      std::find(std::begin(kPresets), std::end(kPresets), compression.preset) == std::end(kPresets)) {
    std::string known;
    for (const char* preset : kPresets) known += std::string(known.empty() ? "" : ", ") + preset;
    throw std::runtime_error("unknown --preset '" + compression.preset + "' (known: " + known + ")");
  }
}

int Ffv1Slices(int width, int height, int bits) {
  const int first_rows = width > kFfv1OneSliceWidth || height > kFfv1OneSliceHeight ? 2 : 1;
  int fallback = 0;
  for (int v = first_rows; v <= kMaxFfv1SliceRows; ++v) {
    for (int h = v; h < 2 * v; ++h) {
      // Slices are width * i / h pixels apart, so the narrowest is width / h wide.
      if (width / h < kMinFfv1SliceSide || height / v < kMinFfv1SliceSide) continue;
      const int64_t slice_width = (int64_t{width} + h - 1) / h;
      const int64_t slice_height = (int64_t{height} + v - 1) / v;
      if (slice_width * slice_height * (bits + 1) * kFfv1Planes > kMaxFfv1SliceBits) continue;
      if (h * v >= kWantedSlices) return h * v;
      fallback = h * v;
    }
  }
  return fallback;
}

const AVOutputFormat* ContainerFor(const std::string& path, const VideoCodec& codec) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const bool extension = name.find('.') != std::string::npos && name != "." && name != "..";
  const AVOutputFormat* format =
      extension ? av_guess_format(nullptr, path.c_str(), nullptr) : av_guess_format("matroska", nullptr, nullptr);
  if (format == nullptr) {
    throw std::runtime_error("cannot tell which kind of video file to write from the name '" + path +
                             "' (give it an extension such as .mkv, .mp4 or .mov)");
  }
  if (format->flags & AVFMT_NOFILE) {
    throw std::runtime_error("'" + path + "' names " + format->long_name +
                             ", not one video file (give it an extension such as .mkv, .mp4 or .mov)");
  }
  if (format->video_codec == AV_CODEC_ID_NONE) {
    throw std::runtime_error("'" + path + "' names a " + format->long_name +
                             " file, which holds no video (give it an extension such as .mkv, .mp4 or .mov)");
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
  const AVCodecID id = encoder != nullptr ? encoder->id : AV_CODEC_ID_NONE;
  if (id != AV_CODEC_ID_NONE && avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) == 0) {
    throw std::runtime_error(std::string("a ") + format->long_name + " file cannot hold " + codec.title +
                             " video (write a .mkv file, or choose another --codec)");
  }
  return format;
}

}  // namespace tovrangel::tool
