#include "tool/picture.h"

#include "tool/output_file.h"

namespace tovrangel::tool {

void ConvertImage(Image& image, ThreadPool& pool) {
  RunBands(pool, image.height, [&](int32_t first_row, int32_t rows) {
    const std::size_t first = static_cast<std::size_t>(first_row) * image.width;
    ConvertSamples(image.samples.data() + first * image.layout.channels, image.width, rows, image.layout);
  });
}

void ConvertPngFile(const std::string& in_path, const std::string& out_path, ThreadPool& pool) {
  Image image;
  {
    InputFile in = OpenInput(in_path);
    image = ReadPng(in.get(), in_path == "-" ? "standard input" : "'" + in_path + "'");
  }
  ConvertImage(image, pool);
  OutputFile out(out_path);
  WritePng(out.Stream(), image, out_path == "-" ? "standard output" : "'" + out_path + "'");
  out.Commit();
}

}  // namespace tovrangel::tool
