// PNG pictures of 8 or 16 bits a sample: grey, grey + alpha, RGB, RGB + alpha.
//
// Reading keeps to what the file holds: libpng's limits on size and on
// ancillary chunks stay in force, its benign errors count as errors, and
// memory grows as rows arrive, never from what the header claims alone.
// A transparent colour (tRNS) becomes an alpha channel. pHYs and text chunks
// are carried as they are, still compressed; gAMA, cHRM, iCCP, sRGB and the
// other ancillary chunks are not, since the converted samples are
// sRGB-encoded whatever the picture said before. An ancillary chunk whose
// checksum does not match is left out, with a note; a critical one is an
// error. An interlaced picture is written without interlacing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/io/input.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {

struct SampleLayout {
  int channels;    // samples a pixel: grey, grey + alpha, RGB or RGB + alpha
  uint16_t max;    // full scale: 255 or 65535
  bool Grey() const { return channels <= 2; }
  bool operator==(const SampleLayout&) const = default;
};

// 16-bit R, G, B, as rgb48le frames hold them.
inline constexpr SampleLayout kRgb48Layout{3, 65535};

// An ancillary chunk copied byte for byte; `location` is libpng's (before or
// after the pixel data).
struct PngChunk {
  std::string name;
  std::vector<uint8_t> data;
  uint8_t location = 0;
};

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  SampleLayout layout{3, 255};
  std::vector<uint16_t> samples;  // row by row, interleaved, in host order
  std::vector<PngChunk> chunks;   // carried to the written picture
  bool srgb = false;              // write an sRGB chunk: the samples are sRGB-encoded
  std::vector<std::string> notes;  // what reading left out: damaged ancillary chunks
};

// The largest width and height read, libpng's own default limit.
inline constexpr uint32_t kMaxPngSide = 1000000;

Image ReadPng(Input& in);
void WritePng(OutputFile& out, const Image& image);

}  // namespace tovrangel::tool
