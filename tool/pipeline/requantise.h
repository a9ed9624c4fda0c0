// The last step before the encoder, where it is given fewer samples than the
// frame route makes: the route's exact 16-bit Y'CbCr 4:4:4 brought down to a
// subsampled format at the encoder's depth, and an alpha channel carried
// over from the input beside the converted colour.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <memory>

#include "tool/pipeline/chroma_downsampler.h"
#include "tool/pipeline/chroma_upsampler.h"
#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

class Requantiser {
 public:
  // From yuv444p16le at limited range to `out`: planar Y'CbCr at limited
  // range, 4:2:0 or 4:2:2, of 8 to 16 bits. Throws std::logic_error for any
  // other format.
  Requantiser(int32_t width, int32_t height, AVPixelFormat out);
  ~Requantiser();

  // Writes `out` from `in`: each luma code taken to the output's depth and
  // rounded once there (Luma, rows at a time, on any number of threads at
  // once); the colour differences brought down in single precision
  // (chroma_downsampler.h) and rounded once at the output's depth (Chroma, a
  // whole frame at a time, one frame after another: its planes of floats are
  // kept from frame to frame; an interlaced frame's field by field where
  // they are halved vertically). Values beyond the output's codes are
  // clipped; each returns how many were.
  int64_t Luma(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;
  int64_t Chroma(const Planes& in, const Planes& out, bool interlaced);

 private:
  int32_t width_;
  int32_t height_;
  int depth_;
  std::unique_ptr<ChromaDownsampler> downsampler_;
  // For interlaced frames halved vertically, each field's (top, bottom);
  // none where the frame has fewer than two rows of chroma a field.
  std::unique_ptr<ChromaDownsampler> fields_[2];
  AlignedFloats full_;   // a full-size plane of colour differences
  AlignedFloats plane_;  // the same, brought down
};

// Writes the alpha channel of `in` (of format `in_format`, any layout, a
// palette's too) into that of `out` (of format `out_format`), each value
// scaled to the output's depth and rounded once.
void CarryAlpha(const Planes& in, AVPixelFormat in_format, const Planes& out, AVPixelFormat out_format, int32_t width,
                int32_t height);

}  // namespace tovrangel::tool
