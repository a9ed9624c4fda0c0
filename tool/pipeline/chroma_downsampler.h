// Full-size colour differences brought down to a subsampled plane (4:2:0,
// 4:2:2), at the sample positions MPEG-2 and H.264 take where a stream
// declares none: left (on luma's even columns) and, halved vertically, midway
// between two rows. The filter is a triangle stretched to the subsampling:
// [1 2 1] / 4 across a sited column and [1 3 3 1] / 8 between rows; an
// interlaced frame's field by field, its samples a quarter (top field) or
// three quarters (bottom) of the way between the field's two rows, as MPEG-2
// sites them, [3 7 5 1] / 16 and [1 5 7 3] / 16 down the field's rows, so that
// one field's colours never reach the other's. Samples beyond an edge are
// those mirrored into it (-1 is 0, n is n - 1). The weights are positive, so
// it rings nowhere and makes no value beyond those it averages.
//
// The arithmetic is double in a fixed order, the same on every path and
// build: each row's sums across, (v[2j-1] + 2 v[2j]) + v[2j+1]; then the rows'
// sums, each times its weight, added top to bottom; then the total scaled by a
// power of two, which is exact. A value the same everywhere stays exactly
// what it is, neutral included.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>

namespace tovrangel::tool {

// The full-size rows a subsampled row is made of, top to bottom, each with
// its weight, and the scale that takes their weighted sum of sums across to
// the average (1 / 4 of the weights' total).
struct ChromaTaps {
  int32_t row[4];
  double weight[4];
  int count;
  double scale;
};

class ChromaDownsampler {
 public:
  // Where the samples of the subsampled plane sit, as its tag says.
  static constexpr AVChromaLocation kLocation = AVCHROMA_LOC_LEFT;

  // A plane of width x height samples to ceil(width / 2) x ceil(height /
  // 2^log2_h), log2_h 0 or 1; with `fields` (and log2_h 1), each field of an
  // interlaced frame on its own, where the frame has two rows of chroma or
  // more; a frame of fewer is brought down whole.
  ChromaDownsampler(int32_t width, int32_t height, int log2_h, bool fields);

  int32_t PlaneWidth() const { return plane_width_; }
  int32_t PlaneHeight() const { return plane_height_; }

  // The rows of subsampled row `r`, mirrored into the frame.
  ChromaTaps Taps(int32_t r) const;

  // A full-size row of values into PlaneWidth() sums across.
  void Across(const double* row, double* sums) const;
  // The sum across of sample j alone, as Across gives it, from the full-size
  // row's values at columns [First(j), First(j) + 3) (fewer at an edge).
  double AcrossOne(const double* values_from_first, int32_t j) const;
  int32_t First(int32_t j) const { return j > 0 ? 2 * j - 1 : 0; }

 private:
  int32_t width_;
  int32_t height_;
  int log2_h_;
  bool fields_;
  int32_t plane_width_;
  int32_t plane_height_;
};

}  // namespace tovrangel::tool
