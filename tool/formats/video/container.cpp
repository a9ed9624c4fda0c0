#include "tool/formats/video/container.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "tool/formats/video/text_subtitles.h"

namespace tovrangel::tool {
namespace {

// The stream types FFmpeg 5.1's MPEG-TS muxer writes, each of which its
// demuxer and other readers know again (some as private data with a
// descriptor: Opus, S302M, DVB subtitles and teletext). It writes any other
// codec as private data without one, which comes back as `bin_data`: FLAC,
// PCM, Vorbis, ALAC, text subtitles.
constexpr AVCodecID kTransportStreamTypes[] = {
    AV_CODEC_ID_MPEG1VIDEO,   AV_CODEC_ID_MPEG2VIDEO,   AV_CODEC_ID_MPEG4,     AV_CODEC_ID_H264,      AV_CODEC_ID_HEVC,
    AV_CODEC_ID_CAVS,         AV_CODEC_ID_AVS2,         AV_CODEC_ID_AVS3,      AV_CODEC_ID_DIRAC,     AV_CODEC_ID_VC1,
    AV_CODEC_ID_MP2,          AV_CODEC_ID_MP3,          AV_CODEC_ID_AAC,       AV_CODEC_ID_AAC_LATM,  AV_CODEC_ID_AC3,
    AV_CODEC_ID_EAC3,         AV_CODEC_ID_DTS,          AV_CODEC_ID_TRUEHD,    AV_CODEC_ID_OPUS,      AV_CODEC_ID_S302M,
    AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT, AV_CODEC_ID_SMPTE_KLV, AV_CODEC_ID_TIMED_ID3,
};
// FFmpeg 5.1's MOV muxer names these but takes them only in its MP4 mode.
constexpr AVCodecID kOnlyInMp4[] = {AV_CODEC_ID_VP9, AV_CODEC_ID_AV1, AV_CODEC_ID_OPUS, AV_CODEC_ID_FLAC,
                                    AV_CODEC_ID_TRUEHD};
// FFmpeg 5.1's MP4 muxer writes these only when told to write what is still
// experimental (FFmpeg's "-strict -2").
constexpr AVCodecID kExperimentalInMp4[] = {AV_CODEC_ID_FLAC, AV_CODEC_ID_TRUEHD};
// H.265 with its parameter sets in the header, as 'hvc1', which the editors
// and players of one platform require; FFmpeg writes 'hev1'.
constexpr VideoTag kHvc1[] = {{AV_CODEC_ID_HEVC, MKTAG('h', 'v', 'c', '1')}};

constexpr AVCodecID N = AV_CODEC_ID_NONE;
constexpr Pictures kNo = Pictures::kNone;

// clang-format off
constexpr Container kContainers[] = {
    // name       chapters attach pictures              most most audio  text subtitles         only                   refused             riff   rate   edits  video tags
    {"matroska",  true,    true,  Pictures::kAttachment, 0,   0,         AV_CODEC_ID_ASS,       {},                    {},                 true,  false, false, {}},
    {"webm",      true,    false, kNo,                   0,   0,         AV_CODEC_ID_WEBVTT,    {},                    {},                 false, false, false, {}},
    {"mp4",       true,    false, Pictures::kStream,     0,   0,         AV_CODEC_ID_MOV_TEXT,  {},                    kExperimentalInMp4, false, false, true,  kHvc1},
    {"mov",       true,    false, kNo,                   0,   0,         AV_CODEC_ID_MOV_TEXT,  {},                    kOnlyInMp4,         true,  false, true,  kHvc1},
    {"mpegts",    false,   false, kNo,                   0,   0,         N,                     kTransportStreamTypes, {},                 false, false, false, {}},
    // Its chunks are numbered by stream, in two digits.
    {"avi",       false,   false, kNo,                   100, 0,         N,                     {},                    {},                 false, true,  false, {}},
    {"flv",       false,   false, kNo,                   0,   1,         N,                     {},                    {},                 false, false, false, {}},
    // FFmpeg 5.1 writes a file that nothing reads back from 127 streams on.
    {"nut",       false,   false, kNo,                   126, 0,         AV_CODEC_ID_ASS,       {},                    {},                 false, false, false, {}},
};
// clang-format on
constexpr Container kUnknown{nullptr, false, false, kNo, 0, 0, N, {}, {}, false, false, false, {}};

bool Contains(std::span<const AVCodecID> codecs, AVCodecID codec) {
  return std::find(codecs.begin(), codecs.end(), codec) != codecs.end();
}

}  // namespace

const Container& ContainerOf(const AVOutputFormat* format) {
  for (const Container& row : kContainers) {
    if (std::strcmp(row.name, format->name) == 0) return row;
  }
  return kUnknown;
}

int HoldsCodec(const AVOutputFormat* format, AVCodecID codec) {
  const Container& row = ContainerOf(format);
  if (Contains(row.refused, codec)) return 0;
  if (!row.only.empty()) return Contains(row.only, codec) ? 1 : 0;
  return avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL);
}

bool HoldsVideo(const AVOutputFormat* format, AVCodecID codec) {
  const Container& row = ContainerOf(format);
  const int holds = HoldsCodec(format, codec);
  if (holds > 0) return true;
  if (!row.only.empty() || Contains(row.refused, codec)) return false;
  if (row.riff_video) {
    const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_tag(riff, codec) != 0;
  }
  return holds < 0 && codec == format->video_codec;
}

AVCodecID TextSubtitles(const AVOutputFormat* format) {
  const Container& row = ContainerOf(format);
  if (row.name != nullptr) return row.text_subtitles;
  if (format->subtitle_codec != AV_CODEC_ID_NONE) return format->subtitle_codec;
  for (AVCodecID text : {AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_ASS, AV_CODEC_ID_SUBRIP, AV_CODEC_ID_WEBVTT}) {
    if (HoldsCodec(format, text) > 0) return text;
  }
  return AV_CODEC_ID_NONE;
}

std::string ContainerArticle(const AVOutputFormat* format) {
  // Initialisms read letter by letter ("an MP4", "an MXF"), words as words
  // ("a Matroska", "a NUT", "a QuickTime").
  const std::string name = format->long_name;
  const bool initialism = name.size() > 1 && std::isupper(static_cast<unsigned char>(name[0])) &&
                          std::isupper(static_cast<unsigned char>(name[1])) && name.rfind("NUT", 0) != 0;
  const char* vowel_sounds = initialism ? "AEFHILMNORSX" : "AEIOU";
  return std::strchr(vowel_sounds, std::toupper(static_cast<unsigned char>(name[0]))) != nullptr ? "an" : "a";
}

std::string ContainerFile(const AVOutputFormat* format) {
  return ContainerArticle(format) + " " + format->long_name + " file";
}

std::string WriteInstead(const AVOutputFormat* format, AVCodecID codec) {
  std::vector<std::string> others;
  for (const char* other : {"mkv", "mp4", "mov"}) {
    const AVOutputFormat* usual = av_guess_format(nullptr, (std::string("a.") + other).c_str(), nullptr);
    const bool holds = HoldsCodec(usual, codec) > 0 || CanRewriteSubtitles(codec, TextSubtitles(usual));
    if (usual != format && holds) others.push_back(std::string(".") + other);
  }
  if (others.empty()) return "";
  std::string list = others.front();
  for (std::size_t i = 1; i < others.size(); ++i) list += (i + 1 == others.size() ? " or " : ", ") + others[i];
  return "write a " + list + " file";
}

bool IsRawStream(const AVOutputFormat* format) {
  return (format->flags & AVFMT_NOTIMESTAMPS) != 0 && format->audio_codec == AV_CODEC_ID_NONE &&
         format->subtitle_codec == AV_CODEC_ID_NONE;
}

}  // namespace tovrangel::tool
