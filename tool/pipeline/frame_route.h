// How the frames of a stream (a video, raw rgb48le and yuv444p16le frames)
// and pictures are converted, band by band of rows, by a route chosen once
// from the formats in and out:
//
// - R'G'B' to R'G'B' (and grey to grey, as pictures have it): each component
//   through the curves on its own, by table, rounded once to the output's
//   codes (conversion/samples/curve_table.h).
// - R'G'B' to Y'CbCr: the curves by table, in double, then the matrix, and
//   rounded once.
// - Y'CbCr or grey to Y'CbCr: colour differences brought to every pixel
//   (chroma_upsampler.h), to R'G'B' in double with their matrix, unclipped,
//   through the curves and back with the same matrix, rounded once
//   (conversion/samples/ycbcr_pass.h). Grey is Y'CbCr with neutral colour differences.
// - With `host_pixel`, from either: the host's 12-bit pixel and the filter
//   itself stand in for the curves (host_pixel.h).
//
// Nothing is clipped but what the output's codes cannot hold, and that is
// counted. Alpha passes through where the output has it; where it does not,
// whether it held anything but opaque is told.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdint>
#include <memory>

#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr.h"
#include "tool/pipeline/pixel_format.h"
#include "tool/pipeline/sample_rows.h"

namespace tovrangel::tool {

// How an input's Y'CbCr or grey samples are to be read; R'G'B' samples are
// full range and need none of it.
struct SampleColour {
  LumaWeights weights = kBt709Weights;
  bool full_range = false;
  AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
  bool operator==(const SampleColour&) const = default;
};

struct FrameRouteSettings {
  int32_t width;
  int32_t height;
  const AVPixFmtDescriptor* in;
  SampleColour colour;
  // R'G'B' for R'G'B' input (gbrp16, rgb48...), the input's own format for
  // grey or alpha that passes through, or Y'CbCr 4:4:4 at limited range
  // (yuv444p16, yuv444p10...) with the input's matrix, BT.709 for R'G'B'
  // input.
  const AVPixFmtDescriptor* out;
  bool host_pixel = false;
  ConvertPath path = ConvertPath::kPlain;
  // Interlaced frames: subsampled chroma is brought up within each field.
  bool interlaced = false;
  bool operator==(const FrameRouteSettings&) const = default;
};

// A band's Y'CbCr at 4:4:4 as values on the scale of the route's output
// codes, before rounding, for an output that rounds them itself
// (output_step.h). Rows are computed on demand, in any order.
class ValueBand {
 public:
  virtual ~ValueBand() = default;
  // Each value of row y within Bound() of the definition's.
  virtual void Row(int32_t y, double* luma, double* cb, double* cr) = 0;
  // Pixels [x, x + count) of row y exactly as the definition gives them.
  virtual void Exact(int32_t y, int32_t x, int32_t count, double* luma, double* cb, double* cr) = 0;
  // 0 where Row gives the definition's own values.
  double Bound() const { return bound_; }

 protected:
  explicit ValueBand(double bound) : bound_(bound) {}

 private:
  double bound_;
};

class FrameRoute {
 public:
  virtual ~FrameRoute() = default;
  FrameRoute(const FrameRoute&) = delete;
  FrameRoute& operator=(const FrameRoute&) = delete;

  // Converts rows [first_row, first_row + rows) of `in` into `out`, which may
  // be the same planes. Any number of threads may convert bands at once.
  // Returns the samples it clipped.
  int64_t ConvertBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;

  // Rows [first_row, first_row + rows) of `in` as values, for an output of
  // Y'CbCr that rounds them itself, each within `tolerance` of the
  // definition's (at least kYcbcrValueBound): the fastest pass that keeps to
  // it. An alpha channel is only looked at (the output leaves it out).
  // Routes to R'G'B' give none: std::logic_error.
  std::unique_ptr<ValueBand> Values(const Planes& in, int32_t first_row, int32_t rows, double tolerance) const;

  // Output samples clipped so far, beyond the output's codes.
  int64_t Clipped() const { return clipped_.load(); }
  // Whether an alpha channel that the output leaves out has held anything
  // but opaque so far.
  bool LostAlpha() const { return lost_alpha_.load(); }

 protected:
  explicit FrameRoute(const FrameRouteSettings& settings) : settings_(settings) {}

  // Converts the colour components of the band; returns the samples clipped.
  virtual int64_t ConvertColour(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const = 0;
  virtual std::unique_ptr<ValueBand> StartValues(const Planes& in, int32_t first_row, int32_t rows,
                                                 double tolerance) const;

  const FrameRouteSettings settings_;

 private:
  void CheckAlpha(const Planes& in, int32_t first_row, int32_t rows) const;
  void PassAlpha(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;

  mutable std::atomic<int64_t> clipped_ = 0;
  mutable std::atomic<bool> lost_alpha_ = false;
};

// The route for the settings' formats. Throws std::runtime_error for input
// that cannot be read, and std::logic_error for an output no route writes.
std::unique_ptr<FrameRoute> MakeFrameRoute(const FrameRouteSettings& settings);

}  // namespace tovrangel::tool
