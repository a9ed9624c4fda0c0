#include "tool/formats/video/video_file.h"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "conversion/convert_path.h"
#include "tool/formats/clipped_note.h"
#include "tool/formats/video/colour.h"
#include "tool/formats/video/decoder.h"
#include "tool/formats/video/demuxer.h"
#include "tool/formats/video/encoder.h"
#include "tool/formats/video/ffmpeg_io.h"
#include "tool/formats/video/muxer.h"
#include "tool/formats/video/video_routes.h"
#include "tool/io/output_file.h"
#include "tool/io/progress.h"
#include "tool/pipeline/frame_pipeline.h"

namespace tovrangel::tool {
namespace {

// Memory follows the frame size: about eight converted frames' worth (16-bit
// 4:4:4), and never less than this, holds the frames in flight (half of it)
// and the decoder's threads, each with a frame of its own (a quarter). The
// encoder's own buffers come on top: FFV1 keeps a packet buffer of 148 bytes
// a pixel (2 GiB at most), zeroed as it codes the first frame.
constexpr std::size_t kMinMemoryBudget = std::size_t{256} << 20;
constexpr std::size_t kBudgetFrames = 8;
// One converted while the one before is encoded. Only frames too large for
// three fall to two, and those take far longer to encode than to convert
// (measured: 5 frames of 8K to FFV1, 190 MB less at the peak, and no change
// in time beyond the noise of two runs of five pairs).
constexpr std::size_t kMinFramesInFlight = 2;
constexpr std::size_t kMaxFramesInFlight = 4;

struct ThreadAndMemoryPlan {
  std::size_t frames_in_flight;
  int decoder_threads;
  int encoder_threads;
};

// x264's frame threads wait for the rows of the frames they refer to, so that
// it keeps every core busy only with more threads than cores: half as many
// again, as it chooses itself (measured: 100 frames of 1080p on 8 cores in
// three quarters of the time). FFV1's slices and x265's frame threads gain
// nothing from more, and x265 holds more frames.
int EncoderThreads(const VideoCodec& codec, int threads) {
  return codec.encoder == std::string("libx264") ? threads + threads / 2 : threads;
}

ThreadAndMemoryPlan PlanThreadsAndMemory(const AVCodecParameters& video, const VideoCodec& codec, int threads) {
  const std::size_t pixels = static_cast<std::size_t>(video.width) * static_cast<std::size_t>(video.height);
  const std::size_t converted = pixels * 6;
  const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(video.format), video.width, video.height, 1);
  // A stream that tells no size fails when its decoder opens.
  const std::size_t decoded = std::max<std::size_t>(bytes > 0 ? static_cast<std::size_t>(bytes) : converted, 1);
  const std::size_t budget = std::max(kMinMemoryBudget, kBudgetFrames * converted);
  const std::size_t frames = std::clamp(budget / 2 / (converted + decoded), kMinFramesInFlight, kMaxFramesInFlight);
  const auto decoder_threads = static_cast<int>(std::clamp<std::size_t>(budget / 4 / decoded, 1, CodecThreads(threads)));
  return {frames, decoder_threads, CodecThreads(EncoderThreads(codec, threads))};
}

struct VideoFrame {
  FramePtr decoded = NewFrame();
  FramePtr converted = NewFrame();
  const FrameRoute* route = nullptr;  // as the decoded frame declares itself
};

// Makes `frame` a writable frame of `format` for `like`'s picture; the
// encoder may still hold the one it had.
void PrepareConverted(AVFrame& frame, AVPixelFormat format, const AVFrame& like, AVRational sample_aspect_ratio) {
  if (frame.buf[0] == nullptr || !av_frame_is_writable(&frame)) {
    av_frame_unref(&frame);
    frame.format = format;
    frame.width = like.width;
    frame.height = like.height;
    if (av_frame_get_buffer(&frame, 0) < 0) throw std::bad_alloc();
  }
  frame.pts = like.pts;
  frame.pkt_duration = like.pkt_duration;
  frame.sample_aspect_ratio = like.sample_aspect_ratio.num != 0 ? like.sample_aspect_ratio : sample_aspect_ratio;
}

}  // namespace

std::vector<std::string> ConvertVideoFile(Input& in, const std::string& out_path, const VideoOptions& options,
                                          ThreadPool& pool) {
  KeepFfmpegMessages();
  const VideoCodec& codec = FindVideoCodec(options.codec);
  CheckCompression(codec, options.compression);
  Demuxer demuxer(in);
  const AVStream& video = demuxer.Video();
  const ThreadAndMemoryPlan plan = PlanThreadsAndMemory(*video.codecpar, codec, pool.Threads());
  std::vector<std::string> notes;
  const AVOutputFormat* container = ContainerFor(out_path, codec);
  OutputFile out(out_path);
  Muxer muxer(demuxer, out, container, notes);
  VideoDecoder decoder(demuxer, plan.decoder_threads, [&](AVPacket* packet) { muxer.WriteOther(packet); });

  // The first frame tells what the pixels are, and so what is encoded.
  FramePtr first = NewFrame();
  decoder.Next(*first);  // throws where the video has no frame
  const int32_t height = first->height;
  const VideoColour colour = ColourOf(*first, video, demuxer.Name());
  notes.insert(notes.end(), colour.notes.begin(), colour.notes.end());
  const AVPixelFormat encoded = EncodedFormat(codec, colour.rgb);
  VideoRoutes routes(*first, colour, video, demuxer.Name(), av_pix_fmt_desc_get(encoded), options.host_pixel,
                     ToolConvertPath());
  const AVRational aspect = av_guess_sample_aspect_ratio(&demuxer.Context(), &demuxer.Video(), first.get());
  Encoder encoder(codec, options.compression,
                  {first->width, first->height, encoded, aspect, video.time_base, decoder.FrameRate(),
                   codec.lossless || !colour.rgb ? colour.matrix : AVCOL_SPC_BT709, colour.primaries, plan.encoder_threads,
                   (container->flags & AVFMT_GLOBALHEADER) != 0});
  muxer.Start(encoder.Context(), aspect);

  Progress progress(options.progress, demuxer.ExpectedFrames(decoder.FrameRate()));
  int64_t frames = 0;
  const auto write_packet = [&](AVPacket* packet) { muxer.WriteVideo(packet); };
  const FrameStages<VideoFrame> stages{
      [&](VideoFrame& frame) {
        if (first) {
          av_frame_move_ref(frame.decoded.get(), first.get());
          first.reset();
        } else if (!decoder.Next(*frame.decoded)) {
          return false;
        }
        ++frames;
        frame.route = &routes.For(*frame.decoded, frames, notes);
        PrepareConverted(*frame.converted, encoded, *frame.decoded, aspect);
        return true;
      },
      [&](VideoFrame& frame, int32_t first_row, int32_t rows) {
        frame.route->ConvertBand(PlanesOf(*frame.decoded), PlanesOf(*frame.converted), first_row, rows);
      },
      [&](VideoFrame& frame) {
        av_frame_unref(frame.decoded.get());  // the decoder's buffer goes back to it at once
        encoder.Encode(frame.converted.get(), write_packet);
        progress.FrameDone();
      },
  };
  ThrowIfFailed(RunFramePipeline(pool, height, plan.frames_in_flight, stages), out, WrittenFrames::kNeedTheEnd);
  encoder.Encode(nullptr, write_packet);
  muxer.Finish();
  out.Commit();
  if (routes.LostAlpha()) notes.push_back(AlphaNote(demuxer.Name()));
  if (routes.Clipped() > 0) notes.push_back(ClippedNote(routes.Clipped(), encoded, out.Name()));
  return notes;
}

}  // namespace tovrangel::tool
