// What each container the tool writes holds, a row per container, as
// FFmpeg 5.1's muxers write it and its demuxers and other programs read it
// back. FFmpeg's own query (avformat_query_codec) answers what a row leaves
// open; a container without a row is taken as FFmpeg describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tovrangel::tool {

// How a container holds an attached picture (cover art).
enum class Pictures {
  kNone,
  kAttachment,  // as a file beside the streams, as Matroska holds cover art
  kStream,      // as a stream of one picture marked as attached (MP4's 'covr')
};

// The tag a container gives a codec's video in place of FFmpeg's.
struct VideoTag {
  AVCodecID codec;
  uint32_t tag;
};

struct Container {
  const char* name;  // FFmpeg's muxer
  bool chapters;
  bool attachments;  // files beside the streams (fonts)
  Pictures pictures;
  std::size_t most_streams;        // 0 for no limit
  std::size_t most_audio_streams;  // 0 for no limit
  AVCodecID text_subtitles;        // the text format its subtitles are written in; AV_CODEC_ID_NONE for none
  // Where not empty, the only codecs it holds: its muxer writes any other as
  // data that nothing reads back as sound, text or picture.
  std::span<const AVCodecID> only;
  // Codecs that FFmpeg's query names and its muxer then refuses when the
  // header is written.
  std::span<const AVCodecID> refused;
  bool riff_video;  // takes AVI's codes for the video codecs it names none of
  bool frame_rate;  // stores a frame rate, not times: its video's time base is one frame
  bool edit_lists;  // writes the packets that an edit list leaves out as left out; elsewhere they are dropped
  std::span<const VideoTag> video_tags;
};

// The row for `format`, or for a container without one, a row that leaves
// every answer to FFmpeg (no chapters, attachments or pictures).
const Container& ContainerOf(const AVOutputFormat* format);

// 1 where the container holds `codec`, 0 where it does not, negative where it
// cannot tell: the row's answer, else FFmpeg's.
int HoldsCodec(const AVOutputFormat* format, AVCodecID codec);

// Whether the container holds video of `codec`. FFmpeg's query misses that
// some muxers take AVI's codes for what they name none of, and cannot tell
// where a muxer takes a codec as its default.
bool HoldsVideo(const AVOutputFormat* format, AVCodecID codec);

// The text format the container holds subtitles in: its row's, else its own
// default or the first of those FFmpeg writes that it takes; AV_CODEC_ID_NONE
// for none.
AVCodecID TextSubtitles(const AVOutputFormat* format);

// "a" or "an", as the container's long name is read: "an MP4 (MPEG-4 Part 14) file".
std::string ContainerArticle(const AVOutputFormat* format);

// "an MP4 (MPEG-4 Part 14) file"
std::string ContainerFile(const AVOutputFormat* format);

// "write a .mkv or .mp4 file": the usual containers other than `format` that
// hold `codec`, as it is or, for text subtitles, rewritten; "" where none does.
std::string WriteInstead(const AVOutputFormat* format, AVCodecID codec);

// Whether the container is a bare stream of one codec's bytes (rawvideo,
// h264, mpeg2video, mjpeg...), with no timestamps and no other streams.
bool IsRawStream(const AVOutputFormat* format);

}  // namespace tovrangel::tool
