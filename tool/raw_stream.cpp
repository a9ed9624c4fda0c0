#include "tool/raw_stream.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "conversion/convert_frame.h"
#include "tool/conversion_path.h"
#include "tool/progress.h"
#include "tool/rgb_samples.h"

namespace tovrangel::tool {
namespace {

static_assert(std::endian::native == std::endian::little, "raw frames are read in place as little-endian");

// Frame buffers at most: one being read, one or two being converted, one
// being written.
constexpr std::size_t kFrameBuffers = 4;
// A buffer grows as its frame's bytes arrive, by at least this much at a
// time, so that a --size larger than the input costs no more than the input.
constexpr std::size_t kGrowBytes = std::size_t{16} << 20;

// A frame of the host's pixels, or of RGB samples.
struct Frame {
  std::vector<YcPixel> pixels;
  std::vector<uint16_t> samples;
  std::unique_ptr<std::latch> done;  // bands not yet converted

  char* Bytes(PixelFormat format) {
    return format == PixelFormat::kYc ? reinterpret_cast<char*>(pixels.data())
                                      : reinterpret_cast<char*>(samples.data());
  }
};

// Reads up to `count` elements into `store`, growing it as bytes arrive;
// returns the bytes read, fewer than asked only at the end of the input.
template <typename T>
std::size_t ReadGrowing(Input& in, std::vector<T>& store, std::size_t count) {
  const std::size_t bytes = count * sizeof(T);
  std::size_t got = 0;
  while (got < bytes) {
    if (got == store.size() * sizeof(T)) {
      store.resize(std::min(count, store.size() + std::max(store.size(), kGrowBytes / sizeof(T))));
    }
    const std::size_t want = store.size() * sizeof(T) - got;
    const std::size_t n = in.Read(reinterpret_cast<char*>(store.data()) + got, want);
    got += n;
    if (n < want) break;
  }
  return got;
}

std::runtime_error EndsInsideFrame(const Input& in, int64_t frame, uint64_t got, std::size_t frame_bytes) {
  return std::runtime_error(in.Name() + " ends inside frame " + std::to_string(frame) + ": it has " +
                            std::to_string(got) + " of " + std::to_string(frame_bytes) + " bytes (is --size right?)");
}

std::runtime_error Empty(const Input& in) {
  return std::runtime_error(in.Name() + " is empty: there is no frame to convert");
}

// Frames between the reader and the writer. Read frames wait in order to be
// written; written ones come back to be read into again.
class FrameQueue {
 public:
  // A buffer to read into; nullptr once the writer has stopped.
  Frame* TakeEmpty() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writer_stopped_ || !empty_.empty() || all_.size() < kFrameBuffers; });
    if (writer_stopped_) return nullptr;
    if (empty_.empty()) return all_.emplace_back(std::make_unique<Frame>()).get();
    Frame* frame = empty_.back();
    empty_.pop_back();
    return frame;
  }
  void PushRead(Frame* frame) {
    Change([&] { read_.push_back(frame); });
  }
  // The oldest frame read; nullptr once the reader is done and all are taken.
  Frame* TakeRead() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return input_over_ || !read_.empty(); });
    if (read_.empty()) return nullptr;
    Frame* frame = read_.front();
    read_.pop_front();
    return frame;
  }
  void GiveBack(Frame* frame) {
    Change([&] { empty_.push_back(frame); });
  }
  void EndOfInput() {
    Change([&] { input_over_ = true; });
  }
  void WriterStopped() {
    Change([&] { writer_stopped_ = true; });
  }

 private:
  template <typename F>
  void Change(F change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Frame>> all_;
  std::vector<Frame*> empty_;
  std::deque<Frame*> read_;
  bool input_over_ = false;
  bool writer_stopped_ = false;
};

}  // namespace

PixelFormat ParsePixelFormat(const std::string& name) {
  if (name == "yc") return PixelFormat::kYc;
  if (name == "rgb48le") return PixelFormat::kRgb48le;
  throw std::runtime_error("unknown format '" + name + "' (known: yc, rgb48le)");
}

std::size_t BytesPerPixel(PixelFormat) { return 6; }

int64_t ConvertRawStream(Input& in, OutputFile& out, const StreamOptions& options, ThreadPool& pool) {
  const FrameSize size = options.size;
  const PixelFormat format = options.format;
  const std::size_t frame_bytes = size.Pixels() * BytesPerPixel(format);

  // A file's length tells the number of frames; when what is written can
  // still be thrown away, a length that does not fit fails at once.
  int64_t total = 0;
  if (const std::optional<uint64_t> left = in.BytesLeft()) {
    if (*left == 0) throw Empty(in);
    total = static_cast<int64_t>(*left / frame_bytes);
    if (*left % frame_bytes != 0 && !out.WritesInPlace()) {
      throw EndsInsideFrame(in, total + 1, *left % frame_bytes, frame_bytes);
    }
  }
  Progress progress(options.progress, total);

  auto convert_band = [size, format](Frame& frame, int32_t first_row, int32_t rows) {
    const std::size_t first = static_cast<std::size_t>(first_row) * size.width;
    if (format == PixelFormat::kYc) {
      ConvertFrame(frame.pixels.data() + first, size.width, rows, size.width, ToolConvertPath());
    } else {
      ConvertSamples(frame.samples.data() + 3 * first, size.width, rows, SampleLayout{3, 65535});
    }
  };

  FrameQueue queue;
  std::exception_ptr write_error;
  std::jthread writer([&] {
    // Every frame read is waited for here, written or not, so that no band
    // outlives its buffer.
    while (Frame* frame = queue.TakeRead()) {
      frame->done->wait();
      if (!write_error) {
        try {
          out.Write(frame->Bytes(format), frame_bytes);
          progress.FrameDone();
        } catch (...) {
          write_error = std::current_exception();
          queue.WriterStopped();
        }
      }
      queue.GiveBack(frame);
    }
  });

  std::exception_ptr read_error;
  int64_t frames = 0;
  try {
    while (Frame* frame = queue.TakeEmpty()) {
      const std::size_t got = format == PixelFormat::kYc ? ReadGrowing(in, frame->pixels, size.Pixels())
                                                         : ReadGrowing(in, frame->samples, 3 * size.Pixels());
      if (got < frame_bytes) {
        queue.GiveBack(frame);
        if (got == 0 && frames == 0) throw Empty(in);
        if (got != 0) throw EndsInsideFrame(in, frames + 1, got, frame_bytes);
        break;
      }
      ++frames;
      frame->done = std::make_unique<std::latch>(BandCount(size.height, pool));
      SubmitBands(pool, size.height, *frame->done,
                  [frame, &convert_band](int32_t first_row, int32_t rows) { convert_band(*frame, first_row, rows); });
      queue.PushRead(frame);
    }
  } catch (const std::bad_alloc&) {
    read_error = std::make_exception_ptr(std::runtime_error(
        "not enough memory for frames of " + std::to_string(size.width) + "x" + std::to_string(size.height)));
  } catch (...) {
    read_error = std::current_exception();
  }
  queue.EndOfInput();
  writer.join();
  if (write_error) std::rethrow_exception(write_error);
  if (read_error) {
    // What was written in place stays written: the complete frames go out
    // before the error that stops the stream.
    if (out.WritesInPlace()) out.Commit();
    std::rethrow_exception(read_error);
  }
  return frames;
}

}  // namespace tovrangel::tool
