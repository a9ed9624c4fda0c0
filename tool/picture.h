// One PNG picture through the filter.
#pragma once

#include <string>

#include "tool/png_image.h"
#include "tool/thread_pool.h"

namespace tovrangel::tool {

// Converts the picture in place, bands of rows on the pool.
void ConvertImage(Image& image, ThreadPool& pool);

// Reads IN, converts it, writes OUT with the same kind and bit depth; "-" for
// standard input or output. OUT appears only when complete.
void ConvertPngFile(const std::string& in_path, const std::string& out_path, ThreadPool& pool);

}  // namespace tovrangel::tool
