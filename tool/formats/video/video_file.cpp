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
  std::vector<PacketPtr> others;      // the other streams' packets read with it, for the muxer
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
// timing and fields and a buffer of `buffers`; the encoder may still hold the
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
  frame.interlaced_frame = like.interlaced_frame;
  frame.top_field_first = like.top_field_first;
  frame.sample_aspect_ratio = like.sample_aspect_ratio.num != 0 ? like.sample_aspect_ratio : sample_aspect_ratio;
}

// What the encoder is given: raw frames as OUT's name says (R'G'B' only from
// R'G'B'), else the codec's choice.
EncodedFormat OutputFormat(const OutputTarget& target, const InputPixels& in, const FormatRequest& request,
                           const std::string& out_path, const std::string& in_name) {
  if (target.raw_frames == AV_PIX_FMT_NONE) return ChooseEncodedFormat(*target.codec, in, request);
  if (request.chroma || request.depth) {
    throw std::runtime_error("'" + out_path + "' is written as raw 16-bit 4:4:4 frames: --chroma and --depth are " +
                             "for video files");
  }
  const bool rgb = target.raw_frames == AV_PIX_FMT_RGB48LE;
  if (rgb && !in.rgb) {
    throw std::runtime_error("'" + out_path + "' names raw R'G'B' frames, but the video of " + in_name +
                             " is Y'CbCr, which stays Y'CbCr (name it .yuv for raw yuv444p16le frames)");
  }
  return {{target.raw_frames, Chroma::k444, 16, rgb, false}, target.raw_frames};
}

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

// The input's field order, from its stream or else its first frame.
AVFieldOrder FieldOrder(const AVStream& video, const AVFrame& first) {
  if (video.codecpar->field_order != AV_FIELD_UNKNOWN) return video.codecpar->field_order;
  if (!first.interlaced_frame) return AV_FIELD_UNKNOWN;
  return first.top_field_first ? AV_FIELD_TT : AV_FIELD_BB;
}

}  // namespace

std::vector<std::string> ConvertVideoFile(Input& in, const std::string& out_path, const VideoOptions& options,
                                          ThreadPool& pool) {
  KeepFfmpegMessages();
  CheckFormatRequest(options.format);
  if (!options.codec.empty()) CheckCompression(FindVideoCodec(options.codec), options.compression);
  Demuxer demuxer(in);
  const AVStream& video = demuxer.Video();
  const OutputTarget target = ChooseOutput(out_path, options.codec, video.codecpar->codec_id);
  const VideoCodec& codec = *target.codec;
  CheckCompression(codec, options.compression);
  const AVOutputFormat* container = target.container;
  const ThreadAndMemoryPlan plan =
      PlanThreadsAndMemory(video.codecpar->width, video.codecpar->height,
                           static_cast<AVPixelFormat>(video.codecpar->format), codec, pool.Threads(),
                           options.memory_budget, demuxer.Name());
  std::vector<std::string> notes;
  OutputFile out(out_path);
  Muxer muxer(demuxer, out, container, notes);
  VideoDecoder decoder(demuxer, plan.decoder_threads, plan.max_pixels);
  // The other streams' packets go to the muxer, which is written from one
  // thread at a time: those before the first frame at once (it holds them
  // within a bound until its header is written), then each frame's slot takes
  // those read with it to the write stage.
  std::vector<PacketPtr> others;
  const auto keep_other = [&](PacketPtr packet) { others.push_back(std::move(packet)); };
  const auto write_others = [&](std::vector<PacketPtr>& packets) {
    for (const PacketPtr& packet : packets) muxer.WriteOther(packet.get());
    packets.clear();
  };

  // The first frame tells what the pixels are, and so what is encoded.
  FramePtr first = NewFrame();
  // Throws where the video has no frame.
  ReadFrame(demuxer, decoder, *first, [&](PacketPtr packet) { muxer.WriteOther(packet.get()); });
  const int32_t height = first->height;
  const VideoColour colour = ColourOf(*first, video, demuxer.Name());
  notes.insert(notes.end(), colour.notes.begin(), colour.notes.end());
  const auto format = static_cast<AVPixelFormat>(first->format);
  // The frames as they are, which the container's header may not have told.
  const std::size_t frames_in_flight =
      PlanThreadsAndMemory(first->width, first->height, format, codec, pool.Threads(), options.memory_budget,
                           demuxer.Name())
          .frames_in_flight;
  const EncodedFormat encoded = OutputFormat(target, InputPixelsOf(format), options.format, out_path, demuxer.Name());
  VideoRoutes routes(*first, colour, video, demuxer.Name(), av_pix_fmt_desc_get(encoded.route), options.host_pixel,
                     ToolConvertPath());
  // The route's exact 4:4:4 as the encoder takes it, band by band.
  const OutputStep output(first->width, first->height, encoded.route, encoded.encoded.format, encoded.encoded.alpha);
  const AVColorSpace matrix = IsRgbFormat(encoded.encoded.format) ? AVCOL_SPC_RGB
                              : colour.rgb                        ? AVCOL_SPC_BT709
                                                                  : colour.matrix;
  const AVRational aspect = av_guess_sample_aspect_ratio(&demuxer.Context(), &demuxer.Video(), first.get());
  const BufferPoolPtr converted_buffers = ConvertedBuffers(output.Format(), first->width, first->height);
  Encoder encoder(codec, options.compression,
                  {first->width, first->height, encoded.encoded, aspect, video.time_base, decoder.FrameRate(), matrix,
                   colour.primaries, output.Location(),
                   FieldOrder(video, *first), plan.encoder_threads, (container->flags & AVFMT_GLOBALHEADER) != 0});
  muxer.Start(encoder.Context(), aspect);
  const std::string raw_note =
      target.raw_frames != AV_PIX_FMT_NONE ? RawFramesNote(out.Name(), target.raw_frames, *first, matrix) : "";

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
        frame.others.swap(others);
        ++frames;
        frame.route = &routes.For(*frame.decoded, frames, notes);
        PrepareConverted(*frame.converted, output.Format(), *frame.decoded, aspect, *converted_buffers);
        return true;
      },
      [&](VideoFrame& frame, int32_t first_row, int32_t rows) {
        output.Band(*frame.route, PlanesOf(*frame.decoded), static_cast<AVPixelFormat>(frame.decoded->format),
                    PlanesOf(*frame.converted), first_row, rows, frame.decoded->interlaced_frame != 0);
      },
      [&](VideoFrame& frame) {
        av_frame_unref(frame.decoded.get());  // the decoder's buffer goes back to it at once
        write_others(frame.others);
        encoder.Encode(frame.converted.get(), write_packet);
        progress.FrameDone();
      },
  };
  ThrowIfFailed(RunFramePipeline(pool, height, frames_in_flight, stages), out, WrittenFrames::kNeedTheEnd);
  encoder.Encode(nullptr, write_packet);
  write_others(others);
  muxer.Finish();
  out.Commit();
  if (routes.LostAlpha() && !encoded.encoded.alpha) notes.push_back(AlphaNote(demuxer.Name()));
  // The output's own samples: a colour difference beyond the codes is counted
  // only where the average it goes into still lies beyond.
  const int64_t clipped = output.Clipped();
  if (clipped > 0) notes.push_back(ClippedNote(clipped, encoded.encoded.format, out.Name()));
  if (!raw_note.empty()) notes.push_back(raw_note);
  return notes;
}

}  // namespace tovrangel::tool
