#include "tool/formats/video/field_pairs.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace tovrangel::tool {
namespace {

// Codecs whose frames may be coded as two field pictures, each an access
// unit of its own, and whose parser in FFmpeg tells a picture's structure
// and whether a field is the second of its pair (the same frame_num, the
// other parity, after a field).
constexpr AVCodecID kFieldPictures[] = {AV_CODEC_ID_H264};

}  // namespace

FieldPairs::FieldPairs(const AVStream& stream) {
  const AVCodecID codec = stream.codecpar->codec_id;
  if (std::find(std::begin(kFieldPictures), std::end(kFieldPictures), codec) == std::end(kFieldPictures)) return;
  context_.reset(avcodec_alloc_context3(nullptr));
  if (!context_ || avcodec_parameters_to_context(context_.get(), stream.codecpar) < 0) throw std::bad_alloc();
  parser_ = av_parser_init(codec);
  if (parser_ == nullptr) throw std::bad_alloc();
}

FieldPairs::~FieldPairs() { av_parser_close(parser_); }

void FieldPairs::Add(const AVPacket& packet) {
  if (parser_ != nullptr && packet.size > 0) Parse(packet.data, packet.size);
}

// The parser splits the bytes into pictures as it finds them, as a demuxer's
// does, so that two fields in one packet are two pictures too; it hands out
// each once the next begins, and the last when flushed.
void FieldPairs::Parse(const uint8_t* data, int size) {
  do {
    uint8_t* picture = nullptr;
    int picture_size = 0;
    const int used = av_parser_parse2(parser_, context_.get(), &picture, &picture_size, data, size, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, -1);
    if (used < 0) return;  // the decoder says what is wrong with the stream
    data += used;
    size -= used;
    if (picture_size > 0) Picture();
    if (used == 0 && picture_size == 0) return;
  } while (size > 0);
}

void FieldPairs::Picture() {
  switch (parser_->picture_structure) {
    case AV_PICTURE_STRUCTURE_FRAME: alone_ = false; return;
    case AV_PICTURE_STRUCTURE_TOP_FIELD:
    case AV_PICTURE_STRUCTURE_BOTTOM_FIELD: break;
    default: return;  // no picture (parameter sets, or the stream's end)
  }
  // A field the parser takes for a second one is that only where the field
  // before it was a first one: two fields of the same frame_num follow each
  // other in pairs of non-reference pictures too.
  const bool second = alone_ && parser_->field_order != AV_FIELD_UNKNOWN;
  alone_ = !second;
}

bool FieldPairs::LastFieldAlone() {
  if (parser_ == nullptr) return false;
  // Flushed: the parser hands out what it holds.
  for (int i = 0; i < 2; ++i) {
    uint8_t* picture = nullptr;
    int picture_size = 0;
    av_parser_parse2(parser_, context_.get(), &picture, &picture_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, -1);
    if (picture_size <= 0) break;
    Picture();
  }
  return alone_;
}

}  // namespace tovrangel::tool
