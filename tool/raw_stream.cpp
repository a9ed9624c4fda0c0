#include "tool/raw_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

#include "conversion/convert_frame.h"
#include "tool/progress.h"
#include "tool/rgb_samples.h"

namespace tovrangel::tool {
namespace {

static_assert(std::endian::native == std::endian::little, "raw frames are read in place as little-endian");

// Frames being read, converted or written at once: memory stays bounded while
// reading, converting and writing overlap.
constexpr std::size_t kFramesInFlight = 3;

// A frame of the host's pixels, or of RGB samples.
struct Frame {
  std::vector<YcPixel> pixels;
  std::vector<uint16_t> samples;
  std::unique_ptr<std::latch> done;

  void* Data(PixelFormat format) {
    return format == PixelFormat::kYc ? static_cast<void*>(pixels.data()) : static_cast<void*>(samples.data());
  }
};

// Reads up to `bytes`; returns how many arrived before the end of the input.
std::size_t ReadFully(std::FILE* in, void* data, std::size_t bytes) {
  std::size_t got = 0;
  while (got < bytes) {
    const std::size_t n = std::fread(static_cast<char*>(data) + got, 1, bytes - got, in);
    if (n == 0) {
      if (std::ferror(in)) {
        throw std::runtime_error(std::string("cannot read input: ") + std::strerror(errno));
      }
      break;
    }
    got += n;
  }
  return got;
}

std::runtime_error EndsInsideFrame(int64_t frame, std::size_t got, std::size_t frame_bytes) {
  return std::runtime_error("input ends inside frame " + std::to_string(frame) + ": it has " + std::to_string(got) +
                            " of " + std::to_string(frame_bytes) + " bytes (is --size right?)");
}

// Frames whose bands are still queued or running; each is waited for before
// it is written, reused or freed, on every path out.
class InFlight {
 public:
  ~InFlight() {
    for (auto& frame : frames_) frame->done->wait();
  }
  std::size_t Size() const { return frames_.size(); }
  void Push(std::unique_ptr<Frame> frame) { frames_.push_back(std::move(frame)); }
  std::unique_ptr<Frame> PopFinished() {
    frames_.front()->done->wait();
    auto frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

 private:
  std::deque<std::unique_ptr<Frame>> frames_;
};

}  // namespace

PixelFormat ParsePixelFormat(const std::string& name) {
  if (name == "yc") return PixelFormat::kYc;
  if (name == "rgb48le") return PixelFormat::kRgb48le;
  throw std::runtime_error("unknown format '" + name + "' (known: yc, rgb48le)");
}

std::size_t BytesPerPixel(PixelFormat) { return 6; }

int64_t ConvertRawStream(std::FILE* in, OutputFile& out, const StreamOptions& options, ThreadPool& pool) {
  const FrameSize size = options.size;
  const PixelFormat format = options.format;
  const std::size_t frame_bytes = size.Pixels() * BytesPerPixel(format);

  // A file's length tells the number of frames, and a size that does not
  // match it, before anything is written.
  int64_t total = 0;
  struct stat info {};
  if (::fstat(::fileno(in), &info) == 0 && S_ISREG(info.st_mode)) {
    const off_t at = std::clamp<off_t>(::ftello(in), 0, info.st_size);
    const auto bytes = static_cast<std::size_t>(info.st_size - at);
    total = static_cast<int64_t>(bytes / frame_bytes);
    if (bytes % frame_bytes != 0) {
      throw EndsInsideFrame(total + 1, bytes % frame_bytes, frame_bytes);
    }
  }
  Progress progress(options.progress, total);

  auto convert_band = [size, format](Frame& frame, int32_t first_row, int32_t rows) {
    const std::size_t first = static_cast<std::size_t>(first_row) * size.width;
    if (format == PixelFormat::kYc) {
      ConvertFrame(frame.pixels.data() + first, size.width, rows, size.width);
    } else {
      ConvertSamples(frame.samples.data() + 3 * first, size.width, rows, SampleLayout{3, 65535});
    }
  };

  std::vector<std::unique_ptr<Frame>> spare;
  InFlight in_flight;
  int64_t frames = 0;
  auto write_oldest = [&] {
    std::unique_ptr<Frame> frame = in_flight.PopFinished();
    out.Write(frame->Data(format), frame_bytes);
    progress.FrameDone();
    spare.push_back(std::move(frame));
  };
  for (;;) {
    std::unique_ptr<Frame> frame;
    if (!spare.empty()) {
      frame = std::move(spare.back());
      spare.pop_back();
    } else {
      frame = std::make_unique<Frame>();
      if (format == PixelFormat::kYc) {
        frame->pixels.resize(size.Pixels());
      } else {
        frame->samples.resize(3 * size.Pixels());
      }
    }
    const std::size_t got = ReadFully(in, frame->Data(format), frame_bytes);
    if (got == 0) break;
    if (got < frame_bytes) throw EndsInsideFrame(frames + 1, got, frame_bytes);
    ++frames;

    frame->done = std::make_unique<std::latch>(BandCount(size.height, pool));
    Frame* f = frame.get();
    SubmitBands(pool, size.height, *f->done,
                [f, &convert_band](int32_t first_row, int32_t rows) { convert_band(*f, first_row, rows); });
    in_flight.Push(std::move(frame));
    if (in_flight.Size() >= kFramesInFlight) write_oldest();
  }
  while (in_flight.Size() > 0) write_oldest();
  return frames;
}

}  // namespace tovrangel::tool
