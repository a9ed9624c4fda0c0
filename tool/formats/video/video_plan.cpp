#include "tool/formats/video/video_plan.h"

#include <algorithm>
#include <stdexcept>

#include "tool/formats/video/text_subtitles.h"
#include "tool/pipeline/chroma_downsampler.h"
#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

// FFmpeg 5.1's NUT muxer writes a file that nothing reads back from 127
// streams on.
constexpr std::size_t kMaxNutStreams = 126;

bool IsInterlaced(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

// The one field order: the stream's where it declares fields, else the
// first frame's. FFmpeg 5.1's H.264 decoder flags every frame of an MBAFF
// stream without picture timing as bottom first, whatever the stream says;
// and a container may say progressive over frames coded as fields, where its
// writer took the order from the uncoded frames (FFmpeg's own command line
// with -flags +ildct does).
AVFieldOrder FieldOrder(const VideoInput& in) {
  if (IsInterlaced(in.declared_field_order) || !in.interlaced) return in.declared_field_order;
  return in.top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
}

// What the encoder is given: raw frames as OUT's name says (R'G'B' only from
// R'G'B'), else the codec's choice.
EncodedFormat OutputFormat(const OutputTarget& target, const VideoInput& in, const FormatRequest& request,
                           const std::string& out_path) {
  if (target.raw_frames == AV_PIX_FMT_NONE) return ChooseEncodedFormat(*target.codec, InputPixelsOf(in.format), request);
  if (request.chroma || request.depth) {
    throw std::runtime_error("'" + out_path + "' is written as raw 16-bit 4:4:4 frames: --chroma and --depth are " +
                             "for video files");
  }
  const bool rgb = target.raw_frames == AV_PIX_FMT_RGB48LE;
  if (rgb && !InputPixelsOf(in.format).rgb) {
    throw std::runtime_error("'" + out_path + "' names raw R'G'B' frames, but the video of " + in.name +
                             " is Y'CbCr, which stays Y'CbCr (name it .yuv for raw yuv444p16le frames)");
  }
  return {{target.raw_frames, Chroma::k444, 16, rgb, false}, target.raw_frames};
}

VideoTags TagsOf(const VideoInput& in, const EncodedFormat& format, bool subsample) {
  const bool rgb = IsRgbFormat(format.given.format);
  const AVFieldOrder order = FieldOrder(in);
  return {rgb ? AVCOL_SPC_RGB : in.colour.rgb ? AVCOL_SPC_BT709 : in.colour.matrix,
          in.colour.primaries,
          AVCOL_TRC_IEC61966_2_1,
          rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG,
          subsample ? ChromaDownsampler::kLocation : AVCHROMA_LOC_UNSPECIFIED,
          order,
          IsInterlaced(order),
          order == AV_FIELD_TT || order == AV_FIELD_TB};
}

// The text format a container holds subtitles in: its own, else the first
// that it takes of those FFmpeg writes (MP4's and MOV's mov_text).
AVCodecID TextSubtitleCodec(const AVOutputFormat* container) {
  if (container->subtitle_codec != AV_CODEC_ID_NONE) return container->subtitle_codec;
  for (AVCodecID text : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_WEBVTT}) {
    if (HoldsCodec(container, text) > 0) return text;
  }
  return AV_CODEC_ID_NONE;
}

// "write a .mp4 or .mkv file": the containers beside `container` that hold
// `codec`, or "" where none does.
std::string WriteInstead(const AVOutputFormat* container, AVCodecID codec) {
  std::vector<std::string> others;
  for (const char* other : {"mkv", "mp4", "mov"}) {
    const AVOutputFormat* format = av_guess_format(nullptr, (std::string("a.") + other).c_str(), nullptr);
    if (format != container && HoldsCodec(format, codec) > 0) others.push_back(std::string(".") + other);
  }
  if (others.empty()) return "";
  std::string list = others.front();
  for (std::size_t i = 1; i < others.size(); ++i) list += (i + 1 == others.size() ? " or " : ", ") + others[i];
  return "write a " + list + " file";
}

// One stream other than the video, with what the user is told of it.
StreamPlan PlanStream(const VideoInput& in, const StreamInfo& stream, const OutputTarget& target,
                      std::vector<std::string>& notes) {
  const AVOutputFormat* container = target.container;
  const std::string name = stream.name + " of " + in.name;
  const std::string file = ContainerArticle(container) + " " + container->long_name + " file";
  const auto left_out = [&](const std::string& why) {
    notes.push_back(name + " is left out: " + why);
    return StreamPlan{};
  };
  if (stream.discarded) return {};
  if (IsRawStream(container)) return left_out("raw frames hold the video alone");
  const AVMediaType type = stream.type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT) {
    return left_out("only the first video stream is converted, and audio, subtitles and attachments copied");
  }
  if (type == AVMEDIA_TYPE_ATTACHMENT) {
    if (!IsMatroska(container)) return left_out(file + " holds no attachments");
    return {StreamFate::kCopied};
  }
  if (!stream.described) return left_out("no packet of it tells its sample rate and channels (" + in.name + " may be cut before its first)");
  if (HoldsCodec(container, stream.codec) != 0) return {StreamFate::kCopied};
  const AVCodecID text = type == AVMEDIA_TYPE_SUBTITLE ? TextSubtitleCodec(container) : AV_CODEC_ID_NONE;
  if (CanRewriteSubtitles(stream.codec, text)) {
    const bool styled = stream.codec == AV_CODEC_ID_ASS || stream.codec == AV_CODEC_ID_SSA;
    notes.push_back(name + " is written as " + avcodec_get_name(text) + " subtitles, which " + file + " holds" +
                    (styled && text != AV_CODEC_ID_ASS ? " (the text is kept, its styling is lost)" : ""));
    return {StreamFate::kRewritten, text};
  }
  if (const std::string instead = WriteInstead(container, stream.codec); !instead.empty()) {
    throw std::runtime_error(file + " cannot hold " + name + " (" + instead + ")");
  }
  return left_out(file + " cannot hold it");
}

std::vector<StreamPlan> PlanStreams(const VideoInput& in, const OutputTarget& target,
                                    std::vector<std::string>& notes) {
  std::vector<StreamPlan> plans;
  std::vector<std::size_t> written;
  for (std::size_t i = 0; i < in.streams.size(); ++i) {
    plans.push_back(static_cast<int>(i) == in.video ? StreamPlan{StreamFate::kVideo}
                                                    : PlanStream(in, in.streams[i], target, notes));
    if (plans.back().fate != StreamFate::kLeftOut) written.push_back(i);
  }
  if (std::string(target.container->name) == "nut" && written.size() > kMaxNutStreams) {
    throw std::runtime_error("a NUT file holds at most " + std::to_string(kMaxNutStreams) + " streams: " +
                             in.streams[written[kMaxNutStreams]].name + " of " + in.name + " would be the " +
                             std::to_string(kMaxNutStreams + 1) + "th of " + std::to_string(written.size()) +
                             " (write a .mkv file)");
  }
  return plans;
}

}  // namespace

VideoPlan PlanVideo(const VideoInput& in, const std::string& out_path, const VideoOptions& options, int threads) {
  VideoPlan plan;
  plan.target = ChooseOutput(out_path, options.codec, in.streams.at(in.video).codec);
  const VideoCodec& codec = *plan.target.codec;
  CheckCompression(codec, options.compression);
  plan.encoded = OutputFormat(plan.target, in, options.format, out_path);
  const CodecFormat& encoded = plan.encoded.given;
  plan.subsample = encoded.chroma != Chroma::k444;
  plan.carry_alpha = encoded.alpha;
  plan.tags = TagsOf(in, plan.encoded, plan.subsample);
  // FFmpeg 5.1's DNxHD encoder codes fields only in the old DNxHD profiles,
  // not in DNxHR's.
  if (plan.tags.interlaced && std::string(codec.name) == "dnxhr") {
    throw std::runtime_error("the video of " + in.name + " is interlaced, and " + codec.title +
                             " is written here only progressive (--codec prores codes its fields; ffv1 keeps them "
                             "losslessly)");
  }
  // Every container starts at 0, as FFmpeg's own remuxing does: a transport
  // stream's clock starts wherever the broadcaster's stood, and kept it would
  // become an empty edit or a gap before the first frame.
  plan.start_offset = in.start_time != AV_NOPTS_VALUE && in.start_time > 0 ? in.start_time : 0;
  plan.memory = PlanThreadsAndMemory(in.width, in.height, in.format, encoded.format, codec, threads,
                                     options.memory_budget, in.name);
  plan.streams = PlanStreams(in, plan.target, plan.notes);
  if (in.chapters > 0 && (plan.target.raw_frames != AV_PIX_FMT_NONE || !HoldsChapters(plan.target.container))) {
    plan.notes.push_back("the " + std::to_string(in.chapters) + " chapters of " + in.name + " are left out: " +
                         ContainerArticle(plan.target.container) + " " + plan.target.container->long_name +
                         " file holds none");
  } else {
    plan.chapters = in.chapters > 0;
  }
  plan.notes.insert(plan.notes.end(), in.colour.notes.begin(), in.colour.notes.end());
  return plan;
}

ThreadAndMemoryPlan PlanDecoding(const VideoInput& header, const std::string& out_path, const VideoOptions& options,
                                 int threads) {
  const OutputTarget target = ChooseOutput(out_path, options.codec, header.streams.at(header.video).codec);
  return PlanThreadsAndMemory(header.width, header.height, header.format, AV_PIX_FMT_NONE, *target.codec, threads,
                              options.memory_budget, header.name);
}

}  // namespace tovrangel::tool
