/*
 * Converts a PNG picture: it is read into an Image, its samples pass through a FrameRoute whose
 * input and output are the same picture format, row bands run on the pool, and the result is
 * written back as an sRGB-tagged PNG. PictureFormat picks FFmpeg's descriptor by channel count.
 * Pictures with max 255 get copies of the 16-bit descriptors with their depths set to 8, so the
 * route and ClippedNote treat the codes as 0..255.
 */
#include "tool/formats/png/png_file.h"

#include <array>
#include <bit>
#include <memory>

#include "tool/formats/clipped_note.h"
#include "tool/io/output_file.h"
#include "conversion/convert_path.h"
#include "tool/pipeline/frame_route.h"

namespace tovrangel::tool {

// The samples are handed over as little-endian 16-bit words, which needs a little-endian host.
static_assert(std::endian::native == std::endian::little, "a picture's 16-bit samples are little-endian words");

const AVPixFmtDescriptor* PictureFormat(SampleLayout layout) {
  static constexpr AVPixelFormat kFormats[] = {AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_YA16LE, AV_PIX_FMT_RGB48LE,
                                               AV_PIX_FMT_RGBA64LE};
  static constexpr const char* kEightBitNames[] = {"gray16le of 8-bit samples", "ya16le of 8-bit samples",
                                                   "rgb48le of 8-bit samples", "rgba64le of 8-bit samples"};
  // Built once, on first use.
  static const std::array<AVPixFmtDescriptor, 4> kEightBit = [] {
    std::array<AVPixFmtDescriptor, 4> formats{};
    for (std::size_t i = 0; i < formats.size(); ++i) {
      formats[i] = *av_pix_fmt_desc_get(kFormats[i]);
      formats[i].name = kEightBitNames[i];
      for (AVComponentDescriptor& comp : formats[i].comp) comp.depth = comp.depth != 0 ? 8 : 0;
    }
    return formats;
  }();
  // channels 1..4 select gray, gray with alpha, RGB and RGBA.
  const auto i = static_cast<std::size_t>(layout.channels - 1);
  return layout.max == 255 ? &kEightBit[i] : av_pix_fmt_desc_get(kFormats[i]);
}

Planes PlanesOf(Image& image) {
  constexpr std::ptrdiff_t kSampleBytes = sizeof(image.samples[0]);
  // One packed plane. The stride is width × channels × kSampleBytes, for example 100 × 3 × 2 = 600
  // bytes for a 100-pixel-wide RGB picture of 2-byte samples.
  return Planes{{reinterpret_cast<uint8_t*>(image.samples.data())},
                {std::ptrdiff_t{image.width} * image.layout.channels * kSampleBytes}};
}

int64_t ConvertImage(Image& image, bool host_pixel, ThreadPool& pool) {
  const AVPixFmtDescriptor* format = PictureFormat(image.layout);
  const std::unique_ptr<FrameRoute> route =
      MakeFrameRoute({image.width, image.height, format, SampleColour{}, format, host_pixel, ToolConvertPath()});
  const Planes planes = PlanesOf(image);
  // Source and destination are the same planes, so each band of rows is converted in place.
  RunBands(pool, image.height,
           [&](int32_t first_row, int32_t rows) { route->ConvertBand(planes, planes, first_row, rows); });
  return route->Clipped();
}

ConversionResult ConvertPngFile(Input& in, const std::string& out_path, bool host_pixel, ThreadPool& pool) {
  Image image = ReadPng(in);
  const int64_t clipped = ConvertImage(image, host_pixel, pool);
  image.srgb = true;
  OutputFile out(out_path);
  WritePng(out, image);
  out.Commit();
  // The note is built after Commit and names the output as OutputFile reports it.
  if (clipped > 0) image.notes.push_back(ClippedNote(clipped, *PictureFormat(image.layout), out.Name()));
  // As FFmpeg names the kinds a PNG holds, by channels and depth.
  static constexpr const char* kWritten[2][4] = {{"gray", "ya8", "rgb24", "rgba"},
                                                 {"gray16be", "ya16be", "rgb48be", "rgba64be"}};
  // The written format names are the big-endian ones for 16-bit and the plain ones for 8-bit,
  // chosen by channel count.
  return {std::move(image.notes), 1, "png", kWritten[image.layout.max == 255 ? 0 : 1][image.layout.channels - 1], clipped};
}

}  // namespace tovrangel::tool
