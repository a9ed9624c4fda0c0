/*
 * Keeps the routes in a list searched linearly for equal settings, under one mutex. Routes are
 * never removed, so references handed out stay valid, and the totals add up over every route made.
 */
#include "tool/pipeline/frame_routes.h"

namespace tovrangel::tool {

const FrameRoute& FrameRoutes::For(const FrameRouteSettings& settings) {
  std::lock_guard lock(mutex_);
  for (const auto& [made_for, route] : routes_) {
    if (made_for == settings) return *route;
  }
  // If MakeFrameRoute throws, nothing is added, so a later ask tries again.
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
