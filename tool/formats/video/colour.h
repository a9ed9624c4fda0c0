// What a video's pixels are: how its samples are read (R'G'B', or Y'CbCr with
// which matrix, range and chroma siting), what the output's colour tags say,
// and what the user should be told about it.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

struct VideoColour {
  bool rgb = false;      // R'G'B' samples; otherwise Y'CbCr or grey
  SampleColour samples;  // how Y'CbCr and grey samples are read
  AVColorSpace matrix = AVCOL_SPC_BT709;  // the Y'CbCr matrix the output is tagged with
  AVColorPrimaries primaries = AVCOL_PRI_BT709;
  std::vector<std::string> notes;  // what was assumed or is left out
};

// From the first decoded frame of `stream` of the input called `name`. Where
// the video declares no matrix it is read as BT.709, where it declares no
// range as limited, and where it declares no primaries they are taken as
// BT.709's; the notes say so. Throws for a matrix that has no R'G'B' of this
// kind (constant-luminance BT.2020, ICtCp, YCgCo).
VideoColour ColourOf(const AVFrame& frame, const AVStream& stream, const std::string& name);

// The note for alpha that is left out: alpha kept beside the picture (ColourOf
// gives it), or alpha in the pixels that is not all opaque (FrameRoute tells).
std::string AlphaNote(const std::string& name);

}  // namespace tovrangel::tool
