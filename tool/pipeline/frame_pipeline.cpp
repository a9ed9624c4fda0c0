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

// A frame slot's bands: a count of those still running, and the first error
// of one of them.
struct BandsInFlight {
  std::unique_ptr<std::latch> running;
  std::mutex mutex;
  std::exception_ptr first_error;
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

PipelineResult RunSlotPipeline(ThreadPool& pool, int32_t rows, std::size_t slots, const SlotStages& stages) {
  std::vector<BandsInFlight> bands_in_flight(slots);
  SlotQueue queue(slots);
  // The writer's until it is joined.
  PipelineResult result;
  std::jthread writer = StartThread([&] {
    // Every slot read is waited for here, written or not, so that no band
    // outlives its frame.
    while (const std::optional<std::size_t> slot = queue.TakeRead()) {
      BandsInFlight& bands = bands_in_flight[*slot];
      bands.running->wait();
      if (!result.failed) {
        if (bands.first_error) {
          result.failed = PipelineStage::kConvert;
          result.error = bands.first_error;
        } else {
          try {
            stages.write(*slot);
            ++result.frames_written;
          } catch (...) {
            result.failed = PipelineStage::kWrite;
            result.error = std::current_exception();
          }
        }
        if (result.failed) queue.WriterStopped();
      }
      queue.GiveBack(*slot);
    }
  });

  // Starting a frame's bands is part of converting it.
  PipelineStage reading_thread_stage = PipelineStage::kRead;
  std::exception_ptr reading_thread_error;
  try {
    while (const std::optional<std::size_t> slot = queue.TakeFree()) {
      reading_thread_stage = PipelineStage::kRead;
      if (!stages.read(*slot)) {
        queue.GiveBack(*slot);
        break;
      }
      reading_thread_stage = PipelineStage::kConvert;
      BandsInFlight& bands = bands_in_flight[*slot];
      bands.first_error = nullptr;
      bands.running = std::make_unique<std::latch>(BandCount(rows, pool));
      SubmitBands(pool, rows, *bands.running, [&bands, &stages, i = *slot](int32_t first_row, int32_t count) {
        try {
          stages.convert(i, first_row, count);
        } catch (...) {
          std::lock_guard lock(bands.mutex);
          if (!bands.first_error) bands.first_error = std::current_exception();
        }
      });
      queue.PushRead(*slot);
    }
  } catch (...) {
    reading_thread_error = std::current_exception();
  }
  queue.EndOfInput();
  writer.join();
  if (reading_thread_error && !result.failed) {
    result.failed = reading_thread_stage;
    result.error = reading_thread_error;
  }
  return result;
}

void ThrowIfFailed(const PipelineResult& result, OutputFile& out, WrittenFrames written) {
  if (!result.failed) return;
  if (result.failed == PipelineStage::kRead && written == WrittenFrames::kStandAlone && out.WritesThrough()) {
    out.Commit();
  }
  std::rethrow_exception(result.error);
}

}  // namespace tovrangel::tool
