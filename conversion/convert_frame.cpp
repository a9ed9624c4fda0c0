#include "conversion/convert_frame.h"

#include <cstddef>

#include "conversion/transfer_curves.h"

namespace tovrangel {

void ConvertPixel(YcPixel& pixel, double b) {
  const Rgb video = YcToRgb(pixel);
  // The three components are independent; keeping each curve's three calls
  // side by side lets the processor overlap the power evaluations.
  const Rgb linear{VideoToLinear(video.r, b), VideoToLinear(video.g, b), VideoToLinear(video.b, b)};
  const Rgb srgb{LinearToSrgb(linear.r), LinearToSrgb(linear.g), LinearToSrgb(linear.b)};
  pixel = RgbToYc(srgb);
}

void ConvertFrame(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
  const double b = DecodeBreakpoint();
  if (height <= 0 || width <= 0) {
    return;
  }
  for (int32_t row = 0; row < height; ++row) {
    // Pointer-width arithmetic: pitch * height may exceed 2^31 pixels.
    YcPixel* line = pixels + static_cast<std::ptrdiff_t>(row) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      ConvertPixel(line[x], b);
    }
  }
}

}  // namespace tovrangel
