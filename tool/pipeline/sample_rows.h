// Rows of samples of any pixel format FFmpeg describes, one component at a
// time, as 16-bit codes.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstddef>
#include <cstdint>

struct AVFrame;

namespace tovrangel::tool {

// A frame's planes, as FFmpeg lays them out for its pixel format. Rows may be
// longer than an int counts bytes.
struct Planes {
  uint8_t* data[4];
  std::ptrdiff_t linesize[4];
};
Planes PlanesOf(const AVFrame& frame);

// `count` samples of component `c` of row `y` of its plane, as codes.
void ReadComponent(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, int32_t count, uint16_t* out);

// Writes `count` codes as component `c` of row `y`, leaving the other
// components of the row as they are.
void WriteComponent(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, int32_t count, const uint16_t* in);

// Row `y` of component `c` where its samples lie as 16-bit codes back to
// back, little-endian, with no bits to spare when `full_depth` (so that the
// row can be used as it stands); nullptr where they do not.
uint16_t* Plain16Row(const AVPixFmtDescriptor* d, const Planes& p, int c, int32_t y, bool full_depth);

}  // namespace tovrangel::tool
