// What a video becomes, read from its plan alone: no file is read or
// encoded, so that each case takes a millisecond.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "tool/formats/video/video_plan.h"

namespace tovrangel::tool {
namespace {

// Builds a stream as the plan's messages quote it: the index, then FFmpeg's media type and codec
// names, so Stream(1, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC) is named "stream #1 (audio, aac)", the
// words the refusals and notes below expect.
StreamInfo Stream(int index, AVMediaType type, AVCodecID codec) {
  return {type, codec, "stream #" + std::to_string(index) + " (" + av_get_media_type_string(type) + ", " +
                           avcodec_get_name(codec) + ")"};
}

// A 1920x1080 8-bit 4:2:0 BT.709 video of `codec` with AAC audio, as a
// demuxer of `container` gives it.
VideoInput Input(AVCodecID codec = AV_CODEC_ID_H264, const char* container = "matroska,webm") {
  // Fields the cases do not set keep VideoInput's own defaults; the name carries its quotes, so
  // messages read "of 'in'".
  VideoInput in;
  in.name = "'in'";
  in.container = container;
  // Stream #0 is the video and #1 the audio; cases that swap or drop the audio index in.streams[1]
  // or pop_back on this order.
  in.streams = {Stream(0, AVMEDIA_TYPE_VIDEO, codec), Stream(1, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC)};
  // Declared progressive, so that only the cases about fields change what the plan's field order
  // comes from.
  in.declared_field_order = AV_FIELD_PROGRESSIVE;
  in.width = 1920;
  in.height = 1080;
  in.format = AV_PIX_FMT_YUV420P;
  return in;
}

// The input arrives by value, so each case changes its own copy; a captureless lambda converts to
// the function pointer, which lets the case table write each variation inline.
VideoInput With(VideoInput in, void (*change)(VideoInput&)) {
  change(in);
  return in;
}

// Short names as ffprobe spells a field order ("tt", "bb"); any value not listed, AV_FIELD_UNKNOWN
// among them, prints "unknown".
const char* Name(AVFieldOrder order) {
  switch (order) {
    case AV_FIELD_PROGRESSIVE: return "progressive";
    case AV_FIELD_TT: return "tt";
    case AV_FIELD_BB: return "bb";
    case AV_FIELD_TB: return "tb";
    case AV_FIELD_BT: return "bt";
    default: return "unknown";
  }
}

// The words Summary and StreamSummary print for each fate; "left out" holds a space, which the
// expected lines rely on only as text.
const char* Name(StreamFate fate) {
  switch (fate) {
    case StreamFate::kVideo: return "video";
    case StreamFate::kCopied: return "copied";
    case StreamFate::kRewritten: return "rewritten";
    case StreamFate::kAttached: return "attached";
    case StreamFate::kLeftOut: return "left out";
  }
  // Reached only by a value outside the enumerators, since every listed case returns.
  return "";
}

// The plan in one line: codec and encoded format, the steps, the tags, the
// offset in seconds, each stream's fate, the chapters.
std::string Summary(const VideoPlan& plan) {
  // The codec's short name, then the pixel format the encoder is given, e.g. "h264 yuv420p" or
  // "ffv1 yuv444p16le".
  std::string s = std::string(plan.target.codec->name) + " " + av_get_pix_fmt_name(plan.encoded.given.format);
  if (plan.subsample) s += " subsampled";
  if (plan.carry_alpha) s += " alpha";
  const VideoTags& t = plan.tags;
  // Six tags joined by '/', in the order matrix, primaries, transfer, range, siting, field order,
  // giving for example "bt709/bt709/iec61966-2-1/tv/left/progressive".
  s += std::string(" ") + av_color_space_name(t.matrix) + "/" + av_color_primaries_name(t.primaries) + "/" +
       av_color_transfer_name(t.transfer) + "/" + av_color_range_name(t.range) + "/" +
       av_chroma_location_name(t.siting) + "/" + Name(t.field_order);
  if (t.interlaced) s += t.top_field_first ? " top first" : " bottom first";
  // The offset is printed in seconds: a start of 36000 * AV_TIME_BASE reads "from 36000 s".
  s += " from " + std::to_string(plan.start_offset / AV_TIME_BASE) + " s |";
  // One word per input stream, in input order, the video's own entry ("video") included; a
  // rewritten stream adds its new codec, as in "rewritten as mov_text".
  for (const StreamPlan& stream : plan.streams) {
    s += std::string(" ") + Name(stream.fate);
    if (stream.fate == StreamFate::kRewritten) s += std::string(" as ") + avcodec_get_name(stream.rewrite_to);
  }
  if (plan.chapters) s += " | chapters";
  return s;
}

// One row of either test: `expected` is compared with the summary when a plan comes back and with
// the exception's text when planning throws.
struct PlanCase {
  const char* what;
  VideoInput in;
  const char* out;
  const char* codec;     // --codec, "" for none
  const char* expected;  // Summary(), or the refusal's words
  // An empty note always matches, since find("") returns 0, so a case with no note checks nothing
  // about the notes.
  const char* note = "";  // words one note holds
};

TEST(VideoPlanTest, DecidesWhatTheVideoBecomesOrRefusesInOneLine) {
  const PlanCase cases[] = {
      {"MP4 default: the input's codec, subsampling and depth", Input(), "out.mp4", "",
       "h264 yuv420p subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 0 s | video copied"},
      {"Matroska default: FFV1 16-bit 4:4:4", Input(), "out.mkv", "",
       "ffv1 yuv444p16le bt709/bt709/iec61966-2-1/tv/unspecified/progressive from 0 s | video copied"},
      {"R'G'B' stays R'G'B' in a lossless codec, full range",
       With(Input(AV_CODEC_ID_FFV1), [](VideoInput& in) {
         in.format = AV_PIX_FMT_GBRP10LE;
         in.colour.rgb = true;
       }),
       "out.mkv", "", "ffv1 gbrp16le gbr/bt709/iec61966-2-1/pc/unspecified/progressive from 0 s | video copied"},
      {"a transport stream's clock: every container starts at 0",
       With(Input(AV_CODEC_ID_H264, "mpegts"), [](VideoInput& in) { in.start_time = int64_t{36000} * AV_TIME_BASE; }),
       "out.mov", "", "h264 yuv420p subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 36000 s | video copied"},
      {"the stream's field order over the frames' (MBAFF decoded as bottom first)",
       With(Input(), [](VideoInput& in) {
         in.declared_field_order = AV_FIELD_TT;
         in.interlaced = true;
       }),
       "out.mov", "--codec prores",
       "prores yuv422p10le subsampled bt709/bt709/iec61966-2-1/tv/left/tt top first from 0 s | video copied"},
      {"the frames' field order where the stream says progressive over fields",
       With(Input(), [](VideoInput& in) {
         in.interlaced = true;
         in.top_field_first = true;
       }),
       "out.mkv", "", "ffv1 yuv444p16le bt709/bt709/iec61966-2-1/tv/unspecified/tt top first from 0 s | video copied"},
      {"the stream's order counts over FFmpeg's reading of its picture timing, from MPEG-TS",
       With(Input(AV_CODEC_ID_H264, "mpegts"), [](VideoInput& in) {
         // Nothing declared, FFmpeg's reading says top first, the stream's own counts say bottom
         // first; the summary expects bb.
         in.declared_field_order = AV_FIELD_UNKNOWN;
         in.probed_field_order = AV_FIELD_TT;
         in.stated_field_order = AV_FIELD_BB;
         in.interlaced = true;
       }),
       "out.mov", "--codec prores",
       "prores yuv422p10le subsampled bt709/bt709/iec61966-2-1/tv/left/bb bottom first from 0 s | video copied"},
      {"the container's declaration over the stream's order counts",
       With(Input(), [](VideoInput& in) {
         // The container's declaration and the stream's counts disagree; the summary expects the
         // declaration, tt.
         in.declared_field_order = AV_FIELD_TT;
         in.stated_field_order = AV_FIELD_BB;
         in.interlaced = true;
       }),
       "out.mkv", "", "ffv1 yuv444p16le bt709/bt709/iec61966-2-1/tv/unspecified/tt top first from 0 s | video copied"},
      {"FFmpeg's reading tells progressive where nothing else says",
       With(Input(AV_CODEC_ID_MPEG2VIDEO, "mpegts"), [](VideoInput& in) {
         // With no declaration and no stated order, FFmpeg's reading decides.
         in.declared_field_order = AV_FIELD_UNKNOWN;
         in.probed_field_order = AV_FIELD_PROGRESSIVE;
       }),
       "out.mkv", "", "ffv1 yuv444p16le bt709/bt709/iec61966-2-1/tv/unspecified/progressive from 0 s | video copied"},
      {"interlaced into DNxHR, which FFmpeg codes only progressive",
       With(Input(), [](VideoInput& in) { in.declared_field_order = AV_FIELD_BB; }), "out.mov", "--codec dnxhr",
       "the video of 'in' is interlaced, and DNxHR is written here only progressive (--codec prores codes its "
       "fields; ffv1 keeps them losslessly)"},
      {"SRT into MP4 as mov_text",
       With(Input(), [](VideoInput& in) { in.streams[1] = Stream(1, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP); }),
       "out.mp4", "", "h264 yuv420p subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 0 s | video rewritten as mov_text",
       "stream #1 (subtitle, subrip) of 'in' is written as mov_text subtitles, which an MP4 (MPEG-4 Part 14) file "
       "holds"},
      {"ASS into MOV as mov_text, with what mov_text keeps of its styling",
       With(Input(), [](VideoInput& in) { in.streams[1] = Stream(1, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_ASS); }),
       "out.mov", "", "h264 yuv420p subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 0 s | video rewritten as mov_text",
       "(mov_text keeps the text with its font, size, colour, bold, italic and underline; the rest of its styling, "
       "such as positions, alignment, outlines and shadows, is lost)"},
      {"VP9 into MOV, which takes VP9 only as MP4: ProRes",
       With(Input(AV_CODEC_ID_VP9, "matroska,webm"), [](VideoInput& in) { in.streams.pop_back(); }), "out.mov", "",
       "prores yuv422p10le subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 0 s | video"},
      {"VP9 asked for in MOV", Input(AV_CODEC_ID_VP9), "out.mov", "--codec vp9",
       "a QuickTime / MOV file cannot hold VP9 video (write a .mkv file, or choose another --codec)"},
      {"Opus into MOV",
       With(Input(), [](VideoInput& in) { in.streams[1] = Stream(1, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_OPUS); }),
       "out.mov", "",
       "a QuickTime / MOV file cannot hold stream #1 (audio, opus) of 'in' (write a .mkv or .mp4 file)"},
      {"AAC into WebM", Input(), "out.webm", "",
       "a WebM file cannot hold stream #1 (audio, aac) of 'in' (write a .mkv, .mp4 or .mov file)"},
      {"130 audio streams into NUT",
       With(Input(), [](VideoInput& in) {
         // Streams #2 to #130 join the video and AAC, 131 streams in all, so the 127th is stream
         // #126, as the refusal counts.
         for (int i = 2; i <= 130; ++i) in.streams.push_back(Stream(i, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE));
       }),
       "out.nut", "",
       "a NUT file holds at most 126 streams: stream #126 (audio, pcm_s16le) of 'in' would be the 127th of 131 "
       "(write a .mkv file)"},
      {"an audio stream cut before its first packet is left out",
       With(Input(AV_CODEC_ID_H264, "mpegts"), [](VideoInput& in) { in.streams[1].described = false; }), "out.mp4",
       "", "h264 yuv420p subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 0 s | video left out",
       "stream #1 (audio, aac) of 'in' is left out: no packet of it tells its sample rate and channels"},
      {"raw frames hold the video alone; chapters left out",
       With(Input(), [](VideoInput& in) { in.chapters = 3; }), "out.yuv", "",
       "rawvideo yuv444p16le bt709/bt709/iec61966-2-1/tv/unspecified/progressive from 0 s | video left out",
       "the 3 chapters of 'in' are left out: a raw video file holds none"},
      {"chapters kept in MP4, attachments left out",
       With(Input(), [](VideoInput& in) {
         // Chapters and an attachment together: the MP4 keeps the first and notes the second as
         // left out.
         in.chapters = 2;
         in.streams.push_back(Stream(2, AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF));
       }),
       "out.mp4", "",
       "h264 yuv420p subsampled bt709/bt709/iec61966-2-1/tv/left/progressive from 0 s | video copied left out | "
       "chapters",
       "stream #2 (attachment, ttf) of 'in' is left out: an MP4 (MPEG-4 Part 14) file holds no attachments"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    VideoOptions options;
    // The case holds the option as typed; "--codec prores" becomes "prores", and an empty case
    // leaves no codec chosen.
    options.codec = c.codec[0] != '\0' ? std::string(c.codec).substr(std::string("--codec ").size()) : "";
    // A case passes either way it ends: a returned plan is checked against `expected`, and a
    // refusal's message is checked against the same string, so a case that should refuse but plans
    // fails on the summary.
    try {
      const VideoPlan plan = PlanVideo(c.in, c.out, options, 8);
      EXPECT_EQ(Summary(plan), c.expected);
      std::string notes;
      // Notes joined by newlines, so one search covers every note and the failure shows them all.
      for (const std::string& note : plan.notes) notes += note + "\n";
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string(c.expected));
    }
  }
}

// What each container holds, from the tool's own table: the streams' fates,
// the video's time base and what becomes of the packets an edit list leaves
// out.
std::string StreamSummary(const VideoPlan& plan) {
  // Only what the container table decides: the fates, the time base the plan writes the video in,
  // and whether packets an edit list leaves out are kept.
  std::string s;
  for (const StreamPlan& stream : plan.streams) s += std::string(Name(stream.fate)) + " ";
  s += "| " + std::to_string(plan.time_base.num) + "/" + std::to_string(plan.time_base.den);
  return s + (plan.keep_discarded ? " | keeps discarded" : " | drops discarded");
}

TEST(VideoPlanTest, ContainerTableDecidesWhatTravels) {
  // The video, then `others` (their names given by their place).
  const auto input = [](std::vector<StreamInfo> others) {
    // Every case starts from the default input, with a 1/12800 time base and 25 frames a second,
    // cut down to the video alone before `others` are appended.
    VideoInput in = Input();
    in.time_base = {1, 12800};
    in.frame_rate = {25, 1};
    in.streams.resize(1);
    for (StreamInfo& other : others) {
      // Each appended stream is renamed by its place, so one constant serves several positions:
      // input({aac, cover, font}) names the font "stream #3 (attachment, ttf)".
      other.name = Stream(static_cast<int>(in.streams.size()), other.type, other.codec).name;
      in.streams.push_back(other);
    }
    return in;
  };
  // Built at index 0; the input lambda replaces each name, so only type, codec and flags matter
  // here.
  const StreamInfo aac = Stream(0, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
  const StreamInfo mp2 = Stream(0, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_MP2);
  const StreamInfo flac = Stream(0, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_FLAC);
  const StreamInfo pcm = Stream(0, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_PCM_S16LE);
  const StreamInfo srt = Stream(0, AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_SUBRIP);
  StreamInfo cover = Stream(0, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_MJPEG);
  // Marked as cover art, which Matroska attaches, MP4 keeps and MOV leaves out in the cases below.
  cover.attached_picture = true;
  const StreamInfo font = Stream(0, AVMEDIA_TYPE_ATTACHMENT, AV_CODEC_ID_TTF);
  StreamInfo late = aac;
  // An AAC stream that no packet describes up to the end of the file: left out with a note, not
  // refused.
  late.described = false;
  // The AVI row's expected line: the video, 99 copied audio streams (100 streams, AVI's limit),
  // and a time base of one frame at 25 frames a second, 1/25.
  std::string hundred = "video";
  for (int i = 0; i < 99; ++i) hundred += " copied";
  hundred += " | 1/25 | drops discarded";
  const PlanCase cases[] = {
      {"MP2 and AAC into MPEG-TS, whose stream types hold them", input({mp2, aac}), "out.ts", "",
       "video copied copied | 1/12800 | drops discarded"},
      {"FLAC into MPEG-TS, which would write it as data", input({flac}), "out.ts", "",
       "an MPEG-TS (MPEG-2 Transport Stream) file cannot hold stream #1 (audio, flac) of 'in' (write a .mkv file)"},
      {"PCM into MPEG-TS", input({pcm}), "out.ts", "",
       "an MPEG-TS (MPEG-2 Transport Stream) file cannot hold stream #1 (audio, pcm_s16le) of 'in' (write a .mkv or "
       ".mov file)"},
      {"SRT into MPEG-TS, which holds no text", input({srt}), "out.ts", "",
       "an MPEG-TS (MPEG-2 Transport Stream) file cannot hold stream #1 (subtitle, subrip) of 'in' (write a .mkv, "
       ".mp4 or .mov file)"},
      {"FLAC into MP4, experimental in FFmpeg 5.1", input({flac}), "out.mp4", "",
       "an MP4 (MPEG-4 Part 14) file cannot hold stream #1 (audio, flac) of 'in' (write a .mkv file)"},
      {"99 audio streams and the video into AVI, in one frame's time base", input(std::vector<StreamInfo>(99, pcm)),
       "out.avi", "", hundred.c_str()},
      {"101 audio streams into AVI", input(std::vector<StreamInfo>(101, pcm)), "out.avi", "",
       "an AVI (Audio Video Interleaved) file holds at most 100 streams: stream #100 (audio, pcm_s16le) of 'in' "
       "would be the 101st of 102 (write a .mkv file)"},
      {"two audio streams into FLV", input({aac, aac}), "out.flv", "",
       "an FLV (Flash Video) file holds at most 1 audio stream: stream #2 (audio, aac) of 'in' would be the 2nd of "
       "2 (write a .mkv file)"},
      {"a cover picture and a font into Matroska", input({aac, cover, font}), "out.mkv", "",
       "video copied attached copied | 1/12800 | drops discarded"},
      {"a cover picture into MP4, which keeps it as its cover", input({aac, cover, font}), "out.mp4", "",
       "video copied copied left out | 1/12800 | keeps discarded",
       "stream #3 (attachment, ttf) of 'in' is left out: an MP4 (MPEG-4 Part 14) file holds no attachments"},
      {"a cover picture into MOV, which FFmpeg writes none into", input({aac, cover}), "out.mov", "",
       "video copied left out | 1/12800 | keeps discarded",
       "stream #2 (video, mjpeg) of 'in' is left out: a QuickTime / MOV file holds no attached pictures (cover art)"},
      {"audio of which no packet came to the end of the file", input({late}), "out.mkv", "",
       "video left out | 1/12800 | drops discarded",
       "stream #1 (audio, aac) of 'in' is left out: no packet of it tells its sample rate and channels, to the end of "
       "'in' (which may be cut before its first)"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // Default options throughout, so the container alone decides; the last argument is the same
      // 8 as in the first test.
      const VideoPlan plan = PlanVideo(c.in, c.out, VideoOptions{}, 8);
      EXPECT_EQ(StreamSummary(plan), c.expected);
      std::string notes;
      for (const std::string& note : plan.notes) notes += note + "\n";
      EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), std::string(c.expected));
    }
  }
}

}  // namespace
}  // namespace tovrangel::tool
