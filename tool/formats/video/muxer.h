// OUT's container as the video's plan lays it out: the converted video, and
// the input's other streams copied or rewritten, written packet by packet,
// from one thread at a time, every stream's timestamps moved by the plan's
// offset.
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool/formats/video/demuxer.h"
#include "tool/formats/video/ffmpeg_io.h"
#include "tool/formats/video/ffmpeg_ptr.h"
#include "tool/formats/video/text_subtitles.h"
#include "tool/formats/video/video_plan.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {

class Muxer {
 public:
  // Lays out OUT's streams in the input's order, as `plan` has them: its
  // video, to be encoded, and the streams copied or rewritten; the chapters
  // where the plan keeps them.
  // Of the other streams' packets, the plan's held_packet_bytes (PacketCost)
  // wait in FFmpeg's interleaving queue for the video's.
  Muxer(const Demuxer& in, OutputFile& out, const VideoPlan& plan);
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // Once the video's encoder is open: writes the header.
  void Start(const AVCodecContext& encoder, AVRational sample_aspect_ratio);

  // After Start: a packet of one of the input's other streams, written as its
  // stream is (or dropped with it).
  void WriteOther(AVPacket* packet);
  // A packet of the encoded video, in the encoder's time base.
  void WriteVideo(AVPacket* packet);

  // Writes the container's end.
  void Finish();

 private:
  struct Freer {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
  };
  // Where each input stream goes.
  struct Route {
    int out = -1;  // the output stream, or -1 if left out
    std::unique_ptr<SubtitleRewriter> rewriter;
    int64_t offset = 0;  // the plan's start offset in the input stream's time base
    // Of an audio stream's packets that an edit list leaves out, the last:
    // the one its decoder needs before the first sound it plays (AAC's
    // priming), written before it; the others are dropped.
    bool audio = false;
    PacketPtr left_out;
  };
  void AddStream(const AVStream& in, const StreamPlan& plan);
  void CopyChapters();
  void WriteCopied(AVPacket* packet);
  void Write(AVPacket* packet);
  // Throws where `result` or the output tells of a failure to write.
  void CheckWritten(int result);

  const Demuxer& in_;
  OutputIo io_;
  std::unique_ptr<AVFormatContext, Freer> context_;
  int64_t start_offset_;  // in AV_TIME_BASE units
  bool keep_discarded_;   // the plan's
  std::vector<Route> routes_;
  AVRational encoder_time_base_{1, 1};
  int64_t video_offset_ = 0;  // in the encoder's time base
  std::size_t held_bytes_;
  std::size_t queued_ = 0;  // of the other streams, given to FFmpeg since its queue was last written
};

}  // namespace tovrangel::tool
