#include "tool/formats/video/codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "tool/formats/video/container.h"

namespace tovrangel::tool {
namespace {

constexpr Chroma k420 = Chroma::k420;
constexpr Chroma k422 = Chroma::k422;
constexpr Chroma k444 = Chroma::k444;

// The formats each encoder of FFmpeg 5.1 takes, of those the tool writes.
// FFV1 and FFVHuff take the same Y'CbCr; FFV1 has no planar 8-bit R'G'B'.
constexpr std::array kLosslessYcbcr = {
    CodecFormat{AV_PIX_FMT_YUV420P, k420, 8, false, false},
    CodecFormat{AV_PIX_FMT_YUV420P10LE, k420, 10, false, false},
    CodecFormat{AV_PIX_FMT_YUV420P12LE, k420, 12, false, false},
    CodecFormat{AV_PIX_FMT_YUV420P16LE, k420, 16, false, false},
    CodecFormat{AV_PIX_FMT_YUV422P, k422, 8, false, false},
    CodecFormat{AV_PIX_FMT_YUV422P10LE, k422, 10, false, false},
    CodecFormat{AV_PIX_FMT_YUV422P12LE, k422, 12, false, false},
    CodecFormat{AV_PIX_FMT_YUV422P16LE, k422, 16, false, false},
    CodecFormat{AV_PIX_FMT_YUV444P, k444, 8, false, false},
    CodecFormat{AV_PIX_FMT_YUV444P10LE, k444, 10, false, false},
    CodecFormat{AV_PIX_FMT_YUV444P12LE, k444, 12, false, false},
    CodecFormat{AV_PIX_FMT_YUV444P16LE, k444, 16, false, false},
};
constexpr std::array kRgbFrom10Bits = {
    CodecFormat{AV_PIX_FMT_GBRP10LE, k444, 10, true, false},
    CodecFormat{AV_PIX_FMT_GBRP12LE, k444, 12, true, false},
    CodecFormat{AV_PIX_FMT_GBRP16LE, k444, 16, true, false},
};
constexpr std::array kRgb8Bits = {CodecFormat{AV_PIX_FMT_GBRP, k444, 8, true, false}};

template <std::size_t N, std::size_t M>
constexpr std::array<CodecFormat, N + M> Join(const std::array<CodecFormat, N>& a,
                                              const std::array<CodecFormat, M>& b) {
  std::array<CodecFormat, N + M> joined{};
  for (std::size_t i = 0; i < N; ++i) joined[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) joined[N + i] = b[i];
  return joined;
}

constexpr auto kFfv1Formats = Join(kLosslessYcbcr, kRgbFrom10Bits);
constexpr auto kFfvhuffFormats = Join(Join(kLosslessYcbcr, kRgb8Bits), kRgbFrom10Bits);
// x264 picks High, High 10, High 4:2:2 or High 4:4:4 Predictive from the format.
constexpr CodecFormat kX264Formats[] = {
    {AV_PIX_FMT_YUV420P, k420, 8, false, false}, {AV_PIX_FMT_YUV420P10LE, k420, 10, false, false},
    {AV_PIX_FMT_YUV422P, k422, 8, false, false}, {AV_PIX_FMT_YUV422P10LE, k422, 10, false, false},
    {AV_PIX_FMT_YUV444P, k444, 8, false, false}, {AV_PIX_FMT_YUV444P10LE, k444, 10, false, false},
};
// x265 and libvpx pick Main, Main 10, Main 12, Main 4:2:2 10... and VP9's
// profiles 0 to 3 from the format.
constexpr CodecFormat kX265Vp9Formats[] = {
    {AV_PIX_FMT_YUV420P, k420, 8, false, false},      {AV_PIX_FMT_YUV420P10LE, k420, 10, false, false},
    {AV_PIX_FMT_YUV420P12LE, k420, 12, false, false}, {AV_PIX_FMT_YUV422P, k422, 8, false, false},
    {AV_PIX_FMT_YUV422P10LE, k422, 10, false, false}, {AV_PIX_FMT_YUV422P12LE, k422, 12, false, false},
    {AV_PIX_FMT_YUV444P, k444, 8, false, false},      {AV_PIX_FMT_YUV444P10LE, k444, 10, false, false},
    {AV_PIX_FMT_YUV444P12LE, k444, 12, false, false},
};
constexpr CodecFormat kProresFormats[] = {
    {AV_PIX_FMT_YUV422P10LE, k422, 10, false, false, FF_PROFILE_PRORES_HQ},
    {AV_PIX_FMT_YUV444P10LE, k444, 10, false, false, FF_PROFILE_PRORES_4444},
    {AV_PIX_FMT_YUVA444P10LE, k444, 10, false, true, FF_PROFILE_PRORES_4444},
};
constexpr CodecFormat kDnxhrFormats[] = {
    {AV_PIX_FMT_YUV422P10LE, k422, 10, false, false, FF_PROFILE_DNXHR_HQX},
    {AV_PIX_FMT_YUV444P10LE, k444, 10, false, false, FF_PROFILE_DNXHR_444},
};
constexpr CodecFormat kRawFormats[] = {
    {AV_PIX_FMT_YUV444P16LE, k444, 16, false, false},
    {AV_PIX_FMT_RGB48LE, k444, 16, true, false},
};

// x264 and x265 name the same presets; checked here, since x264 tells of a
// wrong one on standard error itself. libvpx has deadlines instead.
constexpr const char* kX26xPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                        "medium",    "slow",      "slower",   "veryslow", "placebo"};
constexpr const char* kVp9Deadlines[] = {"best", "good", "realtime"};
constexpr double kX26xMaxCrf = 51;
constexpr double kVp9MaxCrf = 63;

constexpr VideoCodec kCodecs[] = {
    {"ffv1", "ffv1", "FFV1", true, kFfv1Formats, std::nullopt, 0, nullptr, {}, false},
    {"ffvhuff", "ffvhuff", "FFVHuff", true, kFfvhuffFormats, std::nullopt, 0, nullptr, {}, false},
    {"h264", "libx264", "H.264", false, kX264Formats, 16.0, kX26xMaxCrf, "preset", kX26xPresets, true},
    {"h265", "libx265", "H.265", false, kX265Vp9Formats, 18.0, kX26xMaxCrf, "preset", kX26xPresets, false},
    {"vp9", "libvpx-vp9", "VP9", false, kX265Vp9Formats, 18.0, kVp9MaxCrf, "deadline", kVp9Deadlines, false},
    {"prores", "prores_ks", "ProRes", false, kProresFormats, std::nullopt, 0, nullptr, {}, true},
    {"dnxhr", "dnxhd", "DNxHR", false, kDnxhrFormats, std::nullopt, 0, nullptr, {}, true},
};
constexpr VideoCodec kRawFrames{"rawvideo",   "rawvideo", "raw frames", true, kRawFormats,
                                std::nullopt, 0,          nullptr,      {},   false};

const VideoCodec& Codec(const char* name) {
  for (const VideoCodec& codec : kCodecs) {
    if (std::string(codec.name) == name) return codec;
  }
  throw std::logic_error(std::string("no codec ") + name);
}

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

// Debian's FFmpeg 5.1 FFV1 encoder skips a slicing where a side of the frame
// is not a whole number of chroma samples and the last slice's is (FFmpeg's
// ff_need_new_slices): its slices' chroma would not add up to the frame's.
// `shift` is the side's chroma subsampling, as a power of two.
bool OffChromaGrid(int side, int slices, int shift) {
  const int step = 1 << shift;
  const int64_t last_start = int64_t{side} * (slices - 1) / slices;
  return side % step != 0 && (side - last_start) % step == 0;
}

constexpr int kChromas[] = {420, 422, 444};
constexpr int kDepths[] = {8, 10, 12, 16};

std::string ChromaName(Chroma chroma) {
  switch (chroma) {
    case Chroma::k420:
      return "4:2:0";
    case Chroma::k422:
      return "4:2:2";
    case Chroma::k444:
      return "4:4:4";
  }
  return "";
}

// "a, b or c"
std::string Alternatives(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  }
  return text;
}

std::string KnownList(std::span<const char* const> names) {
  std::string known;
  for (const char* name : names) known += std::string(known.empty() ? "" : ", ") + name;
  return known;
}

AVCodecID EncoderCodecId(const VideoCodec& codec) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoder);
  return encoder != nullptr ? encoder->id : AV_CODEC_ID_NONE;
}

bool HasEncoder(const VideoCodec& codec) { return EncoderCodecId(codec) != AV_CODEC_ID_NONE; }

// Whether the container holds the codec's video (container.h); a codec that
// this FFmpeg lacks counts as held, since its encoder, when opened, says so.
bool HoldsVideo(const AVOutputFormat* container, const VideoCodec& codec) {
  const AVCodecID id = EncoderCodecId(codec);
  return id == AV_CODEC_ID_NONE || tool::HoldsVideo(container, id);
}

bool IsMatroska(const AVOutputFormat* container) { return std::string(container->name) == "matroska"; }

// The tool's codec for the input's own, where it has one.
const VideoCodec* CodecFamily(AVCodecID input) {
  switch (input) {
    case AV_CODEC_ID_H264:
      return &Codec("h264");
    case AV_CODEC_ID_HEVC:
      return &Codec("h265");
    case AV_CODEC_ID_VP9:
      return &Codec("vp9");
    case AV_CODEC_ID_PRORES:
      return &Codec("prores");
    case AV_CODEC_ID_DNXHD:
      return &Codec("dnxhr");
    case AV_CODEC_ID_FFV1:
      return &Codec("ffv1");
    case AV_CODEC_ID_FFVHUFF:
    case AV_CODEC_ID_HUFFYUV:
      return &Codec("ffvhuff");
    default:
      return nullptr;
  }
}

// The codec a container is written with where the input's own cannot be.
const VideoCodec* UsualCodec(const AVOutputFormat* container) {
  const std::string name = container->name;
  if (name == "mov") return &Codec("prores");
  if (name == "webm" || name == "ivf") return &Codec("vp9");
  for (const char* usual : {"h264", "h265", "vp9"}) {
    if (HoldsVideo(container, Codec(usual))) return &Codec(usual);
  }
  return nullptr;
}

const char* const kWriteInstead = "write a .mkv, .mp4 or .mov file";

}  // namespace

int CodecThreads(int threads) { return std::clamp(threads, 1, kMaxCodecThreads); }

const VideoCodec& FindVideoCodec(const std::string& name) {
  std::vector<const char*> names;
  for (const VideoCodec& codec : kCodecs) {
    if (name == codec.name) return codec;
    names.push_back(codec.name);
  }
  throw std::runtime_error("unknown codec '" + name + "' (known: " + KnownList(names) + ")");
}

bool IsFfv1(const VideoCodec& codec) { return &codec == &Codec("ffv1"); }

InputPixels InputPixelsOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  InputPixels in{Chroma::k444, 8, false, false, false};
  if (d == nullptr) return in;
  in.depth = d->comp[0].depth;
  in.rgb = (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
  in.alpha = (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 || (d->flags & AV_PIX_FMT_FLAG_PAL) != 0;
  in.grey = !in.rgb && d->nb_components - (in.alpha ? 1 : 0) == 1;
  if (in.rgb) in.depth = d->flags & AV_PIX_FMT_FLAG_PAL ? 8 : d->comp[0].depth;
  // 4:1:1 and 4:1:0 have coarser chroma across than 4:2:2 and 4:2:0;
  // 4:4:0 is taken as 4:4:4, which holds it.
  if (!in.rgb && !in.grey && d->log2_chroma_w > 0) in.chroma = d->log2_chroma_h > 0 ? Chroma::k420 : Chroma::k422;
  return in;
}

void CheckFormatRequest(const FormatRequest& request) {
  if (request.chroma && std::find(std::begin(kChromas), std::end(kChromas), *request.chroma) == std::end(kChromas)) {
    throw std::runtime_error("--chroma takes 420, 422 or 444, not " + std::to_string(*request.chroma));
  }
  if (request.depth && std::find(std::begin(kDepths), std::end(kDepths), *request.depth) == std::end(kDepths)) {
    throw std::runtime_error("--depth takes 8, 10, 12 or 16, not " + std::to_string(*request.depth));
  }
}

EncodedFormat ChooseEncodedFormat(const VideoCodec& codec, const InputPixels& in, const FormatRequest& request) {
  const std::string title = codec.title;
  const bool rgb = in.rgb && codec.lossless && (!request.chroma || *request.chroma == 444);
  std::vector<const CodecFormat*> formats;
  for (const CodecFormat& f : codec.formats) {
    if (f.rgb == rgb) formats.push_back(&f);
  }
  auto chroma_names = [&] {
    std::vector<std::string> names;
    for (const CodecFormat* f : formats) {
      const std::string name = std::to_string(static_cast<int>(f->chroma));
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  };

  Chroma chroma = Chroma::k444;
  if (request.chroma) {
    chroma = static_cast<Chroma>(*request.chroma);
    if (std::none_of(formats.begin(), formats.end(), [&](const CodecFormat* f) { return f->chroma == chroma; })) {
      throw std::runtime_error(title + " is written here at " + Alternatives(chroma_names()) + " (--chroma " +
                               std::to_string(*request.chroma) + " is not one of them)");
    }
  } else if (!codec.lossless) {
    // The input's subsampling or the nearest finer one the codec takes, 4:4:4
    // where alpha needs it; the finest it takes where none is finer.
    const Chroma wanted = in.grey ? Chroma::k420 : in.chroma;
    const bool alpha = in.alpha && std::any_of(formats.begin(), formats.end(), [](auto* f) { return f->alpha; });
    std::optional<Chroma> best;
    Chroma finest = formats.front()->chroma;
    for (const CodecFormat* f : formats) {
      if (f->chroma >= wanted && (!alpha || f->alpha) && (!best || f->chroma < *best)) best = f->chroma;
      finest = std::max(finest, f->chroma);
    }
    chroma = best.value_or(finest);
  }

  std::vector<int> depths;
  for (const CodecFormat* f : formats) {
    if (f->chroma == chroma && !f->alpha) depths.push_back(f->depth);
  }
  int depth = depths.back();
  if (request.depth) {
    depth = *request.depth;
    if (std::find(depths.begin(), depths.end(), depth) == depths.end()) {
      std::vector<std::string> names;
      for (int d : depths) names.push_back(std::to_string(d));
      throw std::runtime_error(title + " is written here at " + ChromaName(chroma) + (rgb ? " R'G'B'" : "") + " with " +
                               Alternatives(names) + " bits (--depth " + std::to_string(depth) +
                               " is not one of them)");
    }
  } else {
    const int wanted = codec.lossless ? 16 : in.depth;
    for (auto d = depths.rbegin(); d != depths.rend(); ++d) {
      if (*d >= wanted) depth = *d;
    }
  }

  auto find = [&](bool alpha) -> const CodecFormat* {
    for (const CodecFormat* f : formats) {
      if (f->chroma == chroma && f->depth == depth && f->alpha == alpha) return f;
    }
    return nullptr;
  };
  const CodecFormat* plain = find(false);
  const CodecFormat* with_alpha = in.alpha ? find(true) : nullptr;
  return {with_alpha != nullptr ? *with_alpha : *plain,
          chroma == Chroma::k444 ? plain->format : AV_PIX_FMT_YUV444P16LE};
}

void CheckCompression(const VideoCodec& codec, const Compression& compression) {
  if (compression.crf && codec.max_crf == 0) {
    throw std::runtime_error(std::string(codec.title) + (codec.lossless ? " is lossless" : " has fixed quality") +
                             ": --crf is for h264, h265 and vp9");
  }
  if (!compression.preset.empty() && codec.preset_option == nullptr) {
    throw std::runtime_error(std::string(codec.title) + " has no speed presets: --preset is for h264, h265 and vp9");
  }
  if (compression.crf && !(*compression.crf >= 0 && *compression.crf <= codec.max_crf)) {
    throw std::runtime_error("--crf for " + std::string(codec.title) + " must be between 0 and " +
                             std::to_string(static_cast<int>(codec.max_crf)));
  }
  if (!compression.preset.empty() && std::find_if(codec.presets.begin(), codec.presets.end(), [&](const char* p) {
                                       return compression.preset == p;
                                     }) == codec.presets.end()) {
    throw std::runtime_error("unknown --preset '" + compression.preset + "' for " + codec.title +
                             " (known: " + KnownList(codec.presets) + ")");
  }
}

int Ffv1Slices(int width, int height, AVPixelFormat format) {
  const AVPixFmtDescriptor& pixels = *av_pix_fmt_desc_get(format);
  const int bits = pixels.comp[0].depth;
  const int first_rows = width > kFfv1OneSliceWidth || height > kFfv1OneSliceHeight ? 2 : 1;
  int fallback = 0;
  for (int v = first_rows; v <= kMaxFfv1SliceRows; ++v) {
    for (int h = v; h < 2 * v; ++h) {
      // Slices are width * i / h pixels apart, so the narrowest is width / h wide.
      if (width / h < kMinFfv1SliceSide || height / v < kMinFfv1SliceSide) continue;
      const int64_t slice_width = (int64_t{width} + h - 1) / h;
      const int64_t slice_height = (int64_t{height} + v - 1) / v;
      if (slice_width * slice_height * (bits + 1) * kFfv1Planes > kMaxFfv1SliceBits) continue;
      if (OffChromaGrid(width, h, pixels.log2_chroma_w) || OffChromaGrid(height, v, pixels.log2_chroma_h)) continue;
      if (h * v >= kWantedSlices) return h * v;
      fallback = h * v;
    }
  }
  return fallback;
}

OutputTarget ChooseOutput(const std::string& path, const std::string& codec_name, AVCodecID input_codec) {
  const std::string extension = std::filesystem::path(path).extension().string();  // ".mp4", or ""
  const AVOutputFormat* format = !extension.empty() ? av_guess_format(nullptr, path.c_str(), nullptr)
                                                    : av_guess_format("matroska", nullptr, nullptr);
  if (format == nullptr) {
    throw std::runtime_error("cannot tell which kind of video file to write from the name '" + path +
                             "' (give it an extension such as .mkv, .mp4 or .mov)");
  }
  if (format->flags & AVFMT_NOFILE) {
    throw std::runtime_error("'" + path + "' names " + format->long_name +
                             ", not one video file (give it an extension such as .mkv, .mp4 or .mov)");
  }
  if (format->video_codec == AV_CODEC_ID_NONE) {
    throw std::runtime_error("'" + path + "' names " + ContainerFile(format) +
                             ", which holds no video (give it an extension such as .mkv, .mp4 or .mov)");
  }
  if (IsRawStream(format)) {
    std::string ext = extension.substr(1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (std::string(format->name) != "rawvideo" || (ext != "yuv" && ext != "rgb")) {
      throw std::runtime_error("'" + path + "' names a bare " + format->long_name +
                               " stream, without timestamps, sound or colour tags (" + kWriteInstead +
                               "; raw frames go to .yuv or .rgb)");
    }
    if (!codec_name.empty()) {
      throw std::runtime_error("'" + path + "' is written as raw frames: --codec is for video files");
    }
    return {format, &kRawFrames, ext == "yuv" ? AV_PIX_FMT_YUV444P16LE : AV_PIX_FMT_RGB48LE};
  }

  const VideoCodec* codec = nullptr;
  if (!codec_name.empty()) {
    codec = &FindVideoCodec(codec_name);
  } else if (IsMatroska(format)) {
    codec = &Codec("ffv1");
  } else if (const VideoCodec* family = CodecFamily(input_codec);
             family != nullptr && HasEncoder(*family) && HoldsVideo(format, *family)) {
    codec = family;
  } else {
    codec = UsualCodec(format);
    if (codec == nullptr) {
      throw std::runtime_error(ContainerFile(format) + " holds none of the codecs tovrangel writes (" + kWriteInstead +
                               ")");
    }
  }
  if (!HoldsVideo(format, *codec)) {
    std::string instead = "choose another --codec";
    for (const char* other : {"mkv", "mov", "mp4"}) {
      if (HoldsVideo(av_guess_format(nullptr, (std::string("a.") + other).c_str(), nullptr), *codec)) {
        instead = std::string("write a .") + other + " file, or " + instead;
        break;
      }
    }
    throw std::runtime_error(ContainerFile(format) + " cannot hold " + codec->title + " video (" + instead + ")");
  }
  return {format, codec};
}

}  // namespace tovrangel::tool
