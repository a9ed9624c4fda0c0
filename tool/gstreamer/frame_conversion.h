// One negotiated format's frames through the tool's own route, as its video
// files take it: each frame's samples to exact values (the route), which the
// output step rounds once to the same format, band by band on a pool of
// threads. For a frame the tool also reads, the same bytes as its output of
// that format.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

#include "tool/pipeline/frame_route.h"
#include "tool/pipeline/frame_routes.h"
#include "tool/pipeline/output_step.h"
#include "tool/pipeline/sample_rows.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

class FrameConversion {
 public:
  // Frames of width x height in `format`, read as `colour` says. Throws
  // std::runtime_error where the route cannot read them.
  FrameConversion(int32_t width, int32_t height, AVPixelFormat format, const SampleColour& colour);

  // Converts `in` into `out`, of the same format and size; `interlaced`: the
  // frame's fields are kept apart wherever colour differences are resampled.
  // Throws what a band threw.
  void Convert(const Planes& in, const Planes& out, bool interlaced, ThreadPool& pool);

  // Output samples clipped so far, beyond the format's codes.
  int64_t Clipped() const { return step_.Clipped(); }

 private:
  void CopyRows(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;

  FrameRouteSettings settings_;
  AVPixelFormat format_;
  // Bytes in each pixel that belong to no component (RGBx): the input's are
  // copied, and the copy converted in place.
  bool unused_bytes_;
  OutputStep step_;
  FrameRoutes routes_;  // progressive and interlaced
};

}  // namespace tovrangel::tool
