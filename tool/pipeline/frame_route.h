// How the frames of a stream (a video, or raw rgb48le and yuv444p16le
// frames) are converted outside the host, band by band of rows.
//
// R'G'B' samples take each component through the curves on their own, by
// table, rounded once to the output's codes. Y'CbCr samples have their colour
// differences brought to every pixel (chroma_upsampler.h), become R'G'B' in
// double with their matrix, unclipped, go through the curves and back with the
// same matrix, and are rounded once (conversion/samples/ycbcr_pass.h). Grey samples
// are Y'CbCr with neutral colour differences. With `host_pixel`, the host's
// 12-bit pixel and the filter itself stand in for the curves (rgb_samples.h).
// Nothing is clipped but what the output's codes cannot hold, and that is
// counted.
#pragma once

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr.h"
#include "conversion/samples/ycbcr_pass.h"
#include "tool/pipeline/chroma_upsampler.h"

struct AVFrame;

namespace tovrangel::tool {

// A frame's planes, as FFmpeg lays them out for its pixel format.
struct Planes {
  uint8_t* data[4];
  int linesize[4];
};
Planes PlanesOf(const AVFrame& frame);

// How an input's Y'CbCr or grey samples are to be read; R'G'B' samples are
// full range and need none of it.
struct SampleColour {
  LumaWeights weights = kBt709Weights;
  bool full_range = false;
  AVChromaLocation chroma_location = AVCHROMA_LOC_UNSPECIFIED;
};

struct FrameRouteSettings {
  int32_t width;
  int32_t height;
  AVPixelFormat in;
  SampleColour colour;
  // R'G'B' for R'G'B' input (gbrp16, rgb48...), or Y'CbCr 4:4:4 at limited
  // range (yuv444p16, yuv444p10...) with the input's matrix, BT.709 for R'G'B'
  // input.
  AVPixelFormat out;
  bool host_pixel = false;
  ConvertPath path = ConvertPath::kPlain;
};

// True for pixel formats of R'G'B' samples (packed, planar or palette).
bool IsRgbFormat(AVPixelFormat format);

// True for pixel formats of luma alone (with or without alpha).
bool IsGreyFormat(AVPixelFormat format);

// FFmpeg's name of the format, "unknown" where it has none.
std::string PixelFormatName(AVPixelFormat format);

// Why samples of `format` cannot be read, or "" when they can: integer
// samples of up to 16 bits, R'G'B', Y'CbCr or grey, in any layout FFmpeg has.
std::string UnreadableReason(AVPixelFormat format);

// The note for `clipped` samples beyond what `format`'s codes hold in `out`.
std::string ClippedNote(int64_t clipped, AVPixelFormat format, const std::string& out);

class FrameRoute {
 public:
  // Throws for a format that cannot be read or written.
  explicit FrameRoute(const FrameRouteSettings& settings);
  ~FrameRoute();
  FrameRoute(const FrameRoute&) = delete;
  FrameRoute& operator=(const FrameRoute&) = delete;

  // Converts rows [first_row, first_row + rows) of `in` into `out`, which may
  // be the same planes. Any number of threads may convert bands at once.
  void ConvertBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;

  // Output samples clipped so far, beyond the output's codes.
  int64_t Clipped() const { return clipped_.load(); }
  // Whether an alpha channel that the output leaves out has held anything
  // but opaque so far.
  bool LostAlpha() const { return lost_alpha_.load(); }

 private:
  struct Row;
  void ConvertYcbcrBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;
  void ConvertRgbBand(const Planes& in, const Planes& out, int32_t first_row, int32_t rows) const;
  int64_t WriteRgb(double* r, double* g, double* b, const Planes& out, int32_t y, Row& row) const;
  void CheckAlpha(const Planes& in, int32_t first_row, int32_t rows, Row& row) const;

  FrameRouteSettings settings_;
  const AVPixFmtDescriptor* in_desc_;
  const AVPixFmtDescriptor* out_desc_;
  bool rgb_in_;
  bool rgb_out_;
  bool grey_in_;
  YcbcrRoute ycbcr_;  // for Y'CbCr output: in and out codings, matrix
  std::unique_ptr<ChromaUpsampler> upsampler_;  // for subsampled input
  std::vector<uint16_t> codes_[3];  // R'G'B' in and out: each component's table
  std::vector<double> values_[3];   // R'G'B' in, Y'CbCr out
  mutable std::atomic<int64_t> clipped_ = 0;
  mutable std::atomic<bool> lost_alpha_ = false;
};

}  // namespace tovrangel::tool
