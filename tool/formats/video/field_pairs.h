// Whether a video's last frame is whole where a frame may be coded as two
// field pictures, each a packet of its own (H.264 as broadcasters carry it,
// each field its own PES packet). FFmpeg's decoder drops a first field whose
// second never comes without a word, so a file cut between the two would
// lose its last frame; a frame is whole when its second field is.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tool/formats/video/ffmpeg_ptr.h"

namespace tovrangel::tool {

class FieldPairs {
 public:
  // For the video `stream`; it follows nothing where its codec has no field
  // pictures.
  explicit FieldPairs(const AVStream& stream);
  ~FieldPairs();
  FieldPairs(const FieldPairs&) = delete;
  FieldPairs& operator=(const FieldPairs&) = delete;

  // Each of the video's packets, in the order they come.
  void Add(const AVPacket& packet);
  // At the video's end: whether its last picture is a first field without
  // its second.
  bool LastFieldAlone();

 private:
  void Parse(const uint8_t* data, int size);
  void Picture();

  AVCodecParserContext* parser_ = nullptr;
  CodecContextPtr context_;
  bool alone_ = false;  // the last picture is a first field whose second has not come
};

}  // namespace tovrangel::tool
