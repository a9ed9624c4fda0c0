// A video stream decoded frame by frame, with its timestamps made whole; the
// packets of the container's other streams are handed on as they come.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tool/formats/video/demuxer.h"
#include "tool/formats/video/ffmpeg_ptr.h"

namespace tovrangel::tool {

class VideoDecoder {
 public:
  // Opens a decoder for the demuxer's video with `threads` threads of its
  // own, refusing frames of more than `max_pixels`; damage it finds is an
  // error, not a frame concealed in silence. `other_packet` gets every packet
  // of the other streams.
  VideoDecoder(Demuxer& demuxer, int threads, int64_t max_pixels, std::function<void(AVPacket*)> other_packet);

  int Width() const { return context_->width; }
  int Height() const { return context_->height; }
  AVRational FrameRate() const { return frame_rate_; }

  // The next frame, with a timestamp and a duration in the stream's time
  // base; false once every frame is out and the video is found to end where
  // its container says. Every frame has the size of the first.
  bool Next(AVFrame& frame);

 private:
  bool Receive(AVFrame& frame);
  void MakeWhole(AVFrame& frame);
  void CheckComplete() const;

  Demuxer& demuxer_;
  std::function<void(AVPacket*)> other_packet_;
  CodecContextPtr context_;
  AVRational frame_rate_{0, 1};
  bool drained_ = false;
  int64_t frames_ = 0;
  int width_ = 0;
  int height_ = 0;
  int64_t next_pts_ = 0;  // where the last frame ends
  int64_t last_duration_ = 0;
  // Steps from one frame's timestamp to the next: the least, the most before
  // the decoder is drained and the most after.
  int64_t last_pts_ = 0;
  int64_t least_step_ = INT64_MAX;
  int64_t most_step_ = 0;
  int64_t most_drained_step_ = 0;
};

}  // namespace tovrangel::tool
