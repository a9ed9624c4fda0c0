// One PNG picture through the curves.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <string>
#include <vector>

#include "tool/formats/conversion_result.h"
#include "tool/formats/png/png_image.h"
#include "tool/io/input.h"
#include "tool/pipeline/sample_rows.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {

// The pixel format of a picture's samples, one 16-bit word each in host
// order: FFmpeg's gray16le, ya16le, rgb48le or rgba64le, and for 8-bit
// samples the same layouts at a depth of 8 bits, which FFmpeg has no name for.
const AVPixFmtDescriptor* PictureFormat(SampleLayout layout);

// The picture's samples as planes of PictureFormat(image.layout).
Planes PlanesOf(Image& image);

// Converts the picture in place, bands of rows on the pool, through the
// frame route (pipeline/frame_route.h): each colour sample through the
// curves, rounded once to the picture's own depth, or with `host_pixel`
// through the host's own pixel (pipeline/host_pixel.h). A grey picture's
// one component takes the curves as R, G and B would. Alpha is left as it is.
// Returns how many samples were clipped to the picture's codes (only the
// host's pixel takes a colour beyond them).
int64_t ConvertImage(Image& image, bool host_pixel, ThreadPool& pool);

// Reads the whole picture from `in`, converts it and writes OUT with the same
// kind and bit depth, tagged as sRGB; "-" for standard output. The picture is
// read before OUT is opened, so OUT may be IN. Returns what the user should
// know about the result, and what was written.
ConversionResult ConvertPngFile(Input& in, const std::string& out_path, bool host_pixel, ThreadPool& pool);

}  // namespace tovrangel::tool
