#include "tool/formats/video/video_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "conversion/convert_path.h"
#include "tool/formats/clipped_note.h"
#include "tool/formats/video/colour.h"
#include "tool/formats/video/decoder.h"
#include "tool/formats/video/demuxer.h"
#include "tool/formats/video/encoder.h"
#include "tool/formats/video/memory_plan.h"
#include "tool/formats/video/ffmpeg_io.h"
#include "tool/formats/video/muxer.h"
#include "tool/formats/video/held_packets.h"
#include "tool/formats/video/video_input.h"
#include "tool/formats/video/video_plan.h"
#include "tool/formats/video/video_routes.h"
#include "tool/io/output_file.h"
#include "tool/io/progress.h"
#include "tool/pipeline/frame_pipeline.h"
#include "tool/pipeline/output_step.h"

namespace tovrangel::tool {
namespace {

struct VideoFrame {
  FramePtr decoded = NewFrame();
  FramePtr converted = NewFrame();  // what the encoder gets
  const FrameRoute* route = nullptr;  // as the decoded frame declares itself
  HeldPackets others{0};              // the other streams' packets read with it, for the muxer
};

// The demux loop of the read stage: the video's packets to its decoder, the
// other streams' to `other`, until the decoder gives a frame. False at the
// video's end, once it is found complete.
bool ReadFrame(Demuxer& demuxer, VideoDecoder& decoder, AVFrame& frame, const std::function<void(PacketPtr)>& other) {
  while (!decoder.Receive(frame)) {
    if (decoder.Ended()) {
      decoder.CheckComplete(demuxer.DeclaredEnd());
      return false;
    }
    PacketPtr packet = NewPacket();
    if (!demuxer.Read(packet.get())) {
      decoder.Send(nullptr);
    } else if (packet->stream_index == demuxer.Video().index) {
      decoder.Send(packet.get());
    } else {
      other(std::move(packet));
    }
  }
  return true;
}

// Rows of the converted planes start on this many bytes, as FFmpeg's own
// frames do for its vector code, and as many spare bytes follow the last.
constexpr int kConvertedAlign = 64;

struct BufferPoolDeleter {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// Buffers for the converted frames, of `format` at the video's size. The
// encoder may still hold a frame after Encode (FFV1 codes on frame threads);
// its buffer comes back here once the encoder lets go of it, for a later
// frame, rather than each such frame taking fresh memory (measured: 30 frames
// of 1080p to FFV1 allocated 18 to 22 converted frames for 4 in flight).
BufferPoolPtr ConvertedBuffers(AVPixelFormat format, int width, int height) {
  const int bytes = av_image_get_buffer_size(format, width, height, kConvertedAlign);
  if (bytes < 0) throw std::bad_alloc();
  BufferPoolPtr pool(av_buffer_pool_init(static_cast<std::size_t>(bytes) + kConvertedAlign, nullptr));
  if (!pool) throw std::bad_alloc();
  return pool;
}

// Makes `frame` a writable frame of `format` for `like`'s picture, with its
// timing and a buffer of `buffers`; the encoder may still hold the
// one it had. Every frame of a video has the first one's size (the decoder
// sees to it).
void PrepareConverted(AVFrame& frame, AVPixelFormat format, const AVFrame& like, AVRational sample_aspect_ratio,
                      AVBufferPool& buffers) {
  if (frame.buf[0] == nullptr || !av_frame_is_writable(&frame)) {
    av_frame_unref(&frame);
    frame.buf[0] = av_buffer_pool_get(&buffers);
    if (frame.buf[0] == nullptr) throw std::bad_alloc();
    av_image_fill_arrays(frame.data, frame.linesize, frame.buf[0]->data, format, like.width, like.height,
                         kConvertedAlign);
    frame.format = format;
    frame.width = like.width;
    frame.height = like.height;
  }
  frame.pts = like.pts;
  frame.pkt_duration = like.pkt_duration;
  frame.sample_aspect_ratio = like.sample_aspect_ratio.num != 0 ? like.sample_aspect_ratio : sample_aspect_ratio;
}

// Frames' times from the stream's time base into the plan's, each after the
// last: where the plan's is one frame (AVI), a frame whose time falls between
// two of its steps could otherwise round onto the last one's.
class Retimer {
 public:
  Retimer(AVRational from, AVRational to) : from_(from), to_(to) {}
  void operator()(AVFrame& frame) {
    if (av_cmp_q(from_, to_) == 0) return;
    frame.pts = av_rescale_q(frame.pts, from_, to_);
    if (last_ != AV_NOPTS_VALUE && frame.pts <= last_) frame.pts = last_ + 1;
    last_ = frame.pts;
    frame.pkt_duration = std::max<int64_t>(av_rescale_q(frame.pkt_duration, from_, to_), 1);
  }

 private:
  AVRational from_;
  AVRational to_;
  int64_t last_ = AV_NOPTS_VALUE;
};

// How the output's raw frames are read back.
std::string RawFramesNote(const std::string& out, AVPixelFormat format, const AVFrame& frame, AVColorSpace matrix) {
  const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
  std::string note = out + " holds raw " + PixelFormatName(format) + " frames and nothing else; tovrangel reads " +
                     "them back with --size " + size + " --format " + PixelFormatName(format);
  if (format != AV_PIX_FMT_RGB48LE && matrix != AVCOL_SPC_BT709) {
    const char* name = av_color_space_name(matrix);
    note += std::string(" (as BT.709; their matrix is ") + (name != nullptr ? name : "another") + ")";
  }
  return note;
}

}  // namespace

ConversionResult ConvertVideoFile(Input& in, const std::string& out_path, const VideoOptions& options,
                                  ThreadPool& pool) {
  KeepFfmpegMessages();
  CheckFormatRequest(options.format);
  if (!options.codec.empty()) CheckCompression(FindVideoCodec(options.codec), options.compression);
  Demuxer demuxer(in, ProbeBytes(options.memory_budget));
  const AVStream& video = demuxer.Video();
  const ThreadAndMemoryPlan decoding = PlanDecoding(DescribeHeader(demuxer), out_path, options, pool.Threads());
  VideoDecoder decoder(demuxer, decoding.decoder_threads, decoding.max_pixels);

  // The first frame tells what the pixels are, and so the plan. The other
  // streams' packets before it are held until the output's header is written.
  HeldPackets early(decoding.held_packet_bytes);
  FramePtr first = NewFrame();
  // Throws where the video has no frame.
  ReadFrame(demuxer, decoder, *first, [&](PacketPtr packet) { early.Hold(*packet); });
  const VideoInput input =
      DescribeInput(demuxer, *first, ColourOf(*first, video, demuxer.Name()), decoder.StatedFieldOrder());
  const VideoPlan plan = PlanVideo(input, out_path, options, pool.Threads());
  const VideoCodec& codec = *plan.target.codec;
  const CodecFormat& encoded = plan.encoded.given;
  Notes notes;
  notes.Add(plan.notes);

  OutputFile out(out_path);
  Muxer muxer(demuxer, out, plan);
  VideoRoutes routes(*first, input.colour, video,
                     demuxer.Name(), av_pix_fmt_desc_get(plan.encoded.route), plan.tags.interlaced,
                     options.host_pixel, ToolConvertPath());
  // The route's exact 4:4:4 as the encoder takes it, band by band.
  const OutputStep output(input.width, input.height, plan.encoded.route, encoded.format, plan.carry_alpha);
  const AVRational aspect = av_guess_sample_aspect_ratio(&demuxer.Context(), &demuxer.Video(), first.get());
  const BufferPoolPtr converted_buffers = ConvertedBuffers(output.Format(), input.width, input.height);
  Retimer retime(video.time_base, plan.time_base);
  Encoder encoder(codec, options.compression,
                  {input.width, input.height, encoded, aspect, plan.time_base, decoder.FrameRate(), plan.tags,
                   plan.memory.encoder_threads, plan.memory.encoder_lookahead,
                   (plan.target.container->flags & AVFMT_GLOBALHEADER) != 0});
  muxer.Start(encoder.Context(), aspect);
  early.Release([&](AVPacket* packet) { muxer.WriteOther(packet); });
  const std::string raw_note = plan.target.raw_frames != AV_PIX_FMT_NONE
                                   ? RawFramesNote(out.Name(), plan.target.raw_frames, *first, plan.tags.matrix)
                                   : "";

  // The other streams' packets read while waiting for a frame go with that
  // frame's slot to the write stage, so that the muxer is written from one
  // thread at a time.
  HeldPackets others(plan.memory.held_packet_bytes);
  const auto keep_other = [&](PacketPtr packet) { others.Hold(*packet); };
  const auto write_others = [&](HeldPackets& packets) {
    packets.Release([&](AVPacket* packet) { muxer.WriteOther(packet); });
  };
  Progress progress(options.progress, demuxer.ExpectedFrames(decoder.FrameRate()));
  int64_t frames = 0;
  const auto write_packet = [&](AVPacket* packet) { muxer.WriteVideo(packet); };
  const FrameStages<VideoFrame> stages{
      [&](VideoFrame& frame) {
        if (first) {
          av_frame_move_ref(frame.decoded.get(), first.get());
          first.reset();
        } else if (!ReadFrame(demuxer, decoder, *frame.decoded, keep_other)) {
          return false;  // what came after the last frame stays in `others`
        }
        frame.others = std::exchange(others, HeldPackets(plan.memory.held_packet_bytes));
        ++frames;
        frame.route = &routes.For(*frame.decoded, frames, notes);
        PrepareConverted(*frame.converted, output.Format(), *frame.decoded, aspect, *converted_buffers);
        retime(*frame.converted);
        return true;
      },
      [&](VideoFrame& frame, int32_t first_row, int32_t rows) {
        output.Band(*frame.route, PlanesOf(*frame.decoded), static_cast<AVPixelFormat>(frame.decoded->format),
                    PlanesOf(*frame.converted), first_row, rows, plan.tags.interlaced);
      },
      [&](VideoFrame& frame) {
        av_frame_unref(frame.decoded.get());  // the decoder's buffer goes back to it at once
        write_others(frame.others);
        encoder.Encode(frame.converted.get(), write_packet);
        progress.FrameDone();
      },
  };
  ThrowIfFailed(RunFramePipeline(pool, input.height, plan.memory.frames_in_flight, stages), out,
                WrittenFrames::kNeedTheEnd);
  encoder.Encode(nullptr, write_packet);
  write_others(others);
  muxer.Finish();
  out.Commit();
  if (routes.LostAlpha() && !encoded.alpha) notes.Add(AlphaNote(demuxer.Name()));
  // The output's own samples: a colour difference beyond the codes is counted
  // only where the average it goes into still lies beyond.
  const int64_t clipped = output.Clipped();
  if (clipped > 0) notes.Add(ClippedNote(clipped, encoded.format, out.Name()));
  if (!raw_note.empty()) notes.Add(raw_note);
  return {notes.List(), frames, plan.target.codec->name, av_get_pix_fmt_name(encoded.format), clipped};
}

}  // namespace tovrangel::tool
