// The last step before the encoder, made once for a video: what the frame
// route's exact Y'CbCr 4:4:4 becomes in the format the encoder is given, band
// by band on the conversion threads.
//
// - A 4:4:4 output is the route's own, each sample rounded once at the
//   output's depth; alpha that the output keeps is carried over beside it,
//   each value scaled to the output's depth and rounded once.
// - A subsampled one (4:2:0, 4:2:2, of 8 to 16 bits) is made from the route's
//   values before any rounding: each luma value rounded once at the output's
//   depth; the colour differences brought down (chroma_downsampler.h) from
//   the exact values, then rounded once there. Routes whose pass is faster
//   than the definition give values within a bound of it (ValueBand): a
//   sample whose value lies within kOutputGuard of a rounding boundary is
//   computed again from the definition's values, so that every path gives
//   the same codes as the plain one.
//
// Values beyond the output's codes are clipped there, at the last step, and
// counted.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdint>

#include "tool/pipeline/chroma_downsampler.h"
#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

// How near a rounding boundary (k + 0.5 on the scale of the output's codes) a
// value from a ValueBand may lie for its code to be taken as it is. The step
// asks the route for values within kOutputGuard / kGuardMargin of the
// definition's on the output's scale (the route's bound times 2^(n-16)): at
// 16 bits, the Y'CbCr pass's 2e-8 (kYcbcrValueBound); at 8, 10 and 12 bits,
// its shorter series' 1.8e-6 (kYcbcrShortValueBound), at most 1.1e-7 there.
// A colour difference's average has weights that add up to 1, so it lies
// within that bound of the average of the definition's values, but for the
// roundings of its own arithmetic: at most 9 operations on values below 2^23
// (the sums across, times weights of at most 7), half a unit in the last
// place 2^-30 each, for each of the two averages, under 2e-8 together, and
// less at fewer bits. The scale to the output's depth is a power of two,
// exact. So a value lies within 2.2e-7 of the definition's, and the guard is
// 45 times that.
inline constexpr double kOutputGuard = 1e-5;
inline constexpr double kGuardMargin = 50;

class OutputStep {
 public:
  // For frames of width x height, which the route writes as `route` (4:4:4
  // without alpha) and the encoder takes as `encoded`: the same format,
  // `route` with alpha (`alpha`), or subsampled Y'CbCr at limited range of 8
  // to 16 bits, planar or semi-planar (NV12, P010), from 16-bit Y'CbCr 4:4:4.
  // Throws std::logic_error for any other pair.
  OutputStep(int32_t width, int32_t height, AVPixelFormat route, AVPixelFormat encoded, bool alpha);

  // What the encoder is given, which the step writes.
  AVPixelFormat Format() const { return encoded_; }

  // Rows [first_row, first_row + rows) of `in` (of `in_format`, decoded) by
  // `route` into `out`, of Format(). `interlaced`: the frame's fields are
  // brought down each on its own. Any number of threads may write bands of
  // a frame at once; together they write all of it.
  void Band(const FrameRoute& route, const Planes& in, AVPixelFormat in_format, const Planes& out, int32_t first_row,
            int32_t rows, bool interlaced) const;

  // Samples of the output clipped so far.
  int64_t Clipped() const { return clipped_.load(); }

  // The subsampled bring-down of rows of `values` alone (any route's, or a
  // test's), with the guard at `guard` (kOutputGuard but in tests): returns
  // the samples clipped. Only for a subsampled output.
  int64_t BringDown(ValueBand& values, const Planes& out, int32_t first_row, int32_t rows, bool interlaced,
                    double guard = kOutputGuard) const;
  // Rows [first, first + count) that the band's bring-down reads values of.
  void RowsRead(int32_t first_row, int32_t rows, bool interlaced, int32_t& first, int32_t& count) const;

 private:
  void CarryAlpha(const Planes& in, AVPixelFormat in_format, const Planes& out, int32_t first_row,
                  int32_t rows) const;

  int32_t width_;
  int32_t height_;
  AVPixelFormat encoded_;
  bool alpha_;
  bool subsampled_ = false;
  const AVPixFmtDescriptor* desc_ = nullptr;  // a subsampled output's
  bool own_plane_[3] = {};                    // which of its components are rounded straight into their planes
  int depth_ = 16;
  int log2_h_ = 0;
  mutable std::atomic<int64_t> clipped_ = 0;
};

}  // namespace tovrangel::tool
