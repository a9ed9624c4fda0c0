// Packets kept in their order until they can be written: in memory up to a
// bound, the rest in an unnamed temporary file, so that what is held does not
// grow memory with it (a long audio intro before the first video frame).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "tool/formats/video/ffmpeg_ptr.h"

namespace tovrangel::tool {

class HeldPackets {
 public:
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

  std::vector<PacketPtr> memory_;
  std::size_t memory_bytes_ = 0;
  std::unique_ptr<std::FILE, Closer> spill_;
  std::size_t spilled_ = 0;
};

}  // namespace tovrangel::tool
