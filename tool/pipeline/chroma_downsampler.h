// Full-size colour differences brought down to a subsampled plane (4:2:0,
// 4:2:2) with zimg, at the sample positions MPEG-2 and H.264 take where a
// stream declares none: left (on luma's even columns) and, halved vertically,
// midway between two rows. The filter is zimg's bilinear one stretched to the
// subsampling, a triangle: [1 2 1] / 4 across a sited column, [1 3 3 1] / 8
// between rows. Its weights are positive, so it rings nowhere and makes no
// value beyond those it averages; it is computed in single precision on
// centred values, so that neutral chroma stays exactly neutral. zimg is held
// to the code every machine runs (zimg_plane.h).
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>

struct zimg_filter_graph;

namespace tovrangel::tool {

class ChromaDownsampler {
 public:
  // Where the samples of the subsampled plane sit, as its tag says.
  static constexpr AVChromaLocation kLocation = AVCHROMA_LOC_LEFT;

  // A plane of width x height samples to ceil(width / 2^log2_w) x
  // ceil(height / 2^log2_h).
  ChromaDownsampler(int32_t width, int32_t height, int log2_w, int log2_h);
  // One field (0 top, 1 bottom) of an interlaced frame of width x
  // frame_height, halved vertically: the field's every second row of that
  // plane to its every second row of the subsampled plane, with the samples
  // a quarter of the way from the field's first row of each pair to its
  // second in the top field and three quarters in the bottom one, as MPEG-2
  // sites them, so that the colours of one field never reach the other's.
  static ChromaDownsampler Field(int32_t width, int32_t frame_height, int log2_w, int field);
  ChromaDownsampler(ChromaDownsampler&&) = default;
  ~ChromaDownsampler();
  ChromaDownsampler(const ChromaDownsampler&) = delete;
  ChromaDownsampler& operator=(const ChromaDownsampler&) = delete;

  int32_t PlaneWidth() const { return plane_width_; }
  int32_t PlaneHeight() const { return plane_height_; }
  // Floats between row starts of the full-size and of the subsampled plane;
  // rows start 64-byte aligned.
  std::size_t InStride() const { return in_stride_; }
  std::size_t OutStride() const { return out_stride_; }

  // The full-size plane `in` into the subsampled plane `out`, whose rows
  // start `in_stride` and `out_stride` floats apart (InStride(), OutStride()
  // for a whole plane, twice those for a field). Any number of threads may
  // bring planes down at once.
  void Plane(const float* in, std::size_t in_stride, float* out, std::size_t out_stride) const;

 private:
  ChromaDownsampler(int32_t width, int32_t height, int32_t plane_height, int log2_w, int log2_h, double top);

  int32_t plane_width_;
  int32_t plane_height_;
  std::size_t in_stride_;
  std::size_t out_stride_;
  std::size_t tmp_bytes_ = 0;
  struct GraphFree {
    void operator()(zimg_filter_graph* graph) const;
  };
  std::unique_ptr<zimg_filter_graph, GraphFree> graph_;
};

}  // namespace tovrangel::tool
