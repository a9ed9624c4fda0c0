// What the caps say of a frame's colour, read as the tool reads a video's
// tags: the matrix and range of Y'CbCr (BT.709 and limited range where they
// say none) and where its subsampled colour differences sit; and what the
// output's caps say: sRGB's transfer, the input's matrix and primaries,
// Y'CbCr at limited range (which holds what lies beyond black and white),
// subsampled colour differences sited left, as the tool writes them.
#pragma once

#include <gst/video/video.h>

#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

// Throws std::runtime_error for Y'CbCr caps whose matrix has no R'G'B' of
// this kind.
SampleColour ColourOf(const GstVideoInfo& in);

GstVideoColorimetry OutputColorimetry(const GstVideoInfo& in);
GstVideoChromaSite OutputChromaSite(const GstVideoInfo& in);

// GStreamer's chroma siting and FFmpeg's location, one for the other.
AVChromaLocation ChromaLocationOf(GstVideoChromaSite site);
GstVideoChromaSite ChromaSiteOf(AVChromaLocation location);

}  // namespace tovrangel::tool
