// IN described in plain values for the video's plan (video_plan.h).
#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include "tool/formats/video/colour.h"
#include "tool/formats/video/demuxer.h"
#include "tool/formats/video/video_plan.h"

namespace tovrangel::tool {

// From the container's header: its streams, and the video's size and format
// as the header declares them.
VideoInput DescribeHeader(const Demuxer& demuxer);

// The same, with the video as its first decoded frame `first` is, read as
// `colour` says, its fields in the order the stream states (`stated`).
VideoInput DescribeInput(const Demuxer& demuxer, const AVFrame& first, VideoColour colour, AVFieldOrder stated);

}  // namespace tovrangel::tool
