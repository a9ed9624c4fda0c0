/*
 * Builds a synthetic Y'CbCr frame, converts a copy of it in place, times that conversion, counts
 * the pixels it changed, and writes both frames as raw .yc files, as 8-bit PNG pictures, and
 * alongside the curves plot. MakeDemoFrame divides the rows into thirds: a grey ramp, a chroma
 * sweep, and a strip of the kPatches colours. RunDemo creates the output directory before any
 * OutputFile is opened.
 */
#include "tool/demo/demo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "conversion/convert_frame.h"
#include "conversion/convert_path.h"
#include "conversion/samples/ycbcr.h"
#include "tool/demo/curves_plot.h"
#include "tool/formats/png/png_image.h"
#include "tool/io/output_file.h"

namespace tovrangel::tool {
namespace {

// Patches in non-linear R'G'B', full scale 1: the primaries and secondaries at
// nominal strength, then driven beyond the gamut and below black and above white.
constexpr Rgb kPatches[] = {
    {1.0, 0.0, 0.0},    {0.0, 1.0, 0.0},    {0.0, 0.0, 1.0},    {0.0, 1.0, 1.0},   {1.0, 0.0, 1.0},
    {1.0, 1.0, 0.0},    {1.2, -0.2, -0.2},  {-0.2, 1.2, -0.2},  {-0.2, -0.2, 1.2}, {-0.15, -0.15, -0.15},
    {1.25, 1.25, 1.25}, {0.55, 0.35, 0.25}, {-0.1, 0.6, 0.9},   {0.9, 0.5, -0.1},  {0.2, 0.2, 0.2},
    {0.5, 0.5, 0.5},
};
constexpr int kPatchCount = sizeof(kPatches) / sizeof(kPatches[0]);

// Dumps the YcPixel array's memory as it lies, with no header; only --size and --format describe
// it.
void WriteFrame(const std::filesystem::path& path, const std::vector<YcPixel>& frame) {
  OutputFile out(path.string());
  out.Write(frame.data(), frame.size() * sizeof(YcPixel));
  out.Commit();
}

// What the frame looks like: 8-bit R'G'B', clipped to the nominal range;
// `srgb` tags it as sRGB-encoded, as the converted frame is.
void WritePicture(const std::filesystem::path& path, const std::vector<YcPixel>& frame, FrameSize size, bool srgb) {
  Image image;
  image.width = size.width;
  image.height = size.height;
  // Three channels with a top code of 255, so full scale 1.0 becomes v × 255.
  image.layout = {3, 255};
  image.srgb = srgb;
  image.samples.reserve(frame.size() * 3);
  const double max = image.layout.max;
  int64_t clipped = 0;  // by design: the picture only shows the frame
  for (const YcPixel& p : frame) {
    const Rgb c = YcToRgb(p);
    // RoundToCode keeps values within 0..255. Its count goes into a local that is then dropped.
    for (double v : {c.r, c.g, c.b}) image.samples.push_back(RoundToCode(v * max, max, clipped));
  }
  OutputFile out(path.string());
  WritePng(out, image);
  out.Commit();
}

}  // namespace

std::vector<YcPixel> MakeDemoFrame(FrameSize size) {
  std::vector<YcPixel> frame(size.Pixels());
  // With 360 rows, rows 0–119 hold the ramp, 120–239 the sweep, and 240–359 the patches.
  const int32_t ramp_end = size.height / 3;
  const int32_t sweep_end = 2 * size.height / 3;
  for (int32_t row = 0; row < size.height; ++row) {
    for (int32_t x = 0; x < size.width; ++x) {
      // u is the pixel centre as a fraction of the width, always strictly between 0 and 1. For a
      // width of 640, column 0 gives 0.00078.
      const double u = (x + 0.5) / size.width;
      YcPixel& p = frame[static_cast<std::size_t>(row) * size.width + x];
      // The luma runs from about −614 at the left edge to about 4709 at the right, that is 614
      // codes past each end of 0..4095.
      if (row < ramp_end) {
        // Grey from 15% below black to 15% above white.
        p = {static_cast<int16_t>(-614 + u * (4095 + 2 * 614)), 0, 0};
      } else if (row < sweep_end) {
        // Mid-grey luma with colour differences sweeping well past +-2048.
        const double v = (row - ramp_end + 0.5) / (sweep_end - ramp_end);
        // Cb varies across the frame and Cr down the band, each from −3000 to 3000.
        p = {2048, static_cast<int16_t>((u - 0.5) * 6000), static_cast<int16_t>((v - 0.5) * 6000)};
      } else {
        // Because u < 1, the index stays within 0..15. At a width of 640, each patch is 40 columns
        // wide.
        const int patch = static_cast<int>(u * kPatchCount);
        p = RgbToYc(kPatches[patch]);
      }
    }
  }
  return frame;
}

void RunDemo(const std::string& dir) {
  const std::filesystem::path out_dir(dir);
  std::error_code error;
  std::filesystem::create_directories(out_dir, error);
  if (error) {
    throw std::runtime_error("cannot create directory '" + dir + "': " + error.message());
  }
  const FrameSize size = kDemoFrameSize;
  const std::vector<YcPixel> before = MakeDemoFrame(size);
  // The copy is what gets converted, and the untouched frame is kept for the count of changed
  // pixels.
  std::vector<YcPixel> after = before;

  const auto start = std::chrono::steady_clock::now();
  // The frame is tightly packed, so the stride passed equals the width.
  ConvertFrame(after.data(), size.width, size.height, size.width, ToolConvertPath());
  // Only ConvertFrame is timed, not the frame's generation or the file writes.
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;

  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    changed += before[i].y != after[i].y || before[i].cb != after[i].cb || before[i].cr != after[i].cr;
  }
  WriteFrame(out_dir / "before.yc", before);
  WriteFrame(out_dir / "after.yc", after);
  // Only the converted frame is tagged as sRGB-encoded.
  WritePicture(out_dir / "before.png", before, size, false);
  WritePicture(out_dir / "after.png", after, size, true);
  WriteCurvesPlot((out_dir / "curves.png").string());

  std::printf("Tovrangel demo: %dx%d frame, BT.709 (extended) -> sRGB (extended), no clipping\n", size.width,
              size.height);
  std::printf("  pixels changed: %zu of %zu (%.1f%%)\n", changed, before.size(), 100.0 * changed / before.size());
  // Nanoseconds per pixel are ms × 1e6 / pixels. For example, 23 ms over 640 × 360 = 230400 pixels
  // gives about 100 ns.
  std::printf("  conversion took %.1f ms (%.0f ns a pixel, one thread)\n", took.count(),
              took.count() * 1e6 / before.size());
  std::printf("  pictures: %s, %s\n", (out_dir / "before.png").c_str(), (out_dir / "after.png").c_str());
  std::printf("  the curves: %s\n", (out_dir / "curves.png").c_str());
  std::printf("  raw frames (--size %dx%d --format yc): %s, %s\n", size.width, size.height,
              (out_dir / "before.yc").c_str(), (out_dir / "after.yc").c_str());
}

}  // namespace tovrangel::tool
