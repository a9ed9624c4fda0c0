#include "tool/cli/options.h"

#include <CLI/CLI.hpp>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <thread>

#include "tool/cli/messages.h"
#include "tool/io/escape.h"
#include "tool/pipeline/conversion_path.h"

namespace tovrangel::tool {
namespace {

constexpr int kMaxThreads = 1024;

constexpr const char* kDescription =
    "Converts pictures, videos and video frames from the ITU-R BT.709 transfer characteristic to sRGB, both\n"
    "extended to negative values as in xvYCC, with no clipping: the curves of the Tovrangel filter, exactly,\n"
    "outside its host. Y'CbCr stays Y'CbCr: values below black, above white and outside the R'G'B' cube are\n"
    "carried as far as the output's codes reach.\n";

constexpr const char* kExamples =
    "\nExamples:\n"
    "  tovrangel in.png out.png\n"
    "      a PNG picture (grey, RGB, with or without alpha; 8 or 16 bits, kept as it was)\n"
    "  tovrangel in.mp4 out.mkv\n"
    "      a video file: the video losslessly as 16-bit Y'CbCr 4:4:4 at limited range (FFV1), audio and\n"
    "      subtitles copied\n"
    "  tovrangel in.mp4 out.mp4\n"
    "      the video in the input's own codec, subsampling and depth (H.264 stays H.264), audio and\n"
    "      subtitles copied\n"
    "  tovrangel --codec prores in.mp4 out.mov\n"
    "      ProRes 422 HQ, 10-bit, for editing\n"
    "  tovrangel --host-pixel in.png out.png\n"
    "      exactly what the filter makes in its host, through the host's 12-bit pixel\n"
    "  tovrangel --size 1920x1080 --format yc in.yc out.yc\n"
    "      raw frames of the host's pixels, back to back\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt yuv444p16le - \\\n"
    "    | tovrangel --size 1920x1080 --format yuv444p16le - - \\\n"
    "    | ffmpeg -f rawvideo -pix_fmt yuv444p16le -s 1920x1080 -r 25 -color_range tv -i - out.mkv\n"
    "      a video stream through a pipe, with FFmpeg's own options\n"
    "  tovrangel demo pictures/\n"
    "      a built-in test frame before and after, and a plot of the curves\n"
    "\nEnvironment:\n"
    "  TOVRANGEL_CONVERT_PATH=plain|sse2|avx2|avx512\n"
    "      a lower conversion path than the fastest this processor runs (the output is the same;\n"
    "      --version names the path in use)";

// Every core this process may run on: `taskset -c 0` means one.
std::string DefaultThreads() {
  cpu_set_t cores;
  int count = ::sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 0;
  if (count <= 0) count = static_cast<int>(std::thread::hardware_concurrency());
  return std::to_string(std::clamp(count, 1, kMaxThreads));
}

}  // namespace

int ParseThreads(const std::string& text) {
  int threads = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || threads < 1 ||
      threads > kMaxThreads) {
    throw std::runtime_error("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                             text + "'");
  }
  return threads;
}

std::optional<int> ParseCommandLine(int argc, char** argv, Options& options) {
  CLI::App app(kDescription, "tovrangel");
  app.footer(kExamples);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "tovrangel: error: " + EscapeControls(e.what()) + " (see --help)\n";
  });
  app.set_version_flag("--version", std::string("tovrangel ") + TOVRANGEL_VERSION + " (conversion path " +
                                        ConvertPathName(ToolConvertPath()) + ")");
  app.get_formatter()->column_width(34);

  std::string threads = DefaultThreads();
  app.add_option("--size", options.size, "Frame size of raw frames, WIDTHxHEIGHT (example: --size 1920x1080)")
      ->type_name("WxH");
  app.add_option("--format", options.format,
                 "Pixel format of raw frames: yc (the host's int16 y, cb, cr, through the filter itself), "
                 "rgb48le (16-bit R'G'B') or yuv444p16le (16-bit Y'CbCr planes, BT.709 at limited range), "
                 "as FFmpeg names them (example: --format yuv444p16le)")
      ->type_name("FORMAT");
  app.add_option("--threads", threads,
                 "Threads to convert with; the default is every core the tool may run on (example: --threads 4)")
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--codec", options.video.codec,
                 "Video files: what to encode the result with: ffv1 or ffvhuff (lossless, 16-bit 4:4:4: Y'CbCr at "
                 "limited range, or R'G'B' from R'G'B'), h264, h265, vp9, prores (422 HQ, 4444 with alpha) or "
                 "dnxhr (HQX, 444). Without it: FFV1 in Matroska (and for a name without extension); elsewhere "
                 "the input's own codec where the container holds it, else the container's usual one "
                 "(MP4, MPEG-TS: h264; MOV: prores; WebM: vp9) (example: --codec prores)")
      ->type_name("NAME");
  app.add_option("--chroma", options.video.format.chroma,
                 "Video files: chroma subsampling of the result, 420, 422 or 444, as far as the codec takes it; "
                 "the default is 4:4:4 for ffv1 and ffvhuff, else the input's (example: --chroma 422)")
      ->type_name("N");
  app.add_option("--depth", options.video.format.depth,
                 "Video files: bits a sample of the result, 8, 10, 12 or 16, as far as the codec takes it; the "
                 "default is 16 for ffv1 and ffvhuff, else at least the input's (example: --depth 10)")
      ->type_name("N");
  app.add_option("--crf", options.video.compression.crf,
                 "Video files, h264, h265 and vp9: constant rate factor, lower is better; 16 for h264 and 18 "
                 "for the others unless given (example: --crf 18)")
      ->type_name("N");
  app.add_option("--preset", options.video.compression.preset,
                 "Video files, h264 and h265: the encoder's speed preset; vp9: its deadline, best, good or "
                 "realtime (example: --preset slow)")
      ->type_name("NAME");
  app.add_flag("--host-pixel", options.host_pixel,
               "Pictures, videos, rgb48le and yuv444p16le: through the host's own 12-bit pixel and the filter "
               "itself, exactly as the host makes it, instead of the curves rounded once (example: --host-pixel)");
  app.add_flag("-q,--quiet", options.quiet,
               "No progress line, even on a terminal (example: tovrangel -q in.png out.png)");
  app.add_option("IN", options.in,
                 "A PNG file, a video file, or raw frames with --size and --format; - for standard input "
                 "(example: in.mp4)");
  app.add_option("OUT", options.out,
                 "Where the result goes, written whole or not at all (it may be IN); - for standard output "
                 "(example: out.png)");

  std::string demo_dir = "tovrangel-demo";
  CLI::App* demo = app.add_subcommand(
      "demo", "Convert a built-in test frame; write it before and after, and a plot of the curves (example: "
              "tovrangel demo pictures/)");
  demo->add_option("DIR", demo_dir, "Directory for the results")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (demo->parsed()) options.demo = demo_dir;
  options.video_options = app.count("--codec") + app.count("--chroma") + app.count("--depth") + app.count("--crf") +
                              app.count("--preset") > 0;
  try {
    options.threads = ParseThreads(threads);
  } catch (const std::runtime_error& e) {
    return Fail(e.what());
  }
  return std::nullopt;
}

}  // namespace tovrangel::tool
