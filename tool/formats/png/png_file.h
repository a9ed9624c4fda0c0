// One PNG picture through the curves.
#pragma once

#include <string>
#include <vector>

#include "tool/formats/png/png_image.h"
#include "tool/io/input.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

// Converts the picture in place, bands of rows on the pool: each colour
// sample through the curves, rounded once to the picture's own depth, or with
// `host_pixel` through the host's own pixel (rgb_samples.h). Alpha is left as
// it is.
void ConvertImage(Image& image, bool host_pixel, ThreadPool& pool);

// Reads the whole picture from `in`, converts it and writes OUT with the same
// kind and bit depth, tagged as sRGB; "-" for standard output. The picture is
// read before OUT is opened, so OUT may be IN. Returns what the user should
// know about the result.
std::vector<std::string> ConvertPngFile(Input& in, const std::string& out_path, bool host_pixel, ThreadPool& pool);

}  // namespace tovrangel::tool
