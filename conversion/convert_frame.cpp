/*
 * Converts frames of YcPixel in place, row by row, on either a vectorised kernel set or the plain
 * route. ConvertPixelValues holds the whole per-pixel chain: Y'CbCr to R'G'B', VideoToLinear with
 * breakpoint b, LinearToSrgb, and back to Y'CbCr values. ConvertPixel then truncates those values
 * to a pixel. ConvertRun repeats that same chain stage by stage over a batch, so it gives the same
 * bytes. ConvertFrame computes b once per frame and passes it to every row.
 */
#include "conversion/convert_frame.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>

#include "conversion/transfer_curves.h"
#include "conversion/x86/kernels.h"

namespace tovrangel {
namespace {

// The plain path in batches (kPixelBatch); every value is computed by exactly
// the arithmetic of ConvertPixel: the same operations on the same operands, in
// the same order.
void ConvertRun(YcPixel* pixels, int32_t count, double b) {
  // The arrays hold kPixelBatch pixels, so count must not exceed kPixelBatch; ConvertFrame's
  // std::min ensures this.
  double y[kPixelBatch], cb[kPixelBatch], cr[kPixelBatch];
  for (int32_t i = 0; i < count; ++i) {
    y[i] = pixels[i].y;
    cb[i] = pixels[i].cb;
    cr[i] = pixels[i].cr;
  }
  double r[kPixelBatch], g[kPixelBatch], bl[kPixelBatch];
  for (int32_t i = 0; i < count; ++i) {
    const Rgb video = YcToRgb(y[i], cb[i], cr[i]);
    r[i] = video.r;
    g[i] = video.g;
    bl[i] = video.b;
  }
  // Each stage finishes for the whole batch before the next begins, yet every pixel still sees
  // ConvertPixel's operations in ConvertPixel's order.
  for (double* component : {r, g, bl}) {
    for (int32_t i = 0; i < count; ++i) component[i] = VideoToLinear(component[i], b);
  }
  for (double* component : {r, g, bl}) {
    for (int32_t i = 0; i < count; ++i) component[i] = LinearToSrgb(component[i]);
  }
  for (int32_t i = 0; i < count; ++i) {
    const YcValues v = RgbToYcValues(Rgb{r[i], g[i], bl[i]});
    y[i] = v.y;
    cb[i] = v.cb;
    cr[i] = v.cr;
  }
  for (int32_t i = 0; i < count; ++i) {
    pixels[i] = TruncateToPixel(YcValues{y[i], cb[i], cr[i]});
  }
}

}  // namespace

YcValues ConvertPixelValues(YcPixel pixel, double b) {
  const Rgb video = YcToRgb(pixel);
  const Rgb linear{VideoToLinear(video.r, b), VideoToLinear(video.g, b), VideoToLinear(video.b, b)};
  const Rgb srgb{LinearToSrgb(linear.r), LinearToSrgb(linear.g), LinearToSrgb(linear.b)};
  return RgbToYcValues(srgb);
}

void ConvertPixel(YcPixel& pixel, double b) {
  pixel = TruncateToPixel(ConvertPixelValues(pixel, b));
}

void ConvertFrame(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  ConvertFrame(pixels, width, height, pitch, BestConvertPath());
}

void ConvertFrame(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch, ConvertPath path) {
  const double b = DecodeBreakpoint();
  if (height <= 0 || width <= 0) {
    return;
  }
  // KernelsFor returns nullptr where no vectorised kernels exist for the path, and every row then
  // takes the plain batched route.
  const IsaKernels* fast = KernelsFor(path);
  for (int32_t row = 0; row < height; ++row) {
    // Pointer-width arithmetic: pitch * height may exceed 2^31 pixels.
    YcPixel* line = pixels + static_cast<std::ptrdiff_t>(row) * pitch;
    if (fast != nullptr) {
      fast->run(line, width, b);
      continue;
    }
    for (int32_t x = 0; x < width; x += kPixelBatch) {
      // A 1920-pixel row runs as 30 full batches of 64; a 100-pixel row runs as one batch of 64
      // and one of 36.
      ConvertRun(line + x, std::min<int32_t>(kPixelBatch, width - x), b);
    }
  }
}

const IsaKernels* KernelsFor(ConvertPath path) { return ForPath<IsaKernels>(path); }

}  // namespace tovrangel
