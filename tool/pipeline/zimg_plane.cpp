/*
 * Holds the zimg helpers the chroma resamplers share: 64-byte aligned float buffers and strides, a
 * grey float plane format, graph settings held to one CPU code path, and zimg errors turned into
 * exceptions.
 */
#include "tool/pipeline/zimg_plane.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace tovrangel::tool {
namespace {

constexpr std::size_t kAlignment = 64;
constexpr std::size_t kFloatsPerAlignment = kAlignment / sizeof(float);

}  // namespace

void AlignedFree::operator()(float* p) const { std::free(p); }

AlignedFloats MakeAlignedFloats(std::size_t count) {
  // aligned_alloc needs a size that is a multiple of the alignment, so bytes are rounded up: 20
  // floats give 128 bytes, and 0 floats give one 64-byte block.
  const std::size_t bytes = (std::max<std::size_t>(count, 1) * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
  auto* p = static_cast<float*>(std::aligned_alloc(kAlignment, bytes));
  if (p == nullptr) throw std::bad_alloc();
  return AlignedFloats(p);
}

std::size_t AlignedStride(int32_t width) {
  // Rounds up to 16 floats, one 64-byte block: a width of 1000 gives 1008.
  return (static_cast<std::size_t>(width) + kFloatsPerAlignment - 1) / kFloatsPerAlignment * kFloatsPerAlignment;
}

zimg_image_format GreyFloats(int32_t width, int32_t height) {
  zimg_image_format format;
  zimg_image_format_default(&format, ZIMG_API_VERSION);
  format.width = static_cast<unsigned>(width);
  format.height = static_cast<unsigned>(height);
  format.pixel_type = ZIMG_PIXEL_FLOAT;
  format.color_family = ZIMG_COLOR_GREY;
  return format;
}

zimg_graph_builder_params PortableGraphParams(zimg_resample_filter_e filter) {
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.resample_filter = filter;
#if defined(__x86_64__) || defined(__i386__)
  params.cpu_type = ZIMG_CPU_X86_SSE2;
#else
  params.cpu_type = ZIMG_CPU_NONE;
#endif
  return params;
}

void ThrowZimgError(const std::string& doing) {
  // Zero-filled, so that the message ends even if zimg writes none.
  char message[1024] = {};
  // Out of memory, zimg's message is empty: it is told as any other lack of memory.
  if (zimg_get_last_error(message, sizeof message) == ZIMG_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
  throw std::runtime_error("cannot " + doing + ": " + message);
}

}  // namespace tovrangel::tool
