// libFuzzer target: raw frame streams through the tool's one frame pipeline,
// which video files take too. The first three bytes choose the frame size,
// the format and the thread count; the rest is the stream. Every complete
// frame must come out, in order, exactly as the plain definitions convert it
// one pixel at a time, and a partial frame must end in an error.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "conversion/convert_frame.h"
#include "conversion/samples/curve_table.h"
#include "conversion/transfer_curves.h"
#include "conversion/samples/ycbcr_pass.h"
#include "tool/formats/raw/raw_stream.h"
#include "tool/io/input.h"
#include "tool/io/output_file.h"

namespace {

using namespace tovrangel;
using namespace tovrangel::tool;

// One frame as the plain definitions make it, pixel by pixel.
void ConvertPlain(PixelFormat format, std::size_t pixels, uint16_t* frame) {
  const double b = DecodeBreakpoint();
  switch (format) {
    case PixelFormat::kYc:
      for (std::size_t i = 0; i < pixels; ++i) ConvertPixel(reinterpret_cast<YcPixel*>(frame)[i], b);
      return;
    case PixelFormat::kRgb48le: {
      static const std::vector<uint16_t> curve = CurveCodes(65535, 65535);
      for (std::size_t i = 0; i < 3 * pixels; ++i) frame[i] = curve[frame[i]];
      return;
    }
    case PixelFormat::kYuv444p16le: {
      const YcbcrConversion conversion{MakeYcbcrMatrix(kBt709Weights), LimitedRange(16), LimitedRange(16)};
      for (std::size_t i = 0; i < pixels; ++i) {
        uint16_t* y = frame + i;
        const float cb = static_cast<float>(y[pixels]) - 32768.0f;
        const float cr = static_cast<float>(y[2 * pixels]) - 32768.0f;
        ConvertYcbcrPlain(conversion, {y, &cb, &cr, y, y + pixels, y + 2 * pixels, 1}, b);
      }
      return;
    }
  }
}

std::string Expected(const std::string& stream, FrameSize size, PixelFormat format) {
  const std::size_t frame_bytes = size.Pixels() * BytesPerPixel(format);
  std::string out;
  for (std::size_t at = 0; at + frame_bytes <= stream.size(); at += frame_bytes) {
    std::vector<uint16_t> frame(3 * size.Pixels());
    std::memcpy(frame.data(), stream.data() + at, frame_bytes);
    ConvertPlain(format, size.Pixels(), frame.data());
    out.append(reinterpret_cast<const char*>(frame.data()), frame_bytes);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  StreamOptions options{};
  options.size = {1 + data[0] % 16, 1 + data[1] % 16};
  constexpr PixelFormat kFormats[] = {PixelFormat::kYc, PixelFormat::kRgb48le, PixelFormat::kYuv444p16le};
  options.format = kFormats[data[2] % 3];
  // Pools of 1 to 4 threads, made once: making threads would take most of the time.
  static ThreadPool* pools[4] = {};
  const int threads = 1 + (data[2] / 3) % 4;
  if (pools[threads - 1] == nullptr) pools[threads - 1] = new ThreadPool(threads);
  ThreadPool& pool = *pools[threads - 1];
  const std::string stream(reinterpret_cast<const char*>(data) + 3, size - 3);
  Input in = Input::FromBytes(stream, "standard input");

  // The output goes through a pipe, written in place as standard output is.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  std::string written;
  std::thread drain([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) written.append(buffer, n);
    ::close(pipe_fds[0]);
  });
  bool failed = false;
  {
    OutputFile out("/dev/fd/" + std::to_string(pipe_fds[1]));
    ::close(pipe_fds[1]);
    try {
      ConvertRawStream(in, out, options, pool);
      out.Commit();
    } catch (const std::runtime_error&) {
      failed = true;
    }
  }
  drain.join();

  const std::size_t frame_bytes = options.size.Pixels() * BytesPerPixel(options.format);
  if (failed != (stream.empty() || stream.size() % frame_bytes != 0)) std::abort();
  if (written != Expected(stream, options.size, options.format)) std::abort();
  return 0;
}
