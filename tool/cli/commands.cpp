#include "tool/cli/commands.h"

#include <cctype>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "tool/cli/messages.h"
#include "tool/demo/demo.h"
#include "tool/formats/input_kind.h"
#include "tool/formats/png/png_file.h"
#include "tool/formats/raw/frame_size.h"
#include "tool/formats/raw/raw_stream.h"
#include "tool/formats/video_support.h"
#include "tool/io/input.h"
#include "tool/io/output_file.h"
#include "tool/io/progress.h"
#include "tool/pipeline/thread_pool.h"

namespace tovrangel::tool {
namespace {

constexpr char kVideoOptionsOnly[] = "--codec, --chroma, --depth, --crf and --preset are for video files";

// The extension of the last part of `path`, in lower case; "" if it has none.
std::string Extension(const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// What raw frames --size and --format announce; throws naming what is wrong.
StreamOptions RawStreamOptions(const Options& options) {
  if (options.size.empty()) throw std::runtime_error("--size WIDTHxHEIGHT is required for raw frames");
  if (options.format.empty()) {
    throw std::runtime_error("--format is required for raw frames (yc, rgb48le or yuv444p16le)");
  }
  if (options.video_options) throw std::runtime_error(kVideoOptionsOnly);
  StreamOptions stream{ParseFrameSize(options.size), ParsePixelFormat(options.format)};
  stream.progress = !options.quiet && Progress::StderrIsTerminal();
  stream.host_pixel = options.host_pixel;
  return stream;
}

int ConvertRaw(const StreamOptions& stream, const Options& options, Input& in, ThreadPool& pool) {
  OutputFile out(options.out);
  const std::vector<std::string> notes = ConvertRawStream(in, out, stream, pool);
  out.Commit();
  return Succeed(notes);
}

int ConvertPicture(const Options& options, Input& in, ThreadPool& pool) {
  if (options.video_options) return Fail(kVideoOptionsOnly);
  if (const std::string extension = Extension(options.out); !extension.empty() && extension != "png") {
    return Fail(in.Name() + " is a PNG picture, written as PNG: give OUT the extension .png, not ." + extension);
  }
  return Succeed(ConvertPngFile(in, options.out, options.host_pixel, pool));
}

int ConvertVideo(const Options& options, Input& in, ThreadPool& pool) {
  VideoOptions video = options.video;
  video.progress = !options.quiet && Progress::StderrIsTerminal();
  video.host_pixel = options.host_pixel;
  return Succeed(LoadVideoSupport().convert(in, options.out, video, pool));
}

int Convert(const Options& options) {
  if (options.in.empty() || options.out.empty()) return Fail("expected IN and OUT (see --help)");
  std::optional<StreamOptions> raw;
  if (!options.size.empty() || !options.format.empty()) raw = RawStreamOptions(options);
  ThreadPool pool(options.threads);
  // IN is opened once, before OUT, and what it is comes from its content.
  Input in(options.in);
  if (raw) return ConvertRaw(*raw, options, in, pool);
  switch (SniffInput(in)) {
    case InputKind::kPng: return ConvertPicture(options, in, pool);
    case InputKind::kMedia: return ConvertVideo(options, in, pool);
    case InputKind::kUnknown: break;
  }
  return Fail(in.Name() + " is neither a PNG file nor a video file that FFmpeg's libraries can read; for raw "
              "frames give --size and --format");
}

}  // namespace

int RunCommand(const Options& options) {
  try {
    if (options.demo) {
      RunDemo(*options.demo);
      return 0;
    }
    return Convert(options);
  } catch (const std::bad_alloc&) {
    // Wherever it ran out: the frames and threads within the budget, or what
    // comes on top of it (the libraries, the encoder's own frames).
    return Fail("memory ran out (--memory is " + std::to_string(options.video.memory_budget >> 20) +
                "M for a video; a smaller one leaves more room for what it does not count)");
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace tovrangel::tool
