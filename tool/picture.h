// One PNG picture through the filter.
#pragma once

#include <string>

#include "tool/input.h"
#include "tool/png_image.h"
#include "tool/thread_pool.h"

namespace tovrangel::tool {

// Converts the picture in place, bands of rows on the pool.
void ConvertImage(Image& image, ThreadPool& pool);

// Reads the whole picture from `in`, converts it and writes OUT with the same
// kind and bit depth, tagged as sRGB; "-" for standard output. The picture is
// read before OUT is opened, so OUT may be IN.
void ConvertPngFile(Input& in, const std::string& out_path, ThreadPool& pool);

}  // namespace tovrangel::tool
