// A video stream decoded frame by frame, with its timestamps made whole. Its
// caller reads the container and hands it the stream's packets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tool/formats/video/demuxer.h"
#include "tool/formats/video/ffmpeg_ptr.h"
#include "tool/formats/video/h264_fields.h"

namespace tovrangel::tool {

class VideoDecoder {
 public:
  // Opens a decoder for the demuxer's video with `threads` threads of its
  // own, refusing frames of more than `max_pixels`; damage it finds is an
  // error, not a frame concealed in silence.
  VideoDecoder(const Demuxer& demuxer, int threads, int64_t max_pixels);

  int Width() const { return context_->width; }
  int Height() const { return context_->height; }
  AVRational FrameRate() const { return frame_rate_; }

  // Gives the decoder the video's next packet, or nullptr at the input's end.
  void Send(const AVPacket* packet);
  // The next frame of the packets sent so far, with a timestamp and a
  // duration in the stream's time base; false where it needs another packet,
  // or, once the end was sent, every frame is out. Every frame has the size
  // of the first.
  bool Receive(AVFrame& frame);
  // Whether the end was sent.
  bool Ended() const { return drained_; }
  // Throws where the frames that came out show the video cut short of
  // `declared_end` (in the stream's time base; AV_NOPTS_VALUE for none), or
  // there were none.
  void CheckComplete(int64_t declared_end) const;
  // The order of the first frame's fields as the stream's own syntax states
  // it, read from the packets sent before the first frame came out, for the
  // codecs whose syntax the tool reads (H.264, h264_fields.h); else, and
  // where it states none, AV_FIELD_UNKNOWN.
  AVFieldOrder StatedFieldOrder() const { return fields_ ? fields_->Order() : AV_FIELD_UNKNOWN; }

 private:
  bool ReceiveDecoded(AVFrame& frame);
  void MakeWhole(AVFrame& frame);

  std::string name_;  // the input's, for messages
  AVRational time_base_;
  CodecContextPtr context_;
  AVRational frame_rate_{0, 1};
  std::optional<H264FieldOrder> fields_;
  bool drained_ = false;
  int64_t frames_ = 0;
  int width_ = 0;
  int height_ = 0;
  int64_t next_pts_ = 0;  // where the last frame ends
  int64_t last_duration_ = 0;
};

}  // namespace tovrangel::tool
