#include "tool/pipeline/chroma_upsampler.h"

#include <zimg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/pipeline/zimg_plane.h"

namespace tovrangel::tool {
namespace {

// Catmull-Rom: bicubic with b = 0, c = 0.5, which interpolates (a sample
// position gives back its sample) and reproduces straight ramps.
constexpr double kBicubicB = 0.0;
constexpr double kBicubicC = 0.5;

constexpr char kResampling[] = "resample the colour differences";

// Where, in samples of a plane subsampled by `factor`, the centre of the
// first full-resolution pixel falls, measured from where it would fall if the
// samples sat centred among the pixels they cover. A sample sited on its
// first pixel (left, top) lies (factor - 1) / 2 pixels before that centre.
double SitingShift(int factor, bool first, bool last) {
  const double shift = (factor - 1) / (2.0 * factor);
  return first ? shift : last ? -shift : 0.0;
}

// SitingShift for the rows of one field (0 top, 1 bottom) of an interlaced
// frame, whose chroma rows alternate between the fields as its luma rows do.
// The frame's siting places chroma row j at luma row factor * j + p; field
// f's chroma row k is the frame's row 2k + f, and its luma row m the frame's
// row 2m + f, so that within the field it lies at factor * k + ((factor - 1)
// * f + p) / 2: for MPEG-2's 4:2:0, a quarter of a row past the top field's
// luma row, three quarters past the bottom field's.
double FieldShift(double frame_shift, int factor, int field) {
  const double centred = (factor - 1) / 2.0;
  const double frame_position = centred - factor * frame_shift;
  const double field_position = ((factor - 1) * field + frame_position) / 2;
  return (centred - field_position) / factor;
}

// One row of the subsampled plane at a time, for zimg's unpacking callback,
// which may ask for a row in several pieces.
struct Unpacker {
  const std::function<void(int32_t, float*)>* read_row;
  float* ring;
  std::size_t stride;
  unsigned mask;
  std::vector<float> row;
  int64_t row_index = -1;
  std::exception_ptr error;
};

int Unpack(void* user, unsigned i, unsigned left, unsigned right) {
  auto* unpacker = static_cast<Unpacker*>(user);
  try {
    if (unpacker->row_index != i) {
      (*unpacker->read_row)(static_cast<int32_t>(i), unpacker->row.data());
      unpacker->row_index = i;
    }
  } catch (...) {
    unpacker->error = std::current_exception();
    return 1;
  }
  float* dst = unpacker->ring + static_cast<std::size_t>(i & unpacker->mask) * unpacker->stride;
  std::memcpy(dst + left, unpacker->row.data() + left, (right - left) * sizeof(float));
  return 0;
}

}  // namespace

void ChromaUpsampler::GraphFree::operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }

ChromaUpsampler::ChromaUpsampler(int32_t width, int32_t height, int log2_w, int log2_h, AVChromaLocation location,
                                 bool fields)
    : width_(width),
      plane_width_(static_cast<int32_t>((int64_t{width} + (1 << log2_w) - 1) >> log2_w)),
      factor_w_(1 << log2_w),
      factor_h_(1 << log2_h),
      stride_(AlignedStride(width)) {
  if (location == AVCHROMA_LOC_UNSPECIFIED) location = AVCHROMA_LOC_LEFT;
  const bool left = location == AVCHROMA_LOC_LEFT || location == AVCHROMA_LOC_TOPLEFT ||
                    location == AVCHROMA_LOC_BOTTOMLEFT;
  const bool top = location == AVCHROMA_LOC_TOPLEFT || location == AVCHROMA_LOC_TOP;
  const bool bottom = location == AVCHROMA_LOC_BOTTOMLEFT || location == AVCHROMA_LOC_BOTTOM;
  shift_w_ = SitingShift(factor_w_, left, false);
  const auto plane_height = static_cast<int32_t>((int64_t{height} + factor_h_ - 1) >> log2_h);
  const double shift_h = SitingShift(factor_h_, top, bottom);
  if (!fields || factor_h_ == 1) {
    pictures_.push_back({height, plane_height, shift_h});
    return;
  }
  for (int field = 0; field < 2; ++field) {
    pictures_.push_back(
        {(height + 1 - field) / 2, (plane_height + 1 - field) / 2, FieldShift(shift_h, factor_h_, field)});
  }
}

ChromaUpsampler::~ChromaUpsampler() = default;

const zimg_filter_graph* ChromaUpsampler::GraphFor(std::size_t picture, int32_t first_row, int32_t rows) const {
  std::lock_guard lock(mutex_);
  auto& graph = graphs_[{picture, first_row, rows}];
  if (graph) return graph.get();

  const Picture& p = pictures_[picture];
  zimg_image_format src = GreyFloats(plane_width_, p.plane_height);
  src.active_region.left = shift_w_;
  src.active_region.width = static_cast<double>(width_) / factor_w_;
  src.active_region.top = static_cast<double>(first_row) / factor_h_ + p.shift_h;
  src.active_region.height = static_cast<double>(rows) / factor_h_;

  const zimg_image_format dst = GreyFloats(width_, rows);

  zimg_graph_builder_params params = PortableGraphParams(ZIMG_RESIZE_BICUBIC);
  params.filter_param_a = kBicubicB;
  params.filter_param_b = kBicubicC;
  zimg_filter_graph* built = zimg_filter_graph_build(&src, &dst, &params);
  if (built == nullptr) ThrowZimgError(kResampling);
  graph.reset(built);
  return built;
}

void ChromaUpsampler::Band(int32_t first_row, int32_t rows, const ReadRow& read_row, float* out) const {
  if (pictures_.size() == 1) {
    Resample(0, first_row, rows, read_row, out, stride_);
    return;
  }
  // Field f holds the frame's rows 2m + f, of luma and chroma alike.
  for (int32_t field = 0; field < 2; ++field) {
    const int32_t first = (first_row - field + 1) / 2;
    const int32_t end = (first_row + rows - field + 1) / 2;
    if (end <= first) continue;
    Resample(
        field, first, end - first, [&](int32_t i, float* samples) { read_row(2 * i + field, samples); },
        out + stride_ * static_cast<std::size_t>(2 * first + field - first_row), 2 * stride_);
  }
}

void ChromaUpsampler::Resample(std::size_t picture, int32_t first_row, int32_t rows, const ReadRow& read_row,
                               float* out, std::size_t out_stride) const {
  // zimg's SSE2 code gives a single row that falls exactly on a row of the
  // plane (top or bottom siting) from another row of it; two rows come right.
  if (rows == 1 && pictures_[picture].height > 1) {
    const int32_t first = first_row + 1 < pictures_[picture].height ? first_row : first_row - 1;
    AlignedFloats two = MakeAlignedFloats(stride_ * 2);
    Resample(picture, first, 2, read_row, two.get(), stride_);
    std::memcpy(out, two.get() + stride_ * static_cast<std::size_t>(first_row - first), width_ * sizeof(float));
    return;
  }
  const zimg_filter_graph* graph = GraphFor(picture, first_row, rows);
  std::size_t tmp_bytes = 0;
  unsigned input_rows = 0;
  if (zimg_filter_graph_get_tmp_size(graph, &tmp_bytes) != ZIMG_ERROR_SUCCESS ||
      zimg_filter_graph_get_input_buffering(graph, &input_rows) != ZIMG_ERROR_SUCCESS) {
    ThrowZimgError(kResampling);
  }
  // The rows zimg keeps of the plane at once, in a ring of a power of two.
  const auto plane_rows = static_cast<unsigned>(pictures_[picture].plane_height);
  const unsigned mask = zimg_select_buffer_mask(std::min(input_rows, plane_rows));
  const std::size_t ring_rows = mask == ZIMG_BUFFER_MAX ? plane_rows : std::size_t{mask} + 1;
  const std::size_t plane_stride = AlignedStride(plane_width_);
  AlignedFloats ring = MakeAlignedFloats(ring_rows * plane_stride);
  AlignedFloats tmp = MakeAlignedFloats(tmp_bytes / sizeof(float) + 1);
  Unpacker unpacker{&read_row, ring.get(), plane_stride, mask, std::vector<float>(plane_width_), -1, nullptr};

  zimg_image_buffer_const src{};
  src.version = ZIMG_API_VERSION;
  src.plane[0] = {ring.get(), static_cast<ptrdiff_t>(plane_stride * sizeof(float)), mask};
  zimg_image_buffer dst{};
  dst.version = ZIMG_API_VERSION;
  dst.plane[0] = {out, static_cast<ptrdiff_t>(out_stride * sizeof(float)), ZIMG_BUFFER_MAX};
  if (zimg_filter_graph_process(graph, &src, &dst, tmp.get(), &Unpack, &unpacker, nullptr, nullptr) !=
      ZIMG_ERROR_SUCCESS) {
    if (unpacker.error) std::rethrow_exception(unpacker.error);
    ThrowZimgError(kResampling);
  }
}

}  // namespace tovrangel::tool
