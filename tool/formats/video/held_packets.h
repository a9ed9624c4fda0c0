// Packets kept in their order until they can be written: in memory up to a
// bound, the rest in an unnamed temporary file, so that what is held does not
// grow memory with it (a long audio intro before the first video frame, the
// audio of a pause in the video or after its end).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "tool/formats/video/ffmpeg_ptr.h"

namespace tovrangel::tool {

// What FFmpeg and the allocator take for a packet besides its data and side data.
std::size_t PacketOverhead();

// What a packet takes in memory: its data and side data, and what FFmpeg and
// the allocator take around them, which one-byte packets are mostly made of.
std::size_t PacketCost(const AVPacket& packet);

class HeldPackets {
 public:
  // Holds up to `memory_bytes` of packets (PacketCost) in memory.
  explicit HeldPackets(std::size_t memory_bytes);

  // Keeps a copy of `packet`: its data, timing, flags and side data.
  void Hold(const AVPacket& packet);
  // Hands every packet held to `take`, in the order held, and forgets them.
  void Release(const std::function<void(AVPacket*)>& take);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  void Spill(const AVPacket& packet);
  PacketPtr Unspill();

  std::size_t bound_;
  std::vector<PacketPtr> memory_;
  std::size_t memory_bytes_ = 0;
  std::unique_ptr<std::FILE, Closer> spill_;
  std::size_t spilled_ = 0;
};

}  // namespace tovrangel::tool
