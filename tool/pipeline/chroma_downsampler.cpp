#include "tool/pipeline/chroma_downsampler.h"

#include "tool/pipeline/chroma_upsampler.h"
#include "tool/pipeline/zimg_plane.h"

namespace tovrangel::tool {
namespace {

constexpr char kDownsampling[] = "bring the colour differences down";

}  // namespace

void ChromaDownsampler::GraphFree::operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }

ChromaDownsampler::ChromaDownsampler(int32_t width, int32_t height, int log2_w, int log2_h)
    : ChromaDownsampler(width, height, static_cast<int32_t>((int64_t{height} + (1 << log2_h) - 1) >> log2_h), log2_w,
                        log2_h, 0.0) {}

// A field's rows of the subsampled plane, which alternate between the fields
// as the frame's rows do; its samples sit a quarter of a row (top) or three
// quarters (bottom) past the first of the two field rows they cover, where
// zimg would centre them, half a row past: -1/4 or +1/4 of a row from there.
ChromaDownsampler ChromaDownsampler::Field(int32_t width, int32_t frame_height, int log2_w, int field) {
  constexpr double kFieldTop[2] = {-0.25, 0.25};
  const int32_t plane_height = (frame_height + 1) / 2;
  return ChromaDownsampler(width, (frame_height + 1 - field) / 2, (plane_height + 1 - field) / 2, log2_w, 1,
                           kFieldTop[field]);
}

ChromaDownsampler::ChromaDownsampler(int32_t width, int32_t height, int32_t plane_height, int log2_w, int log2_h,
                                     double top)
    : plane_width_(static_cast<int32_t>((int64_t{width} + (1 << log2_w) - 1) >> log2_w)),
      plane_height_(plane_height),
      in_stride_(AlignedStride(width)),
      out_stride_(AlignedStride(plane_width_)) {
  const int factor_w = 1 << log2_w;
  const int factor_h = 1 << log2_h;
  // zimg puts the centre of subsampled sample j at left + (j + 0.5) * factor
  // in the full-size plane; a left-sited one belongs on the centre of column
  // j * factor, (factor - 1) / 2 before. Vertically the samples stay centred
  // among the rows they cover, or for a field where `top` puts them.
  zimg_image_format src = GreyFloats(width, height);
  src.active_region.left = -(factor_w - 1) / 2.0;
  src.active_region.top = top;
  src.active_region.width = static_cast<double>(plane_width_) * factor_w;
  src.active_region.height = static_cast<double>(plane_height_) * factor_h;
  const zimg_image_format dst = GreyFloats(plane_width_, plane_height_);
  const zimg_graph_builder_params params = PortableGraphParams(ZIMG_RESIZE_BILINEAR);
  graph_.reset(zimg_filter_graph_build(&src, &dst, &params));
  if (!graph_ || zimg_filter_graph_get_tmp_size(graph_.get(), &tmp_bytes_) != ZIMG_ERROR_SUCCESS) {
    ThrowZimgError(kDownsampling);
  }
}

ChromaDownsampler::~ChromaDownsampler() = default;

void ChromaDownsampler::Plane(const float* in, std::size_t in_stride, float* out, std::size_t out_stride) const {
  AlignedFloats tmp = MakeAlignedFloats(tmp_bytes_ / sizeof(float) + 1);
  zimg_image_buffer_const src{};
  src.version = ZIMG_API_VERSION;
  src.plane[0] = {in, static_cast<ptrdiff_t>(in_stride * sizeof(float)), ZIMG_BUFFER_MAX};
  zimg_image_buffer dst{};
  dst.version = ZIMG_API_VERSION;
  dst.plane[0] = {out, static_cast<ptrdiff_t>(out_stride * sizeof(float)), ZIMG_BUFFER_MAX};
  if (zimg_filter_graph_process(graph_.get(), &src, &dst, tmp.get(), nullptr, nullptr, nullptr, nullptr) !=
      ZIMG_ERROR_SUCCESS) {
    ThrowZimgError(kDownsampling);
  }
}

}  // namespace tovrangel::tool
