// What the chroma resamplers share of zimg: planes of floats, and graphs held
// to the code every machine runs, so that the result is the same everywhere.
#pragma once

#include <zimg.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tovrangel::tool {

// Floats between the starts of two rows of `width`, so that each row starts
// 64-byte aligned, as zimg wants.
std::size_t AlignedStride(int32_t width);

// Floats, 64-byte aligned, as zimg wants its buffers.
struct AlignedFree {
  void operator()(float* p) const;
};
using AlignedFloats = std::unique_ptr<float[], AlignedFree>;
AlignedFloats MakeAlignedFloats(std::size_t count);

// A plane of floats, as zimg describes it.
zimg_image_format GreyFloats(int32_t width, int32_t height);

// zimg's graph settings for `filter`, held to its SSE2 code, which every
// x86-64 processor runs (its portable C++ code elsewhere).
zimg_graph_builder_params PortableGraphParams(zimg_resample_filter_e filter);

// Throws zimg's last error, saying what was being done; std::bad_alloc where
// it ran out of memory.
[[noreturn]] void ThrowZimgError(const std::string& doing);

}  // namespace tovrangel::tool
