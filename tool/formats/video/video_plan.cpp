#include "tool/formats/video/video_plan.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "tool/formats/video/container.h"
#include "tool/formats/video/text_subtitles.h"
#include "tool/pipeline/chroma_downsampler.h"
#include "tool/pipeline/pixel_format.h"

namespace tovrangel::tool {
namespace {

bool IsInterlaced(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

// The one field order. The container's, where its header declares fields
// (Matroska's FieldOrder, QuickTime's fiel): what its writer was told, which
// is how a wrongly flagged stream is put right. Else the stream's own syntax
// for its first frame, where the tool reads it: H.264's field order counts,
// else its picture timing (h264_fields.h), the same whatever container brought
// it. Else the first decoded frame's flags, which the codec's headers give
// (MPEG-2's picture coding extension, ProRes's frame header), where they say
// fields. FFmpeg's reading of the stream while it searches the streams'
// parameters only tells frames progressive (MPEG-2's in MPEG-TS) where the
// container says nothing: its H.264 parser takes picture timing before the
// order counts, which its decoder and H.264 take first, so that for one
// stream whose two disagree (x264 opened top first and given bottom-first
// frames writes such) it says top first in MPEG-TS and MP4, where the frames
// and Matroska say bottom first. And a container's progressive over frames
// coded as fields gives way, where its writer took the order from the uncoded
// frames (FFmpeg's command line with -flags +ildct does).
AVFieldOrder FieldOrder(const VideoInput& in) {
  if (IsInterlaced(in.declared_field_order)) return in.declared_field_order;
  if (in.stated_field_order != AV_FIELD_UNKNOWN) return in.stated_field_order;
  if (in.interlaced) return in.top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
  if (in.declared_field_order != AV_FIELD_UNKNOWN || IsInterlaced(in.probed_field_order)) {
    return in.declared_field_order;
  }
  return in.probed_field_order;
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

// "1st", "2nd", "3rd", "11th"...
std::string Ordinal(std::size_t n) {
  const std::size_t last = n % 10;
  const bool teen = n % 100 / 10 == 1;
  return std::to_string(n) + (teen || last == 0 || last > 3 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : "rd");
}

// What becomes of ASS's styling in `text`, for the note that says it is rewritten.
std::string StylingNote(AVCodecID text) {
  const char* kept = AssStylingKept(text);
  if (kept == nullptr) return " (the text is kept, its styling is lost)";
  return std::string(" (") + avcodec_get_name(text) + " keeps the text with its " + kept +
         "; the rest of its styling, such as positions, alignment, outlines and shadows, is lost)";
}

// An attached picture (cover art), where the container holds one.
StreamPlan PlanPicture(const StreamInfo& stream, const AVOutputFormat* container, const std::string& file,
                       const std::function<StreamPlan(const std::string&)>& left_out) {
  switch (ContainerOf(container).pictures) {
    case Pictures::kAttachment: return {StreamFate::kAttached};
    case Pictures::kStream:
      if (HoldsCodec(container, stream.codec) > 0) return {StreamFate::kCopied};
      return left_out(file + " holds no attached " + avcodec_get_name(stream.codec) + " pictures");
    case Pictures::kNone: break;
  }
  return left_out(file + " holds no attached pictures (cover art)");
}

// One stream other than the video, with what the user is told of it.
StreamPlan PlanStream(const VideoInput& in, const StreamInfo& stream, const OutputTarget& target,
                      std::vector<std::string>& notes) {
  const AVOutputFormat* container = target.container;
  const std::string name = stream.name + " of " + in.name;
  const std::string file = ContainerFile(container);
  const auto left_out = [&](const std::string& why) {
    notes.push_back(name + " is left out: " + why);
    return StreamPlan{};
  };
  if (stream.discarded) return {};
  if (IsRawStream(container)) return left_out("raw frames hold the video alone");
  if (stream.attached_picture) return PlanPicture(stream, container, file, left_out);
  const AVMediaType type = stream.type;
  if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE && type != AVMEDIA_TYPE_ATTACHMENT) {
    return left_out("only the first video stream is converted, and audio, subtitles and attachments copied");
  }
  if (type == AVMEDIA_TYPE_ATTACHMENT) {
    if (!ContainerOf(container).attachments) return left_out(file + " holds no attachments");
    return {StreamFate::kCopied};
  }
  if (!stream.described) {
    return left_out("no packet of it tells its sample rate and channels, to the end of " + in.name +
                    " (which may be cut before its first)");
  }
  if (HoldsCodec(container, stream.codec) != 0) return {StreamFate::kCopied};
  const AVCodecID text = type == AVMEDIA_TYPE_SUBTITLE ? TextSubtitles(container) : AV_CODEC_ID_NONE;
  if (CanRewriteSubtitles(stream.codec, text)) {
    const bool styled = stream.codec == AV_CODEC_ID_ASS || stream.codec == AV_CODEC_ID_SSA;
    notes.push_back(name + " is written as " + avcodec_get_name(text) + " subtitles, which " + file + " holds" +
                    (styled && text != AV_CODEC_ID_ASS ? StylingNote(text) : ""));
    return {StreamFate::kRewritten, text};
  }
  if (const std::string instead = WriteInstead(container, stream.codec); !instead.empty()) {
    throw std::runtime_error(file + " cannot hold " + name + " (" + instead + ")");
  }
  return left_out(file + " cannot hold it");
}

// Refuses more streams, or more audio streams, than the container holds.
void CheckStreamCount(const VideoInput& in, const std::vector<StreamPlan>& plans, const AVOutputFormat* container) {
  const Container& row = ContainerOf(container);
  const auto check = [&](std::size_t most, bool audio_only) {
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const bool counted = plans[i].fate != StreamFate::kLeftOut && plans[i].fate != StreamFate::kAttached;
      if (counted && (!audio_only || in.streams[i].type == AVMEDIA_TYPE_AUDIO)) written.push_back(i);
    }
    if (most == 0 || written.size() <= most) return;
    const std::string what = audio_only ? " audio stream" : " stream";
    throw std::runtime_error(ContainerFile(container) + " holds at most " + std::to_string(most) + what +
                             (most == 1 ? "" : "s") + ": " + in.streams[written[most]].name + " of " + in.name +
                             " would be the " + Ordinal(most + 1) + " of " + std::to_string(written.size()) +
                             " (write a .mkv file)");
  };
  check(row.most_streams, false);
  check(row.most_audio_streams, true);
}

std::vector<StreamPlan> PlanStreams(const VideoInput& in, const OutputTarget& target,
                                    std::vector<std::string>& notes) {
  std::vector<StreamPlan> plans;
  for (std::size_t i = 0; i < in.streams.size(); ++i) {
    plans.push_back(static_cast<int>(i) == in.video ? StreamPlan{StreamFate::kVideo}
                                                    : PlanStream(in, in.streams[i], target, notes));
  }
  CheckStreamCount(in, plans, target.container);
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
  const Container& container = ContainerOf(plan.target.container);
  plan.time_base = container.frame_rate && in.frame_rate.num > 0 ? av_inv_q(in.frame_rate) : in.time_base;
  plan.keep_discarded = container.edit_lists;
  plan.memory = PlanThreadsAndMemory(in.width, in.height, in.format, encoded.format, codec, threads,
                                     options.memory_budget, in.name);
  plan.streams = PlanStreams(in, plan.target, plan.notes);
  if (in.chapters > 0 && (plan.target.raw_frames != AV_PIX_FMT_NONE || !container.chapters)) {
    plan.notes.push_back("the " + std::to_string(in.chapters) + " chapters of " + in.name +
                         " are left out: " + ContainerFile(plan.target.container) + " holds none");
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
