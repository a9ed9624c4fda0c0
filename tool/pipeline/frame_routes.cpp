#include "tool/pipeline/frame_routes.h"

namespace tovrangel::tool {
namespace {

bool Same(const FrameRouteSettings& a, const FrameRouteSettings& b) {
  return a.width == b.width && a.height == b.height && a.in == b.in && a.colour.weights.kr == b.colour.weights.kr &&
         a.colour.weights.kb == b.colour.weights.kb && a.colour.full_range == b.colour.full_range &&
         a.colour.chroma_location == b.colour.chroma_location && a.out == b.out && a.host_pixel == b.host_pixel &&
         a.path == b.path && a.interlaced == b.interlaced;
}

}  // namespace

const FrameRoute& FrameRoutes::For(const FrameRouteSettings& settings) {
  std::lock_guard lock(mutex_);
  for (const auto& [made_for, route] : routes_) {
    if (Same(made_for, settings)) return *route;
  }
  std::unique_ptr<FrameRoute> route = MakeFrameRoute(settings);
  return *routes_.emplace_back(settings, std::move(route)).second;
}

int64_t FrameRoutes::Clipped() const {
  std::lock_guard lock(mutex_);
  int64_t clipped = 0;
  for (const auto& entry : routes_) clipped += entry.second->Clipped();
  return clipped;
}

bool FrameRoutes::LostAlpha() const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : routes_) {
    if (entry.second->LostAlpha()) return true;
  }
  return false;
}

}  // namespace tovrangel::tool
