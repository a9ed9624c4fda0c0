#include "tool/formats/png/png_file.h"

#include <vector>

#include "conversion/samples/curve_table.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {

void ConvertImage(Image& image, bool host_pixel, ThreadPool& pool) {
  const int channels = image.layout.channels;
  if (host_pixel) {
    RunBands(pool, image.height, [&](int32_t first_row, int32_t rows) {
      const std::size_t first = static_cast<std::size_t>(first_row) * image.width;
      ConvertSamples(image.samples.data() + first * channels, image.width, rows, image.layout);
    });
    return;
  }
  const std::vector<uint16_t> curve = CurveCodes(image.layout.max, image.layout.max);
  const int colours = image.layout.Grey() ? 1 : 3;
  RunBands(pool, image.height, [&](int32_t first_row, int32_t rows) {
    const std::size_t first = static_cast<std::size_t>(first_row) * image.width * channels;
    const std::size_t end = first + static_cast<std::size_t>(rows) * image.width * channels;
    for (std::size_t pixel = first; pixel < end; pixel += channels) {
      for (int c = 0; c < colours; ++c) image.samples[pixel + c] = curve[image.samples[pixel + c]];
    }
  });
}

std::vector<std::string> ConvertPngFile(Input& in, const std::string& out_path, bool host_pixel, ThreadPool& pool) {
  Image image = ReadPng(in);
  ConvertImage(image, host_pixel, pool);
  image.srgb = true;
  OutputFile out(out_path);
  WritePng(out, image);
  out.Commit();
  return image.notes;
}

}  // namespace tovrangel::tool
