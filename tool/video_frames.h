// Decoded video frames through the filter, a few at once on the thread pool.
// Each frame becomes 16-bit R'G'B' with the matrix and range it declares, is
// converted exactly as rgb48le frames are (ConvertSamples in bands of rows),
// and is turned into what the encoder takes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "tool/thread_pool.h"
#include "tool/video_codec.h"

namespace tovrangel::tool {

struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
FramePtr NewFrame();

// How a decoded frame's pixels are read as R'G'B'.
struct SourceColour {
  AVColorSpace matrix = AVCOL_SPC_BT709;  // for YCbCr and grey pixels
  bool full_range = false;
  bool matrix_assumed = false;  // the frame declares none: BT.709
  bool range_assumed = false;   // the frame declares none: limited range
};

// The frame's declared matrix and range, or BT.709 and limited range where it
// declares none. Throws for what no matrix of swscale reads (constant-luminance
// BT.2020, ICtCp, YCgCo) and for pixel formats swscale cannot read.
SourceColour ColourOf(const AVFrame& frame);

// Between the thread that decodes and the one that encodes: frames pushed in
// are converted on the pool, a few at once, and popped out in order.
class VideoFramesInFlight {
 public:
  // Frames of `width` x `height` for `codec`'s encoder.
  VideoFramesInFlight(ThreadPool& pool, const VideoCodec& codec, int width, int height);
  ~VideoFramesInFlight();  // waits for the frames still being converted
  VideoFramesInFlight(const VideoFramesInFlight&) = delete;
  VideoFramesInFlight& operator=(const VideoFramesInFlight&) = delete;

  // Starts converting `decoded`, taking over its reference; its pts, duration
  // and sample aspect ratio go with it. Waits while enough frames are in
  // flight; false, taking nothing, once the encoding side has stopped.
  bool Push(AVFrame& decoded, const SourceColour& colour);
  // No more frames will be pushed.
  void EndOfInput();

  // Waits for the oldest frame and returns it converted, in the encoder's
  // pixel format, valid until the next Pop;
  // nullptr when the input has ended and every frame was popped.
  AVFrame* Pop();
  // The encoding side takes no more frames: Push refuses them from now on.
  void Stop();

 private:
  struct Slot;
  void Start(Slot& slot);

  ThreadPool& pool_;
  const VideoCodec& codec_;
  int width_;
  int height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Slot>> in_flight_;
  std::vector<std::unique_ptr<Slot>> spare_;
  std::unique_ptr<Slot> popped_;  // the last frame handed out
  bool input_over_ = false;
  bool stopped_ = false;
};

}  // namespace tovrangel::tool
