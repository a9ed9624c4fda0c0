// A video file's container, read with FFmpeg's libraries through the tool's
// own stream: IN and nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool/formats/video/ffmpeg_io.h"
#include "tool/io/input.h"

namespace tovrangel::tool {

class Demuxer {
 public:
  // Opens the container and finds its first video stream and a decoder for
  // it; throws with a one-line reason where it cannot.
  explicit Demuxer(Input& in);

  // What messages call the input.
  const std::string& Name() const { return name_; }
  AVFormatContext& Context() const { return *context_; }
  AVStream& Video() const { return *context_->streams[video_index_]; }
  const AVCodec& Decoder() const { return *decoder_; }

  // The next packet of any stream; false at the end of the input. A damaged
  // or partial video packet is an error.
  bool Read(AVPacket* packet);

  // Frames the video holds, from its header or its duration; 0 if unknown.
  int64_t ExpectedFrames(AVRational frame_rate) const;
  // Where the container says its video ends, in the video's time base, or
  // AV_NOPTS_VALUE where it does not say (or only guesses from the bit rate).
  int64_t DeclaredEnd() const;

 private:
  struct Closer {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
  };
  void Open();
  void CheckRead(int result);
  void CheckEnd() const;

  std::string name_;
  InputIo io_;
  std::unique_ptr<AVFormatContext, Closer> context_;
  int video_index_ = -1;
  const AVCodec* decoder_ = nullptr;
  int64_t video_end_ = 0;  // where the last video packet ends in the input
};

}  // namespace tovrangel::tool
