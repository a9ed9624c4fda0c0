/*
 * Builds the VideoInput that the video plan works from. DescribeHeader reads the container and
 * each stream from the demuxer alone, so it can run before decoding starts. DescribeInput takes
 * that result and replaces the video's size and pixel format with the first decoded frame's,
 * adding its interlacing, field order and colour.
 */
#include "tool/formats/video/video_input.h"

#include <utility>

namespace tovrangel::tool {

VideoInput DescribeHeader(const Demuxer& demuxer) {
  const AVFormatContext& context = demuxer.Context();
  const AVStream& video = demuxer.Video();
  VideoInput in;
  in.name = demuxer.Name();
  in.container = context.iformat->name;
  in.video = video.index;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream& stream = *context.streams[i];
    const AVCodecParameters& p = *stream.codecpar;
    StreamInfo info{p.codec_type, p.codec_id, StreamName(stream), stream.discard == AVDISCARD_ALL};
    // Only audio is checked: it counts as described when both its sample rate and channel count
    // are positive, and every other type keeps the default true.
    if (p.codec_type == AVMEDIA_TYPE_AUDIO) info.described = p.sample_rate > 0 && p.ch_layout.nb_channels > 0;
    info.attached_picture = (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
    in.streams.push_back(std::move(info));
  }
  in.chapters = static_cast<int>(context.nb_chapters);
  in.start_time = context.start_time;
  in.declared_field_order = demuxer.HeaderFieldOrder();
  in.probed_field_order = video.codecpar->field_order;
  in.time_base = video.time_base;
  // With no frame given, the rate is guessed from the stream and container alone.
  in.frame_rate = av_guess_frame_rate(&demuxer.Context(), &demuxer.Video(), nullptr);  // as the decoder has it
  in.width = video.codecpar->width;
  in.height = video.codecpar->height;
  in.format = static_cast<AVPixelFormat>(video.codecpar->format);
  return in;
}

VideoInput DescribeInput(const Demuxer& demuxer, const AVFrame& first, VideoColour colour, AVFieldOrder stated) {
  // The header's width, height and format are overwritten below, since the first frame is what the
  // decoder really gives.
  VideoInput in = DescribeHeader(demuxer);
  in.width = first.width;
  in.height = first.height;
  in.format = static_cast<AVPixelFormat>(first.format);
  in.interlaced = first.interlaced_frame != 0;
  in.top_field_first = first.top_field_first != 0;
  in.stated_field_order = stated;
  in.colour = std::move(colour);
  return in;
}

}  // namespace tovrangel::tool
