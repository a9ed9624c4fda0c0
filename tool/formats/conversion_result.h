// What a conversion of one file gives back besides the file: what the user
// should know, and what was written, for the messages and the report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tovrangel::tool {

struct ConversionResult {
  std::vector<std::string> notes;  // what the user should know about the result
  int64_t frames = 0;              // frames written (a picture is one)
  std::string codec;               // what was written: a video as --codec names it ("ffv1"), "png", "rawvideo"
  std::string format;              // FFmpeg's name of the pixel format written: "yuv444p16le", "rgb48be"
  int64_t clipped = 0;             // samples clipped to what the output holds
};

}  // namespace tovrangel::tool
