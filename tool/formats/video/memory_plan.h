// How many frames are in flight, how many threads the decoder and encoder
// run and how large a frame the decoder accepts, all within the memory
// budget (--memory), whatever size the video claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "tool/formats/video/codec.h"

namespace tovrangel::tool {

struct ThreadAndMemoryPlan {
  std::size_t frames_in_flight;
  int decoder_threads;
  int encoder_threads;
  // Frames the lossy encoder looks ahead (x264's and x265's rc-lookahead,
  // libvpx's lag-in-frames); -1 for the encoder's own choice.
  int encoder_lookahead;
  int64_t max_pixels;  // for the decoder
  // What each holder of the other streams' packets (the muxer, and the slot
  // of each frame in flight and of the frame being read) keeps in memory
  // before the rest goes to a temporary file.
  std::size_t held_packet_bytes;
};

// What the packets FFmpeg reads ahead to find the streams' parameters may
// take (PacketCost each) before it stops looking: the share of the held packets.
std::size_t ProbeBytes(std::size_t budget);

// The plan for frames of width x height decoded in `format` and given to
// the encoder `codec` in `encoded` (either AV_PIX_FMT_NONE where not known
// yet), on `threads` threads; throws, naming the input `name` and --memory,
// where not even the least run fits in `budget`: a lossy encoder's least
// frames count once the format it is given is known.
ThreadAndMemoryPlan PlanThreadsAndMemory(int width, int height, AVPixelFormat format, AVPixelFormat encoded,
                                         const VideoCodec& codec, int threads, std::size_t budget,
                                         const std::string& name);

}  // namespace tovrangel::tool
