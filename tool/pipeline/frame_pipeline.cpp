#include "tool/pipeline/frame_pipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <latch>
#include <mutex>
#include <optional>
#include <thread>

namespace tovrangel::tool {
namespace {

// A frame slot's conversion: its bands still running, and the first error of
// one of them.
struct Conversion {
  std::unique_ptr<std::latch> done;
  std::mutex mutex;
  std::exception_ptr error;
};

// Slots between the reader and the writer. Read slots wait in order to be
// written; written ones come back to be read into again.
class SlotQueue {
 public:
  explicit SlotQueue(std::size_t slots) {
    for (std::size_t i = slots; i > 0; --i) free_.push_back(i - 1);
  }

  // A slot to read into; none once the writer has stopped.
  std::optional<std::size_t> TakeFree() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writer_stopped_ || !free_.empty(); });
    if (writer_stopped_) return std::nullopt;
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  void PushRead(std::size_t slot) {
    Change([&] { read_.push_back(slot); });
  }
  // The oldest slot read; none once the input is over and all are taken.
  std::optional<std::size_t> TakeRead() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return input_over_ || !read_.empty(); });
    if (read_.empty()) return std::nullopt;
    const std::size_t slot = read_.front();
    read_.pop_front();
    return slot;
  }
  void GiveBack(std::size_t slot) {
    Change([&] { free_.push_back(slot); });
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
  std::vector<std::size_t> free_;
  std::deque<std::size_t> read_;
  bool input_over_ = false;
  bool writer_stopped_ = false;
};

}  // namespace

int64_t RunSlotPipeline(ThreadPool& pool, int32_t rows, std::size_t slots, const SlotStages& stages) {
  std::vector<Conversion> conversions(slots);
  SlotQueue queue(slots);
  std::exception_ptr write_error;
  int64_t written = 0;
  std::jthread writer = StartThread([&] {
    // Every slot read is waited for here, written or not, so that no band
    // outlives its frame.
    while (const std::optional<std::size_t> slot = queue.TakeRead()) {
      Conversion& conversion = conversions[*slot];
      conversion.done->wait();
      if (!write_error) {
        try {
          if (conversion.error) std::rethrow_exception(conversion.error);
          stages.write(*slot);
          ++written;
        } catch (...) {
          write_error = std::current_exception();
          queue.WriterStopped();
        }
      }
      queue.GiveBack(*slot);
    }
  });

  std::exception_ptr read_error;
  try {
    while (const std::optional<std::size_t> slot = queue.TakeFree()) {
      if (!stages.read(*slot)) {
        queue.GiveBack(*slot);
        break;
      }
      Conversion& conversion = conversions[*slot];
      conversion.error = nullptr;
      conversion.done = std::make_unique<std::latch>(BandCount(rows, pool));
      SubmitBands(pool, rows, *conversion.done, [&conversion, &stages, i = *slot](int32_t first_row, int32_t count) {
        try {
          stages.convert(i, first_row, count);
        } catch (...) {
          std::lock_guard lock(conversion.mutex);
          if (!conversion.error) conversion.error = std::current_exception();
        }
      });
      queue.PushRead(*slot);
    }
  } catch (...) {
    read_error = std::current_exception();
  }
  queue.EndOfInput();
  writer.join();
  if (write_error) std::rethrow_exception(write_error);
  if (read_error) std::rethrow_exception(read_error);
  return written;
}

}  // namespace tovrangel::tool
