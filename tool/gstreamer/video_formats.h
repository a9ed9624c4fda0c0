// The raw frames the element takes, each as GStreamer and FFmpeg name it:
// 8 to 16-bit Y'CbCr, planar and semi-planar, and 8 and 16-bit R'G'B', with
// or without alpha. A frame leaves in the format it came in.
#pragma once

#include <gst/video/video.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <string>

namespace tovrangel::tool {

struct ElementFormat {
  GstVideoFormat gst;
  AVPixelFormat av;
  // GStreamer keeps the colour differences' planes in the other order
  // (YV12: Y', Cr, Cb).
  bool chroma_planes_swapped;
};

// The row of `format`, or nullptr for one the element does not take.
const ElementFormat* FindElementFormat(GstVideoFormat format);

// The formats' names as a caps list: "{ I420, YV12, ... }".
std::string ElementFormatList();

}  // namespace tovrangel::tool
