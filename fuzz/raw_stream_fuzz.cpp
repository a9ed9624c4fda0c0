// libFuzzer target: raw frame streams. The first three bytes choose the frame
// size, the format and the thread count; the rest is the stream. Every
// complete frame must come out, in order, exactly as one thread converts it,
// and a partial frame must end in an error.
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
#include "tool/input.h"
#include "tool/output_file.h"
#include "tool/raw_stream.h"
#include "tool/rgb_samples.h"

namespace {

using namespace tovrangel;
using namespace tovrangel::tool;

// What one thread makes of the complete frames.
std::string Expected(const std::string& stream, FrameSize size, PixelFormat format) {
  const std::size_t frame_bytes = size.Pixels() * BytesPerPixel(format);
  std::string out;
  for (std::size_t at = 0; at + frame_bytes <= stream.size(); at += frame_bytes) {
    if (format == PixelFormat::kYc) {
      std::vector<YcPixel> frame(size.Pixels());
      std::memcpy(frame.data(), stream.data() + at, frame_bytes);
      ConvertFrame(frame.data(), size.width, size.height, size.width);
      out.append(reinterpret_cast<const char*>(frame.data()), frame_bytes);
    } else {
      std::vector<uint16_t> frame(3 * size.Pixels());
      std::memcpy(frame.data(), stream.data() + at, frame_bytes);
      ConvertSamples(frame.data(), size.width, size.height, SampleLayout{3, 65535});
      out.append(reinterpret_cast<const char*>(frame.data()), frame_bytes);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  StreamOptions options{};
  options.size = {1 + data[0] % 16, 1 + data[1] % 16};
  options.format = (data[2] & 1) != 0 ? PixelFormat::kRgb48le : PixelFormat::kYc;
  // Pools of 1 to 4 threads, made once: making threads would take most of the time.
  static ThreadPool* pools[4] = {};
  const int threads = 1 + (data[2] >> 1) % 4;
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
