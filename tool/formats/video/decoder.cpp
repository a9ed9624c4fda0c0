#include "tool/formats/video/decoder.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>

#include "tool/formats/video/ffmpeg_io.h"

namespace tovrangel::tool {
namespace {

// Decoders that FFmpeg 5.1 aborts on damage with frame threads when errors
// explode: MPEG-4 part 2 asserts in its frame-thread code ("frame->buf[0]",
// decode.c), measured over 60 byte-flipped files each of every decoder with
// frame threads whose encoder FFmpeg has (none other did). These keep their
// frame threads, and the damage they conceal is found in the frames' flags.
constexpr AVCodecID kFrameThreadsCannotExplode[] = {AV_CODEC_ID_MPEG4};

bool ExplodeIsSafe(AVCodecID codec) {
  return std::find(std::begin(kFrameThreadsCannotExplode), std::end(kFrameThreadsCannotExplode), codec) ==
         std::end(kFrameThreadsCannotExplode);
}

}  // namespace

VideoDecoder::VideoDecoder(const Demuxer& demuxer, int threads, int64_t max_pixels)
    : name_(demuxer.Name()), time_base_(demuxer.Video().time_base) {
  const std::string what = "cannot decode " + demuxer.Name();
  context_.reset(avcodec_alloc_context3(&demuxer.Decoder()));
  if (!context_) throw std::bad_alloc();
  AVStream& video = demuxer.Video();
  Check(avcodec_parameters_to_context(context_.get(), video.codecpar), FfmpegSide::kReading, what);
  context_->pkt_timebase = video.time_base;
  context_->thread_count = threads;
  context_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if (ExplodeIsSafe(video.codecpar->codec_id)) context_->err_recognition |= AV_EF_EXPLODE;
  context_->max_pixels = max_pixels;
  CheckCodecOpen(avcodec_open2(context_.get(), &demuxer.Decoder(), nullptr), FfmpegSide::kReading, what, threads);
  if (context_->width <= 0 || context_->height <= 0) {
    throw std::runtime_error(demuxer.Name() + " does not tell the size of its video frames (are they in it?)");
  }
  frame_rate_ = av_guess_frame_rate(&demuxer.Context(), &video, nullptr);
  if (video.codecpar->codec_id == AV_CODEC_ID_H264) {
    fields_.emplace(std::span<const uint8_t>(video.codecpar->extradata, video.codecpar->extradata_size));
  }
}

void VideoDecoder::Send(const AVPacket* packet) {
  if (fields_ && packet != nullptr && frames_ == 0) fields_->Read(std::span<const uint8_t>(packet->data, packet->size));
  Check(avcodec_send_packet(context_.get(), packet), FfmpegSide::kReading, "cannot decode the video of " + name_);
  if (packet == nullptr) drained_ = true;
}

bool VideoDecoder::Receive(AVFrame& frame) {
  if (!ReceiveDecoded(frame)) return false;
  MakeWhole(frame);
  return true;
}

bool VideoDecoder::ReceiveDecoded(AVFrame& frame) {
  av_frame_unref(&frame);
  const int received = avcodec_receive_frame(context_.get(), &frame);
  if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return false;
  Check(received, FfmpegSide::kReading, "cannot decode the video of " + name_);
  // Some decoders (ProRes, and MPEG-4 part 2 without exploding errors) hand
  // out a frame they found damaged, concealed, with these flags.
  if (frame.decode_error_flags != 0 || (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    throw std::runtime_error("cannot decode the video of " + name_ + ": frame " +
                             std::to_string(frames_ + 1) + " is damaged");
  }
  return true;
}

// Timestamps as the decoder best tells them; a frame without one follows the
// previous frame by its duration.
void VideoDecoder::MakeWhole(AVFrame& frame) {
  ++frames_;
  if (frames_ == 1) {
    width_ = frame.width;
    height_ = frame.height;
  } else if (frame.width != width_ || frame.height != height_) {
    throw std::runtime_error("the video of " + name_ + " changes size at frame " + std::to_string(frames_) +
                             ", from " + std::to_string(width_) + "x" + std::to_string(height_) + " to " +
                             std::to_string(frame.width) + "x" + std::to_string(frame.height) + ", and tovrangel does not scale");
  }
  int64_t pts = frame.best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = next_pts_;
  int64_t duration = frame.pkt_duration;
  if (duration <= 0 && frame_rate_.num > 0) {
    duration = av_rescale_q(1, av_inv_q(frame_rate_), time_base_);
  }
  frame.pts = pts;
  frame.pkt_duration = duration;
  next_pts_ = pts + duration;
  last_duration_ = duration;
}

// A file cut short ends before where its container declares that it ends,
// where the tool does not read the container's structure (Demuxer::DeclaredEnd).
void VideoDecoder::CheckComplete(int64_t declared_end) const {
  if (frames_ == 0) throw std::runtime_error(name_ + " has no video frames");
  const int64_t declared = declared_end;
  if (declared == AV_NOPTS_VALUE || next_pts_ + last_duration_ / 2 >= declared) return;
  const double tb = av_q2d(time_base_);
  char times[64];
  std::snprintf(times, sizeof times, "%.3f s of the %.3f s", next_pts_ * tb, declared * tb);
  throw std::runtime_error("the video of " + name_ + " ends early, after " + times +
                           " it declares (is the file cut short?)");
}

}  // namespace tovrangel::tool
