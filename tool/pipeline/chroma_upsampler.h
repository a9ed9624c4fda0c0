// The colour differences of subsampled Y'CbCr (4:2:0, 4:2:2, 4:1:1...) brought
// to every pixel with zimg: Catmull-Rom bicubic interpolation (b = 0,
// c = 0.5), at the sample positions the video declares (left, centre, top-left
// ...), in single precision on centred values, so that neutral chroma stays
// exactly neutral. zimg is held to its SSE2 code, which every x86-64 processor
// runs, so that the result is the same on every machine.
//
// Interlaced frames with vertically subsampled chroma keep it in rows that
// alternate between the fields, as their luma does; each field is brought up
// on its own, from its own rows, so that the two never blend.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "tool/pipeline/zimg_plane.h"

struct zimg_filter_graph;

namespace tovrangel::tool {

class ChromaUpsampler {
 public:
  // A plane of ceil(width / 2^log2_w) x ceil(height / 2^log2_h) samples, to
  // width x height. An unspecified location is taken as left (MPEG-2, H.264).
  // `fields`: the frame is interlaced; its location is where the chroma rows
  // of both fields together lie in the frame (for MPEG-2's 4:2:0, a quarter
  // of the way between a top field's two luma rows, three quarters in the
  // bottom field's).
  ChromaUpsampler(int32_t width, int32_t height, int log2_w, int log2_h, AVChromaLocation location,
                  bool fields = false);
  ~ChromaUpsampler();
  ChromaUpsampler(const ChromaUpsampler&) = delete;
  ChromaUpsampler& operator=(const ChromaUpsampler&) = delete;

  // Floats between the starts of two rows of a band; rows start 64-byte aligned.
  std::size_t Stride() const { return stride_; }

  // Rows [first_row, first_row + rows) of the full-size plane into `out`
  // (rows rows of Stride() floats, 64-byte aligned). `read_row(i, samples)`
  // gives row i of the subsampled plane, every sample as a float. Any number
  // of threads may make bands at once.
  void Band(int32_t first_row, int32_t rows, const std::function<void(int32_t row, float* samples)>& read_row,
            float* out) const;

 private:
  // What is resampled on its own: the whole frame, or one of its fields.
  struct Picture {
    int32_t height;
    int32_t plane_height;
    double shift_h;  // in samples of the plane, where the picture's first row falls
  };
  using ReadRow = std::function<void(int32_t row, float* samples)>;

  const zimg_filter_graph* GraphFor(std::size_t picture, int32_t first_row, int32_t rows) const;
  void Resample(std::size_t picture, int32_t first_row, int32_t rows, const ReadRow& read_row, float* out,
                std::size_t out_stride) const;

  int32_t width_;
  int32_t plane_width_;
  int factor_w_;
  int factor_h_;
  double shift_w_;  // in samples of the plane, where luma's first column falls
  std::vector<Picture> pictures_;  // the frame, or its top and bottom fields
  std::size_t stride_;
  mutable std::mutex mutex_;
  struct GraphFree {
    void operator()(zimg_filter_graph* graph) const;
  };
  mutable std::map<std::tuple<std::size_t, int32_t, int32_t>, std::unique_ptr<zimg_filter_graph, GraphFree>> graphs_;
};

}  // namespace tovrangel::tool
