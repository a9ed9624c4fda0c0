// What a video becomes, decided once from plain values before anything is
// encoded: the container and encoder, the format the encoder is given and the
// steps that make it, every tag the output carries, where its timeline
// starts, the threads and memory, and what becomes of each other stream. The
// stages that follow only carry the plan out; a refusal is made here, in one
// line, before OUT is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tool/formats/video/codec.h"
#include "tool/formats/video/colour.h"
#include "tool/formats/video/memory_plan.h"
#include "tool/formats/video_options.h"

namespace tovrangel::tool {

// One of IN's streams, as far as the plan goes.
struct StreamInfo {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID codec = AV_CODEC_ID_NONE;
  std::string name;        // as messages name it: "stream #1 (audio, aac)"
  bool discarded = false;  // its demuxer discards it itself (MP4's and MOV's chapter track)
  // Audio whose sample rate or channels are known: false for a stream that
  // the file declares but of which no packet that decodes came, searched to
  // the end of the file (a cut MPEG-TS).
  bool described = true;
  bool attached_picture = false;  // a picture beside the video (cover art), not frames
};

// IN as the plan needs it: its container and streams from the header, its
// video from the first decoded frame.
struct VideoInput {
  std::string name;  // what messages call IN: "'in.ts'"
  std::string container;  // the demuxer's name: "mpegts", "mov,mp4,m4a,3gp,3g2,mj2", ...
  int video = 0;     // the index of the video stream in `streams`
  std::vector<StreamInfo> streams;
  int chapters = 0;
  // Where the earliest stream starts, in AV_TIME_BASE units; AV_NOPTS_VALUE
  // where the container does not say.
  int64_t start_time = AV_NOPTS_VALUE;
  // The video's field order as the container's header declares it
  // (Demuxer::HeaderFieldOrder).
  AVFieldOrder declared_field_order = AV_FIELD_UNKNOWN;
  // As the stream's own syntax states it for its first frame, where the tool
  // reads it (VideoDecoder::StatedFieldOrder).
  AVFieldOrder stated_field_order = AV_FIELD_UNKNOWN;
  // As FFmpeg read it from the first packets, while it searched the streams'
  // parameters, where the header declares none.
  AVFieldOrder probed_field_order = AV_FIELD_UNKNOWN;
  AVRational time_base{0, 1};                            // the video stream's
  AVRational frame_rate{0, 1};                           // the video's, where it has one

  // The first frame.
  int width = 0;
  int height = 0;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  bool interlaced = false;
  bool top_field_first = false;
  VideoColour colour;  // ColourOf(), notes and all
};

// What becomes of one input stream.
enum class StreamFate {
  kVideo,
  kCopied,
  kRewritten,
  kAttached,  // an attached picture written as an attachment beside the streams
  kLeftOut,
};

struct StreamPlan {
  StreamFate fate = StreamFate::kLeftOut;
  AVCodecID rewrite_to = AV_CODEC_ID_NONE;  // for kRewritten
};

// What the output's video says of itself.
struct VideoTags {
  AVColorSpace matrix;  // AVCOL_SPC_RGB for R'G'B'
  AVColorPrimaries primaries;
  AVColorTransferCharacteristic transfer;  // always sRGB's
  AVColorRange range;
  AVChromaLocation siting;  // where subsampled chroma sits; unspecified for 4:4:4
  AVFieldOrder field_order;  // the one order of the container, the encoder and every frame
  bool interlaced;           // the fields kept apart, in the chroma steps too
  bool top_field_first;      // what every frame says
};

struct VideoPlan {
  OutputTarget target;  // container, codec, raw frames
  EncodedFormat encoded;  // what the encoder is given, and what the route writes for it
  bool subsample;       // the route's 4:4:4 is brought down to the encoder's subsampling
  bool carry_alpha;     // the input's alpha goes beside the converted colour
  VideoTags tags;
  // Subtracted from every stream's timestamps, in AV_TIME_BASE units, so that
  // the output starts at 0 and its streams keep their relation.
  int64_t start_offset = 0;
  // The encoder's and OUT's video time base: IN's, or one frame where the
  // container stores a frame rate.
  AVRational time_base{0, 1};
  // Packets that an edit list leaves out are written as left out, where the
  // container holds an edit; elsewhere they are dropped, as a player drops them.
  bool keep_discarded = false;
  ThreadAndMemoryPlan memory;
  std::vector<StreamPlan> streams;  // by IN's stream index
  bool chapters = false;            // copied
  std::vector<std::string> notes;   // in order, each once
};

// The plan for `in` written to `out_path` as `options` ask, on `threads`
// threads. Throws std::runtime_error with the one line that refuses it.
VideoPlan PlanVideo(const VideoInput& in, const std::string& out_path, const VideoOptions& options, int threads);

// The decoder's part of the plan, from the container's header alone, since
// the decoder opens before the first frame tells the rest (the codec that
// OUT's name picks counts in it).
ThreadAndMemoryPlan PlanDecoding(const VideoInput& header, const std::string& out_path, const VideoOptions& options,
                                 int threads);

}  // namespace tovrangel::tool
