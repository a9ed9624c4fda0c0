/*
 * Converts a PNG's samples in row bands on a thread pool and writes it tagged sRGB, opening the
 * output only after reading.
 */
#include "tool/picture.h"

#include "tool/output_file.h"

namespace tovrangel::tool {

void ConvertImage(Image& image, ThreadPool& pool) {
  RunBands(pool, image.height, [&](int32_t first_row, int32_t rows) {
    // Row 10 of a 100-wide, 3-channel image starts at sample 3000.
    const std::size_t first = static_cast<std::size_t>(first_row) * image.width;
    ConvertSamples(image.samples.data() + first * image.layout.channels, image.width, rows, image.layout);
  });
}

void ConvertPngFile(Input& in, const std::string& out_path, ThreadPool& pool) {
  Image image = ReadPng(in);
  ConvertImage(image, pool);
  image.srgb = true;
  OutputFile out(out_path);
  WritePng(out, image);
  out.Commit();
}

}  // namespace tovrangel::tool
