// A video file's container, read with FFmpeg's libraries through the tool's
// own stream: IN and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool/formats/video/ffmpeg_io.h"
#include "tool/formats/video/ffmpeg_ptr.h"
#include "tool/formats/video/field_pairs.h"
#include "tool/io/input.h"

namespace tovrangel::tool {

class StreamSearch;

// "stream #1 (audio, aac)", as messages name a stream.
std::string StreamName(const AVStream& stream);

class Demuxer {
 public:
  // Opens the container and finds its first video stream and a decoder for
  // it; throws with a one-line reason where it cannot. What FFmpeg reads
  // ahead to find the streams' parameters takes `probe_bytes` at most
  // (PacketCost each packet).
  Demuxer(Input& in, std::size_t probe_bytes);

  // What messages call the input.
  const std::string& Name() const { return name_; }
  AVFormatContext& Context() const { return *context_; }
  AVStream& Video() const { return *context_->streams[video_index_]; }
  const AVCodec& Decoder() const { return *decoder_; }

  // The next packet of any stream; false at the end of the input. A damaged
  // or partial packet of any stream is an error, and so is an input whose
  // container says it is cut short (container_structure.h), whose index
  // lists data past its end, or whose last frame lacks its second field.
  bool Read(AVPacket* packet);

  // The video's field order as the container's header declares it
  // (Matroska's FieldOrder, QuickTime's fiel), before FFmpeg's search reads
  // one from the stream's packets into the same place; AV_FIELD_UNKNOWN
  // where the header declares none.
  AVFieldOrder HeaderFieldOrder() const;

  // Frames the video holds, from its header or its duration; 0 if unknown.
  int64_t ExpectedFrames(AVRational frame_rate) const;
  // Where a container whose structure the tool does not read declares that
  // its video ends, in the video's time base; AV_NOPTS_VALUE where it does
  // not declare it (FFmpeg estimates it), counts the frames instead, or its
  // structure tells where the file ends.
  int64_t DeclaredEnd() const;

 private:
  struct Closer {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
  };
  void Open(Input& in, std::size_t probe_bytes);
  // The first stream of which FFmpeg's search, stopped at `probe_bytes`, has
  // not found what it holds; nullptr where it found every one, or ran to its
  // own limits.
  const AVStream* FindStreamInfo(std::size_t probe_bytes);
  [[noreturn]] void ThrowSearchTooLong(const AVStream& unknown, std::size_t probe_bytes) const;
  // Searches on for the audio streams FFmpeg's search found nothing of.
  void SearchLateStreams(const AVInputFormat& format, int64_t start, std::size_t probe_bytes);
  void SearchOn(StreamSearch& late);
  // Opens the input again from `start` with `flags`.
  void Reopen(const AVInputFormat& format, int64_t start, int flags);
  // The structure of the container `format` (FFmpeg's name) of `size`
  // bytes: where the file can seek, as it is opened; for a stream, once it
  // is read to its end.
  void CheckStructure(const char* format, uint64_t size, bool can_seek);
  void CheckRead(int result);
  // What messages call a stream: "the video of 'in.mkv'".
  std::string What(const AVStream& stream) const;
  void NoteEnd(const AVPacket& packet);
  void CheckEnd();
  void CheckWholeFrames() const;
  void CheckIndex() const;
  void CheckFrameCount() const;
  void CheckDuration() const;
  void CheckFields();

  std::string name_;
  InputIo io_;
  std::unique_ptr<AVFormatContext, Closer> context_;
  int video_index_ = -1;
  const AVCodec* decoder_ = nullptr;
  int64_t video_end_ = 0;  // where the last video packet ends in the input
  int64_t video_packets_ = 0;
  std::string head_;  // the input's first bytes
  std::unique_ptr<FieldPairs> fields_;
  std::vector<int64_t> reached_;  // where each stream's packets end, in its time base
  std::vector<AVFieldOrder> header_field_orders_;  // by stream, as the header had them
  std::deque<PacketPtr> ahead_;   // read while a stream was searched for, before the next of the input
};

}  // namespace tovrangel::tool
