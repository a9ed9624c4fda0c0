// OUT's container: the converted video, and the input's other streams as far
// as the container holds them, written packet by packet, from one thread at a
// time.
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
#include "tool/formats/video/held_packets.h"
#include "tool/formats/video/text_subtitles.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {

class Muxer {
 public:
  // Lays out OUT's streams in the input's order: its video, to be encoded;
  // audio and subtitles copied packet for packet, text subtitles that the
  // container holds only in another text format rewritten in it; attachments
  // where the container holds them (Matroska); chapters where it holds them
  // (Matroska, WebM, MP4, MOV). Raw frames are written alone. Other streams
  // are left out.
  // What is left out or rewritten goes into `notes`. Throws for a stream the
  // container cannot hold that Matroska would. Of the other streams' packets,
  // `held_bytes` (PacketCost) are kept in memory: before the header, and in
  // FFmpeg's interleaving queue while they wait for the video's.
  Muxer(const Demuxer& in, OutputFile& out, const AVOutputFormat* container, std::vector<std::string>& notes,
        std::size_t held_bytes);
  ~Muxer();
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;

  // Once the video's encoder is open: writes the header, then the other
  // streams' packets that came before.
  void Start(const AVCodecContext& encoder, AVRational sample_aspect_ratio);

  // A packet of one of the input's other streams, written as its stream is
  // (or dropped with it); held back until Start, beyond a bound in a
  // temporary file.
  void WriteOther(AVPacket* packet);
  // A packet of the encoded video, in the encoder's time base.
  void WriteVideo(AVPacket* packet);

  // Writes the container's end.
  void Finish();

 private:
  struct Freer {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
  };
  // What becomes of each input stream.
  struct Plan {
    int out = -1;  // the output stream, or -1 if left out
    std::unique_ptr<SubtitleRewriter> rewriter;
  };
  void PlanStream(const AVStream& in, const AVOutputFormat* container, std::vector<std::string>& notes);
  void CopyChapters(const AVOutputFormat* container, std::vector<std::string>& notes);
  void WriteCopied(AVPacket* packet);
  void Write(AVPacket* packet);
  // Throws where `result` or the output tells of a failure to write.
  void CheckWritten(int result);

  const Demuxer& in_;
  OutputIo io_;
  std::unique_ptr<AVFormatContext, Freer> context_;
  std::vector<Plan> plans_;
  AVRational encoder_time_base_{1, 1};
  bool started_ = false;
  HeldPackets held_;  // packets of the input's streams, before the header
  std::size_t held_bytes_;
  std::size_t queued_ = 0;  // of the other streams, given to FFmpeg since its queue was last written
};

}  // namespace tovrangel::tool
