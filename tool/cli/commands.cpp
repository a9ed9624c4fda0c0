#include "tool/cli/commands.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "tool/cli/messages.h"
#include "tool/demo/demo.h"
#include "tool/formats/cube/cube_file.h"
#include "tool/formats/input_kind.h"
#include "tool/formats/png/png_file.h"
#include "tool/formats/raw/frame_size.h"
#include "tool/formats/raw/raw_stream.h"
#include "tool/formats/video_support.h"
#include "tool/io/failure.h"
#include "tool/io/input.h"
#include "tool/io/output_file.h"
#include "tool/io/progress.h"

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
  if (options.size.empty()) throw Failure(FailureClass::kUsage, "--size WIDTHxHEIGHT is required for raw frames");
  if (options.format.empty()) {
    throw Failure(FailureClass::kUsage, "--format is required for raw frames (yc, rgb48le or yuv444p16le)");
  }
  if (options.video_options) throw Failure(FailureClass::kUsage, kVideoOptionsOnly);
  try {
    StreamOptions stream{ParseFrameSize(options.size), ParsePixelFormat(options.format)};
    stream.progress = !options.quiet && Progress::StderrIsTerminal();
    stream.host_pixel = options.host_pixel;
    return stream;
  } catch (const std::runtime_error& e) {
    throw Failure(FailureClass::kUsage, e.what());
  }
}

ConversionResult ConvertRaw(const StreamOptions& stream, const std::string& out_path, Input& in, ThreadPool& pool) {
  OutputFile out(out_path);
  ConversionResult result = ConvertRawStream(in, out, stream, pool);
  out.Commit();
  return result;
}

// What IN turned out to be cannot become what was asked: the input's class,
// as a codec its container cannot hold is, so that a batch of videos with a
// picture among them says the same of it as of any input it cannot convert.
ConversionResult ConvertPicture(const Options& options, const std::string& out_path, Input& in, ThreadPool& pool) {
  if (options.video_options) throw Failure(FailureClass::kInput, in.Name() + " is a PNG picture: " + kVideoOptionsOnly);
  if (const std::string extension = Extension(out_path); !extension.empty() && extension != "png") {
    throw Failure(FailureClass::kInput,
                  in.Name() + " is a PNG picture, written as PNG: give OUT the extension .png, not ." + extension);
  }
  return ConvertPngFile(in, out_path, options.host_pixel, pool);
}

ConversionResult ConvertVideo(const Options& options, const std::string& out_path, Input& in, ThreadPool& pool) {
  VideoOptions video = options.video;
  video.progress = !options.quiet && Progress::StderrIsTerminal();
  video.host_pixel = options.host_pixel;
  ConversionResult result = LoadVideoSupport().convert(in, out_path, video, pool);
  in.ReadToEnd();  // a container's writer gets to its end, as if all of it was read
  return result;
}

ConversionResult Convert(const Options& options, const std::string& in_path, const std::string& out_path,
                         ThreadPool& pool) {
  std::optional<StreamOptions> raw;
  if (!options.size.empty() || !options.format.empty()) raw = RawStreamOptions(options);
  // IN is opened once, before OUT, and what it is comes from its content.
  Input in(in_path);
  if (raw) return ConvertRaw(*raw, out_path, in, pool);
  switch (SniffInput(in)) {
    case InputKind::kPng: return ConvertPicture(options, out_path, in, pool);
    case InputKind::kMedia: return ConvertVideo(options, out_path, in, pool);
    case InputKind::kUnknown: break;
  }
  throw std::runtime_error(in.Name() + " is neither a PNG file nor a video file that FFmpeg's libraries can read; "
                           "for raw frames give --size and --format");
}

// The message of the error being handled, for a run with `options`.
std::string Message(const std::exception_ptr& error, const Options& options) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    // Wherever it ran out: the frames and threads within the budget, or what
    // comes on top of it (the libraries, the encoder's own frames).
    return "memory ran out (--memory is " + std::to_string(options.video.memory_budget >> 20) +
           "M for a video; a smaller one leaves more room for what it does not count)";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

// True when `a` and `b` name one file, or both standard output ("-").
bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return a == b;
  struct stat first {}, second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  std::error_code error_a, error_b;
  const auto path_a = std::filesystem::weakly_canonical(std::filesystem::absolute(a), error_a);
  const auto path_b = std::filesystem::weakly_canonical(std::filesystem::absolute(b), error_b);
  return !error_a && !error_b && path_a == path_b;
}

int RunSingle(const Options& options) {
  if (options.in.empty() || options.out.empty()) return Fail(FailureClass::kUsage, "expected IN and OUT (see --help)");
  // The report is written over what it names at the end, as OUT is.
  if (!options.report.empty()) {
    const bool names_in = options.in != "-" && SameFile(options.report, options.in);
    if (names_in || SameFile(options.report, options.out)) {
      return Fail(FailureClass::kUsage, "--report '" + options.report + "' names " + (names_in ? "IN" : "OUT") +
                                            ": the report would replace it; give it another name");
    }
  }
  std::optional<Report> report;
  std::optional<ThreadPool> pool;
  try {
    report.emplace(options.report);
    pool.emplace(options.threads);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    return Fail(ClassOf(error), Message(error, options));
  }
  const ReportEntry entry = ConvertOne(options, options.in, options.out, *pool);
  try {
    report->Add(entry);
    report->Finish();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    return Fail(ClassOf(error), Message(error, options));
  }
  return entry.failure ? static_cast<int>(*entry.failure) : 0;
}

}  // namespace

ReportEntry ConvertOne(const Options& options, const std::string& in, const std::string& out, ThreadPool& pool) {
  ReportEntry entry;
  entry.in = in;
  entry.out = out;
  ResetPeakMemory();
  const auto start = std::chrono::steady_clock::now();
  try {
    entry.result = Convert(options, in, out, pool);
    Succeed(entry.result.notes);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    entry.status = "failed";
    entry.failure = ClassOf(error);
    entry.message = Message(error, options);
    Fail(*entry.failure, entry.message);
  }
  entry.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  entry.peak_memory = PeakMemory();
  entry.finished = std::chrono::system_clock::now();
  return entry;
}

int RunCommand(const Options& options) {
  if (options.batch) return RunBatch(options);
  if (options.joined) return RunReport(*options.joined);
  if (!options.demo && !options.lut) return RunSingle(options);
  try {
    if (options.lut) {
      WriteCubeFile(options.lut->lut, options.lut->out);
    } else {
      RunDemo(*options.demo);
    }
    return 0;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    return Fail(ClassOf(error), Message(error, options));
  }
}

}  // namespace tovrangel::tool
