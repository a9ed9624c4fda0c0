// The routes of a stream whose frames may change what they declare midway
// (pixel format, matrix, range, chroma siting, interlacing): one route for
// each declaration met, made when first met and kept to the end, so that
// frames in flight convert each with its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

class FrameRoutes {
 public:
  // The route for frames so declared, made by MakeFrameRoute the first time
  // (and throwing as it does). The route lives as long as this. Any number
  // of threads may ask at once.
  const FrameRoute& For(const FrameRouteSettings& settings);

  // Summed over every route made.
  int64_t Clipped() const;
  bool LostAlpha() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<FrameRouteSettings, std::unique_ptr<FrameRoute>>> routes_;
};

}  // namespace tovrangel::tool
