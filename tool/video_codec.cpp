#include "tool/video_codec.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "tool/ffmpeg_io.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace tovrangel::tool {
namespace {

// FFV1 takes the filter's 16-bit R'G'B' as it is, losslessly. The lossy
// codecs get 10-bit 4:4:4 with the BT.709 matrix at limited range, which
// players expect; it loses the least that those codecs must lose.
constexpr VideoCodec kCodecs[] = {
    {"ffv1", "ffv1", "FFV1", AV_PIX_FMT_RGB48, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG, true},
    {"h264", "libx264", "H.264", AV_PIX_FMT_YUV444P10, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
    {"h265", "libx265", "H.265", AV_PIX_FMT_YUV444P10, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
};

// FFV1 cuts each frame into slices, coded in parallel: 4 x 4 of them where
// the frame is large enough, and as many for every number of threads, so the
// file does not depend on it.
int Ffv1Slices(int width, int height) {
  const int side = std::min(width, height);
  return side >= 128 ? 16 : side >= 16 ? 4 : 1;
}

// FFmpeg advises no more than 16 threads a codec, and x265 takes the count
// as frame threads, of which it allows fewer than 16.
constexpr int kMaxCodecThreads = 15;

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

CodecContextPtr OpenEncoder(const VideoCodec& codec, const Compression& compression, const EncoderSettings& settings) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
  if (encoder == nullptr) {
    throw std::runtime_error("this build of FFmpeg's libraries has no " + std::string(codec.encoder) + " encoder for " +
                             codec.title + " (--codec " + codec.name + ")");
  }
  CodecContextPtr context(avcodec_alloc_context3(encoder));
  if (!context) throw std::bad_alloc();
  AVCodecContext& c = *context;
  c.width = settings.width;
  c.height = settings.height;
  c.sample_aspect_ratio = settings.sample_aspect_ratio;
  c.time_base = settings.time_base;
  c.framerate = settings.frame_rate;
  c.pix_fmt = codec.format;
  c.color_trc = AVCOL_TRC_IEC61966_2_1;
  c.color_primaries = AVCOL_PRI_BT709;
  c.colorspace = codec.matrix;
  c.color_range = codec.range;
  c.thread_count = CodecThreads(settings.threads);
  if (settings.global_header) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  if (codec.lossless) {
    c.level = 3;  // the version of FFV1 with slices and their checksums
    c.slices = Ffv1Slices(settings.width, settings.height);
    av_dict_set(&options, "slicecrc", "1", 0);
  } else {
    if (compression.crf) av_dict_set(&options, "crf", std::to_string(*compression.crf).c_str(), 0);
    if (!compression.preset.empty()) av_dict_set(&options, "preset", compression.preset.c_str(), 0);
    if (codec.encoder == std::string("libx265")) av_dict_set(&options, "x265-params", "log-level=none", 0);
  }
  const int opened = avcodec_open2(&c, encoder, &options);
  av_dict_free(&options);
  Check(opened, std::string("cannot open the ") + codec.title + " encoder");
  return context;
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
    throw std::runtime_error(std::string("cannot write ") + format->long_name + " as one file ('" + path + "')");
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
