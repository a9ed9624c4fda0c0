// tovrangel: the Tovrangel filter's conversion outside its host, for pictures,
// raw video frames and streams.
#include <CLI/CLI.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "tool/conversion_path.h"
#include "tool/demo.h"
#include "tool/escape.h"
#include "tool/frame_size.h"
#include "tool/input.h"
#include "tool/input_kind.h"
#include "tool/output_file.h"
#include "tool/picture.h"
#include "tool/progress.h"
#include "tool/raw_stream.h"
#include "tool/video_file.h"

namespace {

// Upper bound for --threads, and the cap on the default taken from the core count.
constexpr int kMaxThreads = 1024;

// Every message is one line of plain characters, whatever file names hold.
int Fail(const std::string& message) {
  // Every failure path returns exit status 1 through here.
  std::fprintf(stderr, "tovrangel: error: %s\n", tovrangel::tool::EscapeControls(message).c_str());
  return 1;
}

// What the user should know about a result, said once it is complete, so
// that a failed run says only why it failed.
int Succeed(const std::vector<std::string>& notes) {
  // Notes are printed only on success, after the output is complete, and the run then exits with
  // status 0.
  for (const std::string& note : notes) {
    std::fprintf(stderr, "tovrangel: note: %s\n", tovrangel::tool::EscapeControls(note).c_str());
  }
  return 0;
}

// The extension of the last part of `path`, in lower case; "" if it has none.
std::string Extension(const std::string& path) {
  // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A name that only starts with a dot has no extension: "dir/.png" gives "", while "dir/out.PNG"
  // gives "png".
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

int ParseThreads(const std::string& text) {
  int threads = 0;
  // Rejects text that does not parse or overflows int, trailing characters ("4x" stops at 'x'),
  // and values outside 1..kMaxThreads ("0", "2000").
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), threads);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || threads < 1 ||
      threads > kMaxThreads) {
    throw std::runtime_error("--threads takes a whole number from 1 to " + std::to_string(kMaxThreads) + ", not '" +
                             text + "'");
  }
  return threads;
}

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
    "  tovrangel --codec h264 --crf 16 in.mp4 out.mp4\n"
    "      the same, encoded as 10-bit 4:4:4 H.264\n"
    "  tovrangel --host-pixel in.png out.png\n"
    "      exactly what the filter makes in its host, through the host's 12-bit pixel\n"
    "  tovrangel --size 1920x1080 --format yc in.yc out.yc\n"
    "      raw frames of the host's pixels, back to back\n"
    "  ffmpeg -i in.mp4 -f rawvideo -pix_fmt yuv444p16le - \\\n"
    "    | tovrangel --size 1920x1080 --format yuv444p16le - - \\\n"
    "    | ffmpeg -f rawvideo -pix_fmt yuv444p16le -s 1920x1080 -r 25 -i - out.mkv\n"
    "      a video stream through a pipe, with FFmpeg's own options\n"
    "  tovrangel demo pictures/\n"
    "      a built-in test frame before and after, and a plot of the curves\n"
    "\nEnvironment:\n"
    "  TOVRANGEL_CONVERT_PATH=plain|sse2|avx2|avx512\n"
    "      a lower conversion path than the fastest this processor runs (the output is the same;\n"
    "      --version names the path in use)";

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrangel::tool;

  CLI::App app(kDescription, "tovrangel");
  app.footer(kExamples);
  // Parser errors can quote the user's arguments, so they are escaped like every other message.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "tovrangel: error: " + EscapeControls(e.what()) + " (see --help)\n";
  });
  // The version line also names the conversion path in use, from ToolConvertPath().
  app.set_version_flag("--version", std::string("tovrangel ") + TOVRANGEL_VERSION + " (conversion path " +
                                        tovrangel::ConvertPathName(ToolConvertPath()) + ")");
  app.get_formatter()->column_width(34);

  std::string size_text;
  std::string format_name;
  std::string in_path;
  std::string out_path;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when unknown, which gives 1. The cap keeps the default
  // inside what ParseThreads accepts: 16 cores give "16".
  std::string threads_text = std::to_string(cores > 0 ? std::min<unsigned>(cores, kMaxThreads) : 1);
  bool quiet = false;
  VideoOptions video;
  app.add_option("--size", size_text, "Frame size of raw frames, WIDTHxHEIGHT (example: --size 1920x1080)")
      ->type_name("WxH");
  app.add_option("--format", format_name,
                 "Pixel format of raw frames: yc (the host's int16 y, cb, cr, through the filter itself), "
                 "rgb48le (16-bit R'G'B') or yuv444p16le (16-bit Y'CbCr planes, BT.709 at limited range), "
                 "as FFmpeg names them (example: --format yuv444p16le)")
      ->type_name("FORMAT");
  // capture_default_str makes --help show the computed core count as the default.
  app.add_option("--threads", threads_text, "Threads to convert with; the default is every core (example: --threads 4)")
      ->type_name("N")
      ->capture_default_str();
  app.add_option("--codec", video.codec,
                 "Video files: what to encode the result with: ffv1 (lossless, 16-bit R'G'B'), h264 or h265 "
                 "(10-bit 4:4:4) (example: --codec h265)")
      ->type_name("NAME")
      ->capture_default_str();
  app.add_option("--crf", video.compression.crf,
                 "Video files, h264 and h265: constant rate factor, lower is better (example: --crf 18)")
      ->type_name("N");
  app.add_option("--preset", video.compression.preset,
                 "Video files, h264 and h265: the encoder's speed preset (example: --preset slow)")
      ->type_name("NAME");
  bool host_pixel = false;
  app.add_flag("--host-pixel", host_pixel,
               "Pictures, videos, rgb48le and yuv444p16le: through the host's own 12-bit pixel and the filter "
               "itself, exactly as the host makes it, instead of the curves rounded once (example: --host-pixel)");
  app.add_flag("-q,--quiet", quiet, "No progress line, even on a terminal (example: tovrangel -q in.png out.png)");
  app.add_option("IN", in_path,
                 "A PNG file, a video file, or raw frames with --size and --format; - for standard input "
                 "(example: in.mp4)");
  app.add_option("OUT", out_path,
                 "Where the result goes, written whole or not at all (it may be IN); - for standard output "
                 "(example: out.png)");

  // Used when the demo subcommand is given without DIR.
  std::string demo_dir = "tovrangel-demo";
  CLI::App* demo = app.add_subcommand(
      "demo", "Convert a built-in test frame; write it before and after, and a plot of the curves (example: "
              "tovrangel demo pictures/)");
  demo->add_option("DIR", demo_dir, "Directory for the results")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints help, the version or the escaped failure message, and returns the matching
    // exit status.
    return app.exit(e);
  }

  try {
    // The demo ignores IN, OUT and every conversion option.
    if (demo->parsed()) {
      RunDemo(demo_dir);
      return 0;
    }
    // Both positionals are optional to the parser because the demo subcommand needs neither, so
    // their presence is checked here.
    if (in_path.empty() || out_path.empty()) {
      return Fail("expected IN and OUT (see --help)");
    }
    // Either --size or --format selects raw frames; the two checks below then require both.
    const bool raw = !size_text.empty() || !format_name.empty();
    StreamOptions options{};
    if (raw) {
      if (size_text.empty()) return Fail("--size WIDTHxHEIGHT is required for raw frames");
      if (format_name.empty()) return Fail("--format is required for raw frames (yc, rgb48le or yuv444p16le)");
      // The brace assignment resets every other member of options, so progress and host_pixel must
      // be set after it.
      options = {ParseFrameSize(size_text), ParsePixelFormat(format_name)};
      options.progress = !quiet && Progress::StderrIsTerminal();
      options.host_pixel = host_pixel;
    }
    // count() counts only options given on the command line, so the default value of --codec does
    // not make this true.
    const bool video_options = app.count("--codec") + app.count("--crf") + app.count("--preset") > 0;
    if (raw && video_options) return Fail("--codec, --crf and --preset are for video files");
    // The pool is built before IN is opened, so a bad --threads fails through the handler below
    // before any file is touched.
    ThreadPool pool(ParseThreads(threads_text));
    // IN is opened once, before OUT, and what it is comes from its content.
    Input in(in_path);
    if (raw) {
      OutputFile out(out_path);
      const StreamResult result = ConvertRawStream(in, out, options, pool);
      // Commit runs only after a conversion that did not throw. Otherwise the destructor of out
      // discards what was written, leaving an existing OUT as it was.
      out.Commit();
      // No note is printed unless samples were clipped.
      if (result.clipped == 0) return 0;
      return Succeed({std::to_string(result.clipped) + " samples lay beyond what 16-bit " +
                      (options.format == PixelFormat::kRgb48le ? "R'G'B'" : "Y'CbCr at limited range") +
                      " holds, and were clipped to it in " + out.Name()});
    }
    switch (SniffInput(in)) {
      case InputKind::kPng:
        if (video_options) return Fail("--codec, --crf and --preset are for video files");
        // Extension() lowercases, so "OUT.PNG" passes, as does a name without an extension;
        // "out.jpg" fails before anything is converted.
        if (const std::string extension = Extension(out_path); !extension.empty() && extension != "png") {
          return Fail(in.Name() + " is a PNG picture, written as PNG: give OUT the extension .png, not ." +
                      extension);
        }
        // The note list returned by the conversion is printed only once it returns without
        // throwing.
        return Succeed(ConvertPngFile(in, out_path, host_pixel, pool));
      case InputKind::kMedia:
        video.progress = !quiet && Progress::StderrIsTerminal();
        video.host_pixel = host_pixel;
        // Progress and host_pixel are filled in only here, since video options matter only for
        // media input.
        return Succeed(ConvertVideoFile(in, out_path, video, pool));
      case InputKind::kUnknown:
        break;
    }
    // Reached only for InputKind::kUnknown, since every other case returns.
    return Fail(in.Name() + " is neither a PNG file nor a video file that FFmpeg's libraries can read; for raw "
                "frames give --size and --format");
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
